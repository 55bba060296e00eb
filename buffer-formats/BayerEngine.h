// What every Bayer method shares: the colour class of a pixel, the gain
// stages, the working lines, the packing of red, green and blue plane lines
// into the destination and the black lines and columns. The methods
// (BayerBilinear.cpp, BayerPattern.cpp, BayerCell.cpp, BayerFiveByFive.cpp)
// are templates over the sample type: std::uint8_t for the 8-bit engine
// (MONO8), std::uint16_t for the 16-bit one (MONO16).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "buffer-formats/ConvertLines.h"
#include "source/QelLut/LutRecord.h"

namespace fmtbayer {

inline constexpr std::uint32_t kMethodBilinear = 0x10, kMethodRatio = 0x20, kMethodPattern = 0x40,
                               kMethodCell = 0x80, kMethodFiveByFive = 0x100;
inline constexpr std::uint32_t kBayerNoMemory = FmtStatus(0, 0x47);  // 0x800047

// Colours in the order of the gains and of the LUT's channels.
enum Colour : unsigned { kRed = 0, kGreen = 1, kBlue = 2 };
// Classes 0 and 3 are green, 1 blue, 2 red.
constexpr Colour ColourOfClass(unsigned c) {
  constexpr Colour colours[4] = {kGreen, kBlue, kRed, kGreen};
  return colours[c & 3];
}
constexpr bool IsGreen(unsigned c) { return c == 0 || c == 3; }

// s x gain in single precision, truncated and kept to 0..limit (a NaN
// product, infinity times 0, gives 0).
inline std::uint32_t FloatGained(std::uint32_t sample, float gain, std::uint32_t limit) {
  const float product = static_cast<float>(sample) * gain;
  if (!(product > 0.0f)) return 0;
  return product < static_cast<float>(limit) ? static_cast<std::uint32_t>(product) : limit;
}
// trunc(2048 x gain) kept to 0..32767.
inline std::int32_t FixedFactor(float gain) {
  const float f = gain * 2048.0f;
  if (!(f > 0.0f)) return 0;
  return f < 32767.0f ? static_cast<std::int32_t>(f) : 32767;
}
inline std::uint32_t FixedGained(std::uint32_t sample, std::int32_t factor, std::uint32_t limit) {
  const std::uint32_t v = (sample * static_cast<std::uint32_t>(factor)) >> 11;
  return v < limit ? v : limit;
}

// v shifted right by n, or left when n is negative.
inline std::uint32_t Shifted(std::uint32_t v, int n) { return n >= 0 ? v >> n : v << -n; }

// Red, green and blue components into destination pixels, through the
// destination's depth or the LUT.
struct BayerPacker {
  int shift = 0;            // applied to every component first
  std::uint32_t limit = 255;  // without a LUT
  const std::uint8_t* lut = nullptr;
  std::uint32_t entries = 0;
  std::uint32_t entryBytes = 1;
  int entryShift = 0;       // a 16-bit entry's bits dropped
  std::uint32_t pixelBytes = 3;
  bool wide = false;        // RGB101010

  std::uint32_t Component(std::uint32_t v, unsigned channel) const {
    const std::uint32_t s = Shifted(v, shift);
    if (lut == nullptr) return s < limit ? s : limit;
    const std::size_t i = std::size_t{channel} * entries + (s < entries - 1 ? s : entries - 1);
    if (entryBytes == 1) return lut[i];
    std::uint16_t e;
    std::memcpy(&e, lut + 2 * i, 2);
    return static_cast<std::uint32_t>(e) >> entryShift;
  }
  void Put(std::uint8_t* out, std::uint32_t r, std::uint32_t g, std::uint32_t b) const {
    if (wide) {
      const std::uint32_t word = (r << 20) | (g << 10) | b;
      std::memcpy(out, &word, 4);
      return;
    }
    out[0] = static_cast<std::uint8_t>(b), out[1] = static_cast<std::uint8_t>(g), out[2] = static_cast<std::uint8_t>(r);
    if (pixelBytes == 4) out[3] = 0;
  }
  // Pixels x0..x1-1 of one line from plane lines indexed by x.
  template <class P>
  void Line(const P* red, const P* green, const P* blue, std::uint8_t* out, std::uint32_t x0, std::uint32_t x1) const;
};

// The destination's lines: where each lies, black pixels, packed pixels.
struct BayerWriter {
  const BufferDescriptor* destination;
  std::uint32_t width;  // the source's
  std::uint32_t pixelBytes;

