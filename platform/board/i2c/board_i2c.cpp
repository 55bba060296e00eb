/*
 * Test and tool entry points into one board's EEPROMs and I2C bus. Each takes the board's lock and
 * finds the device by its 8-bit address through i2c_bus_eeprom. It then reads or changes the
 * device, so it never interleaves with the register path that clocks the same devices.
 */
#include "platform/board/i2c/board_i2c.h"

#include "platform/board/pci/board_state.h"

namespace plat::board {

bool board_eeprom_peek(Board* board, std::uint8_t address, EepromImage* image) {
  std::lock_guard guard(board->lock);
  const EepromDevice* device = i2c_bus_eeprom(board->i2c, address);
  // A null lookup means no EEPROM position has that address, so nothing is touched and the caller
  // gets false.
  if (device == nullptr) return false;
  *image = device->memory;
  return true;
}

bool board_eeprom_program(Board* board, std::uint8_t address, std::span<const std::uint8_t> bytes) {
  std::lock_guard guard(board->lock);
  EepromDevice* device = i2c_bus_eeprom(board->i2c, address);
  if (device == nullptr) return false;
  eeprom_replace(*device, bytes);
  return true;
}

bool board_eeprom_set_present(Board* board, std::uint8_t address, bool present) {
  std::lock_guard guard(board->lock);
  EepromDevice* device = i2c_bus_eeprom(board->i2c, address);
  if (device == nullptr) return false;
  // Clearing present makes answers() fail, so the device stops acknowledging its address from the
  // next address byte on; its contents stay as they are.
  device->present = present;
  return true;
}

bool board_eeprom_set_no_acknowledge(Board* board, std::uint8_t address, bool on) {
  std::lock_guard guard(board->lock);
  EepromDevice* device = i2c_bus_eeprom(board->i2c, address);
  if (device == nullptr) return false;
  device->no_acknowledge = on;
  return true;
}

void board_i2c_hold_clock(Board* board, bool held) {
  std::lock_guard guard(board->lock);
  // Goes through the bus rather than setting the flag alone so the slaves see the resulting edge:
  // releasing while the master's clock is released gives them a rising edge.
  i2c_bus_hold_clock(board->i2c, held);
}

}  // namespace plat::board
