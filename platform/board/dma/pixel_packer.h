// The pixel packer as a camera's frames meet it: how it lays the camera's
// pixels into the words the acquisition DMA takes. The arbitrator's live list
// (packer_arbiter.h) says it: each entry names its camera (control bits
// 19-22) and orders the bytes of its 64-bit word by eight 4-bit selectors
// (bits 28-31 for the word's first byte down to bits 0-3 for its last), each
// the camera lane the byte takes, 10 an empty slot.
//
// - Colour: an entry of the camera for words above 16 bits (control bit 12)
//   whose selectors hold an empty slot packs each pixel's 8-bit lanes into a
//   32-bit word, the word's first four selectors laying the even pixels and
//   its last four the odd ones, an empty slot a zero byte. The board library
//   programs a Camera Link RGB camera so (lanes 0, 1, 2 and an empty slot,
//   the pixel format RGB8888), and the camera at the input then sends colour:
//   three 8-bit components a pixel, component l on lane l (lanes 3 to 5, a
//   second pixel of the same clock, carry its components in the same order).
// - Anything else leaves the camera's pixels as it sends them, one or two
//   bytes each: the model does not rearrange taps, nor pack narrower pixels,
//   nor deeper colour (RGB101010's fixed selectors hold no empty slot).
// Choice of ours where the library leaves the board open: the first entry of
// the camera in either window's list decides (with the per-camera flag each
// camera's list lies in its own window, otherwise all lie in window 0).
#pragma once

#include <array>
#include <cstdint>

namespace plat::board {

class Board;

inline constexpr std::uint32_t kColourBytesPerPixel = 4;
inline constexpr std::uint32_t kColourComponents = 3;
inline constexpr std::uint8_t kPackerEmptySlot = 10;

struct PixelPacking {
  bool colour = false;
  // Byte k of a colour pixel: lanes[k] for an even pixel of the frame,
  // lanes[4 + k] for an odd one; a lane, or kPackerEmptySlot.
  std::array<std::uint8_t, 8> lanes{};
};

// With the board's lock held: how the packer lays `camera`'s pixels now.
PixelPacking pixel_packing_of(const Board& board, std::uint32_t camera);

}  // namespace plat::board
