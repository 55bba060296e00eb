// Firmware through board management, as the device manager programs it: a
// process that loads the module by file name programs files made by the
// firmware-file tool into the simulated board's flash, dumps and loads the
// whole flash, and resets the board, which reloads the FPGA from the flash.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "driver/user/firmware/Cbh.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/machine/paths.h"
#include "platform/win/registry/registry.h"
#include "qellib/QelWinOptions.h"
#include "qellib/QelWinRegistry.h"
#include "source/vkm/tests/devman_support.h"
#include "tools/mkfirmware/firmware_file.h"

namespace {

using namespace devman_test;
namespace fs = std::filesystem;

constexpr std::uint32_t kFlashBytes = 0x400000;
constexpr std::uint32_t kHeaderArea = 0x3FB000;
constexpr char kFirmwareKey[] = "Software\\Marvanti Brenk\\Yat Tramond-CL RZ6 Device Driver\\Firmware\\Default";
constexpr char kMainConfiguration[] = "ACU/DTE + PCIe x4 Interface Full A0 File";
// The boards' multi-firmware configuration is in use: every state carries it.
constexpr std::uint32_t kMultiFirmware = 0x400;

// A value of the configuration store, which the board library and the
// module keep in the options file: a number or a text.
std::string RegistryText(const std::string& key, const char* name) {
  EXPECT_EQ(SetConfigPathName(nullptr, "YATFOLVA4XDIR", "Yat_Tramond-CL_RZ6_Config.ini", 1), QELHW_OK);
  char text[512] = {};
  std::uint32_t size = sizeof text - 1;
  if (std::string(name).starts_with("Active Firmware ID") || std::string(name) == "Product ID") {
    std::uint32_t value = 0;
    size = sizeof value;
    if (QelWinReadRegistry(kQelWinRootLocalMachine, key.c_str(), name, kQelWinTypeDword, &value, &size) != QELHW_OK)
      return "<none>";
    return std::to_string(value);
  }
  if (QelWinReadRegistry(kQelWinRootLocalMachine, key.c_str(), name, kQelWinTypeString, text, &size) != QELHW_OK)
    return "<none>";
  return text;
}

// The whole configuration store, byte for byte.
std::string ConfigurationStore() {
  const char* dir = std::getenv("YATFOLVA4XDIR");
  return dir != nullptr ? plat::testing::read_file(std::string(dir) + "/Yat_Tramond-CL_RZ6_Config.ini") : "";
}

// The bytes added as signed 8-bit values, 32 bits wrapping.
std::uint32_t SignedSum(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t sum = 0;
  for (const std::uint8_t byte : bytes) sum += static_cast<std::uint32_t>(static_cast<std::int8_t>(byte));
  return sum;
}

class DevManFirmware : public DevManRoad {
 protected:
  // A firmware file for the main FPGA, meant for section id `component`.
  std::string MakeFile(const std::string& name, std::uint16_t component, std::uint32_t firmwareId,
                       void (*change)(mkfirmware::FirmwareRecipe&) = nullptr) {
    mkfirmware::FirmwareRecipe recipe = mkfirmware::default_firmware_recipe(plat::board::FpgaKind::kMain);
    recipe.component_id = component;
    recipe.firmware_id = firmwareId;
    recipe.version = CbhVersion{0, 7, 1, 2};
    if (change != nullptr) change(recipe);
    return Write(name, recipe);
  }

  // The file at "C:\Firmware\<name>", as the driver opens firmware files by
  // their Windows path; the path handed to the module.
  static std::string Write(const std::string& name, const mkfirmware::FirmwareRecipe& recipe) {
    const std::string path = "C:\\Firmware\\" + name;
    fs::create_directories(fs::path(plat::native_path(path)).parent_path());
    std::string error;
    EXPECT_TRUE(mkfirmware::write_firmware_file(plat::native_path(path), recipe, &error)) << error;
    return path;
  }

  static std::vector<std::uint8_t> Bytes(const std::string& path) {
    const std::string text = plat::testing::read_file(plat::native_path(path));
    return {text.begin(), text.end()};
  }

  static std::string XioFile() {
    return Write("xio.cbf", mkfirmware::default_firmware_recipe(plat::board::FpgaKind::kXio));
  }

  // The file with its data cut off and a header that says so: a data size
  // and checksum of 0.
  static std::string WithoutData(const std::string& path) {
    std::string bytes = plat::testing::read_file(plat::native_path(path));
    CbhHeader header{};
    std::memcpy(&header, bytes.data(), sizeof header);
    header.firmwareSize = 0;
    header.firmwareChecksum = 0;
    std::memcpy(bytes.data(), &header, sizeof header);
    plat::testing::write_file(plat::native_path(path), bytes.substr(0, header.headerSize));
    return path;
  }

  static std::string MainKey() { return std::string(kFirmwareKey) + "\\" + kMainConfiguration; }

  // A main-section file whose data fills the whole flash, 4 MiB, as
  // qel-mkfirmware makes one when asked for that size.
  std::string FlashSizedFile() {
    const std::string probe = MakeFile("probe.cbf", 1, 0x238, [](auto& r) { r.payload_size = 0x1000; });
    // The bitstream's own bytes beside the payload (static: a recipe change captures nothing).
    static std::uint32_t overhead = 0;
    overhead = static_cast<std::uint32_t>(Bytes(probe).size() - kCbhHeaderSize - 0x1000);
    const std::string file =
        MakeFile("flash-sized.cbf", 1, 0x238, [](auto& r) { r.payload_size = kFlashBytes - overhead; });
    EXPECT_EQ(Bytes(file).size(), kCbhHeaderSize + kFlashBytes);
    return file;
  }

