#include "source/QelXfer/board/XferYatHostEntry.h"

#include "source/QelAPI/QelConvert.h"
#include "source/QelXfer/XferBoardState.h"

namespace {

constexpr std::uint32_t kMono1 = 0x1180100;
constexpr std::uint32_t kPixelsPerMono1Byte = 8;

}  // namespace

std::uint32_t XferYatLinesPerPlane(const BufferDescriptor& buffer) {
  return buffer.planeLines != 0 ? buffer.planeLines : buffer.height;
}

void XferYatFillHostEntry(const BufferDescriptor& buffer, const XferHostEntryInputs& in, YatHostBufferEntry* entry) {
  const std::uint32_t bytes = buffer.elementSize == 0 ? 1 : buffer.elementSize;
  const std::uint32_t planes = buffer.planes == 0 ? 1 : buffer.planes;
  std::uint32_t width = buffer.width, left = buffer.regionX;
  const std::uint32_t pitch = buffer.bytesPerLine / bytes;  // a 1-bit line's bytes: its pixels / 8
  if (buffer.format == kMono1) {
    // The board writes a 1-bit buffer byte by byte, eight pixels a byte.
    width /= kPixelsPerMono1Byte;
    left /= kPixelsPerMono1Byte;
  }
  *entry = YatHostBufferEntry{};
  entry->reserved = kXferHostElementSize;
  // Any non-zero word marks a buffer ready for the cycling modes; the
  // event bits ask the board for the messages of those events.
  entry->bufferFlags = (in.hwState != 0 ? 1u : 0u) | in.eventMask;
  entry->geometry = {width, buffer.height, ConvDataFormatToHw(buffer.format), left, buffer.regionY, pitch, buffer.height};
  entry->stateSlotA = reinterpret_cast<std::uintptr_t>(in.stateWord);
  entry->lock.user_address = buffer.blockAddress;
  entry->lock.buffer_size = std::uint64_t{buffer.bytesPerLine} * planes * XferYatLinesPerPlane(buffer);
}
