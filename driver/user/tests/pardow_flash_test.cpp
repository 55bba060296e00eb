// The board's flash through the board library: a firmware file programmed
// into a section with the write that reads back and compares, its header
// slot read in both forms, the section checked against its header, and
// write failures injected in the flash device retried and then reported.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/user/firmware/CbhRecords.h"
#include "driver/user/requests/QelHwStatus.h"
#include "driver/user/tests/pardow_test_support.h"
#include "platform/board/control/control_protocol.h"
#include "platform/testing/board_control.h"
#include "tools/mkfirmware/firmware_file.h"

namespace {

using pardow_test::PardowMachine;
using plat::testing::ChildProcess;
using namespace std::chrono_literals;

// The main section starts at flash offset 0 and its header sits in slot 1 of the slot area. Slot n
// begins at 0x3FB000 + n * 512, so slot 1 is at 0x3FB200 and slot 3 at 0x3FB600.
constexpr std::uint32_t kMainSectionOffset = 0;
constexpr std::uint32_t kMainSectionSlot = 1;
constexpr std::uint32_t kSlotArea = 0x3FB000;
constexpr std::uint32_t kSlotSize = 512;

// Each byte becomes two lowercase digits with no separators, the form the helper prints; pair
// holds the two digits and the terminator.
std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  char pair[3];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) { return Hex(bytes.data(), bytes.size()); }

