// The board as a bus master: its DMA engines reach host memory only here, by
// bus address, through the kernel host's physical-memory map. A board whose
// bus-master bit is off, or that vanished, transfers nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/board/pci/board.h"

namespace plat::board {

// False when the board may not master the bus or any byte has no backing
// (nothing is written past it).
bool board_dma_write(Board* board, std::uint64_t bus_address, std::span<const std::byte> data);
bool board_dma_read(Board* board, std::uint64_t bus_address, std::span<std::byte> out);

// The transfers of one frame on one channel, with the board's right to master
// the bus checked once for all of them (as an engine checks it when it starts).
class BoardDmaBatch {
 public:
  explicit BoardDmaBatch(Board* board);
  // With the board's lock already held.
  static BoardDmaBatch with_lock_held(const Board& board);
  bool write(std::uint64_t bus_address, std::span<const std::byte> data) const;
  bool read(std::uint64_t bus_address, std::span<std::byte> out) const;

 private:
  explicit BoardDmaBatch(bool may_master) : may_master_(may_master) {}
  bool may_master_;
};

}  // namespace plat::board
