/*
 * Provides the plain pixel loops behind the MONO conversions and the min/max query. Each exported
 * kernel first asks FmtActiveBlockLoops for a table of block loops and hands the whole job to it
 * when one exists; otherwise it runs a per-element loop here. The loops cover bit reversal, MONO1
 * expansion, thresholding into MONO1, 8- and 16-bit mono to YUY2 or 8-bit, and float to integer
 * through fmtrules::FloatRule. The buffer-level entries treat a whole buffer as one run of width ×
 * height elements. BufferMinMax walks lines instead, or uses a block loop only when the buffer is
 * contiguous.
 */
#include "buffer-formats/MonoKernels.h"

#include <cstring>

#include "buffer-formats/ConvertLines.h"

namespace fmtops {

namespace {

using fmtrules::Target;

// Swaps neighbouring bits, then bit pairs, then nibbles. For example, 0x01 becomes 0x02, then
// 0x08, then 0x80.
std::uint8_t ReverseBits(std::uint8_t byte) {
  std::uint32_t b = byte;
  b = ((b >> 1) & 0x55u) | ((b & 0x55u) << 1);
  b = ((b >> 2) & 0x33u) | ((b & 0x33u) << 2);
  return static_cast<std::uint8_t>(((b >> 4) & 0x0Fu) | ((b & 0x0Fu) << 4));
}

// Bit k is set when pixel k is at or above the threshold. With threshold 0, byte 0x80 is -128 and
// stays clear when signed, but is 128 and sets the bit when unsigned.
std::uint8_t ThresholdByte(const std::uint8_t* pixels, unsigned count, std::int32_t threshold, bool isSigned) {
  std::uint32_t bits = 0;
  for (unsigned k = 0; k < count; ++k) {
    const std::int32_t value = isSigned ? std::int32_t{static_cast<std::int8_t>(pixels[k])} : pixels[k];
    if (value >= threshold) bits |= 1u << k;
  }
  return static_cast<std::uint8_t>(bits);
}

std::uint64_t Elements(const BufferDescriptor& b) { return std::uint64_t{b.width} * b.height; }

}  // namespace

void BitReverseBytesMmx(const std::uint8_t* s, std::uint8_t* d, std::size_t bytes) {
  if (const FmtBlockLoops* loops = FmtActiveBlockLoops()) return loops->BitReverseBytesMmx(s, d, bytes);
  for (std::size_t i = 0; i < bytes; ++i) d[i] = ReverseBits(s[i]);
}

// Bit k of each source byte fills destination byte k, least significant first. For example, 0x05
// with set 255 gives 255, 0, 255, 0, 0, 0, 0, 0.
void Mono1ExpandLine(const std::uint8_t* s, std::uint8_t* d, std::size_t bytes, std::uint8_t set,
                     std::uint8_t clear) {
  if (const FmtBlockLoops* loops = FmtActiveBlockLoops()) return loops->Mono1Expand(s, d, bytes, set, clear);
  for (std::size_t i = 0; i < bytes; ++i, d += 8)
    for (unsigned k = 0; k < 8; ++k) d[k] = (s[i] >> k) & 1 ? set : clear;
}

void Mono1ToMono8(const BufferDescriptor* source, const BufferDescriptor* destination) {
  // Both buffers are taken as one unbroken run of width × height / 8 source bytes. set is always
  // 255, whatever the destination depth.
  Mono1ExpandLine(BufferBytes(*source), BufferBytes(*destination), Elements(*source) / 8, 255, 0);
}

// Full groups of 8 pixels go through the block loop or ThresholdByte. A trailing partial group
// follows, so count 13 gives 1 whole byte and 5 remaining pixels.
void ThresholdLine(const std::uint8_t* s, std::uint8_t* d, std::size_t count, std::int32_t threshold,
                   bool isSigned) {
  const std::size_t whole = count / 8;
  const FmtBlockLoops* loops = FmtActiveBlockLoops();
  if (loops != nullptr) {
    (isSigned ? loops->ThresholdI8 : loops->ThresholdU8)(s, d, whole * 8, threshold);
  } else {
    for (std::size_t j = 0; j < whole; ++j) d[j] = ThresholdByte(s + 8 * j, 8, threshold, isSigned);
  }
  const auto rest = static_cast<unsigned>(count % 8);
  if (rest == 0) return;
  // Only the bits of real pixels are replaced.
  const auto mask = static_cast<std::uint8_t>((1u << rest) - 1);
  const std::uint8_t bits = ThresholdByte(s + 8 * whole, rest, threshold, isSigned);
  d[whole] = static_cast<std::uint8_t>((d[whole] & ~mask) | bits);
}

void Mono8ThresholdToMono1(const BufferDescriptor* source, const BufferDescriptor* destination,
                           std::int32_t threshold) {
  // The source is read as one run of width × height pixels, packed into the destination from its
  // first byte.
  ThresholdLine(BufferBytes(*source), BufferBytes(*destination), Elements(*source), threshold, false);
}

void Int8ThresholdToMono1(const BufferDescriptor* source, const BufferDescriptor* destination,
                          std::int32_t threshold) {
  ThresholdLine(BufferBytes(*source), BufferBytes(*destination), Elements(*source), threshold, true);
}

void Mono8ToYuy2Mmx(const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
  if (const FmtBlockLoops* loops = FmtActiveBlockLoops()) return loops->Mono8ToYuy2Mmx(s, d, count);
  // Each luma byte is followed by a fixed 128 as the chroma byte.
  for (std::size_t i = 0; i < count; ++i) {
    d[2 * i] = s[i];
    d[2 * i + 1] = 128;
  }
}

// Each 16-bit value is shifted right and then truncated to 8 bits. For example, 0x0ABC with shift
// 4 gives 0xAB.
void Mono16ToYuy2Mmx(const std::uint8_t* s, std::uint8_t* d, std::size_t count, unsigned shift) {
  if (const FmtBlockLoops* loops = FmtActiveBlockLoops()) return loops->Mono16ToYuy2Mmx(s, d, count, shift);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t v;
    std::memcpy(&v, s + 2 * i, 2);
    d[2 * i] = static_cast<std::uint8_t>(v >> shift);
    d[2 * i + 1] = 128;
  }
}