  // A whole-flash dump or load: 64 sectors through the driver, minutes on a
  // loaded machine with the sanitizers.
  static std::string AskLong(ChildProcess& client, const std::string& line) {
    client.write_line(line);
    return client.read_line(500s);
  }

  // A sector of the main section erased, then a whole-flash image programmed
  // over it: all 64 sectors written and the flash holding `data` again.
  static void LoadsBackOverAnErasedSector(ChildProcess& client, const std::string& image,
                                          const std::vector<std::uint8_t>& data) {
    const std::vector<std::uint8_t> erased(0x10000, 0xFF);
    ASSERT_EQ(plat::testing::board_control_flash_program(0, 0x200000, erased), 0);
    const std::string loaded = AskLong(client, "program 0 0 65535 0 " + image);
    EXPECT_EQ(loaded.substr(0, 13), "program 0 64 ");
    EXPECT_TRUE(Flash(0, kFlashBytes) == data);
  }

  static std::uint32_t FpgaId() {
    std::uint32_t id = 0;
    EXPECT_EQ(plat::testing::board_control_register_read(0, 0x400, &id), 0);
    return id;
  }
};

TEST_F(DevManFirmware, AFileProgrammedIntoTheMainSectionRunsAfterTheResetAndTheSameFileAgainWritesOnlyItsHeader) {
  ChildProcess& client = Manager();
  const std::string file = MakeFile("main.cbf", 1, 0x238);
  const std::vector<std::uint8_t> bytes = Bytes(file);
  const std::size_t payload = bytes.size() - kCbhHeaderSize;
  ASSERT_LT(payload, 0x10000u);
  EXPECT_EQ(Ask(client, "state 0 0 1"), "state 0 " + std::to_string(kMultiFirmware | 156));
  EXPECT_EQ(FpgaId(), 0x227u);
  const std::vector<std::uint8_t> backupArea = Flash(kHeaderArea, 512);

  // Held at its first step: the section's header area is filled with 0xB7
  // before the data goes in, so that no header describes a half-written section.
  client.write_line("programheld 0 0 1 0 " + file);
  ASSERT_EQ(client.read_line(60s), "step 0/2");
  EXPECT_EQ(Flash(kHeaderArea + 512, 512), std::vector<std::uint8_t>(512, 0xB7));
  EXPECT_EQ(Flash(0, payload), std::vector<std::uint8_t>(bytes.begin() + kCbhHeaderSize, bytes.end()));
  client.write_line("go on");
  EXPECT_EQ(client.read_line(60s), "program 0 2 0/2,1/1");
  EXPECT_EQ(Flash(kHeaderArea, 512), backupArea);
  const std::vector<std::uint8_t> area = Flash(kHeaderArea + 512, 512);
  EXPECT_EQ(helper::Hex(area.data(), 12), Word(0xA5A55A5A) + Word(12) + Word(0));
  EXPECT_EQ(std::vector<std::uint8_t>(area.begin() + 12, area.begin() + 12 + kCbhHeaderSize),
            std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + kCbhHeaderSize));
  EXPECT_EQ(RegistryText(MainKey(), "FileName"), file);
  EXPECT_EQ(RegistryText(MainKey(), "Product ID"), "9472");
  EXPECT_EQ(RegistryText(kFirmwareKey, "Active Firmware ID"), "1");
  EXPECT_EQ(RegistryText(kFirmwareKey, "Active Firmware String"), kMainConfiguration);
  EXPECT_EQ(Ask(client, "state 0 0 1"), "state 0 " + std::to_string(kMultiFirmware));
  EXPECT_EQ(Ask(client, "prm 0 0 1 4 186"), "prm 0 " + helper::Hex(bytes.data(), kCbhHeaderSize));
  EXPECT_EQ(Ask(client, "prm 0 0 1 12 186"), "prm 0 " + helper::Hex(bytes.data(), kCbhHeaderSize));
  const std::string described = Ask(client, "desc 0 0 1 1544");
  EXPECT_EQ(described.substr(0, described.find('|') + 13), "desc 0 556 1 ACU/DTE + PCIe x4 Interface|2.01.00.0007");
  // The same file again: the data the flash holds are left as they are, the
  // header area and registry rewritten.
  EXPECT_EQ(Ask(client, "program 0 0 1 0 " + file), "program 0 1 1/1");
  // A byte changed behind the module's back: the section no longer holds
  // the file, reads so, and is written whole again.
  const std::uint8_t zero = 0;
  ASSERT_EQ(plat::testing::board_control_flash_program(0, 100, std::span(&zero, 1)), 0);
  EXPECT_EQ(Ask(client, "state 0 0 1"), "state 0 " + std::to_string(kMultiFirmware | kCbhHeadersContentDiffer));
  EXPECT_EQ(Ask(client, "program 0 0 1 0 " + file), "program 0 2 0/2,1/1");
  EXPECT_EQ(Flash(100, 1)[0], bytes[kCbhHeaderSize + 100]);
  EXPECT_EQ(Ask(client, "state 0 0 1"), "state 0 " + std::to_string(kMultiFirmware));
  EXPECT_EQ(Ask(client, "program 0 0 1 1 " + file), "program 0 2 0/2,1/1");

  // The reset also loads the I/O board's FPGA from the file its registry-only
  // section names.
  EXPECT_EQ(Ask(client, "program 0 1 0 0 " + XioFile()), "program 0 0 -");
  EXPECT_EQ(Ask(client, "reset 1"), "reset 0");
  EXPECT_EQ(FpgaId(), 0x238u);
  EXPECT_EQ(Ask(client, "read 0 0 19 16"), "read 0 4097");
}

