// A host buffer as the board library reads it: its geometry (a 1-bit
// buffer counted in bytes of eight pixels, a planar one by the lines of one
// plane), its memory and the events its messages carry.
#include <gtest/gtest.h>

#include "source/QelXfer/board/XferYatHostEntry.h"

namespace {

// Fills only what the geometry needs: planeLines equals height, planes and elementSize come from
// the format, and the fixed block address 0x10000 is what the lock's user address is expected to
// echo.
BufferDescriptor Buffer(std::uint32_t format, std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerLine,
                        std::uint32_t x = 0) {
  BufferDescriptor buffer{};
  buffer.format = format;
  buffer.width = width;
  buffer.height = height;
  buffer.planeLines = height;
  buffer.regionX = x;
  buffer.bytesPerLine = bytesPerLine;
  buffer.planes = BufferFormatPlanes(format);
  buffer.elementSize = BufferFormatElementSize(format);
  buffer.blockAddress = 0x10000;
  return buffer;
}

// Each case names a buffer and the geometry expected back: width and left in the board's units,
// the line pitch, and the byte size of the whole block.
struct Case {
  const char* what;
  BufferDescriptor buffer;
  std::uint32_t width, left, pitch;
  std::uint64_t bytes;
};

TEST(XferHostEntry, GeometryInTheBoardsUnitsAndTheWholeBlock) {
  constexpr std::uint32_t kMono1 = 0x1180100;
  // In the 1-bit case 640 pixels make 80 bytes of eight pixels and x = 64 makes left 8; the planar
  // case counts all three planes, 3 × 640 × 480 bytes.
  const Case cases[] = {
      {"8-bit", Buffer(kBufferFormatMono8, 640, 480, 640), 640, 0, 640, 640u * 480},
      {"16-bit", Buffer(kBufferFormatMono16, 640, 480, 1280), 640, 0, 640, 1280u * 480},
      {"1-bit, eight pixels a byte", Buffer(kMono1, 640, 480, 80, 64), 80, 8, 80, 80u * 480},
      {"three planes of 8 bits", Buffer(kBufferFormatRgbp8, 640, 480, 640), 640, 0, 640, 3u * 640 * 480},
  };
  for (const Case& c : cases) {
    YatHostBufferEntry entry{};
    std::uint64_t state = 0;
    // The state variable's address is expected back in stateSlotA.
    XferYatFillHostEntry(c.buffer, {&state, 0xE0001F1F, 0}, &entry);
    const YatImageGeometry g = entry.geometry;
    EXPECT_EQ(g.imageWidth, c.width) << c.what;
    EXPECT_EQ(g.left, c.left) << c.what;
    EXPECT_EQ(g.linePitch, c.pitch) << c.what;
    EXPECT_EQ(g.imageHeight, 480u) << c.what;
    EXPECT_EQ(g.lineCount, 480u) << c.what;
    // Packed fields are copied before they are compared.
    const std::uint64_t size = entry.lock.buffer_size, address = entry.lock.user_address, slot = entry.stateSlotA;
    EXPECT_EQ(size, c.bytes) << c.what;
    EXPECT_EQ(address, 0x10000u) << c.what;
    EXPECT_EQ(slot, reinterpret_cast<std::uintptr_t>(&state)) << c.what;
  }
}

TEST(XferHostEntry, TheEventsOfClientAndMonitorJoinTheReadyMark) {
  const BufferDescriptor buffer = Buffer(kBufferFormatMono8, 64, 8, 64);
  YatHostBufferEntry entry{};
  XferYatFillHostEntry(buffer, {nullptr, 0xE0001F1F, 0x880000}, &entry);
  std::uint32_t flags = entry.bufferFlags;
  // The monitor's events 0x880000 come through with the low bit added.
  EXPECT_EQ(flags, 0x880001u);
  // The same entry is filled again, so this shows a fill overwrites the flags rather than adding
  // to them.
  XferYatFillHostEntry(buffer, {nullptr, 0, 0}, &entry);
  flags = entry.bufferFlags;
  EXPECT_EQ(flags, 0u);
}

}  // namespace
