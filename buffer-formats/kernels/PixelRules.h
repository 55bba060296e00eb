// The per-pixel arithmetic of the conversions, shared by the plain paths and
// by the block loops of every instruction level. Every function has internal
// linkage (static), so that a block loop built for a wider instruction set
// never lends its copy to code built for the base set.
//
// Integer rules: luma in 10-bit fixed point, YUV to RGB in 14-bit fixed point
// with arithmetic shifts and a clamp, chroma scaled by 229 / 255 (truncated)
// on the plain path and by 29426 / 32768 (shifted) on the block path.
// Floating-point rules (HSV, HSI, LAB) round each result as x * 255 + 0.5,
// clamped and truncated; this file is built without contraction of
// multiply-adds, so every path rounds alike.
#pragma once

#include <cmath>
#include <cstdint>

namespace fmtrules {

static constexpr std::uint8_t Clamp255(std::int32_t value) {
  return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

static constexpr std::uint8_t Luma(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint8_t>((601 * g + 306 * r + 117 * b) >> 10);
}

// Luma of three 10-bit fields, 10 significant bits.
static constexpr std::uint16_t Luma10(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint16_t>((9617 * g + 4899 * r + 1868 * b) >> 14);
}

struct Bgr {
  std::uint8_t b, g, r;
};

// (16384 Y + c u) >> 14 with signed 32-bit sums and arithmetic shifts.
static constexpr Bgr YuvToBgr(std::int32_t y, std::int32_t uByte, std::int32_t vByte) {
  const std::int32_t u = uByte - 128, v = vByte - 128, scaled = y * 16384;
  return {Clamp255((scaled + 29147 * u) >> 14), Clamp255((scaled - 5661 * u - 11746 * v) >> 14),
          Clamp255((scaled + 23060 * v) >> 14)};
}

static constexpr std::int32_t ChromaDu(std::int32_t r, std::int32_t g, std::int32_t b) {
  return (512 * b - 339 * g - 173 * r) >> 10;
}
static constexpr std::int32_t ChromaDv(std::int32_t r, std::int32_t g, std::int32_t b) {
  return (512 * r - 429 * g - 83 * b) >> 10;
}
// The plain path: d x 229 / 255 truncated toward zero, at most 255.
static constexpr std::uint8_t PlainChroma(std::int32_t d) {
  const std::int32_t c = 128 + d * 229 / 255;
  return static_cast<std::uint8_t>(c > 255 ? 255 : c);
}
// The block path: (d x 29426) >> 15, one below the plain path for a negative d.
static constexpr std::uint8_t BlockChroma(std::int32_t d) { return Clamp255(128 + ((d * 29426) >> 15)); }

// x * 255 + 0.5, clamped to 0..255, truncated (NaN gives 0).
static inline std::uint8_t Round255(double x) {
  const double scaled = x * 255 + 0.5;
  if (!(scaled > 0)) return 0;
  if (scaled > 255) return 255;
  return static_cast<std::uint8_t>(scaled);
}

struct HueSaturation {
  double h, s, max;
};

// Hue and saturation of r, g, b in 0..1, as the HSV and HSI conversions share them.
static inline HueSaturation HueSat(double r, double g, double b) {
  const double max = r > g ? (r > b ? r : b) : (g > b ? g : b);
  const double min = r < g ? (r < b ? r : b) : (g < b ? g : b);
  if (max == 0) return {0, 0, max};
  const double s = (max - min) / max;
  if (s == 0) return {0, 0, max};
  const double d = max - min;
  const double rc = (max - r) / d, gc = (max - g) / d, bc = (max - b) / d;
  double h = 0;
  // A later test that holds replaces the earlier value.
  if (r == max) h = bc - gc;
  if (g == max) h = 2 + rc - bc;
  if (b == max) h = 4 + gc - rc;
  h /= 6;
  if (h < 0) h += 1;
  return {h, s, max};
}

// A 32-bit colour pixel's bytes in memory: b0 = component 2 (blue, V, I ...),
// b1 = component 1, b2 = component 0.
static constexpr std::uint32_t Pack3(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2) {
  return (c0 << 16) | (c1 << 8) | c2;
}

// RGB8888 to HSV; the block path writes hue 255 where this path rounds it to 0.
static inline std::uint32_t RgbToHsv(std::uint8_t r, std::uint8_t g, std::uint8_t b, bool block) {
  const HueSaturation hs = HueSat(r / 255.0, g / 255.0, b / 255.0);
  std::uint8_t h = Round255(hs.h);
  if (block && h == 0) h = 255;
  return Pack3(h, Round255(hs.s), Round255(hs.max));
}

// RGB8888 to HSI: hue and saturation as HSV; I = (R + G + B) / 3, rounded on
// the plain path, truncated on the block path.
static inline std::uint32_t RgbToHsi(std::uint8_t r, std::uint8_t g, std::uint8_t b, bool block) {
  const HueSaturation hs = HueSat(r / 255.0, g / 255.0, b / 255.0);
  std::uint8_t h = Round255(hs.h);
  std::uint8_t i = 0;
  if (block) {
    if (h == 0) h = 255;
    i = static_cast<std::uint8_t>((r + g + b) / 3);
  } else {
    i = Round255((r / 255.0 + g / 255.0 + b / 255.0) / 3);
  }
  return Pack3(h, Round255(hs.s), i);
}

// Sector and fraction of a hue in 0..1; hue 1 (the byte 255) is sector 0
// with no fraction.
struct HueSector {
  int sector;
  double f;
};
static inline HueSector SectorOf(double h) {
  const double six = 6 * h;
  const int sector = static_cast<int>(six);
  if (sector >= 6) return {0, 0};
  return {sector, six - sector};
}

static inline std::uint32_t PackRgb(double r, double g, double b) {
  return Pack3(Round255(r), Round255(g), Round255(b));
}

static inline std::uint32_t HsvToRgb(std::uint8_t hByte, std::uint8_t sByte, std::uint8_t vByte) {
  const double h = hByte / 255.0, s = sByte / 255.0, v = vByte / 255.0;
  if (s == 0) return PackRgb(v, v, v);
  const HueSector hs = SectorOf(h);
  const double f = hs.f;
  const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (hs.sector) {
    case 0: return PackRgb(v, t, p);
    case 1: return PackRgb(q, v, p);
    case 2: return PackRgb(p, v, t);
    case 3: return PackRgb(p, q, v);
    case 4: return PackRgb(t, p, v);
    default: return PackRgb(v, p, q);
  }
}

static inline std::uint32_t HsiToRgb(std::uint8_t hByte, std::uint8_t sByte, std::uint8_t iByte) {
  const double h = hByte / 255.0, s = sByte / 255.0, v = iByte / 255.0;
  if (s == 0) return PackRgb(v, v, v);
  if (v == 0) return 0;
  const HueSector hs = SectorOf(h);
  const double p = (1 - s) * v, q = (v - p) * hs.f;
  if (v - p == 0) return 0;
  switch (hs.sector) {
    case 0: return PackRgb(v, p + q, p);
    case 1: return PackRgb(v - q, v, p);
    case 2: return PackRgb(p, v, p + q);
    case 3: return PackRgb(p, v - q, v);
    case 4: return PackRgb(p + q, p, v);
    default: return PackRgb(v, p, v - q);
  }
}

static inline std::uint8_t ClampTrunc(double x) {
  if (!(x > 0)) return 0;
  if (x > 255) return 255;
  return static_cast<std::uint8_t>(x);
}

// RGB to LAB in double with single-precision constants and single-precision
// cube roots; no white-point division, no linear segment near black.
static inline std::uint32_t RgbToLab(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const double x = (double{0.4124f} * r + double{0.3576f} * g + double{0.1805f} * b) / 255;
  const double y = (double{0.2126f} * r + double{0.7152f} * g + double{0.0722f} * b) / 255;
  const double z = (double{0.0193f} * r + double{0.1192f} * g + double{0.9505f} * b) / 255;
  const double fx = std::pow(static_cast<float>(x), 1.0f / 3.0f);
  const double fy = std::pow(static_cast<float>(y), 1.0f / 3.0f);
  const double fz = std::pow(static_cast<float>(z), 1.0f / 3.0f);
  const double l = std::trunc((116 * fy - 16) * double{2.55f});
  const double a = 128 + std::trunc(500 * (fx - fy));
  const double bb = 128 + std::trunc(200 * (fy - fz));
  return Pack3(ClampTrunc(l), ClampTrunc(a), ClampTrunc(bb));
}

static inline std::uint8_t ClampTruncF(float x) {
  if (!(x > 0)) return 0;
  if (x > 255) return 255;
  return static_cast<std::uint8_t>(x);
}

// LAB to RGB in single precision; a negative cube follows the formula and
// the result clamps.
static inline std::uint32_t LabToRgb(std::uint8_t lByte, std::uint8_t aByte, std::uint8_t bByte) {
  const float fy = (lByte / 2.55f + 16) / 116;
  const float fx = (aByte - 128) / 500.0f + fy;
  const float fz = fy - (bByte - 128) / 200.0f;
  const float x = std::trunc(255.0f * (fx * fx * fx));
  const float y = std::trunc(255.0f * (fy * fy * fy));
  const float z = std::trunc(255.0f * (fz * fz * fz));
  const float r = std::trunc(3.2406f * x - 1.5372f * y - 0.4986f * z);
  const float g = std::trunc(-0.9689f * x + 1.8758f * y + 0.0415f * z);
  const float b = std::trunc(0.0557f * x - 0.204f * y + 1.057f * z);
  return Pack3(ClampTruncF(r), ClampTruncF(g), ClampTruncF(b));
}

// FLOAT into the integer formats: (v - origin) x factor + base in double
// precision, clamped to the target's range (NaN to its low end), truncated
// toward zero; a value `top` or more above the origin takes the high end.
// The product of a range and its own factor may round one unit in the last
// place below the span, which the truncation would make one short of the
// top: single precision did so in about a sixth of ranges, double precision
// still in some, so the largest value is told by its distance, not by the
// product.
enum class Target { kMono8, kInt8, kMono16, kInt16 };

static constexpr double LowOf(Target t) {
  return t == Target::kMono8 || t == Target::kMono16 ? 0.0 : t == Target::kInt8 ? -128.0 : -32768.0;
}
static constexpr double HighOf(Target t) {
  return t == Target::kMono8 ? 255.0 : t == Target::kInt8 ? 127.0 : t == Target::kMono16 ? 65535.0 : 32767.0;
}

template <Target T>
static inline std::int32_t FloatRule(float v, double origin, double factor, double base, double top) {
  const double d = static_cast<double>(v) - origin;
  double t = d * factor + base;
  t = t > LowOf(T) ? t : LowOf(T);
  t = t < HighOf(T) ? t : HighOf(T);
  t = d >= top ? HighOf(T) : t;
  return static_cast<std::int32_t>(t);
}

}  // namespace fmtrules