void Mono16ShiftToMono8(const std::uint8_t* s, std::uint8_t* d, std::size_t count, unsigned shift) {
  if (const FmtBlockLoops* loops = FmtActiveBlockLoops()) return loops->Mono16ShiftToMono8(s, d, count, shift);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t v;
    std::memcpy(&v, s + 2 * i, 2);
    d[i] = static_cast<std::uint8_t>(v >> shift);
  }
}

namespace {

// Values are copied through memcpy, so neither pointer needs alignment. 8-bit targets take one
// byte per element and 16-bit targets take a word in native byte order.
template <Target T>
void FloatWalk(const float* s, std::uint8_t* d, std::size_t count, const FmtFloatScale& scale) {
  for (std::size_t i = 0; i < count; ++i) {
    float v;
    std::memcpy(&v, s + i, sizeof v);
    const std::int32_t value = fmtrules::FloatRule<T>(v, scale.origin, scale.factor, scale.base, scale.top);
    if constexpr (T == Target::kMono8 || T == Target::kInt8) {
      d[i] = static_cast<std::uint8_t>(value);
    } else {
      const auto word = static_cast<std::uint16_t>(value);
      std::memcpy(d + 2 * i, &word, 2);
    }
  }
}

}  // namespace

// A target outside the four handled cases writes nothing when no block loops are active.
void FloatToIntegers(Target target, const float* s, std::uint8_t* d, std::size_t count,
                     const FmtFloatScale& scale) {
  if (const FmtBlockLoops* loops = FmtActiveBlockLoops()) {
    const FmtFloatLoop loop = target == Target::kMono8    ? loops->FloatToMono8
                              : target == Target::kInt8   ? loops->FloatToInt8
                              : target == Target::kMono16 ? loops->FloatToMono16
                                                          : loops->FloatToInt16;
    return loop(s, d, count, scale);
  }
  switch (target) {
    case Target::kMono8: return FloatWalk<Target::kMono8>(s, d, count, scale);
    case Target::kInt8: return FloatWalk<Target::kInt8>(s, d, count, scale);
    case Target::kMono16: return FloatWalk<Target::kMono16>(s, d, count, scale);
    case Target::kInt16: return FloatWalk<Target::kInt16>(s, d, count, scale);
  }
}

