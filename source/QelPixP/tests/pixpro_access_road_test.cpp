// A device's parameters, capabilities, registers, processing memory and LUTs
// from a client of "QelApi.dll": what a request sets is seen in the
// board's processing unit and LUT memory and read back; refusals by table.
#include <algorithm>

#include "driver/user/firmware/CbhRecords.h"
#include "platform/board/flash/flash_factory.h"
#include "platform/support/machine_log.h"
#include "platform/testing/board_control.h"
#include "source/QelPixP/tests/pixpro_road_fixture.h"

namespace pixpro_road {
namespace {

std::string Text(const std::string& text, std::size_t size) { return road_test::TextField(text, size); }

std::string Block(std::uint32_t start, std::uint32_t bytes) { return Words({start, 0, 4, 0, bytes, 0}); }

// Board `board` runs a firmware of that name: the comment of the main
// section's header in the flash, read by the board library when it opens.
void NameTheRunningFirmware(int board, const std::string& name) {
  std::vector<std::uint8_t> comment(kCbhCommentSize, 0);
  std::copy(name.begin(), name.end(), comment.begin());
  const std::uint32_t mainHeader = plat::board::kFlashHeaderArea + plat::board::kFlashHeaderSlotSize + 12;
  ASSERT_EQ(plat::testing::board_control_flash_program(board, mainHeader + offsetof(CbhHeader, comment), comment),
            plat::board::kControlOk);
}

TEST_F(PixProRoad, ParametersAndCapabilitiesAnswerTheDescriptionAndKeepWhatIsSet) {
  StartProcessingBoards();
  NameTheRunningFirmware(0, "Dravin flat-field 3.1");
  ChildProcess& client = Client();
  const std::string device = Open(client, 0);
  // The name is the running firmware's until a client sets its own.
  const Answer name = Send(client, 19005, device + Word(0x10080));
  ASSERT_EQ(name.status, 0u);
  EXPECT_EQ(name.payload, Text("Dravin flat-field 3.1", 128));
  const Answer design = Send(client, 19005, device + Word(0x20080));
  ASSERT_EQ(design.status, 0u);
  EXPECT_EQ(design.payload, Text("Base Dravin", 128));
  std::uint32_t identity = 0;
  ASSERT_EQ(plat::testing::board_control_register_read(0, 0x400, &identity), plat::board::kControlOk);
  EXPECT_EQ(Prm(client, device, 4), identity & 0xFFFFF);
  const Answer cap = Send(client, 19004, device + Word(0x80004));
  ASSERT_EQ(cap.status, 0u);
  EXPECT_EQ(cap.WordAt(0), 0x30003u);

  EXPECT_EQ(Send(client, 19006, device + Word(0x10080) + Text("my own design", 128)).status, 0u);
  EXPECT_EQ(Send(client, 19005, device + Word(0x10080)).payload, Text("my own design", 128));
  EXPECT_EQ(Send(client, 19006, device + Word(0x1B0004) + Word(33)).status, 0x5801B2Au);
  ASSERT_EQ(Send(client, 19006, device + Word(0x1B0004) + Word(2)).status, 0u);
  EXPECT_EQ(Send(client, 19006, device + Word(0x1C0004) + Word(2)).status, 0x5801C2Au);
  ASSERT_EQ(Send(client, 19006, device + Word(0x1C0004) + Word(1)).status, 0u);
  EXPECT_EQ(Send(client, 19006, device + Word(0x190010) + Text("abcdefghijklmnopq", 16)).status, 0u);
  EXPECT_EQ(Send(client, 19005, device + Word(0x190010)).payload, Text("abcdefghijklmno", 16));

  std::string table;
  for (std::uint32_t i = 0; i < 320; ++i) table += Word(i * 7919u);
  ASSERT_EQ(Send(client, 19006, device + Word(0x1D0500) + table).status, 0u);
  EXPECT_EQ(Send(client, 19005, device + Word(0x1D0500)).payload, table);
  EXPECT_EQ(Prm(client, device, 0x1C0004), 0u);  // the table resets the current entry
  EXPECT_EQ(Prm(client, device, 0x140004), 4u * 7919u);

  const struct {
    std::uint32_t command, id, status;
  } refusals[] = {
      {19006, 0x20080, 0x580022C}, {19006, 0x1E0004, 0x5801E2C}, {19005, 0x990004, 0x5809928},
      {19006, 0x990004, 0x5809928}, {19004, 0x990004, 0x580991E},
  };
  for (const auto& r : refusals)
    EXPECT_EQ(Send(client, r.command, device + Word(r.id) + Word(0) + std::string(256, '0')).status, r.status)
        << r.command << " " << std::hex << r.id;
  // A reset takes the description's values back.
  ASSERT_EQ(Send(client, 19003, device).status, 0u);
  EXPECT_EQ(Prm(client, device, 0x1B0004), 0u);
}

TEST_F(PixProRoad, OperationsThisBoardDoesNotOfferAreRefused) {
  StartProcessingBoards();
  ChildProcess& client = Client();
  const std::string device = Open(client, 0);
  const struct {
    std::uint32_t command;
    std::string args;
    std::uint32_t status;
  } cases[] = {
      {19016, Quad(0x1234) + Quad(5) + Word(1) + std::string(64, '0'), 0x5800046},  // attach: no board function
      {19016, Quad(0) + Quad(5) + Word(1) + std::string(64, '0'), 0x5800336},
      {19017, Quad(0x1234), 0x5800235},
      {19017, Quad(0), 0x5800046},
      {19019, Words({0, 0, 31, 0}), 0x5800046},
      {19019, Words({0, 0, 30, 0}), 0x5800632},
      {19019, Words({1, 8, 16, 0}), 0x5800332},  // eight input bytes announced, none there
      {19019, Words({2, 0, 31, 0}), 0x3000232},
      {19027, Text("C:\\design.cbn", 16), 0x5800035},
      {19007, "", 0x5800046},
      {19025, "", 0},
      {19026, "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Send(client, c.command, device + c.args).status, c.status) << c.command;
  EXPECT_EQ(Prm(client, device, 0x1E0004), 0u);  // nothing attached
  EXPECT_TRUE(plat::testing::machine_log_shows({"PixProLoadFirmware, Feature not supported. (brd=0,index=0,id=0)"}));
  // Another process's or a forged handle.
  EXPECT_EQ(Send(client, 19016, std::string(64, '0') + Quad(1) + Quad(0) + Word(1) + std::string(64, '0')).status,
            0x5808901u);
}

TEST_F(PixProRoad, RegistersAndMemoryLandInTheDevicesProcessingUnitAndReadBack) {
  StartProcessingBoards();
  ChildProcess& client = Client();
  const std::string first = Open(client, 0), second = Open(client, 1);
  ASSERT_EQ(Send(client, 19010, first + Words({5, 3}) + Quad(0x55) + Quad(0x66) + Quad(0x77)).status, 0u);
  EXPECT_EQ(Unit(0, 5, true), 0x55u);
  EXPECT_EQ(Unit(0, 7, true), 0x77u);
  const Answer read = Send(client, 19028, first + Words({5, 3}));
  ASSERT_EQ(read.status, 0u);
  EXPECT_EQ(read.payload, Quad(0x55) + Quad(0x66) + Quad(0x77));
  // Device 1 is FPGA 1's unit.
  ASSERT_EQ(Send(client, 19010, second + Words({5, 1}) + Quad(0x99)).status, 0u);
  EXPECT_EQ(Unit(1, 5, true), 0x99u);
  EXPECT_EQ(Unit(0, 5, true), 0x55u);

  ASSERT_EQ(Send(client, 19015, first + Block(100, 16) + Words({1, 2, 3, 4})).status, 0u);
  EXPECT_EQ(Unit(0, 103, true), 4u);
  EXPECT_EQ(Send(client, 19029, first + Block(101, 8)).payload, Words({2, 3}));
  EXPECT_EQ(Send(client, 19015, first + Block(100, 6) + "010203040506").status, 0x5800633u);
  EXPECT_TRUE(plat::testing::machine_log_shows({"TeskPixProWriteRegisterBlock: size must be a multiple of 4."}));
  ASSERT_EQ(Send(client, 19018, first + Words({2, 200, 0xA, 0, 0, 0, 201, 0xB, 0, 0, 0})).status, 0u);
  EXPECT_EQ(Unit(0, 200, true), 0xAu);
  EXPECT_EQ(Unit(0, 201, true), 0xBu);

  const std::string words = Words({0x11111111, 0x22222222, 0x33333333, 0x44444444});
  ASSERT_EQ(Send(client, 19030, first + Block(0x1000, 16) + words).status, 0u);
  EXPECT_EQ(Unit(0, 0x100C, false), 0x44444444u);
  EXPECT_EQ(Send(client, 19031, first + Block(0x1004, 8)).payload, Words({0x22222222, 0x33333333}));

  const struct {
    std::uint32_t command;
    std::string args;
    std::uint32_t status;
  } refusals[] = {
      {19010, Words({1023, 2}) + Quad(1) + Quad(2), 0x5800233},
      {19010, Words({1024, 1}) + Quad(1), 0x5800233},
      {19010, Words({5, 0}), 0x5800432},
      {19010, Words({5, 3}) + Quad(1), 0x5800432},  // two values missing
      {19028, Words({1023, 2}), 0x5800046},
      {19015, Block(1022, 12) + Words({1, 2, 3}), 0x5800233},
      {19015, Block(100, 16) + Words({1, 2}), 0x5800832},  // the data passes the request's end
      {19018, Words({2, 200, 1, 0, 0, 0}), 0x5800332},
      {19030, Block(0x1002, 4) + Words({1}), 0x5800233},
      {19030, Block(0xFFFFC, 8) + Words({1, 2}), 0x5800633},
      {19031, Block(0x1000, 6), 0x5800633},
      {19030, Words({0x1000, 1}), 0x5800034},  // the layout of an older SDK
      {19031, Words({0x1000}), 0x5800034},
      {19010, "", 0x5800232},
  };
  for (const auto& r : refusals)
    EXPECT_EQ(Send(client, r.command, first + r.args).status, r.status) << r.command << " " << r.args;
  EXPECT_TRUE(plat::testing::machine_log_shows({"PixProWriteMemory is not supported by this version of Velisk",
                                                "PixProReadMemory is not supported by this version of Velisk"}));
}

// A three-plane LUT whose plane p holds (3 i + 50 p) mod 256 at entry i.
// Value i of plane p: its low 8 bits (3i + 50p) for an 8-bit LUT, and for a
// 16-bit one also a high byte, the plane's (1, 2, 3), so that it fills the
// 10 bits of a 1024-entry bank.
std::uint32_t PlaneValue(std::uint32_t plane, std::uint32_t i, bool wide) {
  return ((3 * i + 50 * plane) & 0xFF) | (wide ? (plane + 1) << 8 : 0);
}

std::string Planes(std::uint32_t entries, bool wide = false) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t p = 0; p < 3; ++p)
    for (std::uint32_t i = 0; i < entries; ++i) {
      const std::uint32_t value = PlaneValue(p, i, wide);
      bytes.push_back(static_cast<std::uint8_t>(value));
      if (wide) bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    }
  return helper::Hex(bytes.data(), bytes.size());
}

std::string LutMemory(std::uint32_t address, std::uint32_t count) {
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(plat::testing::board_control_lut_peek(0, address, count, &bytes), plat::board::kControlOk);
  return helper::Hex(bytes.data(), bytes.size());
}

// Bank b of camera 0 as the board library lays a plane out: a word an entry
// for 256 entries, 16 bits an entry for 1024.
std::string Bank(std::uint32_t plane, std::uint32_t entries, bool wide) {
  std::string hex;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint32_t value = PlaneValue(plane, i, wide);
    hex += entries == 256 ? Word(value) : Word(value).substr(0, 4);
  }
  return hex;
}

constexpr std::uint32_t kCapabilities = 0x5000, kBayerBit = 0x8;

// The board as its firmware is made has no Bayer banks: a LUT load is
// refused, and the camera's input LUT keeps the client's LUT, in its memory
// and in the frames grabbed.
TEST_F(PixProRoad, WithoutBayerBanksALutLoadIsRefusedAndTheGrabbedPixelsShowTheInputLut) {
  StartProcessingBoards();
  std::uint32_t capabilities = 0;
  ASSERT_EQ(plat::testing::board_control_register_read(0, kCapabilities, &capabilities), plat::board::kControlOk);
  ASSERT_EQ(capabilities & kBayerBit, 0u) << std::hex << capabilities;
  ChildProcess& client = Client();
  const Answer acquisition = Send(client, 4001, Server() + Word(0));
  ASSERT_EQ(acquisition.status, 0u);
  const std::string camera = acquisition.Handle();
  const auto Value = [&](std::uint32_t id) {
    const Answer value = Send(client, 4005, camera + Word(id));
    EXPECT_EQ(value.status, 0u) << std::hex << id;
    return value.status == 0 ? value.WordAt(0) : 0u;
  };
  const std::uint32_t width = Value(0xA0004), height = Value(0x8140004);
  ASSERT_GT(width * height, 0u);
  ASSERT_EQ(plat::testing::board_control_set_camera_model(0, 0, {width, height, 1, 8, 2000}), plat::board::kControlOk);
  const Answer reversed = Send(client, 13001, Server() + Word(0) + Word(kMono8));
  ASSERT_EQ(reversed.status, 0u);
  ASSERT_EQ(Send(client, 13011, reversed.Handle()).status, 0u);
  ASSERT_EQ(Send(client, 4011, camera + reversed.Handle() + Word(0)).status, 0u);
  ASSERT_EQ(Send(client, 4006, camera + Word(0x81B0004) + Word(1)).status, 0u);
  const std::string inputLut = LutMemory(0x8000, 1024);

  const std::string device = Open(client, 0);
  for (const std::uint32_t entries : {256u, 1024u}) {
    const Answer lut = Send(client, 13001, Server() + Word(entries) + Word(0x43000800));
    ASSERT_EQ(lut.status, 0u);
    ASSERT_EQ(Send(client, 13028, lut.Handle() + Word(0) + Word(3 * entries) + Planes(entries)).status, 0u);
    EXPECT_EQ(Send(client, 19024, device + lut.Handle() + Word(0)).status, 0x5800046u) << entries;
  }
  EXPECT_TRUE(plat::testing::machine_log_shows({"YatPixProLoadLut, no Bayer LUT banks on this board. (brd=0, device=0)"}));
  EXPECT_EQ(LutMemory(0x8000, 1024), inputLut);

  const auto [image, expected] = lut_road::GrabFrame(
      [&](std::uint32_t command, const std::string& hex) { return Send(client, command, hex); }, camera, width, height,
      [](std::uint8_t byte) { return static_cast<std::uint8_t>(255 - byte); });
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(image, expected);
}

// A firmware with a Bayer decoder (the capability word's Bayer bit set): the
// three planes fill banks 1-3 and leave the input LUT.
TEST_F(PixProRoad, WithBayerBanksALutsThreePlanesFillTheBanksOfTheDevicesLutMemory) {
  StartProcessingBoards();
  std::uint32_t capabilities = 0;
  ASSERT_EQ(plat::testing::board_control_register_read(0, kCapabilities, &capabilities), plat::board::kControlOk);
  ASSERT_EQ(plat::testing::board_control_register_write(0, kCapabilities, capabilities | kBayerBit),
            plat::board::kControlOk);
  ChildProcess& client = Client();
  const std::string device = Open(client, 0);
  const std::string inputLut = LutMemory(0x8000, 1024);
  // 8-bit and 16-bit elements: each element is one entry of its bank (a
  // 10-bit LUT's raw bytes left bank 1 holding 0, 0, 1, 0, 2, 0 ...).
  for (const bool wide : {false, true}) {
    for (const std::uint32_t entries : {256u, 1024u}) {
      SCOPED_TRACE(std::string(wide ? "16-bit" : "8-bit") + " elements, " + std::to_string(entries) + " entries");
      const Answer lut = Send(client, 13001, Server() + Word(entries) + Word(wide ? 0x43001000 : 0x43000800));
      ASSERT_EQ(lut.status, 0u);
      const std::uint32_t size = 3 * entries * (wide ? 2 : 1);
      ASSERT_EQ(Send(client, 13028, lut.Handle() + Word(0) + Word(size) + Planes(entries, wide)).status, 0u);
      ASSERT_EQ(Send(client, 19024, device + lut.Handle() + Word(0)).status, 0u);
      const std::uint32_t bytes = entries == 256 ? 1024 : 2048;
      for (std::uint32_t plane = 0; plane < 3; ++plane)
        EXPECT_EQ(LutMemory(0xC000 + 0x800 * plane, bytes), Bank(plane, entries, wide)) << plane;
      EXPECT_EQ(Send(client, 19024, device + lut.Handle() + Word(1)).status, 0x5800333u);
    }
  }
  EXPECT_EQ(LutMemory(0x8000, 1024), inputLut);  // the input LUT is not the processor's

  const struct {
    std::uint32_t entries, format, status;
  } refusals[] = {{512, 0x43000800, 0x5800035}, {256, kMono8, 0x5800411}};
  for (const auto& r : refusals) {
    const Answer lut = Send(client, 13001, Server() + Word(r.entries) + Word(r.format));
    ASSERT_EQ(lut.status, 0u);
    EXPECT_EQ(Send(client, 19024, device + lut.Handle() + Word(0)).status, r.status) << r.entries;
  }
  EXPECT_EQ(Send(client, 19024, device + std::string(64, '0') + Word(0)).status, 0x5810401u);
}

}  // namespace
}  // namespace pixpro_road
