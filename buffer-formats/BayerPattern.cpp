// Methods 0x20 and 0x40, pattern recognition: three lines black at each end,
// columns 0, 1, width - 2 and width - 1 black. Green at a red or blue pixel
// is chosen by the pattern its four green neighbours make (edge, stripe or
// corner); red and blue by the bilinear rules (0x40) or as the green here
// times the ratio of the colour's and green's means around (0x20).
#include <utility>

#include "buffer-formats/BayerEngine.h"

namespace fmtbayer {

namespace {

using Line = const std::uint16_t*;

std::int32_t Clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The sample at (x, y) when it is green, else 0: the green-only lines.
struct GreenOnly {
  const BayerFrame& f;
  const Line* lines;  // lines y - 2 .. y + 2 at 0 .. 4
  std::uint32_t y;
  std::int32_t operator()(std::int64_t dx, std::int64_t dy, std::uint32_t x) const {
    const std::uint32_t xx = static_cast<std::uint32_t>(x + dx), yy = static_cast<std::uint32_t>(y + dy);
    return IsGreen(f.ClassOf(xx, yy)) ? lines[2 + dy][xx] : 0;
  }
};

// Green at the red or blue pixel x of the middle line.
std::uint32_t PatternGreen(const GreenOnly& g, std::uint32_t x) {
  const std::int32_t n = g(0, -1, x), s = g(0, 1, x), w = g(-1, 0, x), e = g(1, 0, x);
  const std::int32_t m = (n + s + w + e) >> 2;
  std::int32_t sorted[4] = {n, s, w, e};
  for (int i = 1; i < 4; ++i)
    for (int j = i; j > 0 && sorted[j - 1] > sorted[j]; --j) std::swap(sorted[j - 1], sorted[j]);
  const bool nHigh = n >= m, sHigh = s >= m, wHigh = w >= m, eHigh = e >= m;
  const int high = nHigh + sHigh + wHigh + eHigh;
  if (high == 1) return (nHigh || sHigh) ? (w + e) >> 1 : (n + s) >> 1;
  if (high == 3) return (!wHigh || !eHigh) ? (n + s) >> 1 : (w + e) >> 1;
  if (nHigh == sHigh) {  // stripe
    const std::int32_t here = g(0, 0, x);
    if (sorted[0] < here && here < sorted[3]) return static_cast<std::uint32_t>(m);
    const std::uint32_t ring = static_cast<std::uint32_t>(g(-1, -2, x) + g(1, -2, x) + g(-1, 2, x) + g(1, 2, x) +
                                                          g(-2, -1, x) + g(2, -1, x) + g(-2, 1, x) + g(2, 1, x));
    return static_cast<std::uint32_t>(Clamp(2 * m - static_cast<std::int32_t>(ring >> 3), sorted[1], sorted[2]));
  }
  // Corner.
  const std::uint32_t ring4 = static_cast<std::uint32_t>(
      nHigh == wHigh ? g(-2, 1, x) + g(2, -1, x) + g(-1, 2, x) + g(1, -2, x)
                     : g(1, 2, x) + g(-1, -2, x) + g(-2, -1, x) + g(2, 1, x));
  return static_cast<std::uint32_t>(
      Clamp(sorted[1] + sorted[2] - static_cast<std::int32_t>(ring4 >> 2), sorted[1], sorted[2]));
}

// The green of every pixel of line y: the sample at a green one, the pattern
// rule at red and blue ones of columns 2 .. width - 3 and, for the ratio's
// neighbours, the bilinear green at columns 1 and width - 2.
void GreenLine(const BayerFrame& f, const Line* lines, std::uint32_t y, std::uint16_t* out) {
  const std::uint32_t w = f.width;
  const GreenOnly g{f, lines, y};
  for (std::uint32_t x = 0; x < w; ++x) {
    if (IsGreen(f.ClassOf(x, y))) {
      out[x] = lines[2][x];
    } else if (x >= 2 && x + 2 < w) {
      out[x] = static_cast<std::uint16_t>(PatternGreen(g, x));
    } else if (x >= 1 && x + 1 < w) {
      out[x] = static_cast<std::uint16_t>(BilinearAt(f.ClassOf(x, y), lines[1], lines[2], lines[3], x).g);
    } else {
      out[x] = 0;
    }
  }
}

// G(here) x mean(C) / mean(G), a zero mean or green counting as 1.
std::uint32_t Ratio(std::uint32_t green, std::uint32_t meanColour, std::uint32_t meanGreen) {
  const std::uint64_t v = std::uint64_t{green != 0 ? green : 1u} * meanColour / (meanGreen != 0 ? meanGreen : 1u);
  return v < 65535 ? static_cast<std::uint32_t>(v) : 65535;
}

// The ratio rule at x: the same neighbours as the bilinear rule, in the
// samples (s: lines y - 1, y, y + 1) and the greens (g: the same lines).
Rgb RatioAt(unsigned c, const Line* s, const Line* g, std::uint32_t x) {
  const auto row = [x](const Line* l) { return (std::uint32_t{l[1][x - 1]} + l[1][x + 1]) >> 1; };
  const auto column = [x](const Line* l) { return (std::uint32_t{l[0][x]} + l[2][x]) >> 1; };
  const auto diagonal = [x](const Line* l) {
    return (std::uint32_t{l[0][x - 1]} + l[0][x + 1] + l[2][x - 1] + l[2][x + 1]) >> 2;
  };
  const std::uint32_t here = s[1][x], green = g[1][x];
  switch (c) {
    case 0: return {Ratio(green, column(s), column(g)), here, Ratio(green, row(s), row(g))};
    case 3: return {Ratio(green, row(s), row(g)), here, Ratio(green, column(s), column(g))};
    case 1: return {Ratio(green, diagonal(s), diagonal(g)), green, here};
    default: return {here, green, Ratio(green, diagonal(s), diagonal(g))};
  }
}

}  // namespace

template <class T>
std::uint32_t BayerPattern(const BayerFrame& f, bool ratio) {
  const std::uint32_t w = f.width, h = f.height;
  if (h < 7) {
    f.writer.BlackLines(0, h < 3 ? h : 3);
    return kFmtOk;
  }
  BayerPlainLines<T> lines(f, GainStage::kFloat, true);
  if (!lines.Taken()) return kBayerNoMemory;  // nothing written yet
  f.writer.BlackLines(0, 3);
  const auto green = [&](std::uint32_t y) {
    return lines.Second().At(y, [&](std::uint32_t yy, std::uint16_t* out) {
      const Line around[5] = {lines.Gained(yy - 2), lines.Gained(yy - 1), lines.Gained(yy), lines.Gained(yy + 1),
                              lines.Gained(yy + 2)};
      GreenLine(f, around, yy, out);
    });
  };
  for (std::uint32_t y = 3; y + 4 <= h; ++y) {
    const Line s[3] = {lines.Gained(y - 1), lines.Gained(y), lines.Gained(y + 1)};
    const Line g[3] = {ratio ? green(y - 1) : nullptr, green(y), ratio ? green(y + 1) : nullptr};
    for (std::uint32_t x = 2; x + 2 < w; ++x) {
      const unsigned c = f.ClassOf(x, y);
      Rgb v = ratio ? RatioAt(c, s, g, x) : BilinearAt(c, s[0], s[1], s[2], x);
      v.g = g[1][x];
      lines.Set(x, v);
    }
    lines.Pack(y, 2, w > 4 ? w - 2 : 0);
  }
  f.writer.BlackLines(h - 3, h);
  return kFmtOk;
}

template std::uint32_t BayerPattern<std::uint8_t>(const BayerFrame&, bool);
template std::uint32_t BayerPattern<std::uint16_t>(const BayerFrame&, bool);

}  // namespace fmtbayer
