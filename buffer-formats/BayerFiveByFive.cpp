// Method 0x100, five-by-five linear interpolation (Malvar, He and Cutler):
// two lines and two columns black at each end; each missing colour a 5 x 5
// kernel over the samples around, its weights doubled and its sum shifted
// right by 4, kept to 0..255 (16-bit samples: 0..32767). Gains are fixed
// point, applied to each source line first.
#include "buffer-formats/BayerEngine.h"

namespace fmtbayer {

namespace {

using Line = const std::uint16_t*;

// The samples around x: at(dx, dy) for |dx|, |dy| <= 2; lines y - 2 .. y + 2.
struct Around {
  const Line* lines;
  std::uint32_t x;
  std::int32_t operator()(int dx, int dy) const { return lines[2 + dy][static_cast<std::int64_t>(x) + dx]; }
};

// Rgb at a pixel of class c, clipped to `limit`.
Rgb FiveByFiveAt(unsigned c, const Around& p, std::int32_t limit) {
  const std::int32_t here = p(0, 0);
  const std::int32_t n = p(0, -1), s = p(0, 1), w = p(-1, 0), e = p(1, 0);
  const std::int32_t nn = p(0, -2), ss = p(0, 2), ww = p(-2, 0), ee = p(2, 0);
  const std::int32_t diagonals = p(-1, -1) + p(1, -1) + p(-1, 1) + p(1, 1);
  const auto clip = [limit](std::int32_t v) {
    v >>= 4;
    return static_cast<std::uint32_t>(v < 0 ? 0 : v > limit ? limit : v);
  };
  const std::uint32_t self = static_cast<std::uint32_t>(here);
  if (IsGreen(c)) {
    // The colour of this line lies left and right, the other above and below.
    const std::uint32_t inRow = clip(10 * here + 8 * (w + e) - 2 * (ww + ee) - 2 * diagonals + (nn + ss));
    const std::uint32_t inColumn = clip(10 * here + 8 * (n + s) - 2 * (nn + ss) - 2 * diagonals + (ww + ee));
    const bool rowIsRed = ColourOfClass(c ^ 1u) == kRed;
    return rowIsRed ? Rgb{inRow, self, inColumn} : Rgb{inColumn, self, inRow};
  }
  const std::uint32_t green = clip(8 * here + 4 * (n + s + w + e) - 2 * (nn + ss + ww + ee));
  const std::uint32_t opposite = clip(12 * here + 4 * diagonals - 3 * (nn + ss + ww + ee));
  return c == 2 ? Rgb{self, green, opposite} : Rgb{opposite, green, self};
}

}  // namespace

template <class T>
std::uint32_t BayerFiveByFive(const BayerFrame& f) {
  const std::uint32_t w = f.width, h = f.height;
  if (h < 5) {
    f.writer.BlackLines(0, h < 2 ? h : 2);
    return kFmtOk;
  }
  BayerPlainLines<T> lines(f, GainStage::kFixed, false);
  if (!lines.Taken()) return kBayerNoMemory;  // nothing written yet
  f.writer.BlackLines(0, 2);
  const std::int32_t limit = sizeof(T) == 1 ? 255 : 32767;
  for (std::uint32_t y = 2; y + 3 <= h; ++y) {
    const Line around[5] = {lines.Gained(y - 2), lines.Gained(y - 1), lines.Gained(y), lines.Gained(y + 1),
                            lines.Gained(y + 2)};
    for (std::uint32_t x = 2; x + 2 < w; ++x) lines.Set(x, FiveByFiveAt(f.ClassOf(x, y), Around{around, x}, limit));
    lines.Pack(y, 2, w > 4 ? w - 2 : 0);
  }
  f.writer.BlackLines(h - 2, h);
  return kFmtOk;
}

template std::uint32_t BayerFiveByFive<std::uint8_t>(const BayerFrame&);
template std::uint32_t BayerFiveByFive<std::uint16_t>(const BayerFrame&);

}  // namespace fmtbayer
