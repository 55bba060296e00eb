// A fresh machine with one board of a chosen model, for the board's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/board/pci/board.h"
#include "platform/board/pci/board_state.h"
#include "platform/board/pci/config_space.h"
#include "platform/testing/machine_fixture.h"

namespace plat::board {

struct BoardDeleter {
  void operator()(Board* board) const { board_destroy(board); }
};
using BoardPtr = std::unique_ptr<Board, BoardDeleter>;

inline BoardPtr make_board(const std::string& model, int index = 0) {
  return BoardPtr(board_create(BoardConfig{model}, index));
}

// Words into the board's on-board memory, as the driver's window jobs put them.
inline void onboard_write_words(Board* board, std::uint32_t address, std::span<const std::uint32_t> words) {
  std::lock_guard guard(board->lock);
  onboard_memory_copy_in(board->onboard, address, reinterpret_cast<const std::uint8_t*>(words.data()),
                         words.size_bytes());
}

}  // namespace plat::board