  std::uint8_t* Line(std::uint32_t y) const { return fmtops::LineStart(*destination, y); }
  void Black(std::uint32_t y, std::uint32_t x0, std::uint32_t x1) const {
    if (x1 > x0) std::memset(Line(y) + std::size_t{x0} * pixelBytes, 0, std::size_t{x1 - x0} * pixelBytes);
  }
  void BlackLines(std::uint32_t y0, std::uint32_t y1) const {
    for (std::uint32_t y = y0; y < y1; ++y) Black(y, 0, width);
  }
  // Columns x0..x1-1 packed, every other column of the line black.
  template <class P>
  void Pack(const BayerPacker& packer, std::uint32_t y, const P* r, const P* g, const P* b, std::uint32_t x0,
            std::uint32_t x1) const {
    if (x1 <= x0) return Black(y, 0, width);
    Black(y, 0, x0);
    packer.Line(r, g, b, Line(y), x0, x1);
    Black(y, x1, width);
  }
};

// One conversion: the source, the alignment, the gains, the destination.
struct BayerFrame {
  const BufferDescriptor* source;
  std::uint32_t width, height;
  unsigned id;  // class of pixel (0, 0)
  float gains[3];
  bool gained;  // a gain differs from 1.0
  bool block;   // the block paths are on
  BayerPacker packer;
  BayerWriter writer;

  unsigned LineId(std::uint32_t y) const { return id ^ ((y & 1u) << 1); }
  unsigned ClassOf(std::uint32_t x, std::uint32_t y) const { return LineId(y) ^ (x & 1u); }
  std::int32_t Factor(Colour c) const { return FixedFactor(gains[c]); }
  template <class T>
  const T* SourceLine(std::uint32_t y) const {
    return reinterpret_cast<const T*>(fmtops::LineStart(*source, y));
  }
};

// Working memory of one conversion, from the heap, freed on return.
class BayerScratch {
 public:
  bool Take(std::size_t bytes) {
    memory_.reset(new (std::nothrow) std::uint8_t[bytes]);
    used_ = 0;
    return memory_ != nullptr;
  }
  // Consecutive arrays of `count` elements out of what was taken.
  template <class E>
  E* Next(std::size_t count) {
    E* p = reinterpret_cast<E*>(memory_.get() + used_);
    used_ += (count * sizeof(E) + 31) & ~std::size_t{31};
    return p;
  }
  // The bytes `arrays` arrays of `count` elements take.
  template <class E>
  static std::size_t Bytes(std::size_t arrays, std::size_t count) {
    return arrays * ((count * sizeof(E) + 31) & ~std::size_t{31});
  }

 private:
  std::unique_ptr<std::uint8_t[]> memory_;
  std::size_t used_ = 0;
};

// A ring of working lines, slot y mod 8, each line made once by `fill`.
template <class E>
class BayerRing {
 public:
  static constexpr std::uint32_t kSlots = 8;
  BayerRing(BayerScratch& scratch, std::size_t span) : span_(span) {
    for (std::uint32_t k = 0; k < kSlots; ++k) slots_[k] = scratch.Next<E>(span), held_[k] = -1;
  }
  static std::size_t Bytes(std::size_t span) { return BayerScratch::Bytes<E>(kSlots, span); }
  template <class Fill>
  const E* At(std::uint32_t y, Fill&& fill) {
    const std::uint32_t k = y % kSlots;
    if (held_[k] != std::int64_t{y}) fill(y, slots_[k]), held_[k] = y;
    return slots_[k];
  }

