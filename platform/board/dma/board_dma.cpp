/*
 * Lets a board's DMA reach physical memory only while the board is not vanished and its function
 * has bus mastering enabled. Single transfers check this under the board lock each time.
 * BoardDmaBatch checks once when it is made, and each later read or write reuses that answer, even
 * if the board's state changes meanwhile.
 */
#include "platform/board/dma/board_dma.h"

#include "platform/board/pci/board_state.h"
#include "platform/board/pci/pci_function.h"
#include "platform/kernel/memory/physical_memory.h"

namespace plat::board {

namespace {

// The caller must hold board.lock.
bool may_master_locked(const Board& board) { return !board.vanished && function_bus_master(board.function_config); }

bool may_master_bus(const Board& board) {
  std::lock_guard guard(board.lock);
  return may_master_locked(board);
}

}  // namespace

bool board_dma_write(Board* board, std::uint64_t bus_address, std::span<const std::byte> data) {
  // When mastering is refused, dma_write is never called and the result is false.
  return may_master_bus(*board) && plat::kernel::dma_write(bus_address, data);
}

bool board_dma_read(Board* board, std::uint64_t bus_address, std::span<std::byte> out) {
  return may_master_bus(*board) && plat::kernel::dma_read(bus_address, out);
}

BoardDmaBatch::BoardDmaBatch(Board* board) : may_master_(may_master_bus(*board)) {}

// For callers that already hold board.lock, since the constructor takes that lock itself.
BoardDmaBatch BoardDmaBatch::with_lock_held(const Board& board) { return BoardDmaBatch(may_master_locked(board)); }

bool BoardDmaBatch::write(std::uint64_t bus_address, std::span<const std::byte> data) const {
  return may_master_ && plat::kernel::dma_write(bus_address, data);
}

bool BoardDmaBatch::read(std::uint64_t bus_address, std::span<std::byte> out) const {
  return may_master_ && plat::kernel::dma_read(bus_address, out);
}

}  // namespace plat::board
