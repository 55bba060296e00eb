// What every conversion shares: where the lines of a buffer lie, the checks
// of the destination's size, and the walk over the source's lines.
#pragma once

#include <cstdint>

#include "buffer-formats/BufferFormatOps.h"
#include "buffer-formats/ElementGeometry.h"

namespace fmtops {

// Bytes from one line to the next: MONO1 lines are pitch / 8 bytes apart,
// Y411 lines (pitch x 12 + 7) / 8, 24-bit lines the bytes per line the
// buffer module recorded, the others pitch x element size.
inline std::uint64_t ConvertLineBytes(const BufferDescriptor& buffer) {
  switch (buffer.bitsPerElement) {
    case 1: return buffer.pitch / 8;
    case 12: return (std::uint64_t{buffer.pitch} * 12 + 7) / 8;
    case 24: return buffer.bytesPerLine;
    default: return std::uint64_t{buffer.pitch} * buffer.elementSize;
  }
}

inline std::uint8_t* LineStart(const BufferDescriptor& buffer, std::uint64_t y, std::uint32_t plane = 0) {
  return BufferBytes(buffer) + (std::uint64_t{plane} * buffer.planeLines + y) * ConvertLineBytes(buffer);
}

// A buffer without pixels: width or height 0.
inline bool Empty(const BufferDescriptor& buffer) { return buffer.width == 0 || buffer.height == 0; }

// The destination must hold the source's width and height.
inline std::uint32_t CheckCovers(const BufferDescriptor& source, const BufferDescriptor& destination) {
  if (destination.width < source.width) return kFmtNarrower;
  if (destination.height < source.height) return kFmtLower;
  return kFmtOk;
}

// Each source line y with destination line y; the destination's extra
// columns and lines are left alone.
template <class Line>
void EachLine(const BufferDescriptor& source, const BufferDescriptor& destination, Line&& line) {
  for (std::uint32_t y = 0; y < source.height; ++y) line(LineStart(source, y), LineStart(destination, y));
}

// A buffer whose lines follow one another with nothing between them.
inline bool Contiguous(const BufferDescriptor& buffer) {
  return buffer.pitch == buffer.width && buffer.planeLines == buffer.height;
}

// The buffer module's whole-buffer copy: the source's Copy operation at (0, 0).
inline std::uint32_t CopyWhole(const BufferDescriptor& source, const BufferDescriptor& destination) {
  return BufferFormatCall(BufferFormatOps.Copy, source.formatIndex, &source, 0u, 0u, &destination);
}

// Conversion modes in the low four bits of the flags: 1 saturates or clips,
// 2 rescales.
inline constexpr std::uint32_t kConvertSaturate = 1;
inline constexpr std::uint32_t kConvertRescale = 2;
inline std::uint32_t ConvertMode(std::uint32_t flags) { return flags & 0xF; }

}  // namespace fmtops
