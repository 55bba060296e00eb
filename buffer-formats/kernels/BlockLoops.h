// The block loops: the vector paths of the line kernels, one table per
// instruction level (BlockLoopsSse2.cpp, BlockLoopsAvx2.cpp). Every entry
// takes any count: it runs whole blocks in place and takes the pixels of an
// unaligned head and of the tail through a one-block scratch area, so no
// entry reads or writes a byte outside the pixels it is given. Counts are
// pixels unless an entry says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "buffer-formats/kernels/KernelLevel.h"

using FmtBlockLoop = void (*)(const std::uint8_t* source, std::uint8_t* destination, std::size_t count);
using FmtShiftLoop = void (*)(const std::uint8_t* source, std::uint8_t* destination, std::size_t count,
                              unsigned shift);
// FLOAT values v become trunc(clamp((v - origin) x factor + base)) in the
// destination's range, evaluated in double precision, and its high end when
// v - origin >= top (fmtrules::FloatRule).
struct FmtFloatScale {
  double origin, factor, base, top;
};
using FmtFloatLoop = void (*)(const float* source, void* destination, std::size_t count, const FmtFloatScale& scale);

// The smallest and largest element of a run (integers as 32-bit values).
struct FmtRange {
  std::int32_t min, max;
};
struct FmtFloatRange {
  float min, max;
  bool found;  // false when the run holds no number (NaN only)
};

struct FmtBlockLoops {
  FmtBlockLoop LineSwap24Mmx;        // 3 bytes: b0 and b2 exchanged
  FmtBlockLoop Line24To32SwapMmx;    // 3 bytes to 4: b2, b1, b0, 0
  FmtBlockLoop LineRgb24ToRgb32Mmx;  // 3 bytes to 4: b0, b1, b2, 0
  FmtBlockLoop Line101010To32Mmx;    // 10-bit fields to bytes, b3 = 0
  FmtBlockLoop LineYuy2ToRgb32Mmx;   // count even
  FmtBlockLoop LineYuy2ToYuv32Mmx;   // count even
  FmtBlockLoop LineUyvyToRgb32Mmx;   // count even
  FmtBlockLoop LineUyvyToMono8Mmx;
  FmtBlockLoop ExtractLumaYuy2Mmx;
  FmtBlockLoop LineRgb32ToMono8Mmx;
  FmtBlockLoop LineRgb32ToYuv32Mmx;
  FmtBlockLoop LineRgb32ToHsvMmx;
  FmtBlockLoop LineRgb32ToHsiMmx;
  FmtBlockLoop LineMono8ToRgb32Mmx;
  FmtBlockLoop LineYuv32ToRgb32Mmx;
  FmtBlockLoop LineY411ToRgb32Mmx;   // count a multiple of 4
  FmtBlockLoop LineHsvToRgb32Mmx;
  // Bytes with their bit order reversed; the count is bytes.
  FmtBlockLoop BitReverseBytesMmx;
  // Each source byte into 8 destination bytes, bit k (least significant
  // first) giving `set`, a clear bit `clear`; the count is source bytes.
  void (*Mono1Expand)(const std::uint8_t* source, std::uint8_t* destination, std::size_t bytes,
                      std::uint8_t set, std::uint8_t clear);
  // Pixels (count a multiple of 8) into bits, pixel 8j + k into bit k of
  // byte j: 1 when the pixel is at least the threshold (unsigned or signed bytes).
  void (*ThresholdU8)(const std::uint8_t* source, std::uint8_t* destination, std::size_t count,
                      std::int32_t threshold);
  void (*ThresholdI8)(const std::uint8_t* source, std::uint8_t* destination, std::size_t count,
                      std::int32_t threshold);
  FmtBlockLoop Mono8ToYuy2Mmx;       // grey, 128
  FmtShiftLoop Mono16ToYuy2Mmx;      // (x >> shift) kept to 8 bits, 128
  FmtShiftLoop Mono16ShiftToMono8;   // (x >> shift) kept to 8 bits
  FmtFloatLoop FloatToMono8;
  FmtFloatLoop FloatToInt8;
  FmtFloatLoop FloatToMono16;
  FmtFloatLoop FloatToInt16;
  // Ranges of runs of bytes: unsigned and signed 8-bit, unsigned and signed
  // 16-bit elements (bytes a multiple of the element size).
  FmtRange (*MinMaxU8Mmx)(const std::uint8_t* run, std::size_t bytes);
  FmtRange (*MinMaxI8Mmx)(const std::uint8_t* run, std::size_t bytes);
  FmtRange (*MinMaxU16Mmx)(const std::uint8_t* run, std::size_t bytes);
  FmtRange (*MinMaxI16Mmx)(const std::uint8_t* run, std::size_t bytes);
  // NaN is skipped; count is floats.
  FmtFloatRange (*MinMaxFloat)(const float* run, std::size_t count);
};

extern const FmtBlockLoops kFmtBlockLoopsSse2;
extern const FmtBlockLoops kFmtBlockLoopsAvx2;

// The loops of a level; none for the plain level.
const FmtBlockLoops* FmtBlockLoopsFor(FmtKernelLevel level);
// The loops of the active level, or none when the plain paths are on.
inline const FmtBlockLoops* FmtActiveBlockLoops() { return FmtBlockLoopsFor(FmtKernelLevelActive()); }
