// Statuses of the pixel-format operations. A status names the argument it
// refuses in bits 8-19 (the descriptor is argument 1) and the kind of fault in
// bits 0-7; handlers return it with the buffer module's bits already set, so
// the dispatcher's OR leaves it as it is.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kFmtOk = 0;
inline constexpr std::uint32_t kFmtModuleBits = 0x00800000;

inline constexpr std::uint32_t kFmtKindMismatch = 0x0B;     // buffers that do not fit together
inline constexpr std::uint32_t kFmtKindOutOfRange = 0x33;   // position, offset or memory size
inline constexpr std::uint32_t kFmtKindTooSmall = 0x35;     // rectangle below 2 x 2, buffer without pixels
inline constexpr std::uint32_t kFmtKindBadMethod = 0x32;    // a flag or method the operation does not know
inline constexpr std::uint32_t kFmtKindNoMemory = 0x36;     // a pointer argument is missing
inline constexpr std::uint32_t kFmtKindNotImplemented = 0x46;

constexpr std::uint32_t FmtStatus(std::uint32_t argument, std::uint32_t kind) {
  return kFmtModuleBits | (argument << 8) | kind;
}

inline constexpr std::uint32_t kFmtNotImplemented = FmtStatus(0, kFmtKindNotImplemented);  // 0x800046
inline constexpr std::uint32_t kFmtMismatch = FmtStatus(0, kFmtKindMismatch);              // 0x80000b
// Conversions: a destination narrower (0x80060b) or lower (0x80070b) than
// the source, a source whose region does not start on a whole group
// (0x80040b), a conversion mode that is neither 1 nor 2 (0x800232; 0x800332
// from FLOAT). A pair of formats that converts not at all answers 70, which
// the dispatcher completes to 0x800046.
inline constexpr std::uint32_t kFmtNarrower = FmtStatus(6, kFmtKindMismatch);
inline constexpr std::uint32_t kFmtLower = FmtStatus(7, kFmtKindMismatch);
inline constexpr std::uint32_t kFmtSplitGroup = FmtStatus(4, kFmtKindMismatch);
inline constexpr std::uint32_t kFmtBadMode = FmtStatus(2, kFmtKindBadMethod);
inline constexpr std::uint32_t kFmtBadFloatMode = FmtStatus(3, kFmtKindBadMethod);
inline constexpr std::uint32_t kFmtNoConversion = kFmtKindNotImplemented;
// A conversion, Bayer decoding or split whose source (argument 1) has no
// pixels: width or height 0 (0x800135). Every line walk counts on one pixel
// at least, and so does the last column of a Bayer method.
inline constexpr std::uint32_t kFmtEmptySource = FmtStatus(1, kFmtKindTooSmall);
