// Images that the samples leave (PGM, and BMP of 8 and 32 bits) read back and
// held against the camera's pattern (platform/board/dma/dma_frames.h) byte for
// byte: a grey pixel is the camera's byte at its place; a colour pixel p
// (blue, green, red, fourth byte) holds the colour camera's components 3p,
// 3p + 1 and 3p + 2 and a zero, as the board lays a Camera Link RGB camera's
// pixels down in RGB8888 (platform/board/dma/pixel_packer.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat::testing {

struct SavedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytes_per_pixel = 0;  // 1 grey, 4 colour (blue, green, red, fourth byte)
  std::vector<std::uint8_t> lines;    // top line first, width x bytes_per_pixel a line
  std::string problem;                // why the file could not be read; empty when it was
};

SavedImage read_saved_image(const std::string& path);

// The frame number (mod 256) whose pattern of that board's camera the image
// holds in every byte, line for line; -1 when a byte differs, with the first
// one in `problem`.
int pattern_frame_of(const SavedImage& image, int board, std::uint32_t camera, std::string* problem);

}  // namespace plat::testing
