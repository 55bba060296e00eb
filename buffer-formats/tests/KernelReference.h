// Scalar references of the conversion rules, pixel by pixel, for the tests
// of the line kernels and block loops: each writes what a kernel must write
// for `count` pixels, with `block` choosing the block path's rule where it
// differs from the plain path's. They are written from the rules, not from
// the library's code.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace ref {

// Pins a value to the byte range, so -3 gives 0 and 300 gives 255.
inline int Clamp(int v) { return std::min(255, std::max(0, v)); }
// Divides by 2^n and rounds toward minus infinity. For v = -1 and n = 10 this gives -1, where C++
// integer division would give 0.
inline int FloorShift(long long v, int n) { return static_cast<int>(std::floor(static_cast<double>(v) / (1 << n))); }

// The weights sum to 1024, so white (255, 255, 255) gives 255, and the non-negative sum truncates.
inline int Luma(int r, int g, int b) { return (601 * g + 306 * r + 117 * b) / 1024; }
// Both differences can be negative, hence FloorShift. Any grey gives 0, because each weight set
// sums to zero.
inline int Du(int r, int g, int b) { return FloorShift(512 * b - 339 * g - 173 * r, 10); }
inline int Dv(int r, int g, int b) { return FloorShift(512 * r - 429 * g - 83 * b, 10); }
inline int PlainChroma(int d) { return std::min(255, 128 + static_cast<int>(std::trunc(d * 229 / 255.0))); }
inline int BlockChroma(int d) { return Clamp(128 + FloorShift(static_cast<long long>(d) * 29426, 15)); }

struct Rgb {
  int r, g, b;
};
// Recentres u and v on 128, then uses 14 fractional bits with flooring and clamping. For example,
// y = 255 with u = v = 128 gives (255, 255, 255).
inline Rgb FromYuv(int y, int u, int v) {
  u -= 128;
  v -= 128;
  return {Clamp(FloorShift(16384LL * y + 23060LL * v, 14)), Clamp(FloorShift(16384LL * y - 5661LL * u - 11746LL * v, 14)),
          Clamp(FloorShift(16384LL * y + 29147LL * u, 14))};
}

// Components are stored in reverse, with c0 in byte 2 and c2 in byte 0. The fourth byte is left as
// it was when keepTop is set.
inline void Put32(std::uint8_t* d, int c0, int c1, int c2, bool keepTop, int top = 0) {
  d[0] = static_cast<std::uint8_t>(c2);
  d[1] = static_cast<std::uint8_t>(c1);
  d[2] = static_cast<std::uint8_t>(c0);
  if (!keepTop) d[3] = static_cast<std::uint8_t>(top);
}

// Maps 0..1 to a byte, rounding half up, so 0.5 gives 128. NaN and values at or below zero give 0.
inline int Round255(double x) {
  const double y = x * 255 + 0.5;
  return y <= 0 || y != y ? 0 : y >= 255 ? 255 : static_cast<int>(y);
}

// Hue (0..1) and saturation of bytes r, g, b.
inline void HueSat(int R, int G, int B, double* h, double* s, double* v) {
  const double r = R / 255.0, g = G / 255.0, b = B / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  *v = mx;
  *h = 0;
  *s = mx == 0 ? 0 : (mx - mn) / mx;
  if (*s == 0) return;
  // The divisions are safe only because grey returned above. When two channels tie for the
  // maximum, the later test overrides, so magenta takes the blue formula: (4 + 1 - 0) / 6 = 0.833.
  const double d = mx - mn, rc = (mx - r) / d, gc = (mx - g) / d, bc = (mx - b) / d;
  if (r == mx) *h = bc - gc;
  if (g == mx) *h = 2 + rc - bc;
  if (b == mx) *h = 4 + gc - rc;
  *h /= 6;
  // Wraps negative hues. For (255, 0, 128) the hue is (0.498 - 1) / 6 = -0.084, which becomes
  // 0.916.
  if (*h < 0) *h += 1;
}