TEST_F(DevManFirmware, AResetIsRefusedForBoard0WhileAnotherProcessHasTheModuleOpenAndWhenTheComputerMustRestart) {
  ChildProcess& client = Manager();
  EXPECT_EQ(Ask(client, "reset 0"), "reset 51");
  EXPECT_EQ(Ask(client, "reset 3"), "reset 51");
  ChildProcess& other = Manager();
  EXPECT_EQ(Ask(client, "prm 0 0 0 13 4"), "prm 0 " + Word(1));
  EXPECT_EQ(Ask(client, "reset 1"), "reset 84");
  EXPECT_EQ(Ask(other, "close"), "close 0");
  EXPECT_EQ(Ask(client, "program 0 1 0 0 " + XioFile()), "program 0 0 -");
  EXPECT_EQ(Ask(client, "reset 1"), "reset 0");
  EXPECT_EQ(Ask(client, "reset 2"), "reset 0");
  plat::RegistryKey* key = nullptr;
  ASSERT_EQ(plat::reg_create_key(plat::RegistryRoot::kLocalMachine,
                                 "Software\\Marvanti Brenk\\Yat Tramond-CL RZ6 Device Driver", &key),
            0u);
  const std::uint32_t on = 1;
  ASSERT_EQ(plat::reg_set_value(key, "Reboot On Reset", plat::kRegDword, &on, sizeof on), 0u);
  plat::reg_close_key(key);
  EXPECT_EQ(Ask(client, "reset 1"), "reset 137");
}

TEST_F(DevManFirmware, FilesThatDoNotSuitTheSectionOrDisagreeWithTheirHeaderLeaveFlashAndRegistryAsTheyWere) {
  ChildProcess& client = Manager();
  const std::vector<std::uint8_t> flash = Flash(0, kFlashBytes);
  const std::string wrongProduct = MakeFile("product.cbf", 1, 0x238, [](auto& r) { r.product_id = 0x2600; });
  const std::string wrongComponent = MakeFile("component.cbf", 0, 0x238);
  const std::string flipped = MakeFile("flipped.cbf", 1, 0x238);
  std::string flippedBytes = plat::testing::read_file(plat::native_path(flipped));
  flippedBytes[kCbhHeaderSize + 77] ^= 0x10;
  plat::testing::write_file(plat::native_path(flipped), flippedBytes);
  const std::string truncated = MakeFile("short.cbf", 1, 0x238);
  fs::resize_file(plat::native_path(truncated), fs::file_size(plat::native_path(truncated)) - 1);
  const std::string tooLong = MakeFile("long.cbf", 4, 0x238);  // does not fit before the flash's end
  // A header over no data: a damaged file, for a flash section as for the registry-only one.
  const std::string empty = WithoutData(MakeFile("empty.cbf", 1, 0x238));
  const std::string emptyXio = WithoutData(Write("empty-xio.cbf", mkfirmware::default_firmware_recipe(plat::board::FpgaKind::kXio)));
  const std::string registered = RegistryText(MainKey(), "FileName");
  const std::string store = ConfigurationStore();
  const std::pair<std::string, std::string> cases[] = {
      {"program 0 0 1 0 " + wrongProduct, "program 57 0 -"},
      {"program 0 0 1 0 " + wrongComponent, "program 57 0 -"},
      {"program 0 0 1 0 " + flipped, "program 99 0 -"},
      {"program 0 0 1 0 " + truncated, "program 99 0 -"},
      {"program 0 0 2 1 " + tooLong, "program 51 0 -"},
      {"program 0 0 1 0 C:\\Firmware\\missing.cbf", "program 61 0 -"},
      {"program 0 0 4 0 " + wrongProduct, "program 51 0 -"},
      {"program 0 0 65535 0 " + wrongProduct, "program 57 0 -"},
      {"program 0 0 1 0 " + empty, "program 57 0 -"},
      {"program 0 0 1 1 " + empty, "program 57 0 -"},
      {"program 0 1 0 0 " + emptyXio, "program 57 0 -"},
  };
  for (const auto& [line, answer] : cases) EXPECT_EQ(Ask(client, line), answer) << line;
  EXPECT_EQ(ConfigurationStore(), store);
  // The board's compatibility version above the file's.
  const std::string compatible = MakeFile("compat.cbf", 1, 0x238, [](auto& r) { r.compatibility_version = 4; });
  ASSERT_EQ(Ask(client, "write 0 0 10 5"), "write 0");
  EXPECT_EQ(Ask(client, "program 0 0 1 0 " + compatible), "program 57 0 -");
  EXPECT_TRUE(Flash(0, kFlashBytes) == flash);
  EXPECT_EQ(RegistryText(MainKey(), "FileName"), registered);
  EXPECT_EQ(ConfigurationStore(), store);
  EXPECT_TRUE(LogShows({"ValidateFirmware: CBH ProductId [0x2600] does not match Product [0x2500].",
                        "ValidateFirmware: CBH ComponentId [0x0] does not match destination ComponentId [0x1].",
                        "ValidateFirmware: CBH firmware size is 0, the file is damaged.",
                        "ValidateFirmware: CBH Compatibility Version [4] is older than destination Compatibility "
                        "Version [5]."}));
  // Without a modification date a file is taken for any section.
  const std::string undated = MakeFile("undated.cbf", 9, 0x238, [](auto& r) {
    r.modified = CbhDate{};
    r.payload_size = 256;
  });
  const std::string answer = Ask(client, "program 0 0 2 0 " + undated);
  EXPECT_EQ(answer.substr(0, 10), "program 0 ");
  const std::vector<std::uint8_t> bytes = Bytes(undated);
  EXPECT_EQ(Flash(0x3FF000, bytes.size() - kCbhHeaderSize),
            std::vector<std::uint8_t>(bytes.begin() + kCbhHeaderSize, bytes.end()));
}

