/*
 * Creates and destroys emulated PCI boards and serves their configuration-space and BAR accesses.
 * Each entry point takes the board's lock around the state it touches. Those that can change the
 * interrupt line's level call interrupt_line_update after releasing the lock. A vanished board, or
 * one hidden by a flash reload, answers function configuration reads with all ones and ignores
 * writes. Its BAR accesses are also refused while memory decoding is off. The remaining functions
 * let tests and tools set inputs, raise status bits, post host messages and peek at state.
 */
#include "platform/board/pci/board.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/board/pci/board_state.h"
#include "platform/board/i2c/eeprom_images.h"
#include "platform/board/flash/flash_reload.h"
#include "platform/board/registers/interrupt_line.h"
#include "platform/board/pci/pci_bridge.h"
#include "platform/board/pci/pci_function.h"
#include "platform/board/registers/register_file.h"
#include "platform/win/machine/machine.h"

namespace plat::board {

Board* board_create(const BoardConfig& config, int index) {
  const BoardPreset* preset = find_preset(config.model);
  // An unknown model or an index outside 0..kMaxBoards-1 yields nullptr before anything is
  // allocated.
  if (preset == nullptr || index < 0 || index >= kMaxBoards) return nullptr;
  auto* board = new Board;
  board->config = config;
  board->preset = preset;
  board->index = index;
  board->function_config = make_function_config(*preset, index);
  // The bridge is built from the function's BAR 0 address, so the function configuration must be
  // made first.
  board->bridge_config = make_bridge_config(index, function_bar0_address(board->function_config),
                                            kBarWindowStride);
  board->identity.fpga_id = preset->fpga_id;
  control_registers_reset(board->registers);
  // The EEPROMs keep their contents in the machine directory, per board.
  const std::string eeprom_dir = plat::machine_dir().empty() ? std::string()
                                 : plat::machine_path("boards/" + std::to_string(index));
  i2c_bus_open(board->i2c, preset->subsystem_id, index, eeprom_dir);
  flash_store_open(board->flash.store, board->flash.device, *preset, eeprom_dir);
  // The memory size is read from the main EEPROM, so the I2C bus must be opened before this.
  onboard_memory_set_size(board->onboard,
                          eeprom_memory_megabytes(i2c_bus_eeprom(board->i2c, kEepromMain)->memory));
  // Booting from flash comes last, once the flash store, EEPROMs and memory size are in place.
  board_boot_from_flash(*board);
  return board;
}

void board_destroy(Board* board) {
  if (board == nullptr) return;
  {
    std::unique_lock guard(board->lock);
    // Waits under the lock until the interrupt line is no longer reporting, so the board is not
    // freed while a report is in progress.
    board->line.idle.wait(guard, [&] { return !board->line.reporting; });
  }
  flash_store_close(board->flash.store, board->flash.device);
  delete board;
}

const BoardConfig& board_config(const Board* board) { return board->config; }
int board_index(const Board* board) { return board->index; }

PciLocation board_location(const Board* board) {
  // A board sits on bus index + 1, device 0, while its bridge sits on bus 0 at device index + 1.
  return PciLocation{static_cast<std::uint8_t>(board->index + 1), 0, 0};
}

PciLocation board_bridge_location(const Board* board) {
  return PciLocation{0, static_cast<std::uint8_t>(board->index + 1), 0};
}

std::uint32_t config_read(Board* board, std::uint32_t offset, std::uint32_t width) {
  // A bad offset or width answers all ones without taking the lock.
  if (!config_access_valid(offset, width)) return config_all_ones(width);
  std::lock_guard guard(board->lock);
  if (board->vanished || flash_reload_hides(*board)) return config_all_ones(width);
  ConfigSpace& space = board->function_config;
  // The interrupt status bit follows the line's request, whatever the disable bit.
  std::uint32_t status = config_get(space, kCfgStatus, 2) & ~std::uint32_t{kStatusInterrupt};
  if (interrupt_block_requests(board->interrupts)) status |= kStatusInterrupt;
  // Status is rewritten before every read, so any access covering it sees the current request. A
  // pending request sets the bit even while interrupts are disabled.
  config_set(space, kCfgStatus, 2, status);
  return config_get(space, offset, width);
}

void config_write(Board* board, std::uint32_t offset, std::uint32_t width, std::uint32_t value) {
  if (!config_access_valid(offset, width)) return;
  {
    std::lock_guard guard(board->lock);
    if (board->vanished || flash_reload_hides(*board)) return;
    config_write_masked(board->function_config, offset, width, value);
  }
  interrupt_line_update(*board);  // the interrupt-disable bit may have changed
}

std::uint32_t bridge_config_read(Board* board, std::uint32_t offset, std::uint32_t width) {
  if (!config_access_valid(offset, width)) return config_all_ones(width);
  std::lock_guard guard(board->lock);
  // The bridge has no vanish check and answers even while the board is vanished.
  return config_get(board->bridge_config, offset, width);
}

void bridge_config_write(Board* board, std::uint32_t offset, std::uint32_t width, std::uint32_t value) {
  if (!config_access_valid(offset, width)) return;
  std::lock_guard guard(board->lock);
  config_write_masked(board->bridge_config, offset, width, value);
}

std::vector<BarRange> board_bars(const Board* board) {
  std::lock_guard guard(board->lock);
  // Only BAR 0, at the address currently programmed in the function's configuration space.
  return {BarRange{0, function_bar0_address(board->function_config), kBar0Size}};
}

namespace {

// With the board's lock held: its registers answer no access.
bool registers_hidden(Board& board) {
  // Memory decoding off in the command register hides the BAR as well.
  return board.vanished || flash_reload_hides(board) || !function_memory_enabled(board.function_config);
}

}  // namespace

std::uint32_t bar_read32(Board* board, int bar, std::uint64_t offset) {
  std::lock_guard guard(board->lock);
  // Hidden registers read as all ones, like configuration reads of a vanished board.
  if (registers_hidden(*board)) return 0xFFFFFFFF;
  // Only BAR 0 exists: anything else is an access to nothing, logged as such.
  return register_read(*board, bar == 0 ? offset : kBar0Size);
}

void bar_write32(Board* board, int bar, std::uint64_t offset, std::uint32_t value) {
  {
    std::unique_lock guard(board->lock);
    if (registers_hidden(*board)) return;
    // A write that stops a DMA channel first waits for the grab worker to drain, which is handed
    // the lock. The hidden check is repeated after it returns, before the write goes ahead.
    if (bar == 0 && dma_engines_stop_channel(board->dma, offset, value)) {
      grab_worker_drain(*board, guard);
      if (registers_hidden(*board)) return;
    }
    register_write(*board, bar == 0 ? offset : kBar0Size, value);
  }
  // Reached only when the write was applied; the early returns skip the update.
  interrupt_line_update(*board);
}

void board_set_interrupt_callback(Board* board, InterruptLineCallback callback, void* context) {
  interrupt_line_connect(*board, callback, context);
}

bool board_interrupt_asserted(const Board* board) {
  std::lock_guard guard(board->lock);
  return interrupt_line_level(*board);
}

bool board_raise_status(Board* board, std::uint32_t status_register, std::uint32_t bits) {
  bool known = false;
  {
    std::lock_guard guard(board->lock);
    // known is false for a status register the interrupt block does not handle; the line is
    // updated either way.
    known = interrupt_block_raise(board->interrupts, status_register, bits);
  }
  interrupt_line_update(*board);
  return known;
}

bool board_post_host_message(Board* board, const std::uint32_t (&words)[8]) {
  HostMessage message{};
  std::copy(std::begin(words), std::end(words), message.begin());
  bool posted = false;
  {
    std::lock_guard guard(board->lock);
    // host_messages_post also receives the interrupt block, and the line is updated whether or not
    // the message was posted.
    posted = host_messages_post(board->host_messages, board->interrupts, message);
  }
  interrupt_line_update(*board);
  return posted;
}

void board_set_vanished(Board* board, bool vanished) {
  board_set_vanish_mode(board, vanished ? VanishMode::kVanished : VanishMode::kPresent);
}

void board_set_vanish_mode(Board* board, VanishMode mode) {
  {
    std::lock_guard guard(board->lock);
    // kVanishedLineHeld counts as vanished too; only it sets vanished_line_held, and kPresent
    // clears both.
    board->vanished = mode != VanishMode::kPresent;
    board->vanished_line_held = mode == VanishMode::kVanishedLineHeld;
  }
  interrupt_line_update(*board);
}

bool board_set_register_inputs(Board* board, std::uint32_t offset, std::uint32_t value) {
  std::lock_guard guard(board->lock);
  return control_registers_set_inputs(board->registers, offset, value);
}

bool board_peek_register(Board* board, std::uint32_t offset, std::uint32_t* value) {
  std::lock_guard guard(board->lock);
  return control_registers_peek(board->registers, offset, value);
}

bool board_register_writes(Board* board, std::uint32_t offset, std::uint32_t* count) {
  // The offset must be word-aligned and inside the register space; counts is indexed by word, so
  // offset 0x820 reads counts[0x208].
  if (offset >= kRegisterSpaceSize || offset % 4 != 0) return false;
  std::lock_guard guard(board->lock);
  *count = board->writes.counts[offset / 4];
  return true;
}

bool board_peek_processing(Board* board, std::uint32_t unit, std::uint32_t address, bool index_register,
                           std::uint32_t* value) {
  std::lock_guard guard(board->lock);
  // index_register picks between the unit's index registers and its memory.
  return index_register ? processing_index_peek(board->processing, unit, address, value)
                        : processing_memory_peek(board->processing, unit, address, value);
}

bool board_vanished(const Board* board) {
  std::lock_guard guard(board->lock);
  return board->vanished;
}

}  // namespace plat::board