 private:
  std::size_t span_;
  E* slots_[kSlots];
  std::int64_t held_[kSlots];
};

// Gained lines for the methods' plain paths, as 16-bit values: the split's
// single-precision gains (Float) or the fixed-point ones.
enum class GainStage { kFloat, kFixed };
template <class T>
void GainedLine(const BayerFrame& f, GainStage stage, std::uint32_t y, std::uint32_t span, std::uint16_t* out) {
  const T* s = f.SourceLine<T>(y);
  if (!f.gained) {
    for (std::uint32_t x = 0; x < span; ++x) out[x] = s[x];
    return;
  }
  const std::uint32_t floatLimit = sizeof(T) == 1 ? 255 : 65535, fixedLimit = sizeof(T) == 1 ? 255 : 32767;
  for (std::uint32_t x = 0; x < span; ++x) {
    const Colour c = ColourOfClass(f.ClassOf(x, y));
    out[x] = static_cast<std::uint16_t>(stage == GainStage::kFloat ? FloatGained(s[x], f.gains[c], floatLimit)
                                                                   : FixedGained(s[x], f.Factor(c), fixedLimit));
  }
}

// The bilinear rules at x of line l between lines a and b, by the class there.
struct Rgb {
  std::uint32_t r, g, b;
};
template <class E>
Rgb BilinearAt(unsigned c, const E* a, const E* l, const E* b, std::uint32_t x) {
  const std::uint32_t here = l[x];
  const std::uint32_t row = (std::uint32_t{l[x - 1]} + l[x + 1]) >> 1, column = (std::uint32_t{a[x]} + b[x]) >> 1;
  const std::uint32_t cross = (std::uint32_t{l[x - 1]} + l[x + 1] + a[x] + b[x]) >> 2;
  const std::uint32_t diagonal = (std::uint32_t{a[x - 1]} + a[x + 1] + b[x - 1] + b[x + 1]) >> 2;
  switch (c) {
    case 0: return {column, here, row};
    case 3: return {row, here, column};
    case 1: return {diagonal, cross, here};
    default: return {here, cross, diagonal};
  }
}

// What a method's plain path works on: a ring of gained source lines (and,
// when asked, a second ring of the method's own lines) and three 16-bit
// plane lines that one output line is set into and packed from.
template <class T>
class BayerPlainLines {
 public:
  BayerPlainLines(const BayerFrame& f, GainStage stage, bool secondRing) : f_(f), stage_(stage) {
    const std::size_t w = f.width;
    if (!scratch_.Take(2 * BayerRing<std::uint16_t>::Bytes(w) + BayerScratch::Bytes<std::uint16_t>(3, w))) return;
    gained_.emplace(scratch_, w);
    if (secondRing) second_.emplace(scratch_, w);
    for (auto& plane : planes_) plane = scratch_.Next<std::uint16_t>(w);
  }
  bool Taken() const { return gained_.has_value(); }
  const std::uint16_t* Gained(std::uint32_t y) {
    return gained_->At(y, [this](std::uint32_t yy, std::uint16_t* out) { GainedLine<T>(f_, stage_, yy, f_.width, out); });
  }
  BayerRing<std::uint16_t>& Second() { return *second_; }
  void Set(std::uint32_t x, const Rgb& c) {
    planes_[0][x] = static_cast<std::uint16_t>(c.r);
    planes_[1][x] = static_cast<std::uint16_t>(c.g);
    planes_[2][x] = static_cast<std::uint16_t>(c.b);
  }
  // Columns x0..x1-1 of line y packed, the line's other columns black.
  void Pack(std::uint32_t y, std::uint32_t x0, std::uint32_t x1) const {
    f_.writer.Pack(f_.packer, y, planes_[0], planes_[1], planes_[2], x0, x1);
  }

 private:
  const BayerFrame& f_;
  GainStage stage_;
  BayerScratch scratch_;
  std::optional<BayerRing<std::uint16_t>> gained_, second_;
  std::uint16_t* planes_[3] = {};
};

// The methods; each answers 0 or kBayerNoMemory.
template <class T> std::uint32_t BayerBilinear(const BayerFrame& f);
template <class T> std::uint32_t BayerPattern(const BayerFrame& f, bool ratio);
template <class T> std::uint32_t BayerCell(const BayerFrame& f);
template <class T> std::uint32_t BayerFiveByFive(const BayerFrame& f);

}  // namespace fmtbayer