TEST_F(DevManFirmware, TheWholeFlashDumpsWithItsHeaderAndLoadsBackOverAnErasedSector) {
  ChildProcess& client = Manager();
  const std::string dump = machine_.path("flash.cbf");
  EXPECT_EQ(AskLong(client, "dump 0 0 65535 " + dump), "dump 0 65 1/1");
  const std::vector<std::uint8_t> bytes = Bytes(dump);
  ASSERT_EQ(bytes.size(), kCbhHeaderSize + kFlashBytes);
  const std::vector<std::uint8_t> data(bytes.begin() + kCbhHeaderSize, bytes.end());
  EXPECT_TRUE(data == Flash(0, kFlashBytes));
  CbhHeader header{};
  std::memcpy(&header, bytes.data(), sizeof header);
  EXPECT_EQ(std::string(header.magic, 10), "HABRIX_CBH");
  EXPECT_EQ(std::uint32_t{header.productId}, 0x2500u);
  EXPECT_EQ(std::uint32_t{header.componentId}, 0xFFFFu);
  EXPECT_EQ(std::uint32_t{header.firmwareId}, 3u);
  EXPECT_EQ(std::uint32_t{header.firmwareSize}, kFlashBytes);
  // The checksum adds the bytes signed, as the board library's whole-flash save does.
  EXPECT_EQ(std::uint32_t{header.firmwareChecksum}, SignedSum(data));
  ASSERT_NE(SignedSum(data), std::accumulate(data.begin(), data.end(), 0u));
  EXPECT_STREQ(header.comment, "Tramond-CL_RZ6");
  EXPECT_NE(std::uint32_t{header.modifyDate.year}, 0u);
  // A sector erased, then the dump written back.
  const std::vector<std::uint8_t> erased(0x10000, 0xFF);
  ASSERT_EQ(plat::testing::board_control_flash_program(0, 0x200000, erased), 0);
  ASSERT_FALSE(Flash(0, kFlashBytes) == data);
  const std::string loaded = AskLong(client, "program 0 0 65535 0 " + dump);
  EXPECT_EQ(loaded.substr(0, 13), "program 0 64 ");
  EXPECT_TRUE(Flash(0, kFlashBytes) == data);
  // A section file is no whole-flash image; a single section is not dumped.
  EXPECT_EQ(Ask(client, "program 0 0 65535 0 " + MakeFile("main.cbf", 1, 0x238)), "program 57 0 -");
  EXPECT_EQ(Ask(client, "dump 0 0 1 " + dump), "dump 70 0 -");
  EXPECT_EQ(Ask(client, "dump 0 1 0 " + dump), "dump 82 0 -");
}

TEST_F(DevManFirmware, TheIoBoardsFirmwareIsKeptInTheRegistryOnly) {
  ChildProcess& client = Manager();
  EXPECT_EQ(Ask(client, "state 0 1 0"), "state 0 " + std::to_string(kMultiFirmware | 156));
  EXPECT_EQ(Ask(client, "desc 0 1 0 1544"),
            "desc 0 6 2 XIO Firmware|No Firmware Version Info Available.|No Firmware Description Available./");
  const std::string file = XioFile();
  const std::vector<std::uint8_t> flash = Flash(0, kFlashBytes);
  EXPECT_EQ(Ask(client, "program 0 1 0 0 " + file), "program 0 0 -");
  EXPECT_TRUE(Flash(0, kFlashBytes) == flash);
  EXPECT_EQ(Ask(client, "state 0 1 0"), "state 0 " + std::to_string(kMultiFirmware));
  const std::string described = Ask(client, "desc 0 1 0 1544");
  EXPECT_EQ(described.substr(0, described.find('|') + 6), "desc 0 6 2 XIO Firmware|1.00|");
  EXPECT_EQ(Ask(client, "prm 0 1 0 12 4"), "prm 0 " + helper::Hex(Bytes(file).data(), 4));
}

// One process programs while another reads fields: both get what they would alone.
TEST_F(DevManFirmware, AProcessProgrammingWhileAnotherReadsFieldsLeavesBothCorrect) {
  ChildProcess& reader = Manager();
  ChildProcess& programmer = Manager();
  const std::string file = MakeFile("main.cbf", 1, 0x238, [](auto& r) { r.payload_size = 0x30000; });
  programmer.write_line("program 0 0 1 1 " + file);
  EXPECT_EQ(Ask(reader, "race 0 200"), "race 0");
  // Each 64 KiB sector of data reported as it is written, then the header.
  const std::vector<std::uint8_t> bytes = Bytes(file);
  const std::size_t sectors = (bytes.size() - kCbhHeaderSize + 0xFFFF) / 0x10000;
  std::string steps;
  for (std::size_t i = 0; i < sectors; ++i) steps += std::to_string(i) + "/" + std::to_string(sectors + 1) + ",";
  EXPECT_EQ(programmer.read_line(60s), "program 0 " + std::to_string(sectors + 1) + " " + steps + "1/1");
  EXPECT_TRUE(Flash(0, bytes.size() - kCbhHeaderSize) ==
              std::vector<std::uint8_t>(bytes.begin() + kCbhHeaderSize, bytes.end()));
  EXPECT_EQ(Ask(reader, "state 0 0 1"), "state 0 " + std::to_string(kMultiFirmware));
}

