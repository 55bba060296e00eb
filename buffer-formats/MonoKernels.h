// The mono conversion and value-range kernels: bit reversal of MONO1 bytes,
// MONO1 expansion and thresholding, mono into the luma-first 4:2:2 layout,
// 12- to 16-bit mono into 8 bits, FLOAT into integers, and the smallest and
// largest value of a buffer. Each takes its block loop when the block paths
// are on and its per-element walk otherwise; both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "buffer-formats/kernels/BlockLoops.h"
#include "buffer-formats/kernels/PixelRules.h"
#include "source/QelBuff/BufferDescriptor.h"

namespace fmtops {

// Each byte with its bit order reversed (bit 0 to bit 7 ...).
void BitReverseBytesMmx(const std::uint8_t* source, std::uint8_t* destination, std::size_t bytes);

// MONO1 bytes, pixel k of a byte in bit k: each byte into 8 bytes of `set`
// or `clear`.
void Mono1ExpandLine(const std::uint8_t* source, std::uint8_t* destination, std::size_t bytes, std::uint8_t set,
                     std::uint8_t clear);
// A whole contiguous MONO1 buffer into a contiguous MONO8 buffer of its size:
// 255 for a set bit, 0 for a clear one.
void Mono1ToMono8(const BufferDescriptor* source, const BufferDescriptor* destination);

// `count` 8-bit pixels into bits (pixel 8j + k into bit k of byte j), 1 when
// the pixel is at least the threshold (unsigned, or signed for INT8); the
// bits of a last byte that no pixel reaches keep their values.
void ThresholdLine(const std::uint8_t* source, std::uint8_t* destination, std::size_t count, std::int32_t threshold,
                   bool isSigned);
// Whole contiguous buffers of one size (width a multiple of 8).
void Mono8ThresholdToMono1(const BufferDescriptor* source, const BufferDescriptor* destination,
                           std::int32_t threshold);
void Int8ThresholdToMono1(const BufferDescriptor* source, const BufferDescriptor* destination,
                          std::int32_t threshold);

// Grey into 16-bit luma-first elements: the value, then 128.
void Mono8ToYuy2Mmx(const std::uint8_t* source, std::uint8_t* destination, std::size_t count);
// 16-bit mono into the same: (x >> shift) kept to 8 bits, then 128. The
// caller's shift is the buffer's significant bits (taken within 8..16) less
// 8, so that the top eight significant bits become the luma (12-bit 0x0ABC
// gives 0xAB, as MONO16 into MONO8 does); the element's 16 bits less 8 would
// leave a 12-bit buffer's luma within 0..15. Bits above the depth never
// reach the chroma: the block loop masks the shifted word to its low byte
// before it sets 128, as the per-element walk keeps a byte, so 0x1FFF at 12
// bits gives 0xFF, 0x80 on every path. Letting the ninth bit through (0xFF,
// 0x81) would tint a grey image, in U at an even pixel and in V at an odd
// one, and the block path would no longer write the per-element walk's bytes.
void Mono16ToYuy2Mmx(const std::uint8_t* source, std::uint8_t* destination, std::size_t count, unsigned shift);
// 16-bit mono into 8 bits: (x >> shift) kept to 8 bits.
void Mono16ShiftToMono8(const std::uint8_t* source, std::uint8_t* destination, std::size_t count, unsigned shift);

// FLOAT values into the target's integers by fmtrules::FloatRule.
void FloatToIntegers(fmtrules::Target target, const float* source, std::uint8_t* destination, std::size_t count,
                     const FmtFloatScale& scale);

// The smallest and largest element of a MONO8, INT8, MONO16, signed 16-bit
// mono or FLOAT buffer, as floats: 1, or 0 for any other format (outputs
// untouched). FLOAT skips NaN; a buffer without elements (or without a
// number) gives 0 and 0.
std::uint32_t BufferMinMax(const BufferDescriptor* buffer, float* minimum, float* maximum);

}  // namespace fmtops
