// How the server request fuzzer reads its programs and what it changes before
// a request is sent: written requests read back, tokens become handles, and
// nothing a request names reaches beyond the server (functions, files, long
// waits, heavy control codes).
#include "robustness/fuzz/server/ServerProgram.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace server_fuzz;
using Handle = std::array<std::uint8_t, kHandleBytes>;

Handle Filled(std::uint8_t value) {
  Handle handle;
  handle.fill(value);
  return handle;
}

std::vector<std::uint8_t> Words(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> bytes(words.size() * 4);
  std::size_t at = 0;
  for (const std::uint32_t word : words) {
    std::memcpy(bytes.data() + at, &word, 4);
    at += 4;
  }
  return bytes;
}

std::uint64_t QuadAt(const std::vector<std::uint8_t>& payload, std::size_t at) {
  std::uint64_t value = 0;
  std::memcpy(&value, payload.data() + at, 8);
  return value;
}

std::string TextAt(const std::vector<std::uint8_t>& payload, std::size_t at) {
  std::string text;
  for (; at < payload.size() && payload[at] != 0; ++at) text += static_cast<char>(payload[at]);
  return text;
}

TEST(ServerFuzzProgram, WrittenRequestsReadBackAndZerosPastTheEnd) {
  ProgramWriter writer;
  const std::vector<std::uint8_t> small = Words({1, 2, 3});
  const std::vector<std::uint8_t> big(0x12345, 0x5A);
  writer.Request(1, 9009, small);
  writer.Request(0, 16012, big);
  std::vector<std::uint8_t> bytes = writer.Bytes();
  bytes.resize(bytes.size() - 5);  // the program ends inside the second payload
  ProgramReader in(bytes);
  const ProgramRequest first = ReadRequest(in);
  EXPECT_EQ(first.board, 1u);
  EXPECT_EQ(first.command, 9009u);
  EXPECT_EQ(first.payload, small);
  const ProgramRequest second = ReadRequest(in);
  EXPECT_EQ(second.command, 16012u);
  ASSERT_EQ(second.payload.size(), big.size());
  EXPECT_EQ(second.payload[big.size() - 6], 0x5A);
  EXPECT_EQ(second.payload[big.size() - 5], 0);
  EXPECT_TRUE(in.AtEnd());
}

TEST(ServerFuzzProgram, TokensBecomeKeptHandlesAndServersAsFarAsThePayloadHoldsThem) {
  const std::vector<Handle> kept = {Filled(0x10), Filled(0x11)};
  const std::array<Handle, kBoards> servers = {Filled(0x20), Filled(0x21)};
  std::vector<std::uint8_t> payload = Words({kHandleToken + 1, 0, 0, 0, 0, 0, 0, 0, kHandleToken + 2, kServerToken + 1});
  payload.resize(payload.size() + 16);  // the server's handle is cut at 20 of its 32 bytes
  ResolveTokens(payload, kept, servers);
  EXPECT_EQ(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 32), std::vector<std::uint8_t>(32, 0x11));
  EXPECT_EQ(WordAt(payload, 32), kHandleToken + 2u);  // no third handle is kept
  EXPECT_EQ(std::vector<std::uint8_t>(payload.begin() + 36, payload.end()), std::vector<std::uint8_t>(20, 0x21));
}