// A section file longer than its section's room (the board library's
// section table gives either interface section 0x1E0000 bytes) is refused
// before the flash is touched: the main section's would run into the backup,
// the backup's into the header areas, and a whole-flash-sized image (as
// qel-mkfirmware makes one) into both. Flash and options file stay as they were.
TEST_F(DevManFirmware, AFileLongerThanItsSectionsRoomIsRefusedBeforeTheFlashIsTouched) {
  ChildProcess& client = Manager();
  const std::vector<std::uint8_t> flash = Flash(0, kFlashBytes);
  const std::string store = ConfigurationStore();
  const std::string backupState = Ask(client, "state 0 0 0");
  const std::pair<std::string, std::string> cases[] = {
      {"program 0 0 1 0 ", MakeFile("main-long.cbf", 1, 0x238, [](auto& r) { r.payload_size = 0x210000; })},
      {"program 0 0 0 0 ", MakeFile("backup-long.cbf", 0, 0x238, [](auto& r) { r.payload_size = 0x1FC000; })},
      {"program 0 0 1 1 ", FlashSizedFile()},
  };
  for (const auto& [line, file] : cases) {
    EXPECT_EQ(Ask(client, line + file), "program 57 0 -") << file;
    char text[128];
    std::snprintf(text, sizeof text, "CBH firmware size [0x%x] exceeds the room of section",
                  static_cast<unsigned>(Bytes(file).size() - kCbhHeaderSize));
    EXPECT_TRUE(Logged(text)) << text;
  }
  EXPECT_TRUE(Flash(0, kFlashBytes) == flash);
  EXPECT_EQ(ConfigurationStore(), store);
  EXPECT_EQ(Ask(client, "state 0 0 0"), backupState);
}

// A section whose header describes more data than the section has room for
// (as an earlier programming of a 4 MiB image left the main section, its
// header also in the registry) holds nothing the board can boot: its state
// asks for an update.
TEST_F(DevManFirmware, ASectionHoldingAnImageLargerThanItsRoomNeedsAnUpdate) {
  ChildProcess& client = Manager();
  const std::string file = FlashSizedFile();
  const std::vector<std::uint8_t> bytes = Bytes(file);
  std::vector<std::uint8_t> area(512, 0);
  const std::uint32_t words[3] = {0xA5A55A5A, 12, 0};
  std::memcpy(area.data(), words, sizeof words);
  std::memcpy(area.data() + 12, bytes.data(), kCbhHeaderSize);
  ASSERT_EQ(plat::testing::board_control_flash_program(0, kHeaderArea + 512, area), 0);
  ASSERT_EQ(SetConfigPathName(nullptr, "YATFOLVA4XDIR", "Yat_Tramond-CL_RZ6_Config.ini", 1), QELHW_OK);
  ASSERT_EQ(Cbh_StoreFileHeader(MainKey().c_str(), file.c_str()), QELHW_OK);
  EXPECT_EQ(Ask(client, "prm 0 0 1 12 186"), "prm 0 " + helper::Hex(bytes.data(), kCbhHeaderSize));
  EXPECT_EQ(Ask(client, "prm 0 0 1 4 186"), "prm 0 " + helper::Hex(bytes.data(), kCbhHeaderSize));
  EXPECT_EQ(Ask(client, "state 0 0 1"), "state 0 " + std::to_string(kMultiFirmware | 0x10));
}

// The board library saves the whole flash (Yat_Man_Save_Firmware, section
// 0xFFFF, in a process of its own); board management loads that file back.
TEST_F(DevManFirmware, AWholeFlashImageTheBoardLibrarySavedLoadsBack) {
  ChildProcess& library = Start("pardow-helper-boardinit");
  ASSERT_EQ(Ask(library, "open"), "0");
  const std::string saved = machine_.path("saved.cbf");
  ASSERT_EQ(AskLong(library, "save 0 65535 " + saved), "0");
  ASSERT_EQ(Ask(library, "close"), "0");
  const std::vector<std::uint8_t> bytes = Bytes(saved);
  ASSERT_EQ(bytes.size(), kCbhHeaderSize + kFlashBytes);
  const std::vector<std::uint8_t> data(bytes.begin() + kCbhHeaderSize, bytes.end());
  ChildProcess& client = Manager();
  LoadsBackOverAnErasedSector(client, saved, data);
}

// A whole-flash image with the unsigned byte sum, as this module's dumps
// carried it before, still loads.
TEST_F(DevManFirmware, AWholeFlashImageWithTheUnsignedByteSumStillLoads) {
  const std::vector<std::uint8_t> data = Flash(0, kFlashBytes);
  CbhHeader header{};
  std::memcpy(header.magic, "HABRIX_CBH", 10);
  header.headerVersion = 1;
  header.headerSize = kCbhHeaderSize;
  header.productId = 0x2500;
  header.componentId = 0xFFFF;
  header.firmwareId = 3;
  header.firmwareSize = kFlashBytes;
  header.firmwareChecksum = std::accumulate(data.begin(), data.end(), 0u);
  ASSERT_NE(std::uint32_t{header.firmwareChecksum}, SignedSum(data));
  std::string text(reinterpret_cast<const char*>(&header), sizeof header);
  text.append(data.begin(), data.end());
  const std::string image = machine_.path("unsigned.cbf");
  plat::testing::write_file(image, text);
  ChildProcess& client = Manager();
  LoadsBackOverAnErasedSector(client, image, data);
}

