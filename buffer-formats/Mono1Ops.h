// The MONO1 handlers: one pixel per bit. In a buffer pixel (x, y) is bit
// (x mod 8), least significant first, of byte (pitch x y + x) / 8; lines of
// whole bytes lie bytes-per-line apart. Client memory holds the first pixel
// of each byte in its most significant bit, so linear and rectangle
// transfers reverse the bits of every byte they move; copies between two
// MONO1 buffers do not. Positions, offsets and widths that would split a
// byte are refused (0x232 for x or an offset, 0x432 for a width, 0x732 for a
// destination x), and every line-walking handler moves whole bytes only.
#pragma once

#include "buffer-formats/BufferFormatOps.h"

namespace fmtops {

std::uint32_t Mono1ReadLinear(const BufferDescriptor* buffer, std::uint64_t offset, void* memory, std::uint32_t size);
std::uint32_t Mono1WriteLinear(const BufferDescriptor* buffer, std::uint64_t offset, const void* memory,
                               std::uint32_t size);
// The pixel as 0 or 1 in a byte; a write stores bit 0 of the byte.
std::uint32_t Mono1GetElement(const BufferDescriptor* buffer, std::uint32_t x, std::uint32_t y, void* memory,
                              std::uint32_t size);
std::uint32_t Mono1SetElement(const BufferDescriptor* buffer, std::uint32_t x, std::uint32_t y, const void* memory,
                              std::uint32_t size);
// The pixel as a 32-bit 0 or 1; a write stores bit 0 of the first component.
std::uint32_t Mono1GetElementEx(const BufferDescriptor* buffer, std::uint32_t x, std::uint32_t y, void* components);
std::uint32_t Mono1SetElementEx(const BufferDescriptor* buffer, std::uint32_t x, std::uint32_t y,
                                const void* components);
std::uint32_t Mono1ReadRect(const BufferDescriptor* buffer, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                            std::uint32_t height, void* memory, std::uint32_t size);
std::uint32_t Mono1WriteRect(const BufferDescriptor* buffer, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                             std::uint32_t height, const void* memory, std::uint32_t size);
// Every whole byte 0xFF when bit 0 of the value (or of the given byte) is 1, else 0.
std::uint32_t Mono1Clear(const BufferDescriptor* buffer, std::uint32_t value);
std::uint32_t Mono1ClearElement(const BufferDescriptor* buffer, const void* element, std::uint32_t length);
// Into another MONO1 buffer only (0x80000b otherwise).
std::uint32_t Mono1Copy(const BufferDescriptor* source, std::uint32_t x, std::uint32_t y,
                        const BufferDescriptor* destination);
std::uint32_t Mono1CopyRect(const BufferDescriptor* source, std::uint32_t sx, std::uint32_t sy, std::uint32_t width,
                            std::uint32_t height, const BufferDescriptor* destination, std::uint32_t dx,
                            std::uint32_t dy);

}  // namespace fmtops
