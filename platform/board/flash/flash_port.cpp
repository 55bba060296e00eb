/*
 * Decodes the flash port's three BAR 0 registers. Writes to the cycle register become device bus
 * cycles on rising strobe edges. Writing the reload bit of the configuration register starts a
 * timed reload, which flash_reload.cpp completes. Reads of the cycle register combine the stored
 * value, the live ready line and the last latched word.
 */
#include "platform/board/flash/flash_port.h"

namespace plat::board {

namespace {

constexpr std::uint32_t kCycleWritableBits = 0xFFFFFF7F;  // bit 7 is the ready line's

bool port_open(const FlashBlock& block) {
  return (block.board_config & kBoardConfigFlashPort) != 0 && (block.cycle & kFlashBusEnable) != 0;
}

// For example, address register 0x5 with top byte 0x55 gives word address 0x555.
std::uint32_t word_address(const FlashBlock& block) { return (block.address_high << 8) | (block.cycle >> 24); }

bool raised(std::uint32_t before, std::uint32_t after, std::uint32_t bit) {
  // Edge detection: a strobe held high over several writes gives one cycle, so it must drop and
  // rise again.
  return (before & bit) == 0 && (after & bit) != 0;
}

void start_reload(FlashBlock& block) {
  if (block.reload.running) return;
  block.reload.running = true;
  block.reload.done_at = FlashClock::now() + std::chrono::milliseconds(block.reload.reload_ms);
}

void cycle_write(FlashBlock& block, std::uint32_t value) {
  const std::uint32_t before = block.cycle;
  block.cycle = value & kCycleWritableBits;
  // Set before the port check, so the voltage follows the register even with the port closed.
  block.device.programming_voltage = (value & kFlashProgrammingVoltage) != 0;
  // Checks the new cycle value, so bus enable and a strobe may rise in the same write.
  if (!port_open(block)) return;
  if (raised(before, value, kFlashResetLine)) flash_reset(block.device);
  if (raised(before, value, kFlashWriteStrobe))
    flash_write_cycle(block.device, word_address(block), static_cast<std::uint16_t>(value >> 8));
  if (raised(before, value, kFlashReadStrobe)) block.data_read = flash_read_cycle(block.device, word_address(block));
  // Runs after every write with the port open, whether or not the cycle changed protection.
  flash_store_save_protection(block.store, block.device);
}

}  // namespace

bool flash_port_read(FlashBlock& block, std::uint32_t offset, std::uint32_t* value) {
  switch (offset) {
    case kRegBoardConfig: *value = block.board_config; return true;
    case kRegFlashAddress: *value = block.address_high; return true;
    case kRegFlashCycle: {
      // flash_ready may consume a reset recovery read, so each read of this register advances that
      // state.
      const std::uint32_t ready = flash_ready(block.device) ? kFlashReady : 0;
      *value = (block.cycle & 0xFF00007F) | ready | (std::uint32_t{block.data_read} << 8);
      return true;
    }
    default: return false;
  }
}

bool flash_port_write(FlashBlock& block, std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kRegBoardConfig:
      // The reload bit is never stored, which is why it reads back clear.
      block.board_config = value & ~kBoardConfigReload;
      // start_reload ignores the request while a reload is running, keeping its end time.
      if ((value & kBoardConfigReload) != 0) start_reload(block);
      return true;
    case kRegFlashAddress: block.address_high = value & 0xFFFFFF; return true;
    case kRegFlashCycle: cycle_write(block, value); return true;
    default: return false;
  }
}

}  // namespace plat::board
