// Board management as the device manager uses it, for the module's tests: a
// fresh machine with a "Full" board (its I/O board fitted) and a "Dual"
// board, and processes that load "Ormel.VKM" by file name and call its
// QelDevManCtrlInterface (vkm-devman-client).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/board/i2c/eeprom_images.h"
#include "platform/testing/board_control.h"
#include "source/firmware/tests/road_test_support.h"

namespace devman_test {

using namespace road_test;

inline constexpr char kClient[] = "vkm-devman-client";

class DevManRoad : public Road {
 protected:
  void SetUp() override {
    Road::SetUp();
    ASSERT_EQ(plat::testing::board_control_eeprom_set_fitted(0, plat::board::kEepromDaughter, true), 0);
  }

  // A device-manager process with the table taken and the boards found.
  ChildProcess& Manager() {
    ChildProcess& client = Start(kClient);
    EXPECT_EQ(Ask(client, "table 184"), "table 0 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22 0");
    EXPECT_EQ(Ask(client, "init"), "init 0 2");
    return client;
  }

  static std::vector<std::uint8_t> Eeprom(int board, std::uint8_t address) {
    plat::board::EepromImage image{};
    EXPECT_EQ(plat::testing::board_control_eeprom_peek(board, address, &image), 0);
    return {image.begin(), image.end()};
  }

  // The flash's bytes, read through the board's control in pieces it takes.
  static std::vector<std::uint8_t> Flash(std::uint32_t offset, std::uint32_t count, int board = 0) {
    constexpr std::uint32_t kPiece = 0x10000;
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t done = 0; done < count; done += kPiece) {
      std::vector<std::uint8_t> piece;
      EXPECT_EQ(plat::testing::board_control_flash_peek(board, offset + done, std::min(kPiece, count - done), &piece),
                0);
      bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    return bytes;
  }
};

}  // namespace devman_test