namespace {

// The plain walk: line by line over width elements, the first element
// starting both values.
template <class Element>
FmtRange WalkRange(const BufferDescriptor& b) {
  // An empty buffer returns 0 and 0. After the first element, an element below the minimum cannot
  // also be above the maximum, so one else-if chain is enough.
  FmtRange range{0, 0};
  bool first = true;
  for (std::uint32_t y = 0; y < b.height; ++y) {
    const std::uint8_t* line = LineStart(b, y);
    for (std::uint32_t x = 0; x < b.width; ++x) {
      Element e;
      std::memcpy(&e, line + sizeof(Element) * x, sizeof e);
      if (first) {
        range = {e, e};
        first = false;
      } else if (e < range.min) {
        range.min = e;
      } else if (e > range.max) {
        range.max = e;
      }
    }
  }
  return range;
}

template <class Element>
FmtRange IntegerRange(const BufferDescriptor& b, FmtRange (*FmtBlockLoops::*block)(const std::uint8_t*, std::size_t)) {
  const FmtBlockLoops* loops = FmtActiveBlockLoops();
  // The block loop gets one byte count for the whole buffer, so it is used only for contiguous,
  // non-empty buffers. Everything else is walked line by line.
  if (loops == nullptr || !Contiguous(b) || Elements(b) == 0) return WalkRange<Element>(b);
  return (loops->*block)(BufferBytes(b), Elements(b) * sizeof(Element));
}

// NaN is skipped; no number at all gives 0 and 0.
FmtFloatRange FloatRange(const BufferDescriptor& b) {
  const FmtBlockLoops* loops = FmtActiveBlockLoops();
  FmtFloatRange range{0, 0, false};
  // Each line yields its own range, either from the block loop or from the plain loop where v != v
  // skips NaN. Lines without any number are left out of the merge.
  for (std::uint32_t y = 0; y < b.height; ++y) {
    const auto* line = reinterpret_cast<const float*>(LineStart(b, y));
    FmtFloatRange part{0, 0, false};
    if (loops != nullptr) {
      part = loops->MinMaxFloat(line, b.width);
    } else {
      for (std::uint32_t x = 0; x < b.width; ++x) {
        float v;
        std::memcpy(&v, line + x, sizeof v);
        if (v != v) continue;
        part = part.found ? FmtFloatRange{v < part.min ? v : part.min, v > part.max ? v : part.max, true}
                          : FmtFloatRange{v, v, true};
      }
    }
    if (!part.found) continue;
    range = range.found ? FmtFloatRange{part.min < range.min ? part.min : range.min,
                                        part.max > range.max ? part.max : range.max, true}
                        : part;
  }
  return range;
}

}  // namespace

// Returns 1 with both outputs written for the five handled formats, and 0 otherwise with the
// outputs left untouched. Integer results are converted to float at the end.
std::uint32_t BufferMinMax(const BufferDescriptor* buffer, float* minimum, float* maximum) {
  FmtRange range{};
  switch (buffer->format) {
    case kBufferFormatMono8: range = IntegerRange<std::uint8_t>(*buffer, &FmtBlockLoops::MinMaxU8Mmx); break;
    case kBufferFormatInt8: range = IntegerRange<std::int8_t>(*buffer, &FmtBlockLoops::MinMaxI8Mmx); break;
    case kBufferFormatMono16: range = IntegerRange<std::uint16_t>(*buffer, &FmtBlockLoops::MinMaxU16Mmx); break;
    case kBufferFormatInt16: range = IntegerRange<std::int16_t>(*buffer, &FmtBlockLoops::MinMaxI16Mmx); break;
    case kBufferFormatFloat: {
      const FmtFloatRange found = FloatRange(*buffer);
      *minimum = found.min;
      *maximum = found.max;
      return 1;
    }
    default:
      return 0;
  }
  *minimum = static_cast<float>(range.min);
  *maximum = static_cast<float>(range.max);
  return 1;
}

}  // namespace fmtops