// The value's bytes are copied in host order at byte offset at. Nothing checks the size, so at +
// sizeof(T) must lie within bytes.
template <typename T>
void Put(std::vector<std::uint8_t>& bytes, std::size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

class LibraryFlash : public PardowMachine {
 protected:
  // Every test in this fixture has one FolvantX4Full board running before its body starts.
  void SetUp() override {
    PardowMachine::SetUp();
    start_host({"FolvantX4Full"});
  }

  // Each helper has already opened the library when it is returned. The reference stays valid
  // while clients_ grows because it points at the owned object.
  ChildProcess& helper() {
    clients_.push_back(std::make_unique<ChildProcess>("pardow-helper-flash", std::vector<std::string>{}));
    EXPECT_EQ(clients_.back()->read_line(60s), "ready");
    ChildProcess& c = *clients_.back();
    EXPECT_EQ(ask(c, "open"), "0");
    return c;
  }

  // This reads board 0's flash through board control rather than the library, so it shows what
  // actually reached the device.
  static std::vector<std::uint8_t> Peek(std::uint32_t offset, std::uint32_t count) {
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(plat::testing::board_control_flash_peek(0, offset, count, &bytes), plat::board::kControlOk);
    return bytes;
  }
};

// The values set here reappear in the decoded record below: 0x2345 is the low half of option_bits,
// 17, 9 and 2023 come from the modified date, and 3 is the header version.
mkfirmware::FirmwareRecipe UpdateRecipe() {
  mkfirmware::FirmwareRecipe recipe = mkfirmware::default_firmware_recipe(plat::board::FpgaKind::kMain);
  recipe.version = CbhVersion{4, 0, 7, 2};  // 2.7.4
  recipe.option_bits = 0x80012345;
  recipe.header_version = 3;
  recipe.modified = CbhDate{30, 14, 17, 9, 2023};
  recipe.payload_size = 6000;
  return recipe;
}

TEST_F(LibraryFlash, FirmwareFileProgrammedIntoASectionReadsBackWithItsHeaderSlotAndVerifies) {
  const mkfirmware::FirmwareRecipe recipe = UpdateRecipe();
  // The file is the header, kCbhHeaderSize bytes, followed directly by the image, so splitting at
  // that size gives the two parts compared below.
  const std::vector<std::uint8_t> file = mkfirmware::make_firmware_file(recipe);
  const std::vector<std::uint8_t> header(file.begin(), file.begin() + kCbhHeaderSize);
  const std::vector<std::uint8_t> image(file.begin() + kCbhHeaderSize, file.end());
  const std::string path = machine_.path("update.cbf");
  plat::testing::write_file(path, std::string(file.begin(), file.end()));

  ChildProcess& c = helper();
  // The same verify is asked again after programming and after a flipped bit, so this first answer
  // sets the baseline.
  EXPECT_EQ(ask(c, "verify 0 0 1"), "0") << "the board's own main firmware matches its header";
  ASSERT_EQ(ask(c, "program 0 0 1 " + path), "0");

  EXPECT_EQ(ask(c, "read 0 1 0 " + std::to_string(image.size())), "0 " + Hex(image));
  EXPECT_EQ(Peek(kMainSectionOffset, static_cast<std::uint32_t>(image.size())), image);
  // The slot holds a 12-byte prefix, then a copy of the header, then erased bytes up to its last.
  const std::vector<std::uint8_t> slot = Peek(kSlotArea + kMainSectionSlot * kSlotSize, kSlotSize);
  EXPECT_EQ(Hex(slot.data(), 12), "5a5aa5a50c00000000000000");
  EXPECT_EQ(Hex(slot.data() + 12, kCbhHeaderSize), Hex(header));
  EXPECT_EQ(slot.back(), 0xFF) << "the rest of the slot stays erased";

  EXPECT_EQ(ask(c, "header 0 1"), "0 " + Hex(header));
  // Bytes that the record decoding leaves unfilled stay 0xEE. The filled ones come from the
  // recipe, the header's checksum and the image length.
  std::vector<std::uint8_t> record(kCbhFlashRecordSize, 0xEE);
  Put<std::uint16_t>(record, 72, 0x2345);
  record[74] = 17;
  record[75] = 9;
  Put<std::uint16_t>(record, 76, 2023);
  Put<std::uint16_t>(record, 80, 2070);
  Put<std::uint16_t>(record, 82, 3);
  CbhHeader fields{};
  // Copying the raw header into CbhHeader gives its checksum field; sizeof(CbhHeader) must not
  // exceed the header bytes.
  std::memcpy(&fields, header.data(), sizeof fields);
  Put<std::uint32_t>(record, 84, fields.firmwareChecksum);
  Put<std::uint32_t>(record, 88, static_cast<std::uint32_t>(image.size()));
  EXPECT_EQ(ask(c, "record 0 1"), "0 " + Hex(record)) << "only the record's decoded fields are filled";

  EXPECT_EQ(ask(c, "verify 0 0 1"), "0");
  // Flipping bit 0x10 of image byte 100 directly on the device, bypassing the library, must make
  // verify fail on the checksum.
  const std::uint8_t changed[] = {static_cast<std::uint8_t>(image[100] ^ 0x10)};
  ASSERT_EQ(plat::testing::board_control_flash_program(0, kMainSectionOffset + 100, changed), plat::board::kControlOk);
  EXPECT_EQ(ask(c, "verify 0 0 1"), std::to_string(QELHW_ERROR_DATA_CHECKSUM));
}

TEST_F(LibraryFlash, ErasedSlotHasNoFirmwareRecord) {
  ChildProcess& c = helper();
  const std::string erased(2 * kSlotSize, 'f');
  // The 1024 'f' digits write 512 bytes of 0xFF over slot 3, erasing it whole.
  ASSERT_EQ(ask(c, "write 0 4 " + std::to_string(kSlotArea + 3 * kSlotSize) + " " + erased), "0");
  // The answer is the incompatible-firmware status and 184 'e' digits, that is 92 bytes of 0xEE,
  // so nothing is decoded. The header read still returns the raw erased bytes.
  EXPECT_EQ(ask(c, "record 0 3"), std::to_string(QELHW_ERROR_INCOMPATIBLE_FIRMWARE) + " " + std::string(184, 'e'));
  EXPECT_EQ(ask(c, "header 0 3"), "0 " + std::string(2 * kCbhHeaderSize, 'f'));
}

// Each injected failure leaves a word that reads right once, for the driver's
// own check, and wrong for the library's read-back: the write is retried.
TEST_F(LibraryFlash, InjectedVerifyFailuresAreRetriedAndReportedWhenTheyPersist) {
  ChildProcess& c = helper();
  std::string data;
  // Byte i is i * 3 + 1 kept in 8 bits, so neighbouring bytes differ; for example, i = 85 wraps to
  // 0x00.
  for (int i = 0; i < 256; ++i) data += Hex(std::vector<std::uint8_t>{static_cast<std::uint8_t>(i * 3 + 1)});
  // The block's first word is the first one programmed, and the one that fails.
  const std::string at = std::to_string(0x10000);

  // With two injected failures, two compares fail, the third attempt passes, and the success is
  // logged once after the retries.
  ASSERT_EQ(plat::testing::board_control_flash_set_verify_failures(0, 2), plat::board::kControlOk);
  EXPECT_EQ(ask(c, "write 0 1 " + at + " " + data), "0");
  EXPECT_EQ(ask(c, "read 0 1 " + at + " 256"), "0 " + data);
  EXPECT_TRUE(log_shows({"Pardow.DLL, Board 0, YatFlashCompare status 0xfffff057 0x10000 0x100",
                         "Pardow.DLL, Board 0, YatFlashWrite status 0x0 0x10000 0x100"}));
  EXPECT_EQ(log_count("Pardow.DLL, Board 0, YatFlashCompare status 0xfffff057 0x10000 0x100"), 2u);
  EXPECT_EQ(log_count("Pardow.DLL, Board 0, YatFlashWrite status 0x0 0x10000 0x100"), 1u)
      << "a success after a retry is noted once";

  // With five failures, every attempt fails: the compare count grows by five, from 2 to 7, no new
  // success is logged, and the write reports the flash-write error.
  ASSERT_EQ(plat::testing::board_control_flash_set_verify_failures(0, 5), plat::board::kControlOk);
  EXPECT_EQ(ask(c, "write 0 1 " + at + " " + data), std::to_string(QELHW_ERROR_FLASH_WRITE));
  EXPECT_EQ(log_count("Pardow.DLL, Board 0, YatFlashCompare status 0xfffff057 0x10000 0x100"), 7u);
  EXPECT_EQ(log_count("Pardow.DLL, Board 0, YatFlashWrite status 0x0 0x10000 0x100"), 1u);
}

// A write that begins in a section's data must end there: one that would run
// on into what lies behind (the gap before the backup, the header areas) is
// refused before it reaches the flash. One that ends at the section's end
// goes through.
TEST_F(LibraryFlash, AWriteRunningPastTheEndOfItsSectionIsRefused) {
  ChildProcess& c = helper();
  const std::string data(2 * 0x200, 'a');
  struct Case {
    std::uint32_t section, offset;
    QelHwStatus status;
  };
  // Each block is 0x200 bytes. The first three start 0x100 before the end of section 1, before
  // 0x3E0000 and before the flash end at 0x400000, so each would run 0x100 past; the last ends
  // exactly at 0x1E0000.
  const Case cases[] = {
      {1, 0x1E0000 - 0x100, QELHW_ERROR_RESOURCE_TOO_LARGE},
      {0, 0x3E0000 - 0x100, QELHW_ERROR_RESOURCE_TOO_LARGE},
      {0xFFFE, 0x3FF000 + 0xF00, QELHW_ERROR_RESOURCE_TOO_LARGE},
      {1, 0x1E0000 - 0x200, QELHW_OK},
  };
  for (const Case& k : cases) {
    // The peek is clamped at the 4 MiB flash end, so at 0x3FFF00 it takes 0x100 bytes instead of
    // 0x200.
    const std::vector<std::uint8_t> before = Peek(k.offset, std::min(0x200u, 0x400000u - k.offset));
    const std::string line = "write 0 " + std::to_string(k.section) + " " + std::to_string(k.offset) + " " + data;
    EXPECT_EQ(ask(c, line), std::to_string(k.status)) << line;
    // A refused write must leave the flash as it was. The accepted one reads back as 512 bytes of
    // 0xAA, which is the 'a' digits of data.
    if (k.status != QELHW_OK) EXPECT_EQ(Peek(k.offset, std::min(0x200u, 0x400000u - k.offset)), before) << line;
    else EXPECT_EQ(Hex(Peek(k.offset, 0x200)), data) << line;
  }
  // The log names the start and length of the refused write and the section's bounds.
  EXPECT_TRUE(log_shows({"Pardow.DLL, Board 0, YatFlashWrite 0x1DFF00 0x200 runs past section 1 (0x0 0x1E0000)"}));
}

}  // namespace
