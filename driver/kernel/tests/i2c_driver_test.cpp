// The driver's I2C master against the board model's bus and EEPROMs, in this
// process over the kernel services: whole transfers, the start-up read of the
// board EEPROM, and what a silent device or a held clock does to them.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "driver/kernel/i2c/I2cDevice.h"
#include "driver/kernel/tests/stavro_fixture.h"
#include "platform/board/pci/board.h"
#include "platform/board/i2c/board_i2c.h"
#include "platform/kernel/pnp/bus.h"
#include "platform/kernel/io/device_internal.h"
#include "platform/kernel/io/objects.h"

namespace {

using namespace plat::kernel;
using namespace std::chrono_literals;

// Each test starts an in-process kernel with one board model in slot 0 and talks to the driver's
// I2C code directly, so every test begins with the EEPROM contents the start-up read already took
// in.
class StavroI2c : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel_.Start(), plat::kStatusSuccess);
    // The board has to be added before its slot is started; the start is what creates the driver's
    // device and runs the start-up EEPROM read that the first test checks.
    kernel_.AddBoard("FolvantX4Dual");
    ASSERT_EQ(bus_slot_start_status(kernel_.slot(0)), plat::kStatusSuccess);
    // The board extension is found through the device object the start created under its kernel
    // name; a null result means the start made no device, and the assertion stops the test there.
    board_ = BoardOf(detail::namespace_find_device(L"\\Device\\STAVRO1"));
    ASSERT_NE(board_, nullptr);
    model_ = bus_slot_board(kernel_.slot(0));
  }

  // A device busy with its write cycle does not answer: ask again until it does.
  bool ReadWhenReady(std::uint8_t device, std::uint8_t sub, std::uint8_t* data, std::uint32_t count) {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    do {
      // The last argument 1 sends the sub-address first; without a retry, a read issued straight
      // after a write would fail while the device is still busy.
      if (I2C_Device_ReadEx(board_, 0, device, sub, data, count, 1)) return true;
      std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < limit);
    return false;
  }

  // Searches the whole kernel log, so a line written by the start-up or by an earlier step of the
  // same test also counts.
  bool LogHas(const char* text) const { return kernel_.Log().find(text) != std::string::npos; }

  InProcessStavro kernel_;
  YatBoardExtension* board_ = nullptr;
  plat::board::Board* model_ = nullptr;
};

TEST_F(StavroI2c, StartUpReadsTheBoardEepromImage) {
  plat::board::EepromImage image{};
  ASSERT_TRUE(plat::board::board_eeprom_peek(model_, kYatEepromDevice, &image));
  EXPECT_EQ(0, std::memcmp(board_->eepromImage, image.data(), image.size()));
  EXPECT_EQ(board_->eepromImage[0], kYatEepromMarker);
  // Bytes 38 and 39 are taken as a little-endian pair, low byte first.
  EXPECT_EQ(board_->eepromImage[38] | board_->eepromImage[39] << 8, 0x1002);
  // The driver's model word is derived from image bytes 4 and 5: for example 2 and 3 give 2 * 16 +
  // 3 = 35.
  EXPECT_EQ(board_->modelWord, image[4] * 16u + image[5]);
  EXPECT_FALSE(LogHas("Unable to read Eeprom"));
}

TEST_F(StavroI2c, WrittenBytesReachTheDeviceAndReadBack) {
  const std::array<std::uint8_t, 8> bytes{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87};
  ASSERT_TRUE(I2C_Device_WriteEx(board_, 0, 0xA2, 0x20, bytes.data(), bytes.size(), 1));
  std::array<std::uint8_t, 8> back{};
  ASSERT_TRUE(ReadWhenReady(0xA2, 0x20, back.data(), back.size()));
  EXPECT_EQ(back, bytes);
  plat::board::EepromImage image{};
  ASSERT_TRUE(plat::board::board_eeprom_peek(model_, 0xA2, &image));
  // Eight bytes written from sub-address 0x20 end at 0x27, so the model's last byte must hold the
  // last byte written, 0x87.
  EXPECT_EQ(image[0x27], 0x87);
}