TEST(ServerFuzzProgram, FunctionsAreHarmlessOrNoCodeAndFilesTheFuzzersOwn) {
  const HarmlessFunctions harmless = {0x1111, 0x2222, 0x3333, 0x4444};
  struct Case {
    std::uint32_t command;
    std::uint32_t code;  // of a manager control request
    std::size_t at;      // in the payload
    std::uint64_t named;
    std::uint64_t called;
  };
  for (const Case& c : {Case{1003, 0, 32, 7, 0x1111}, Case{1005, 0, 32, 9, 0x2222},
                        Case{1010, 0, 32, 0x7FFF0001, 0x3333}, Case{1012, 0, 32, 1, 0x4444},
                        Case{1010, 0, 32, 0x401000, kNotCode}, Case{1005, 0, 32, 0, 0},
                        Case{4014, 0, 64, 3, 0x2222}, Case{16013, 0, 64, 0x402000, kNotCode},
                        Case{21013, 0, 40, 0xFF, 0x2222}, Case{19032, 0, 32, 0x11, 0x4444},
                        Case{1006, 0x8000005B, 56, 5, 0x4444}, Case{1006, 0x8000005C, 56, 5, 0x4444}}) {
    std::vector<std::uint8_t> payload(96);
    std::memcpy(payload.data() + 32, &c.code, 4);
    std::memcpy(payload.data() + c.at, &c.named, 8);
    EXPECT_TRUE(SanitizeRequest(c.command, payload, harmless));
    EXPECT_EQ(QuadAt(payload, c.at), c.called) << c.command << " " << c.named;
  }
  struct File {
    std::uint32_t command;
    std::string named;
    std::size_t payloadBytes;
    std::string opened;
  };
  const std::string picked(kFileNames['/' % std::size(kFileNames)]);
  for (const File& f : {File{9025, "d:image.bmp", 64, "d:image.bmp"}, File{9025, "/etc/passwd", 64, picked},
                        File{13002, "/etc/passwd", 64, picked}, File{19027, "/etc/passwd", 64, picked}, File{13032, "/etc/passwd", 36 + 3, ""},
                        File{9004, "", 64, ""}, File{9020, "/etc/passwd", 64, "/etc/passwd"}}) {
    const std::size_t at = f.command == 13002 || f.command == 19027 ? 32 : 36;
    std::vector<std::uint8_t> payload(f.payloadBytes);
    std::copy_n(f.named.begin(), std::min(f.named.size(), payload.size() - at), payload.begin() + at);
    EXPECT_TRUE(SanitizeRequest(f.command, payload, harmless));
    EXPECT_EQ(TextAt(payload, at), f.opened) << f.command << " " << f.named;
  }
}

TEST(ServerFuzzProgram, WaitsAndOnboardRowsAreBoundedAndHeavyCodesNotSent) {
  const HarmlessFunctions harmless{};
  std::vector<std::uint8_t> wait = Words({0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF});
  EXPECT_TRUE(SanitizeRequest(16012, wait, harmless));
  EXPECT_LE(WordAt(wait, 32), kLongestWaitMs);
  for (const std::uint32_t serial : {27010u, 27011u}) {
    std::vector<std::uint8_t> transfer = Words({0, 0, 0, 0, 0, 0, 0, 0, 4, 0xFFFFFFFF});
    EXPECT_TRUE(SanitizeRequest(serial, transfer, harmless));
    EXPECT_EQ(WordAt(transfer, 32), 4u);
    EXPECT_LE(WordAt(transfer, 36), kLongestWaitMs);
  }
  // Manager control: handle, code, sizes, then the row: mode, offset, size
  // (a count, or the address pattern's end).
  for (const auto& [offset, size] : {std::pair{0u, 0xFFFFFF00u}, {0x40000u, 0x40000u + 0x100000u}, {0x50000u, 16u}}) {
    std::vector<std::uint8_t> row = Words({0, 0, 0, 0, 0, 0, 0, 0, 0x8000003D, 21, 0, 0, 0, 0, 0, 0});
    std::memcpy(row.data() + 45, &offset, 4);
    std::memcpy(row.data() + 49, &size, 4);
    EXPECT_TRUE(SanitizeRequest(1006, row, harmless));
    const std::uint32_t folded = WordAt(row, 49);
    EXPECT_LE(folded < offset ? folded : folded - offset, kOnboardBytes) << offset << " " << size;
    EXPECT_EQ(WordAt(row, 45), offset);
  }
  for (const std::uint32_t code : {0x80000064u, 0x80000070u, 0x80000010u, 0x80000067u}) {
    std::vector<std::uint8_t> control = Words({0, 0, 0, 0, 0, 0, 0, 0, code, 0, 0});
    EXPECT_FALSE(SanitizeRequest(1006, control, harmless)) << std::hex << code;
  }
  std::vector<std::uint8_t> read = Words({0, 0, 0, 0, 0, 0, 0, 0, 0x8000004D, 0, 4});
  EXPECT_TRUE(SanitizeRequest(1006, read, harmless));
}

}  // namespace
