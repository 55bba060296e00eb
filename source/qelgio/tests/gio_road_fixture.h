// The general I/O road tests' board and client: board 0's EEPROMs carry
// output defaults and the I/O board's pins as a fitted board has them, and
// clients of "QelApi.dll" open units, read and set lines and register
// callbacks for input edges.
#pragma once

#include <utility>

#include "platform/board/i2c/eeprom_images.h"
#include "source/qelgio/tests/io_road_fixture.h"

namespace io_road {

inline constexpr std::uint32_t kOpen = 21000, kClose = 21001, kUnits = 21002, kPrm = 21004, kCap = 21005, kSetPrm = 21006,
                        kUnregister = 21009, kRead = 21010, kWrite = 21011, kRegister = 21013;
inline constexpr std::uint8_t kMainDefault = 0x08;  // unit 0's outputs as the main board's information sets them
inline constexpr std::uint8_t kIoDefault = 0x5A;    // unit 2's

inline plat::board::ControlGpioView View(int board = 0) {
  plat::board::ControlGpioView view{};
  EXPECT_EQ(plat::testing::board_control_gpio_view(board, &view), 0);
  return view;
}

inline void Put16(plat::board::EepromImage& image, std::size_t at, std::uint16_t value) {
  image[at] = static_cast<std::uint8_t>(value);
  image[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

class GioRoad : public IoRoad {
 protected:
  // Before any client opens the board library, which reads the EEPROMs once.
  void SetUp() override {
    IoRoad::SetUp();
    using namespace plat::board;
    EepromImage main{}, io{};
    ASSERT_EQ(plat::testing::board_control_eeprom_peek(0, kEepromMain, &main), 0);
    main[86] = kMainDefault;
    ASSERT_EQ(plat::testing::board_control_eeprom_program(0, kEepromMain, main), 0);
    // The I/O board is an option: this board has it.
    ASSERT_EQ(plat::testing::board_control_eeprom_set_fitted(0, kEepromDaughter, true), 0);
    ASSERT_EQ(plat::testing::board_control_eeprom_peek(0, kEepromDaughter, &io), 0);
    // Input and output pins, TTL, LVDS, NPN, PNP and tristate pins, the outputs' first values.
    constexpr std::pair<std::size_t, std::uint16_t> kPins[] = {{44, 0xFF}, {46, 0xFF}, {52, 0xFC}, {56, 0xFC}, {60, 3},
                                                               {62, 0xFF}, {66, 0xFF}, {70, 0xFF}, {80, kIoDefault}};
    for (const auto& [at, value] : kPins) Put16(io, at, value);
    io[75] = 1;  // input level
    io[78] = 2;  // connector 2: the lines as the board has them, not inverted
    io[79] = 2;
    ASSERT_EQ(plat::testing::board_control_eeprom_program(0, kEepromDaughter, io), 0);
  }
  static Answer OpenUnit(ChildProcess& client, std::uint32_t unit, std::uint32_t board = 0) {
    return Send(client, kOpen, Server(board) + Word(unit), board);
  }
  static std::string Unit(ChildProcess& client, std::uint32_t unit) {
    const Answer opened = OpenUnit(client, unit);
    EXPECT_EQ(opened.status, 0u) << unit << " " << std::hex << opened.status;
    return opened.Handle();
  }
  static std::uint32_t Lines(ChildProcess& client, const std::string& unit) { return Send(client, kRead, unit).WordAt(0); }
  // "calls <n> <value> <count> <context>" once n calls came.
  static std::string Calls(ChildProcess& client, std::uint32_t n) {
    std::string line;
    Eventually([&] {
      line = Ask(client, "calls");
      std::istringstream in(line);
      std::string word;
      std::uint32_t calls = 0;
      in >> word >> calls;
      return calls >= n;
    });
    return line;
  }
  // This process's client callback, as the 64-bit function of a registration.
  static std::string Callback(ChildProcess& client) { return Quad(std::stoull(Ask(client, "callback").substr(9))); }
  // 21013 on `unit`: callbacks of `kind` on the lines of `lines`, to this client's server.
  static std::uint32_t Register(ChildProcess& client, const std::string& unit, std::uint32_t kind,
                                std::uint32_t lines, const std::string& function, std::uint64_t context) {
    return Send(client, kRegister, unit + Word(kind) + Word(lines) + function + Quad(context) + Server(0)).status;
  }
  // Opens unit 1 and asks for rising edges of line 2 (context 5): the calls
  // line once input 2 rose, "calls 1 1 1 5" when the line was free.
  static std::string FirstCallOnLine2(ChildProcess& client) {
    const std::string unit1 = Unit(client, 1);
    SetInputs(0, 0);
    EXPECT_EQ(Register(client, unit1, 1, 0x4, Callback(client), 5), 0u);
    SetInputs(0, 0x4);
    return Calls(client, 1);
  }
  static void SetInputs(std::uint32_t group, std::uint32_t lines) {
    ASSERT_EQ(plat::testing::board_control_gpio_set_inputs(0, group, lines), 0);
  }
};

}  // namespace io_road