// A header whose size field passes 256 bytes does not suit any section.
TEST_F(DevManFirmware, AFileWhoseHeaderSizeExceeds256IsRefusedWith57) {
  ChildProcess& client = Manager();
  const std::string file = MakeFile("big-header.cbf", 1, 0x238);
  std::string bytes = plat::testing::read_file(plat::native_path(file));
  const std::uint32_t size = 257;
  std::memcpy(&bytes[offsetof(CbhHeader, headerSize)], &size, sizeof size);
  plat::testing::write_file(plat::native_path(file), bytes);
  EXPECT_EQ(Ask(client, "program 0 0 1 0 " + file), "program 57 0 -");
  EXPECT_EQ(Ask(client, "program 0 0 65535 0 " + file), "program 57 0 -");
}

// A close while another thread programs waits for the programming: the
// server driver is never unloaded under it, and both answer 0.
TEST_F(DevManFirmware, ACloseWhileAnotherThreadProgramsWaitsForIt) {
  ChildProcess& client = Manager();
  const std::string file = MakeFile("main.cbf", 1, 0x238, [](auto& r) { r.payload_size = 0x20000; });
  const std::vector<std::uint8_t> bytes = Bytes(file);
  // Each sector of data, then the header.
  const std::size_t steps = (bytes.size() - kCbhHeaderSize + 0xFFFF) / 0x10000 + 1;
  for (int round = 0; round < 12; ++round) {
    ASSERT_EQ(Ask(client, "init"), "init 0 2") << round;
    EXPECT_EQ(AskLong(client, "closerace 0 0 1 " + file), "closerace 0 0 " + std::to_string(steps)) << round;
  }
  EXPECT_TRUE(Flash(0, bytes.size() - kCbhHeaderSize) ==
              std::vector<std::uint8_t>(bytes.begin() + kCbhHeaderSize, bytes.end()));
}

// A holder that dies, idle or in mid-programming (of the backup section),
// leaves the count at once: with no other process opening, the survivor sees
// no other opener, its reset answers 0, and the boards serve again.
TEST_F(DevManFirmware, AHolderKilledAtAnyMomentLeavesTheSurvivorFreeToReset) {
  ChildProcess& survivor = Manager();
  // The reset loads the I/O board's FPGA from the file its registry-only section names.
  ASSERT_EQ(Ask(survivor, "program 0 1 0 0 " + XioFile()), "program 0 0 -");
  const std::string file = MakeFile("backup.cbf", 0, 0x238, [](auto& r) { r.payload_size = 0x30000; });
  for (const bool programming : {false, true}) {
    ChildProcess& other = Manager();
    EXPECT_EQ(Ask(survivor, "prm 0 0 0 13 4"), "prm 0 " + Word(1));
    EXPECT_EQ(Ask(survivor, "reset 1"), "reset 84");
    if (programming) {
      other.write_line("programheld 0 0 0 1 " + file);
      ASSERT_EQ(other.read_line(60s).substr(0, 7), "step 0/");
    }
    other.kill_hard();
    EXPECT_EQ(Ask(survivor, "prm 0 0 0 13 4"), "prm 0 " + Word(0)) << programming;
    EXPECT_EQ(Ask(survivor, "reset 1"), "reset 0") << programming;
    EXPECT_EQ(Ask(survivor, "reset 2"), "reset 0") << programming;
  }
  EXPECT_EQ(Ask(survivor, "init"), "init 0 2");
  ChildProcess& sdk = Start("vkm-helper-client");
  ASSERT_EQ(Ask(sdk, "open"), "open 0");
  for (const char* server : {"Tramond-CL_RZ6_1", "Tramond-CL_RZ6_2"})
    EXPECT_EQ(Ask(sdk, std::string("call ") + server + " 1018 " + Word(32)), "answer 0 0 " + Word(1)) << server;
}

}  // namespace