inline void Hsv(int r, int g, int b, bool block, int out[3]) {
  double h, s, v;
  HueSat(r, g, b, &h, &s, &v);
  out[0] = Round255(h);
  // In block mode a hue of 0, which includes greys and pure red, is written as 255.
  if (block && out[0] == 0) out[0] = 255;
  out[1] = Round255(s);
  out[2] = Round255(v);
}

inline void Hsi(int r, int g, int b, bool block, int out[3]) {
  Hsv(r, g, b, block, out);
  // The block mean truncates while the plain one rounds: (1, 2, 2) gives 1 in block mode and 2
  // otherwise.
  out[2] = block ? (r + g + b) / 3 : Round255((r / 255.0 + g / 255.0 + b / 255.0) / 3);
}

inline void FromHsv(int H, int S, int V, bool intensity, int out[3]) {
  const double h = H / 255.0, s = S / 255.0, v = V / 255.0;
  double rgb[3];
  if (s == 0) {
    rgb[0] = rgb[1] = rgb[2] = v;
  } else {
    int i = static_cast<int>(6 * h);
    double f = 6 * h - i;
    // H = 255 makes 6h equal 6, so it is folded into sector 0 with f = 0.
    if (i == 6) i = 0, f = 0;
    if (!intensity) {
      const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
      const double table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
      std::copy(table[i], table[i] + 3, rgb);
    } else if (v == 0) {
      rgb[0] = rgb[1] = rgb[2] = 0;
    } else {
      const double p = (1 - s) * v, q = (v - p) * f;
      const double table[6][3] = {{v, p + q, p}, {v - q, v, p}, {p, v, p + q}, {p, v - q, v}, {p + q, p, v}, {v, p, v - q}};
      std::copy(table[i], table[i] + 3, rgb);
      if (v - p == 0) rgb[0] = rgb[1] = rgb[2] = 0;
    }
  }
  for (int k = 0; k < 3; ++k) out[k] = Round255(rgb[k]);
}

// Like Round255 but truncating: 254.9 gives 254.
inline int ClampTrunc(double x) { return x <= 0 || x != x ? 0 : x >= 255 ? 255 : static_cast<int>(x); }

inline void Lab(int r, int g, int b, int out[3]) {
  const double x = (double(0.4124f) * r + double(0.3576f) * g + double(0.1805f) * b) / 255;
  const double y = (double(0.2126f) * r + double(0.7152f) * g + double(0.0722f) * b) / 255;
  const double z = (double(0.0193f) * r + double(0.1192f) * g + double(0.9505f) * b) / 255;
  // The weights are float constants widened to double, and the cube roots are taken in float
  // precision. For black, L is trunc(-40.8) clamped to 0, and a and b are 128.
  const double fx = powf(float(x), 1.0f / 3), fy = powf(float(y), 1.0f / 3), fz = powf(float(z), 1.0f / 3);
  out[0] = ClampTrunc(std::trunc((116 * fy - 16) * double(2.55f)));
  out[1] = ClampTrunc(128 + std::trunc(500 * (fx - fy)));
  out[2] = ClampTrunc(128 + std::trunc(200 * (fy - fz)));
}

inline void FromLab(int L, int a, int b, int out[3]) {
  const float fy = (L / 2.55f + 16) / 116, fx = (a - 128) / 500.0f + fy, fz = fy - (b - 128) / 200.0f;
  // X, Y and Z are truncated to whole numbers before the matrix. So L = 0 with a = b = 128 makes
  // each of them 0, and the result is black.
  const float X = std::trunc(255.0f * (fx * fx * fx)), Y = std::trunc(255.0f * (fy * fy * fy)),
              Z = std::trunc(255.0f * (fz * fz * fz));
  out[0] = ClampTrunc(std::trunc(3.2406f * X - 1.5372f * Y - 0.4986f * Z));
  out[1] = ClampTrunc(std::trunc(-0.9689f * X + 1.8758f * Y + 0.0415f * Z));
  out[2] = ClampTrunc(std::trunc(0.0557f * X - 0.204f * Y + 1.057f * Z));
}

}  // namespace ref
