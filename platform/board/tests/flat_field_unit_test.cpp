// The flat-field unit's coefficients: line y corrects frame line y, or, with
// bit 6 of the flat-field format register (a line-scan acquisition), the
// one coefficient line corrects every line.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/board/pci/board_state.h"
#include "platform/board/grab/flat_field_unit.h"
#include "platform/board/tests/board_fixture.h"

namespace plat::board {
namespace {

constexpr std::uint32_t kWidth = 16;
constexpr std::uint64_t kCoefficients = 0x10000;
constexpr std::uint32_t kFormatRegister = 0x5008;
constexpr std::uint32_t kOneLine = 0x40;

// 8-bit coefficients: line 0 halves every pixel (gain 64), line 1 keeps it (gain 128).
void WriteCoefficients(Board& board) {
  const std::uint64_t lineBytes = 2 * kWidth;  // the width is a whole bus word already
  for (std::uint32_t line = 0; line < 2; ++line) {
    std::vector<std::uint8_t> words(lineBytes);
    for (std::uint32_t x = 0; x < kWidth; ++x) words[2 * x + 1] = line == 0 ? 64 : 128;
    onboard_memory_copy_in(board.onboard, kCoefficients + line * lineBytes, words.data(), words.size());
  }
  board.front_end.flat_field[0] = static_cast<std::uint32_t>(kCoefficients) | kFlatFieldEnable;
}

std::array<std::uint8_t, kWidth> CorrectedLine(const Board& board, std::uint64_t line) {
  std::array<std::uint8_t, kWidth> pixels;
  pixels.fill(200);
  flat_field_apply(board, flat_field_of(board, 0, 1, kWidth), line, 0, pixels);
  return pixels;
}

TEST(FlatFieldUnit, LineYCorrectsLineYAndALineScansOneLineCorrectsEvery) {
  plat::testing::ScopedMachine machine;
  BoardPtr board = make_board("FolvantX4Dual");
  WriteCoefficients(*board);
  EXPECT_EQ(CorrectedLine(*board, 0)[3], 100);
  EXPECT_EQ(CorrectedLine(*board, 1)[3], 200);
  ASSERT_TRUE(control_registers_write(board->registers, kFormatRegister, kOneLine));
  EXPECT_EQ(CorrectedLine(*board, 1)[3], 100);
  EXPECT_EQ(CorrectedLine(*board, 5)[3], 100);
}

}  // namespace
}  // namespace plat::board
