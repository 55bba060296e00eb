// BayerWhiteBalance: the mean of each colour class (blue, red, and the two
// greens together) over the whole buffer, and the gains that bring the two
// dimmer colours up to the brightest (ties go to green, then to blue). A
// quotient by 0 is 4294967295.0, which a float holds as 2^32; a class with
// no pixel has mean 0.
#include "buffer-formats/BayerEngine.h"
#include "buffer-formats/BayerHandlers.h"

namespace fmtops {

namespace {

inline constexpr std::uint32_t kNoAlignment = FmtStatus(2, 0x35);  // 0x800235

double Quotient(double a, double b) { return b == 0.0 ? 4294967295.0 : a / b; }

template <class T>
std::uint32_t Balance(const BufferDescriptor* buffer, std::uint32_t flags, float* gains) {
  const int id = BayerAlignment(*buffer, flags);
  if (id < 0) return kNoAlignment;
  std::uint64_t sums[4] = {}, counts[4] = {};
  const std::uint32_t w = buffer->width;
  for (std::uint32_t y = 0; y < buffer->height; ++y) {
    const T* line = reinterpret_cast<const T*>(LineStart(*buffer, y));
    std::uint64_t even = 0, odd = 0;
    for (std::uint32_t x = 0; x + 1 < w; x += 2) even += line[x], odd += line[x + 1];
    if (w % 2 != 0) even += line[w - 1];
    const unsigned lineId = static_cast<unsigned>(id) ^ ((y & 1u) << 1);
    sums[lineId] += even, counts[lineId] += (w + 1) / 2;
    sums[lineId ^ 1u] += odd, counts[lineId ^ 1u] += w / 2;
  }
  const auto mean = [](std::uint64_t sum, std::uint64_t count) {
    return count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count);
  };
  const double blue = mean(sums[1], counts[1]), red = mean(sums[2], counts[2]);
  const double green = mean(sums[0] + sums[3], counts[0] + counts[3]);
  double r = 1.0, g = 1.0, b = 1.0;
  if (green >= blue && green >= red) {
    r = Quotient(green, red), b = Quotient(green, blue);
  } else if (red > blue && red > green) {
    g = Quotient(red, green), b = Quotient(red, blue);
  } else {
    r = Quotient(blue, red), g = Quotient(blue, green);
  }
  gains[0] = static_cast<float>(r), gains[1] = static_cast<float>(g), gains[2] = static_cast<float>(b);
  return kFmtOk;
}

}  // namespace

std::uint32_t BayerWhiteBalance8(const BufferDescriptor* buffer, std::uint32_t flags, float* gains) {
  return Balance<std::uint8_t>(buffer, flags, gains);
}

std::uint32_t BayerWhiteBalance16(const BufferDescriptor* buffer, std::uint32_t flags, float* gains) {
  return Balance<std::uint16_t>(buffer, flags, gains);
}

}  // namespace fmtops