namespace {

// The answer of a programming of `sectors` sectors of data with options 1:
// one step per sector, then the header.
std::string ProgrammedInFull(std::size_t sectors) {
  std::string steps;
  for (std::size_t i = 0; i < sectors; ++i) steps += std::to_string(i) + "/" + std::to_string(sectors + 1) + ",";
  return "program 0 " + std::to_string(sectors + 1) + " " + steps + "1/1";
}

// A client killed while it programs board 2's main section leaves the section
// cut, and the next first opener's initialisation of board 2 fails. The
// library and the module open all the same with both boards listed: board 1
// serves as before, and board 2's section is programmed again in full.
TEST_F(DevManFirmware, AClientKilledProgrammingBoard2LeavesBothBoardsListedAndBoard2ProgrammableAgain) {
  const std::string file = MakeFile("main.cbf", 1, 0x238, [](auto& r) { r.payload_size = 0x18000; });
  const std::vector<std::uint8_t> bytes = Bytes(file);
  const std::vector<std::uint8_t> data(bytes.begin() + kCbhHeaderSize, bytes.end());
  ChildProcess& killed = Manager();
  killed.write_line("programheld 1 0 1 1 " + file);
  ASSERT_EQ(killed.read_line(60s).substr(0, 7), "step 0/");
  killed.kill_hard();

  ChildProcess& client = Manager();
  // Board 2 keeps its initialisation error; its cut section asks for an update.
  EXPECT_NE(Ask(client, "prm 1 0 0 33 4"), "prm 0 " + Word(0));
  EXPECT_EQ(Ask(client, "state 1 0 1"), "state 0 " + std::to_string(kMultiFirmware | 156));
  EXPECT_EQ(Ask(client, "read 0 0 19 16"), "read 0 4097");
  EXPECT_EQ(Ask(client, "read 1 0 19 16"), "read 0 4098");
  EXPECT_EQ(Ask(client, "program 1 0 1 1 " + file), ProgrammedInFull((data.size() + 0xFFFF) / 0x10000));
  EXPECT_TRUE(Flash(0, static_cast<std::uint32_t>(data.size()), 1) == data);
  EXPECT_EQ(Ask(client, "state 1 0 1"), "state 0 " + std::to_string(kMultiFirmware));
  // An SDK client opens the module with both boards' servers; board 1's answers.
  ChildProcess& sdk = Start("vkm-helper-client");
  ASSERT_EQ(Ask(sdk, "open"), "open 0");
  EXPECT_EQ(Ask(sdk, "call Tramond-CL_RZ6_1 1018 " + Word(32)), "answer 0 0 " + Word(1));
}

// The manager control requests of an SDK client to board 1 that would change
// its flash, each through the server driver into the board library: a flash
// write of 4096 zero bytes at 0x1000 (section 1), the erase of section 1 (a
// device parameter), and the board library's own load of `file` into it.
std::vector<std::string> FlashChangingRows(const std::string& file) {
  const std::string name = helper::Hex(reinterpret_cast<const std::uint8_t*>(file.c_str()), file.size() + 1);
  const auto row = [](std::uint32_t code, const std::string& input) {
    return "call Tramond-CL_RZ6_1 1006 " + Word(code) + Word(static_cast<std::uint32_t>(input.size() / 2)) + Word(0) +
           input;
  };
  return {row(0x80000064, Word(1) + Word(0x1000) + Word(4096) + std::string(2 * 4096, '0')),
          row(0x80000062, Word(1) + Word(18) + Word(4) + Word(0)), row(0x8000005D, Word(1) + name)};
}

// Two processes program one section at once: the second is refused at once
// with 84, as is an erase of the section and a reset, and the section holds
// exactly the first one's file, header and registry entry. So are the rows
// of an SDK client that write, erase or load the board's flash through the
// server driver and the board library.
TEST_F(DevManFirmware, TwoProcessesProgrammingOneSectionAtOnceTheSecondIsRefusedAndTheSectionHoldsTheFirstsFile) {
  const std::string first = MakeFile("first.cbf", 1, 0x238, [](auto& r) { r.payload_size = 0x18000; });
  const std::string second = MakeFile("second.cbf", 1, 0x239, [](auto& r) { r.payload_size = 0x8000; });
  const std::vector<std::uint8_t> bytes = Bytes(first);
  const std::vector<std::uint8_t> data(bytes.begin() + kCbhHeaderSize, bytes.end());
  ChildProcess& one = Manager();
  ChildProcess& other = Manager();
  ChildProcess& sdk = Start("vkm-helper-client");
  ASSERT_EQ(Ask(sdk, "open"), "open 0");
  one.write_line("programheld 0 0 1 1 " + first);
  ASSERT_EQ(one.read_line(60s).substr(0, 7), "step 0/");
  EXPECT_EQ(Ask(other, "program 0 0 1 1 " + second), "program 84 0 -");
  EXPECT_EQ(Ask(other, "program 0 0 65535 0 " + second), "program 84 0 -");
  EXPECT_EQ(Ask(other, "setprm 0 0 1 18 00000000"), "setprm 84");
  EXPECT_EQ(Ask(other, "reset 1"), "reset 84");
  for (const std::string& row : FlashChangingRows(second))
    EXPECT_EQ(Ask(sdk, row).substr(0, 12), "answer 0 84 ") << row.substr(0, 50);
  // The other board is nobody's: it is programmed meanwhile.
  EXPECT_EQ(Ask(other, "program 1 0 1 1 " + second).substr(0, 10), "program 0 ");
  one.write_line("go on");
  const std::size_t sectors = (data.size() + 0xFFFF) / 0x10000;
  EXPECT_EQ(one.read_line(60s).substr(0, 10), ProgrammedInFull(sectors).substr(0, 10));
  EXPECT_TRUE(Flash(0, static_cast<std::uint32_t>(data.size())) == data);
  const std::vector<std::uint8_t> area = Flash(kHeaderArea + 512, 512);
  EXPECT_EQ(std::vector<std::uint8_t>(area.begin() + 12, area.begin() + 12 + kCbhHeaderSize),
            std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + kCbhHeaderSize));
  EXPECT_EQ(RegistryText(MainKey(), "FileName"), first);
  EXPECT_EQ(Ask(other, "state 0 0 1"), "state 0 " + std::to_string(kMultiFirmware));
  // Once it is done, the section is the other's to program.
  EXPECT_EQ(Ask(other, "program 0 0 1 1 " + second).substr(0, 10), "program 0 ");
  EXPECT_EQ(RegistryText(MainKey(), "FileName"), second);
}

