/*
 * Checks images a test saved against the camera pattern. read_saved_image loads an 8-bit PGM or an
 * 8- or 32-bit BMP into SavedImage as top-down lines, recording a problem string instead of
 * failing outright. pattern_frame_of then recovers the frame number from the first byte and
 * compares every byte with plat::board::camera_pattern, naming the first mismatching pixel and
 * component. Loading problems pass straight through it.
 */
#include "platform/testing/image_check.h"

#include <cstring>
#include <sstream>

#include "platform/board/dma/dma_frames.h"
#include "platform/testing/machine_fixture.h"

namespace plat::testing {
namespace {

// 31 x 223 = 1 (mod 256): the frame number from the pattern's first byte.
constexpr std::uint32_t kInverseOf31 = 223;

// Copies size bytes into the low bytes of a zeroed word, so a 2-byte field such as the BMP bit
// count picks up no neighbouring bytes.
std::uint32_t le(const std::string& bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, size);
  return value;
}

SavedImage read_pgm(const std::string& content) {
  SavedImage image;
  std::istringstream header(content);
  std::string magic;
  unsigned maximum = 0;
  header >> magic >> image.width >> image.height >> maximum;
  // get() consumes the single whitespace byte after the maximum, so start points at the first
  // pixel byte.
  header.get();
  const auto start = static_cast<std::size_t>(header.tellg());
  if (magic != "P5" || maximum != 255 || !header) {
    image.problem = "not an 8-bit PGM file";
    return image;
  }
  image.bytes_per_pixel = 1;
  // The pixel data must fill width × height exactly; a 640 × 480 image needs 307200 bytes.
  if (content.size() - start != std::size_t{image.width} * image.height) {
    image.problem = "the PGM file holds " + std::to_string(content.size() - start) + " bytes of pixels";
    return image;
  }
  image.lines.assign(content.begin() + static_cast<std::ptrdiff_t>(start), content.end());
  return image;
}

// A BMP keeps its rows bottom-up, each padded to 4 bytes.
SavedImage read_bmp(const std::string& content) {
  SavedImage image;
  if (content.size() < 54) {
    image.problem = "the BMP file is shorter than its headers";
    return image;
  }
  // BMP file header and BITMAPINFOHEADER layout: pixel data offset at 10, width at 18, height at
  // 22, bits per pixel at 28.
  const std::uint32_t offset = le(content, 10, 4);
  image.width = le(content, 18, 4);
  const auto height = static_cast<std::int32_t>(le(content, 22, 4));
  const std::uint32_t bits = le(content, 28, 2);
  // A negative height would mean top-down rows, which this reader rejects along with any depth
  // other than 8 or 32 bits.
  if (height <= 0 || (bits != 8 && bits != 32)) {
    image.problem = "a BMP of " + std::to_string(bits) + " bits and height " + std::to_string(height);
    return image;
  }
  image.height = static_cast<std::uint32_t>(height);
  image.bytes_per_pixel = bits / 8;
  const std::size_t line = std::size_t{image.width} * image.bytes_per_pixel;
  const std::size_t row = (line + 3) & ~std::size_t{3};
  if (offset > content.size() || content.size() - offset < row * image.height) {
    image.problem = "the BMP file holds fewer rows than its height";
    return image;
  }
  image.lines.resize(line * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y)
    std::memcpy(image.lines.data() + y * line, content.data() + offset + (image.height - 1 - y) * row, line);
  return image;
}

const char* component_name(std::uint32_t bytes_per_pixel, std::uint32_t byte) {
  static constexpr const char* kColour[] = {"blue", "green", "red", "fourth byte"};
  return bytes_per_pixel == 4 ? kColour[byte % 4] : "grey";
}

// Byte x of line y of an image of the camera's frame `number`.
std::uint8_t expected_byte(const SavedImage& image, int board, std::uint32_t camera, std::uint32_t number,
                           std::uint32_t x, std::uint32_t y) {
  if (image.bytes_per_pixel != 4) return plat::board::camera_pattern(board, camera, number, x, y);
  // The pattern gives three bytes per pixel and a 32-bit line holds four. Byte x = 9 is pixel 2,
  // component 1, compared with pattern byte 3*2+1 = 7, and each fourth byte must be 0.
  const std::uint32_t pixel = x / 4, component = x % 4;
  if (component == 3) return 0;
  return plat::board::camera_pattern(board, camera, number, 3 * pixel + component, y);
}

}  // namespace

SavedImage read_saved_image(const std::string& path) {
  const std::string content = read_file(path);
  // An empty read counts as a missing file, so an existing empty file is reported the same way.
  if (content.empty()) {
    SavedImage image;
    image.problem = "no file " + path;
    return image;
  }
  if (content.compare(0, 2, "P5") == 0) return read_pgm(content);
  if (content.compare(0, 2, "BM") == 0) return read_bmp(content);
  SavedImage image;
  image.problem = path + " is neither a PGM nor a BMP file";
  return image;
}

int pattern_frame_of(const SavedImage& image, int board, std::uint32_t camera, std::string* problem) {
  if (!image.problem.empty() || image.lines.empty()) {
    *problem = image.problem.empty() ? "an empty image" : image.problem;
    return -1;
  }
  const std::uint32_t number =
      ((image.lines[0] - camera * 101u - static_cast<std::uint32_t>(board) * 53u) * kInverseOf31) & 0xFF;
  const std::uint32_t line = image.width * image.bytes_per_pixel;
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < line; ++x) {
      const std::uint8_t want = expected_byte(image, board, camera, number, x, y);
      const std::uint8_t got = image.lines[std::size_t{y} * line + x];
      if (got == want) continue;
      *problem = "frame " + std::to_string(number) + ": pixel " + std::to_string(x / image.bytes_per_pixel) + "," +
                 std::to_string(y) + " " + component_name(image.bytes_per_pixel, x) + " is " + std::to_string(got) +
                 ", the pattern gives " + std::to_string(want);
      return -1;
    }
  // The number is always in 0..255.
  return static_cast<int>(number);
}

}  // namespace plat::testing
