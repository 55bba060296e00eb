/*
 * Maps a pixel format index to its byte count per pixel through a fixed table.
 */
#include <array>

#include "driver/user/requests/YatManRequests.h"

namespace {

// Pixel format index 1 to 29, index 1 first.
constexpr std::array<std::uint32_t, 29> kBytesPerPixel = {1, 2, 2, 2, 3, 4, 2, 2, 1, 2, 4, 1, 2, 4, 3,
                                                          6, 4, 3, 4, 3, 6, 8, 4, 3, 6, 8, 4, 4, 3};

}  // namespace

std::uint32_t Yat_Format_GetBytesPerPixel(std::uint32_t format) {
  // Index 0 and anything above 29 give 0. For example, format 5 reads kBytesPerPixel[4], which is
  // 3.
  if (format == 0 || format > kBytesPerPixel.size()) return 0;
  return kBytesPerPixel[format - 1];
}