// A client of another account, beside root's process that serves both
// boards, asks what would change root's board or files: the flash rows, a
// raw EEPROM write, and a host buffer saved over a file in a folder only
// root may enter, each by the server's name and by its address. None
// reaches root's server: each is answered 95, the flash, the EEPROM and
// root's folder stay as they were.
TEST_F(DevManFirmware, AnotherAccountsClientReachesNoneOfRootsBoardServers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(machine_.dir().c_str(), 0755), 0);
  const std::string folder = machine_.path("roots");
  const std::string file = folder + "/own.bmp";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  plat::testing::write_file(file, "root's own\n");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  const std::string program = MakeFile("other.cbf", 1, 0x23A, [](auto& r) { r.payload_size = 0x8000; });
  ChildProcess& server = Start("vkm-helper-client");
  ASSERT_EQ(Ask(server, "open"), "open 0");
  const std::vector<std::uint8_t> flash = Flash(0, 0x20000), eeprom = Eeprom(0, 0xA0);
  ChildProcess& other = Start("vkm-helper-client", {"as", "65534"});
  const std::string path = helper::Hex(reinterpret_cast<const std::uint8_t*>(file.c_str()), file.size() + 1);
  const std::string eepromWrite = std::string(64, '0') + Word(0) + Word(150) + Word(4) + "deadbeef";
  std::vector<std::string> rows = FlashChangingRows(program);
  rows.push_back("call Tramond-CL_RZ6_1 1006 " + Word(0x8000004E) + Word(static_cast<std::uint32_t>(eepromWrite.size() / 2)) +
                 Word(0) + eepromWrite);
  rows.push_back("call Tramond-CL_RZ6_1 9001 " + Word(64) + Word(4) + Word(0x1010800) + Word(0x20));
  rows.push_back("call Tramond-CL_RZ6_1 9025 " + std::string(64, '0') + Word(0) + path);
  for (const std::string& row : rows) {
    const std::string atAddress = "calladdr " + std::to_string(0x01DE0100u) + row.substr(row.find(' ', 5));
    for (const std::string& line : {row, atAddress}) EXPECT_EQ(Ask(other, line).substr(0, 10), "answer 95 ") << line.substr(0, 60);
  }
  EXPECT_TRUE(Flash(0, 0x20000) == flash);
  EXPECT_TRUE(Eeprom(0, 0xA0) == eeprom);
  EXPECT_EQ(plat::testing::read_file(file), "root's own\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
  EXPECT_EQ(Ask(server, "close"), "close 0");
}

// Each file newer than the one before it (a later creation date, other
// data), programmed with options 24 as the unattended update passes them:
// its data are written whole before its header, and the section reads good.
TEST_F(DevManFirmware, ANewerFileOverAnOlderOneWithOptions24IsWrittenWhole) {
  ChildProcess& client = Manager();
  // The build number is the design's version, from which its data are made.
  const struct {
    const char* name;
    CbhDate created;
    std::uint16_t build;
    std::uint32_t payload;
    std::uint8_t options;
  } files[] = {
      {"a.cbf", {0, 12, 1, 6, 2021}, 7, 0x8000, 1},
      {"b.cbf", {0, 12, 1, 7, 2021}, 8, 0x8000, 24},
      {"c.cbf", {30, 9, 2, 7, 2021}, 9, 0x6000, 24},
  };
  for (const auto& row : files) {
    mkfirmware::FirmwareRecipe recipe = mkfirmware::default_firmware_recipe(plat::board::FpgaKind::kMain);
    recipe.component_id = 1;
    recipe.firmware_id = 0x238;
    recipe.version = CbhVersion{0, row.build, 1, 2};
    recipe.created = recipe.modified = row.created;
    recipe.payload_size = row.payload;
    const std::string file = Write(row.name, recipe);
    const std::vector<std::uint8_t> bytes = Bytes(file);
    const std::vector<std::uint8_t> data(bytes.begin() + kCbhHeaderSize, bytes.end());
    EXPECT_EQ(Ask(client, "program 0 0 1 " + std::to_string(row.options) + " " + file),
              ProgrammedInFull((data.size() + 0xFFFF) / 0x10000))
        << row.name;
    EXPECT_TRUE(Flash(0, static_cast<std::uint32_t>(data.size())) == data) << row.name;
    EXPECT_EQ(Ask(client, "prm 0 0 1 4 186"), "prm 0 " + helper::Hex(bytes.data(), kCbhHeaderSize)) << row.name;
    EXPECT_EQ(Ask(client, "state 0 0 1"), "state 0 " + std::to_string(kMultiFirmware)) << row.name;
  }
}

// A byte of the section changed on the flash while the module writes it
// (once its sector is written) is found before the header goes in:
// 99, the header area left filled, the registry as it was; the next
// programming writes the section whole.
TEST_F(DevManFirmware, DataChangedWhileTheSectionIsWrittenAreFoundBeforeItsHeaderGoesIn) {
  ChildProcess& client = Manager();
  const std::string file = MakeFile("main.cbf", 1, 0x238, [](auto& r) { r.payload_size = 0x8000; });
  const std::vector<std::uint8_t> bytes = Bytes(file);
  const std::vector<std::uint8_t> data(bytes.begin() + kCbhHeaderSize, bytes.end());
  const std::string registered = RegistryText(MainKey(), "FileName");
  client.write_line("programheld 0 0 1 1 " + file);
  ASSERT_EQ(client.read_line(60s), "step 0/2");
  const std::uint8_t changed = static_cast<std::uint8_t>(~data[100]);
  ASSERT_EQ(plat::testing::board_control_flash_program(0, 100, std::span(&changed, 1)), 0);
  client.write_line("go on");
  EXPECT_EQ(client.read_line(60s), "program 99 2 0/2,1/1");
  EXPECT_EQ(Flash(kHeaderArea + 512, 512), std::vector<std::uint8_t>(512, 0xB7));
  EXPECT_EQ(RegistryText(MainKey(), "FileName"), registered);
  EXPECT_EQ(Ask(client, "program 0 0 1 24 " + file), ProgrammedInFull(1));
  EXPECT_TRUE(Flash(0, static_cast<std::uint32_t>(data.size())) == data);
}

}  // namespace
