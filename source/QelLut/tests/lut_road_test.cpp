// LUT commands from client processes of "QelApi.dll": a LUT's life, the
// statuses of refused arguments, LUT files of both layouts and bad ones,
// short, forged, foreign and racing requests.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "source/QelLut/tests/lut_road_fixture.h"

namespace lut_road {
namespace {

// The status this code answers for a handle that names no live LUT of the process, as the tests
// below show for freed, forged and foreign handles.
constexpr std::uint32_t kBadHandle = 0x2C00B01;

std::string Hex(const std::vector<std::uint8_t>& bytes) { return helper::Hex(bytes.data(), bytes.size()); }

// Bytes 0 to n - 1, each truncated to a byte; for n = 256 it matches a fresh MONO8 LUT after
// command 13009 here.
std::vector<std::uint8_t> Identity(std::uint32_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// Bytes 255 - i: for n = 256, entry 1 holds 254, as the entry answer below expects.
std::vector<std::uint8_t> Reversed(std::uint32_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(255 - i);
  return bytes;
}

// The same value in all three channel words.
std::string Value(std::int32_t v) { return Words({static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v)}); }

// The float's bit pattern as a word, so gamma arguments travel bit for bit, NaN included.
std::string FloatHex(float f) {
  std::uint32_t w = 0;
  std::memcpy(&w, &f, sizeof w);
  return Word(w);
}

// The whole file as bytes; a missing file gives an empty vector.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Words are stored and read in the machine's byte order at a byte offset.
void PutWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

std::uint32_t WordOf(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// A file of the current layout: the header (its size field as given, with
// padding up to a size of at most 64) and the data.
std::vector<std::uint8_t> CurrentFile(std::uint32_t format, std::uint32_t kind, std::uint32_t entries,
                                      const std::vector<std::uint8_t>& data, std::uint32_t headerSize = 36) {
  // The buffer is at least 36 and at most 64 bytes, padded with 0xAB, while the size field keeps
  // the given value: 40 gives 40 bytes, 35 gives 36 bytes, 0xFFFFFFF0 gives 64.
  std::vector<std::uint8_t> bytes(std::clamp<std::uint32_t>(headerSize, 36, 64), 0xAB);
  std::memcpy(bytes.data(), "VELISK_LUT      ", 16);
  // After the 16-byte signature come five words at bytes 16 to 32: 1, the header size, format,
  // kind and entries.
  const std::uint32_t words[] = {1, headerSize, format, kind, entries};
  for (std::size_t i = 0; i < 5; ++i) PutWord(bytes, 16 + 4 * i, words[i]);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

// A legacy file: the 52-byte record image (its first bytes as given, word 0
// 10 unless told) and the data.
std::vector<std::uint8_t> LegacyFile(std::uint32_t format, std::uint32_t kind, std::uint32_t entries,
                                     const std::vector<std::uint8_t>& data,
                                     const std::string& start = std::string("\x0a\0\0\0", 4)) {
  // Bytes not set below keep the 0x5C filler.
  std::vector<std::uint8_t> bytes(52, 0x5C);
  // At most 12 leading bytes come from `start`; entries, format and kind follow at bytes 12, 16
  // and 20.
  std::memcpy(bytes.data(), start.data(), std::min<std::size_t>(start.size(), 12));
  PutWord(bytes, 12, entries);
  PutWord(bytes, 16, format);
  PutWord(bytes, 20, kind);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

TEST_F(LutRoad, AMono8LutIsReversedReadSavedLoadedCopiedAndFreedOnce) {
  auto& client = Client();
  const std::string lut = NewLut(client, 0, kMono8);
  // A fresh MONO8 LUT with entries 0 gets 256 entries of one byte, so the data is 256 bytes.
  EXPECT_EQ(Prm(client, lut, 0x40004), 256u);
  EXPECT_EQ(Prm(client, lut, 0x10004), 1u);
  EXPECT_EQ(Prm(client, lut, 0x20004), kMono8);
  EXPECT_EQ(Prm(client, lut, 0x30004), 1u);
  EXPECT_EQ(Prm(client, lut, 0x50004), 256u);
  EXPECT_EQ(Prm(client, lut, 0x70004), 0u);
  // Parameter 0x8 answers 16 hex characters, an eight-byte value that must not be zero.
  const Answer address = Send(client, 13003, lut + Word(0x8));
  EXPECT_EQ(address.payload.size(), 16u);
  EXPECT_NE(address.payload, std::string(16, '0'));

  ASSERT_EQ(Send(client, 13011, lut).status, 0u);
  EXPECT_EQ(Data(client, lut, 256), Hex(Reversed(256)));
  // An entry's answer holds a word a channel of the three, however much is asked.
  const Answer entry = Send(client, 13029, lut + Word(1) + Word(100));
  EXPECT_EQ(entry.status, 0u);
  EXPECT_EQ(entry.payload, Word(254) + Word(0) + Word(0));

  const std::string file = MachineFile("reversed.lut");
  ASSERT_EQ(Send(client, 13032, lut + Word(0) + PathHex(file)).status, 0u);
  const std::vector<std::uint8_t> saved = ReadFile(file);
  // 292 bytes are the 36-byte header plus 256 data bytes.
  ASSERT_EQ(saved.size(), 292u);
  EXPECT_EQ(std::string(saved.begin(), saved.begin() + 16), "VELISK_LUT      ");
  EXPECT_EQ(std::vector<std::uint32_t>({WordOf(saved, 16), WordOf(saved, 20), WordOf(saved, 24), WordOf(saved, 28),
                                        WordOf(saved, 32)}),
            std::vector<std::uint32_t>({1, 36, kMono8, 0, 256}));
  EXPECT_EQ(std::vector<std::uint8_t>(saved.begin() + 36, saved.end()), Reversed(256));

  // A separate LUT loads the file, so the check covers the file and not the LUT that saved it.
  const std::string loaded = NewLut(client, 0, kMono8);
  ASSERT_EQ(Send(client, 13031, loaded + Word(0) + PathHex(file)).status, 0u);
  EXPECT_EQ(Data(client, loaded, 256), Hex(Reversed(256)));
  const std::string copy = NewLut(client, 0, kMono8);
  // The copy is requested with the source handle first and the destination second.
  ASSERT_EQ(Send(client, 13008, lut + copy).status, 0u);
  EXPECT_EQ(Data(client, copy, 256), Hex(Reversed(256)));

  EXPECT_EQ(Send(client, 13000, lut).status, 0u);
  // A second free of the same handle is refused, as is any later use of it, including as a copy
  // source.
  EXPECT_EQ(Send(client, 13000, lut).status, kBadHandle);
  EXPECT_EQ(Send(client, 13027, lut + Word(0) + Word(1)).status, kBadHandle);
  EXPECT_EQ(Send(client, 13008, copy + lut).status, kBadHandle);
  // The failed copy left the destination as it was.
  EXPECT_EQ(Data(client, copy, 256), Hex(Reversed(256)));

  // Every CLRI16 entry is six bytes, whatever its bits.
  const std::string clri16 = NewLut(client, 100, 0x61001B00);
  // 0x61001B00 holds 27 bits yet takes 6 bytes an entry, so 100 entries make 600 bytes.
  EXPECT_EQ(Prm(client, clri16, 0x10004), 6u);
  EXPECT_EQ(Prm(client, clri16, 0x50004), 600u);
  EXPECT_EQ(Prm(client, clri16, 0x30004), 1u);
}

// Every refused request is sent to the same identity LUT, which must still hold identity data
// after all of them.
TEST_F(LutRoad, RefusedArgumentsAnswerTheirStatusesAndLeaveTheLutAsItWas) {
  auto& client = Client();
  const std::string lut = NewLut(client, 0, kMono8);
  const std::string signed8 = NewLut(client, 0, 0x11010800);
  const std::string wide = NewLut(client, 0, kMono16);
  // Made through board 1's server, so copies into it from this board's LUT are refused.
  const std::string elsewhere = NewLut(client, 0, kMono8, 1);  // made through the second board's server
  ASSERT_EQ(Send(client, 13009, lut).status, 0u);
  const struct {
    const char* what;
    std::uint32_t command;
    std::string hex;
    std::uint32_t status;
  } cases[] = {
      {"format 0x01000800", 13001, Server() + Word(0) + Word(0x01000800), 0x2C00235},
      {"2^20 + 1 entries", 13001, Server() + Word((1u << 20) + 1) + Word(kMono8), 0x2C00133},
      {"ramp start outside", 13013, lut + Word(256) + Value(0) + Word(255) + Value(9), 0x2C00233},
      {"ramp end outside", 13013, lut + Word(0) + Value(0) + Word(256) + Value(9), 0x2C00433},
      {"ramp start not below end", 13013, lut + Word(5) + Value(0) + Word(5) + Value(9), 0x2C00434},
      {"ramp start value outside", 13013, lut + Word(0) + Value(256) + Word(5) + Value(9), 0x2C00333},
      {"ramp end value outside", 13013, lut + Word(0) + Value(0) + Word(5) + Value(-1), 0x2C00533},
      {"signed ramp index outside", 13013, signed8 + Word(128) + Value(0) + Word(120) + Value(9), 0x2C00233},
      {"gamma -0.5", 13014, lut + FloatHex(-0.5f), 0x2C00233},
      {"gamma not a number", 13014, lut + FloatHex(std::numeric_limits<float>::quiet_NaN()), 0x2C00233},
      {"gamma on a signed LUT", 13014, signed8 + FloatHex(1.0f), 0x2C00711},
      {"window start value outside", 13007, lut + Word(1) + Word(9) + Value(256) + Value(0), 0x2C00433},
      {"window end value outside", 13007, lut + Word(1) + Word(9) + Value(0) + Value(256), 0x2C00533},
      {"window start outside", 13007, lut + Word(256) + Word(9) + Value(0) + Value(0), 0x2C00133},
      {"window end outside", 13007, lut + Word(1) + Word(256) + Value(0) + Value(0), 0x2C00233},
      {"window start not below end", 13007, lut + Word(9) + Word(9) + Value(0) + Value(0), 0x2C00234},
      {"read at N, size 0", 13027, lut + Word(256) + Word(0), 0x2C00233},
      {"read at N - 1, size 2", 13027, lut + Word(255) + Word(2), 0x2C00433},
      {"write at N - 1, size 2", 13028, lut + Word(255) + Word(2) + "0102", 0x2C00433},
      {"entry at N", 13029, lut + Word(256) + Word(4), 0x2C00233},
      {"entry answer below a word", 13029, lut + Word(0) + Word(3), 0x2C00332},
      {"set entry at N", 13030, lut + Word(256) + Value(1), 0x2C00233},
      {"the empty operation", 13010, lut, 0x2C00046},
      {"unknown parameter", 13003, lut + Word(0x80004), 0x2C00828},
      {"unknown parameter of a far index", 13003, lut + Word(0x1230004), 0x2C12328},
      {"read-only parameter", 13004, lut + Word(0x40004) + Word(7), 0x2C0042C},
      {"unknown parameter to set", 13004, lut + Word(0x90004) + Word(7), 0x2C00928},
      {"a capability", 13005, lut + Word(0x50004), 0x2C0051E},
      {"copy between data sizes", 13008, lut + wide, 0x2C00511},
      {"copy to another server's LUT", 13008, lut + elsewhere, 0x2C00232},
  };
  // Each case reports its text on failure, so one wrong status names the case.
  for (const auto& c : cases) EXPECT_EQ(Send(client, c.command, c.hex).status, c.status) << c.what;
  EXPECT_EQ(Data(client, lut, 256), Hex(Identity(256)));

  // The signed bit of a MONO8 LUT is the client's to set and clear.
  ASSERT_EQ(Send(client, 13004, lut + Word(0x70004) + Word(5)).status, 0u);
  EXPECT_EQ(Prm(client, lut, 0x20004), 0x11010800u);
  EXPECT_EQ(Prm(client, lut, 0x70004), 0x10000000u);
  ASSERT_EQ(Send(client, 13004, lut + Word(0x70004) + Word(0)).status, 0u);
  EXPECT_EQ(Prm(client, lut, 0x20004), kMono8);
  // A LUT of another server is still this process's to use.
  EXPECT_EQ(Send(client, 13008, elsewhere + lut).status, 0u);
}

TEST_F(LutRoad, LutFilesOfBothLayoutsAreReadAndBadOnesRefusedWithTheLutUsable) {
  auto& client = Client();
  // Bytes i × 7 + 3 differ from both identity and reversed data, so a load shows in the data.
  std::vector<std::uint8_t> pattern(256);
  for (std::uint32_t i = 0; i < 256; ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::string legacy = MachineFile("legacy.lut");
  WriteFile(legacy, LegacyFile(kMono8, 0, 256, pattern));

  // Command 13002 makes a new LUT straight from a legacy file, taking its format from the file.
  const Answer made = Send(client, 13002, Server() + PathHex(legacy));
  ASSERT_EQ(made.status, 0u);
  EXPECT_EQ(Data(client, made.Handle(), 256), Hex(pattern));
  EXPECT_EQ(Prm(client, made.Handle(), 0x20004), kMono8);

  const std::string lut = NewLut(client, 0, kMono8);
  // The target is reversed before each load so that a refused load is told apart from one that
  // wrote.
  ASSERT_EQ(Send(client, 13011, lut).status, 0u);
  const auto load = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    WriteFile(MachineFile(name), bytes);
    return Send(client, 13031, lut + Word(0) + PathHex(MachineFile(name))).status;
  };
  const auto unchanged = [&] { return Data(client, lut, 256) == Hex(Reversed(256)); };

  EXPECT_EQ(load("legacy-in.lut", LegacyFile(kMono8, 0, 256, pattern)), 0u);
  EXPECT_EQ(Data(client, lut, 256), Hex(pattern));
  ASSERT_EQ(Send(client, 13011, lut).status, 0u);

  // The signature differs in one byte: the file is a legacy one, its entry count the text's.
  const std::vector<std::uint8_t> current = CurrentFile(kMono8, 0, 256, pattern);
  // Each of the 16 signature bytes is altered in turn by flipping bit 0x20.
  for (std::size_t at = 0; at < 16; ++at) {
    std::vector<std::uint8_t> changed = current;
    changed[at] ^= 0x20;
    EXPECT_EQ(load("changed.lut", changed), 0x2C00235u) << at;
  }
  // None of those refused loads touched the LUT.
  EXPECT_TRUE(unchanged());
  // A legacy file that begins with the signature's first 12 bytes is read as legacy.
  EXPECT_EQ(load("near.lut", LegacyFile(kMono8, 0, 256, pattern, "VELISK_LUT  ")), 0u);
  EXPECT_EQ(Data(client, lut, 256), Hex(pattern));
  ASSERT_EQ(Send(client, 13011, lut).status, 0u);

  // A longer header is skipped.
  EXPECT_EQ(load("long.lut", CurrentFile(kMono8, 0, 256, pattern, 40)), 0u);
  EXPECT_EQ(Data(client, lut, 256), Hex(pattern));
  ASSERT_EQ(Send(client, 13011, lut).status, 0u);

  // Ten bytes short of the 256 data bytes.
  const std::vector<std::uint8_t> truncated(current.begin(), current.end() - 10);
  // 256 MONO16 entries take 512 bytes.
  std::vector<std::uint8_t> wide(512, 0x11);
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint32_t status;
  } refused[] = {
      {"header size below 36", CurrentFile(kMono8, 0, 256, pattern, 35), 0x2C00042},
      {"truncated data", truncated, 0x2C0003E},
      {"shorter than a header", std::vector<std::uint8_t>(current.begin(), current.begin() + 20), 0x2C0003E},
      {"a MONO16 file", CurrentFile(kMono16, 1, 256, wide), 0x2C0002B},
      {"another storage kind", CurrentFile(kMono8, 1, 256, pattern), 0x2C0002B},
      {"a legacy MONO16 file", LegacyFile(kMono16, 1, 256, wide), 0x2C0002B},
      {"a format outside the list", CurrentFile(0x01000800, 0, 256, pattern), 0x2C00235},
      {"no entries", CurrentFile(kMono8, 0, 0, {}), 0x2C00235},
      {"2^20 + 1 entries", CurrentFile(kMono8, 0, (1u << 20) + 1, pattern), 0x2C00235},
      {"a header size past the file", CurrentFile(kMono8, 0, 256, pattern, 0xFFFFFFF0), 0x2C0003E},
  };
  // Every file is written under the same name and loaded into the same LUT, which must come out
  // unchanged with its 256 entries.
  for (const auto& r : refused) EXPECT_EQ(load("refused.lut", r.bytes), r.status) << r.what;
  EXPECT_TRUE(unchanged());
  EXPECT_EQ(Prm(client, lut, 0x40004), 256u);
  ASSERT_EQ(Send(client, 13009, lut).status, 0u);
  EXPECT_EQ(Data(client, lut, 256), Hex(Identity(256)));

  // A file of other entries of the same layout gives the LUT its entries.
  EXPECT_EQ(load("short.lut", CurrentFile(kMono8, 0, 16, std::vector<std::uint8_t>(16, 0x42))), 0u);
  EXPECT_EQ(Prm(client, lut, 0x40004), 16u);
  EXPECT_EQ(Prm(client, lut, 0x50004), 16u);
  EXPECT_EQ(Data(client, lut, 16), Hex(std::vector<std::uint8_t>(16, 0x42)));

  // Saving into a directory that does not exist and loading a missing file answer two different
  // statuses.
  EXPECT_EQ(Send(client, 13032, lut + Word(0) + PathHex(MachineFile("no/such/dir/x.lut"))).status, 0x2C0003Cu);
  EXPECT_EQ(Send(client, 13031, lut + Word(0) + PathHex(MachineFile("missing.lut"))).status, 0x2C0003Du);
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint32_t status;
  } notMade[] = {
      {"a current file", current, 0x2C00235},
      {"a kind that disagrees with the format", LegacyFile(kMono8, 2, 256, pattern), 0x2C00235},
      {"a kind beyond 5", LegacyFile(kMono8, 9, 256, pattern), 0x2C00235},
      {"truncated data", LegacyFile(kMono8, 0, 256, std::vector<std::uint8_t>(200)), 0x2C0003E},
      {"shorter than its record", std::vector<std::uint8_t>(40), 0x2C0003E},
  };
  for (const auto& m : notMade) {
    WriteFile(MachineFile("make.lut"), m.bytes);
    const Answer answer = Send(client, 13002, Server() + PathHex(MachineFile("make.lut")));
    EXPECT_EQ(answer.status, m.status) << m.what;
    // A refused creation answers an all-zero handle.
    EXPECT_EQ(answer.payload, std::string(64, '0')) << m.what;
  }
  EXPECT_EQ(Send(client, 13002, Server() + PathHex(MachineFile("missing.lut"))).status, 0x2C0003Du);
}

// Each short request is cut below what its command needs; the status names which argument came
// short.
TEST_F(LutRoad, ShortForgedAndForeignRequestsAreRefusedAndChangeNothing) {
  auto& client = Client();
  const std::string lut = NewLut(client, 0, kMono8);
  ASSERT_EQ(Send(client, 13009, lut).status, 0u);
  const std::string path = PathHex(MachineFile("short.lut"));
  const struct {
    std::uint32_t command;
    std::string hex;
    std::uint32_t status;
  } shorts[] = {
      {13001, Server(), 0x2C00232},
      {13001, Server() + Word(0), 0x2C00332},
      {13002, Server() + "4142434445", 0x2C00232},
      {13003, lut, 0x2C00232},
      {13004, lut + Word(0x70004), 0x2C00332},
      {13005, lut + "0000", 0x2C00232},
      {13006, lut + Word(1) + Word(7), 0x2C00332},
      {13007, lut + Word(1) + Word(9) + Value(3), 0x2C00532},
      {13008, lut + lut.substr(0, 62), 0x2C00232},
      {13012, lut, 0x2C00232},
      {13013, lut + Word(0) + Value(0) + Word(9), 0x2C00532},
      {13014, lut + "0000", 0x2C00232},
      {13015, lut + Word(300) + Word(300), 0x2C00232},
      {13024, lut, 0x2C00232},
      {13025, lut + Word(1), 0x2C00232},
      {13026, lut + Value(1), 0x2C00332},
      {13027, lut + Word(0), 0x2C00332},
      {13028, lut + Word(0) + Word(8) + "01020304", 0x2C00432},
      {13028, lut + Word(0) + Word(0xFFFFFFFF) + "01", 0x2C00432},
      {13029, lut + Word(0), 0x2C00332},
      {13030, lut + Word(0) + Word(9), 0x2C00332},
      {13031, lut + Word(0) + path.substr(0, path.size() - 2), 0x2C00332},
      {13032, lut, 0x2C00232},
      {13032, lut + "00", 0x2C00232},
  };
  for (const auto& s : shorts) EXPECT_EQ(Send(client, s.command, s.hex).status, s.status) << s.command << " " << s.hex.size();
  // None of the refused requests wrote to the LUT.
  EXPECT_EQ(Data(client, lut, 256), Hex(Identity(256)));

  // Handles whose record, object or tag is not a live LUT's.
  const auto with = [&](std::size_t byte, const std::string& hex) { return lut.substr(0, 2 * byte) + hex + lut.substr(2 * byte + hex.size()); };
  // Forged handles: bytes 24 and 12 altered, the tag at byte 20 set to a buffer's tag, and an
  // all-zero handle.
  for (const std::string& forged : {with(24, Quad(0x1234)), with(12, Quad(0x5000)), with(20, Word(kQelTagBuffer)),
                                    std::string(64, '0')}) {
    EXPECT_EQ(Send(client, 13011, forged).status, kBadHandle) << forged;
    EXPECT_EQ(Send(client, 13000, forged).status, kBadHandle) << forged;
    // A forged destination of a copy is refused too.
    EXPECT_EQ(Send(client, 13008, lut + forged).status, kBadHandle) << forged;
  }
  // Another process's LUT names nothing here, and this one nothing there.
  auto& other = Client();
  const std::string foreign = NewLut(other, 0, kMono8);
  EXPECT_EQ(Send(client, 13011, foreign).status, kBadHandle);
  EXPECT_EQ(Send(other, 13011, lut).status, kBadHandle);
  EXPECT_EQ(Send(other, 13000, lut).status, kBadHandle);
  EXPECT_EQ(Data(client, lut, 256), Hex(Identity(256)));
}

TEST_F(LutRoad, ALutFreedWhileAnotherThreadRampsItEndsTheRampsAndGivesItsMemoryBack) {
  auto& client = Client();
  // The helper's block count is taken first, so the count after three races can be compared with
  // it.
  const std::string before = Ask(client, "blocks");
  ASSERT_NE(before, "blocks -");
  // Three delays vary how far the ramping thread gets before the free.
  for (std::uint32_t ms : {0u, 5u, 40u}) {
    const std::string lut = NewLut(client, 1u << 20, kMono16);
    std::istringstream race(Ask(client, "race " + lut + " " + std::to_string(ms)));
    std::string word;
    // The helper answers the number of ramps, the free's status and the last ramp's status; freed
    // starts at 1 so a missing answer fails.
    std::uint32_t ramps = 0, freed = 1, last = 0;
    race >> word >> ramps >> freed >> last;
    EXPECT_EQ(word, "race");
    EXPECT_EQ(freed, 0u);
    // The last ramp must end refused with the bad-handle status, not with a fault.
    EXPECT_EQ(last, kBadHandle) << ramps << " ramps";
    // The race's free took effect, so a second free is refused.
    EXPECT_EQ(Send(client, 13000, lut).status, kBadHandle);
  }
  // All memory the three LUTs took went back once each race ended.
  EXPECT_EQ(Ask(client, "blocks"), before);
}

}  // namespace
}  // namespace lut_road
