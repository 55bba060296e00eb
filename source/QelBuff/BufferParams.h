// Buffer parameter ids, (index << 16) | size in bytes, and the state link.
#pragma once

#include <cstdint>

#include "source/QelBuff/BufferInternal.h"

// Each id packs the parameter's index above bit 16 and its value's size in bytes below it, so
// kBufferPrmWidth (0x60004) is index 6 with 4 bytes, kBufferPrmAddress (0x80008) is index 8 with 8
// bytes and kBufferPrmRoot (0xA0020) is index 10 with 32 bytes.
enum BufferPrmId : std::uint32_t {
  kBufferPrmFormat = 0x4,
  kBufferPrmKind = 0x10004,
  kBufferPrmElementSize = 0x20004,
  kBufferPrmBits = 0x30004,
  kBufferPrmX = 0x40004,
  kBufferPrmY = 0x50004,
  kBufferPrmWidth = 0x60004,
  kBufferPrmHeight = 0x70004,
  kBufferPrmAddress = 0x80008,
  kBufferPrmPhysical = 0x90008,
  kBufferPrmRoot = 0xA0020,
  kBufferPrmParent = 0xB0020,
  kBufferPrmPitch = 0xC0004,
  kBufferPrmBlockHeight = 0xD0004,
  kBufferPrmState = 0xE0004,
  kBufferPrmSigned = 0xF0004,
  kBufferPrmPlanes = 0x100004,
  kBufferPrmPlane = 0x110004,
  kBufferPrmCounter = 0x120004,
  kBufferPrmSize = 0x130004,
  kBufferPrmServerOffset = 0x140008,
  kBufferPrmSgUsed = 0x150004,
  kBufferPrmSgList = 0x160008,
  kBufferPrmSgPages = 0x170008,
  kBufferPrmLocked = 0x180004,
  kBufferPrmBytesPerLine = 0x190004,
  kBufferPrmDepth = 0x1A0004,
  kBufferPrmStateLink = 0x1B0004,
  kBufferPrmDisplayInfo = 0x1C0008,
};
inline constexpr std::uint32_t kBufferCapDepthChangeable = 0x40004;

// Twelve bits are kept, the width of BufferStatus's detail field, so a parameter's index becomes
// the detail of its status.
constexpr std::uint32_t BufferPrmIndex(std::uint32_t id) { return (id >> 16) & 0xFFFu; }
constexpr std::uint32_t BufferPrmSize(std::uint32_t id) { return id & 0xFFFFu; }
// For example BufferPrmStatus(kBufferPrmDepth, kBufferPrmOutOfRange) gives the module's bits |
// (0x1A << 8) | 0x2A.
constexpr QelStatus BufferPrmStatus(std::uint32_t id, std::uint32_t kind) {
  return BufferStatus(BufferPrmIndex(id), kind);
}
// Kinds put into the status's low byte by BufferPrmStatus, next to the parameter's index.
inline constexpr std::uint32_t kBufferPrmUndefined = 0x28;
inline constexpr std::uint32_t kBufferPrmNotAvailable = 0x29;
inline constexpr std::uint32_t kBufferPrmOutOfRange = 0x2A;
inline constexpr std::uint32_t kBufferPrmReadOnly = 0x2C;

// Parameter 27: a valid flag set of the state link (never the function bit).
bool BufferStateLinkValid(std::uint32_t descriptor);
// The state word and counter through the link of parameter 27.
std::uint32_t BufferReadState(BufferDescriptor* descriptor);
// The setter in BufferParamsSet.cpp calls this only while holding the API lock, which it takes
// itself.
void BufferWriteState(BufferDescriptor* descriptor, std::uint32_t value);
std::uint32_t BufferReadCounter(BufferDescriptor* descriptor);
