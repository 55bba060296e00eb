/*
 * Works out how the packer lays a camera's pixels: it finds the camera's first entry in the
 * arbiter's live lists and turns that entry's control and selector words into a PixelPacking. Only
 * a wide-word entry with an empty-slot selector yields colour.
 */
#include "platform/board/dma/pixel_packer.h"

#include "platform/board/pci/board_state.h"

namespace plat::board {

namespace {

constexpr std::uint32_t kWideWord = 1u << 12;
constexpr std::uint32_t kLastEntry = 1u << 11;
constexpr std::uint32_t kCameraShift = 19;
constexpr std::uint32_t kCameraMask = 0xF;

std::uint8_t selector(std::uint32_t word, std::uint32_t k) {
  // k = 0 takes bits 28..31 and k = 7 takes bits 0..3.
  return static_cast<std::uint8_t>((word >> (28 - 4 * k)) & 0xF);
}

// The camera's first entry in a list, if any: false when none names it.
bool first_entry(const ArbiterList& list, std::uint32_t camera, std::uint32_t* control, std::uint32_t* selectors) {
  for (std::uint32_t e = 0; e < kArbiterEntries; ++e) {
    const std::uint32_t word = list[2 * e];
    // A zero control word ends the list, as does an entry with bit 11 set once it has been
    // checked.
    if (word == 0) return false;
    if (((word >> kCameraShift) & kCameraMask) == camera) {
      *control = word;
      *selectors = list[2 * e + 1];
      return true;
    }
    if ((word & kLastEntry) != 0) return false;
  }
  return false;
}

PixelPacking packing_of(std::uint32_t control, std::uint32_t selectors) {
  PixelPacking packing;
  if ((control & kWideWord) == 0) return packing;
  for (std::uint32_t k = 0; k < packing.lanes.size(); ++k) {
    const std::uint8_t lane = selector(selectors, k);
    // Lanes 3 to 5 fold onto components 0 to 2, e.g. lane 4 becomes 1; an empty slot stays 10.
    packing.lanes[k] = lane == kPackerEmptySlot ? lane : static_cast<std::uint8_t>(lane % kColourComponents);
    packing.colour = packing.colour || lane == kPackerEmptySlot;
  }
  return packing.colour ? packing : PixelPacking{};
}

}  // namespace

PixelPacking pixel_packing_of(const Board& board, std::uint32_t camera) {
  for (const ArbiterWindow& window : board.arbiter.windows) {
    std::uint32_t control = 0, selectors = 0;
    // The first window holding an entry for the camera decides, even when that entry is not
    // colour; later windows are then not read.
    if (first_entry(window.live, camera, &control, &selectors)) return packing_of(control, selectors);
  }
  return {};
}

}  // namespace plat::board
