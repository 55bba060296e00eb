/*
 * Implements the MONO1 handlers declared alongside, where pixels are bits. Linear and rectangle
 * transfers go through a Reversing value, which carries the client pointer and the direction and
 * reverses the bits of each byte it moves. Element access finds a pixel's byte and bit with BitOf,
 * using pitch × y + x as a stream index. Clear and the two copies walk lines through LineOf and
 * move whole bytes only. Each refusal is built with FmtStatus from the place of the argument at
 * fault, and checks run in a fixed order, so the first failing argument decides the status.
 */
#include "buffer-formats/Mono1Ops.h"

#include <algorithm>
#include <cstring>

#include "buffer-formats/ElementGeometry.h"
#include "buffer-formats/MonoKernels.h"

namespace fmtops {

namespace {

// Combined through FmtStatus with an argument place, so FmtStatus(2, kNotOnAByte) is 0x800232.
constexpr std::uint32_t kNotOnAByte = kFmtKindBadMethod;  // 0x32 with the argument's place

// A position splits a byte unless it is a multiple of 8: 16 passes, 12 leaves 4 and is refused.
bool SplitsAByte(std::uint64_t position) { return position % 8 != 0; }

std::uint8_t* LineOf(const BufferDescriptor& b, std::uint64_t y) { return BufferBytes(b) + y * b.bytesPerLine; }

// The byte and bit of pixel (x, y): the pixels run on as one stream of bits.
struct PixelBit {
  std::uint8_t* byte;
  std::uint32_t bit;
};
// The index is widened to 64 bits before the multiply. For pitch 64, x 10 and y 2 the index is
// 138, which is byte 17, bit 2.
PixelBit BitOf(const BufferDescriptor& b, std::uint32_t x, std::uint32_t y) {
  const std::uint64_t index = std::uint64_t{b.pitch} * y + x;
  return {BufferBytes(b) + index / 8, static_cast<std::uint32_t>(index % 8)};
}

// Whole bytes between buffer and memory, their bits reversed on the way:
// into memory for a read, from it for a write.
struct Reversing {
  std::uint8_t* into;
  const std::uint8_t* from;
  bool NoMemory() const { return into == nullptr && from == nullptr; }
  // The offset at counts bytes into client memory. The buffer side is addressed by the caller.
  void Move(std::uint8_t* bytes, std::uint64_t at, std::uint64_t count) const {
    if (into != nullptr) {
      BitReverseBytesMmx(bytes, into + at, count);
    } else {
      BitReverseBytesMmx(from + at, bytes, count);
    }
  }
};
Reversing Into(void* memory) { return {static_cast<std::uint8_t*>(memory), nullptr}; }
Reversing From(const void* memory) { return {nullptr, static_cast<const std::uint8_t*>(memory)}; }

// Offset and size are in pixels and bytes. Memory is checked first (argument 3), then byte
// alignment, then range (argument 2). An offset equal to the pixel total passes and moves nothing.
std::uint32_t Linear(const BufferDescriptor& b, std::uint64_t offset, const Reversing& move, std::uint32_t size) {
  if (move.NoMemory()) return FmtStatus(3, kFmtKindNoMemory);
  if (SplitsAByte(offset)) return FmtStatus(2, kNotOnAByte);
  const std::uint64_t width = b.width, total = width * b.height;
  if (offset > total) return FmtStatus(2, kFmtKindOutOfRange);
  // For example, width 64, height 4 and offset 240 leave 16 pixels, so a size of 10 bytes still
  // moves only 2.
  std::uint64_t pixels = std::min(std::uint64_t{size} * 8, total - offset);
  if (pixels == 0) return kFmtOk;
  // With no gap between lines the pixels form one stream, and a single move from byte offset / 8
  // covers them.
  if (width == b.pitch) {
    move.Move(BufferBytes(b) + offset / 8, 0, pixels / 8);
    return kFmtOk;
  }
  // The bytes between width and pitch are no part of the image.
  std::uint64_t x = offset % width, y = offset / width, moved = 0;
  // Each run ends at its line's end. moved keeps the packed memory position. For example, width
  // 24, pitch 32, offset 16 and 40 pixels give runs of 8, 24 and 8 pixels, that is 1, 3 and 1
  // bytes.
  while (pixels > 0) {
    const std::uint64_t run = std::min(width - x, pixels);
    move.Move(LineOf(b, y) + x / 8, moved, run / 8);
    moved += run / 8;
    pixels -= run;
    x = 0;
    ++y;
  }
  return kFmtOk;
}

// The checks run in this order: x alignment, width alignment, position, the 2 × 2 minimum, memory,
// then size. Each line of the rectangle is packed run bytes after the one before it in memory.
std::uint32_t Rect(const BufferDescriptor& b, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                   std::uint32_t height, const Reversing& move, std::uint32_t size) {
  if (SplitsAByte(x)) return FmtStatus(2, kNotOnAByte);
  if (SplitsAByte(width)) return FmtStatus(4, kNotOnAByte);
  if (const std::uint32_t status = CheckPosition(b, x, y)) return status;
  if (width < 2) return FmtStatus(4, kFmtKindTooSmall);
  if (height < 2) return FmtStatus(5, kFmtKindTooSmall);
  if (move.NoMemory()) return FmtStatus(6, kFmtKindNoMemory);
  const std::uint64_t lines = std::min(height, b.height - y);
  // The rectangle is clipped to the buffer. For example, a 16-wide rectangle at x 56 in a 64-wide
  // buffer moves 1 byte per line.
  const std::uint64_t run = std::min(width, b.width - x) / 8;
  // Memory must hold every clipped line, otherwise 0x800733 is returned and nothing is moved.
  if (std::uint64_t{size} < lines * run) return FmtStatus(7, kFmtKindOutOfRange);
  for (std::uint64_t line = 0; line < lines; ++line) move.Move(LineOf(b, y + line) + x / 8, line * run, run);
  return kFmtOk;
}

// Only width / 8 whole bytes of each line are written, so bits past the last whole byte keep their
// values.
void Fill(const BufferDescriptor& b, std::uint32_t bit) {
  for (std::uint32_t y = 0; y < b.height; ++y) std::memset(LineOf(b, y), (bit & 1) != 0 ? 0xFF : 0x00, b.width / 8);
}

bool IsMono1(const BufferDescriptor& b) { return b.format == kBufferFormatMono1; }

// Whole bytes of lines, source to destination, as they are.
void CopyBytes(const BufferDescriptor& s, std::uint32_t sx, std::uint32_t sy, const BufferDescriptor& d,
               std::uint32_t dx, std::uint32_t dy, std::uint64_t lines, std::uint64_t bytes) {
  // memmove tolerates source and destination bytes overlapping within a line.
  for (std::uint64_t line = 0; line < lines; ++line)
    std::memmove(LineOf(d, dy + line) + dx / 8, LineOf(s, sy + line) + sx / 8, bytes);
}

}  // namespace

// Buffer bytes go to memory with each byte's bits reversed.
std::uint32_t Mono1ReadLinear(const BufferDescriptor* buffer, std::uint64_t offset, void* memory, std::uint32_t size) {
  return Linear(*buffer, offset, Into(memory), size);
}

std::uint32_t Mono1WriteLinear(const BufferDescriptor* buffer, std::uint64_t offset, const void* memory,
                               std::uint32_t size) {
  return Linear(*buffer, offset, From(memory), size);
}

// Stores 0 or 1 in the first byte of memory.
std::uint32_t Mono1GetElement(const BufferDescriptor* buffer, std::uint32_t x, std::uint32_t y, void* memory,
                              std::uint32_t size) {
  if (const std::uint32_t status = CheckPosition(*buffer, x, y)) return status;
  if (memory == nullptr) return FmtStatus(4, kFmtKindNoMemory);
  if (size < 1) return FmtStatus(5, kFmtKindOutOfRange);
  const PixelBit p = BitOf(*buffer, x, y);
  *static_cast<std::uint8_t*>(memory) = static_cast<std::uint8_t>((*p.byte >> p.bit) & 1);
  return kFmtOk;
}

// Only the addressed bit changes. For example, bit 3 of 0xFF with value 0 gives 0xF7.
std::uint32_t Mono1SetElement(const BufferDescriptor* buffer, std::uint32_t x, std::uint32_t y, const void* memory,
                              std::uint32_t size) {
  if (const std::uint32_t status = CheckPosition(*buffer, x, y)) return status;
  if (memory == nullptr) return FmtStatus(4, kFmtKindNoMemory);
  if (size < 1) return FmtStatus(5, kFmtKindOutOfRange);
  const PixelBit p = BitOf(*buffer, x, y);
  const std::uint32_t value = *static_cast<const std::uint8_t*>(memory) & 1u;
  *p.byte = static_cast<std::uint8_t>((*p.byte & ~(1u << p.bit)) | (value << p.bit));
  return kFmtOk;
}

std::uint32_t Mono1GetElementEx(const BufferDescriptor* buffer, std::uint32_t x, std::uint32_t y, void* components) {
  std::uint8_t bit = 0;
  // A null components pointer is passed on as null, so the refusal comes back as 0x800436.
  // Otherwise the bit lands in a local byte and is widened to 32 bits.
  if (const std::uint32_t status = Mono1GetElement(buffer, x, y, components != nullptr ? &bit : nullptr, 1))
    return status;
  const std::uint32_t value = bit;
  std::memcpy(components, &value, sizeof value);
  return kFmtOk;
}

std::uint32_t Mono1SetElementEx(const BufferDescriptor* buffer, std::uint32_t x, std::uint32_t y,
                                const void* components) {
  // components is read as a one-byte element, so only bit 0 of its first byte is stored.
  return Mono1SetElement(buffer, x, y, components, 1);
}

std::uint32_t Mono1ReadRect(const BufferDescriptor* buffer, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                            std::uint32_t height, void* memory, std::uint32_t size) {
  return Rect(*buffer, x, y, width, height, Into(memory), size);
}

std::uint32_t Mono1WriteRect(const BufferDescriptor* buffer, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                             std::uint32_t height, const void* memory, std::uint32_t size) {
  return Rect(*buffer, x, y, width, height, From(memory), size);
}

std::uint32_t Mono1Clear(const BufferDescriptor* buffer, std::uint32_t value) {
  Fill(*buffer, value);
  return kFmtOk;
}

// The element must be present (argument 2) and at least one byte long (argument 3).
std::uint32_t Mono1ClearElement(const BufferDescriptor* buffer, const void* element, std::uint32_t length) {
  if (element == nullptr) return FmtStatus(2, kFmtKindNoMemory);
  if (length < 1) return FmtStatus(3, kFmtKindOutOfRange);
  Fill(*buffer, *static_cast<const std::uint8_t*>(element));
  return kFmtOk;
}

// The whole source is placed at (x, y) and clipped to the destination. For example, a 20-wide
// source at x 48 of a 64-wide destination copies 2 bytes per line.
std::uint32_t Mono1Copy(const BufferDescriptor* source, std::uint32_t x, std::uint32_t y,
                        const BufferDescriptor* destination) {
  if (destination == nullptr) return FmtStatus(4, kFmtKindNoMemory);
  if (SplitsAByte(x)) return FmtStatus(2, kNotOnAByte);
  if (const std::uint32_t status = CheckPosition(*destination, x, y)) return status;
  if (!IsMono1(*destination)) return kFmtMismatch;
  const std::uint64_t lines = std::min(source->height, destination->height - y);
  CopyBytes(*source, 0, 0, *destination, x, y, lines, std::min(source->width, destination->width - x) / 8);
  return kFmtOk;
}

// Both positions are checked before the formats are compared. The copied area is the smallest of
// the three extents in each direction.
std::uint32_t Mono1CopyRect(const BufferDescriptor* source, std::uint32_t sx, std::uint32_t sy, std::uint32_t width,
                            std::uint32_t height, const BufferDescriptor* destination, std::uint32_t dx,
                            std::uint32_t dy) {
  if (destination == nullptr) return FmtStatus(6, kFmtKindNoMemory);
  if (SplitsAByte(sx)) return FmtStatus(2, kNotOnAByte);
  if (SplitsAByte(width)) return FmtStatus(4, kNotOnAByte);
  if (SplitsAByte(dx)) return FmtStatus(7, kNotOnAByte);
  if (const std::uint32_t status = CheckPosition(*source, sx, sy)) return status;
  if (const std::uint32_t status = CheckPosition(*destination, dx, dy, 7, 8)) return status;
  if (source->format != destination->format) return kFmtMismatch;
  const std::uint64_t lines = std::min({source->height - sy, height, destination->height - dy});
  const std::uint64_t bytes = std::min({source->width - sx, width, destination->width - dx}) / 8;
  CopyBytes(*source, sx, sy, *destination, dx, dy, lines, bytes);
  return kFmtOk;
}

}  // namespace fmtops