TEST_F(StavroI2c, ReadWithoutSubAddressGoesOnWhereTheLastOneStopped) {
  std::uint8_t first = 0, second = 0;
  ASSERT_TRUE(I2C_Device_ReadEx(board_, 0, kYatEepromDevice, 38, &first, 1, 1));
  // Flag 0 sends no sub-address, so 0xEE is ignored and the read goes on at 39, the byte after the
  // first read; 0x02 then 0x10 match the little-endian pair checked in the start-up test.
  ASSERT_TRUE(I2C_Device_ReadEx(board_, 0, kYatEepromDevice, 0xEE, &second, 1, 0));
  EXPECT_EQ(first, 0x02);
  EXPECT_EQ(second, 0x10);
}

TEST_F(StavroI2c, SilentDeviceFailsAndLeavesBothLinesReleased) {
  struct Case {
    const char* what;
    std::uint8_t device;
  } cases[] = {{"daughter board not fitted", 0xAA}, {"no device at all", 0xA8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint8_t byte = 0x5A;
    EXPECT_FALSE(I2C_Device_WriteEx(board_, 0, c.device, 0, &byte, 1, 1));
    EXPECT_FALSE(I2C_Device_ReadEx(board_, 0, c.device, 0, &byte, 1, 1));
    // The same check runs after each failed transfer, so a failure must not leave the bus held.
    EXPECT_EQ(plat::board::bar_read32(model_, 0, 0x10000) & 0xF, 0xFu);
  }
  ASSERT_TRUE(plat::board::board_eeprom_set_no_acknowledge(model_, kYatEepromDevice, true));
  // With the board EEPROM refusing to acknowledge, the start-up routine has to return a failure
  // status rather than OK.
  EXPECT_EQ(Yat_EepromInit(board_), static_cast<QelHwStatus>(0xC0000000u));
}

TEST_F(StavroI2c, ClockHeldLowFailsTheTransferWithItsLogLines) {
  plat::board::board_i2c_hold_clock(model_, true);
  std::uint8_t byte = 0;
  EXPECT_FALSE(I2C_Device_ReadEx(board_, 0, kYatEepromDevice, 0, &byte, 1, 1));
  EXPECT_TRUE(LogHas("Stavro.SYS: I2C_Out: Clk is held low by a device."));
  // The reset service also reports the held clock in the log, so the test can check both its line
  // and the reset routine's own line.
  EXPECT_FALSE(Yat_Eeprom_ResetK(board_));
  EXPECT_TRUE(LogHas("Stavro.SYS: I2C_ResetService: Clk is held low by a device."));
  EXPECT_TRUE(LogHas("Stavro.SYS: Yat_Eeprom_ResetK: Eeprom Not Reset"));
  plat::board::board_i2c_hold_clock(model_, false);
  // Once the clock is released, both the reset and a plain read must succeed again without a
  // restart.
  EXPECT_TRUE(Yat_Eeprom_ResetK(board_));
  EXPECT_TRUE(I2C_Device_ReadEx(board_, 0, kYatEepromDevice, 0, &byte, 1, 1));
  EXPECT_EQ(byte, kYatEepromMarker);
}

TEST_F(StavroI2c, EepromWithoutItsMarkerStillLoads) {
  const std::array<std::uint8_t, 4> blank{0x00, 0x01, 0x02, 0x03};
  ASSERT_TRUE(plat::board::board_eeprom_program(model_, kYatEepromDevice, blank));
  EXPECT_EQ(Yat_EepromInit(board_), QELHW_OK);
  EXPECT_EQ(board_->eepromImage[0], 0x00);
  EXPECT_EQ(board_->eepromImage[3], 0x03);
  // Only four bytes were programmed, so byte 4 is expected to read 0xFF; the driver still loads
  // the image and returns OK, logging only that the marker is missing.
  EXPECT_EQ(board_->eepromImage[4], 0xFF);
  EXPECT_TRUE(LogHas("Stavro.SYS: Yat_EepromInit: Eeprom Not Initialized"));
}

}  // namespace
