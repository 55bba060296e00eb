// The coefficient images of an internal buffer (slots 37 and 38): an offset
// image and a gain image of the buffer's lines and pixel format, interleaved
// pixel by pixel (the offset's bytes, then the gain's) into the coefficient
// lines of on-board memory. The offset image is the buffer the request names;
// the gain image is the buffer of the same server whose record word the
// request's further eight bytes carry, found like any handle through the
// process's buffer registry.
//
// Either may be a region of a buffer of the coefficients' geometry (a child
// buffer): it lands at its x position and lines, and a write leaves the
// rest of the coefficients neutral (offset 0, gain 1: the board's unit then
// keeps those pixels as they come). With the acquisition's mirror (bit 0 of
// value 0x8570004) the region is mirrored into the coefficients (at width -
// x - region width, each line reversed), so that each coefficient meets the
// camera pixel that lands on its image pixel.
#include <cstring>
#include <vector>

#include "driver/user/library/Pardow.h"
#include "source/QelBuff/BufferModule.h"
#include "source/QelXfer/acqbuffers/YatAcqBufferKit.h"

namespace {

struct Region {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Region&) const = default;
};

struct Image {
  std::uint8_t* address = nullptr;  // the region's first pixel
  std::uint32_t bytesPerLine = 0;
  Region region;
};

std::uint32_t ElementBytes(std::uint32_t format) { return ((format >> 8) & 0xFF) / 8; }

const BufferDescriptor* RootOf(const BufferDescriptor* descriptor) {
  while (descriptor->parent != 0)
    descriptor = reinterpret_cast<const BufferDescriptor*>(static_cast<std::uintptr_t>(descriptor->parent));
  return descriptor;
}

// A buffer of this process with memory of its own, in a buffer of the
// record's geometry and format (itself, or the buffer it is a region of).
QelStatus ImageOf(const QelHandle& buffer, const YatInternalBufferRecord& r, Image* out) {
  const BufferDescriptor* descriptor = BufferDescriptorOf(&buffer);
  BufferMemoryView view{};
  if (descriptor == nullptr || BufferGetMemory(&buffer, &view) != 0 || view.address == nullptr)
    return kYatBufferMismatch;
  const BufferDescriptor* root = RootOf(descriptor);
  if (root->width != r.lineValue || root->height != r.lines || descriptor->format != r.pixelFormat)
    return kYatBufferMismatch;
  *out = Image{view.address, view.bytesPerLine,
               Region{descriptor->regionX, descriptor->regionY, descriptor->width, descriptor->height}};
  return 0;
}

struct Coefficients {
  YatInternalBufferRecord* record = nullptr;
  std::uint32_t board = 0;
  Image offset, gain;
  std::uint32_t element = 0;       // bytes of one image pixel
  bool mirrored = false;
  std::vector<std::uint8_t> lines;  // the coefficient lines as on the board
};

QelStatus Prepare(QelHandle* handle, std::uint32_t number, QelHandle* buffer, std::uint64_t gain, Coefficients* c) {
  YatBufferDevice d;
  if (const QelStatus status = YatBufferDeviceOf(handle, &d); status != 0) return status;
  c->record = YatInternalRecord(d.board, d.device, number);
  if (c->record == nullptr || c->record->state != 1) return kYatBufferNumber;
  if (buffer == nullptr || gain == 0) return kYatBufferNull;
  QelHandle gainHandle = *buffer;
  gainHandle.record = gain;
  if (const QelStatus status = ImageOf(*buffer, *c->record, &c->offset); status != 0) return status;
  if (const QelStatus status = ImageOf(gainHandle, *c->record, &c->gain); status != 0) return status;
  if (!(c->offset.region == c->gain.region)) return kYatBufferMismatch;
  c->board = d.board;
  c->element = ElementBytes(c->record->pixelFormat);
  c->mirrored = (YatAcqValue(handle, 0x8570004) & 1) != 0;
  const std::uint64_t bytes = std::uint64_t{c->record->lines} * c->record->lineValue * 2 * c->element;
  if (c->element == 0 || bytes != c->record->coefficients.size) return kYatBufferMismatch;
  c->lines.assign(bytes, 0);
  return 0;
}

// Pixel x of line y: its offset's bytes and gain's bytes within the coefficient lines.
std::uint8_t* Coefficient(Coefficients& c, std::uint32_t y, std::uint32_t x) {
  return c.lines.data() + (std::uint64_t{y} * c.record->lineValue + x) * 2 * c.element;
}

std::uint8_t* Pixel(const Image& image, std::uint32_t y, std::uint32_t x, std::uint32_t element) {
  return image.address + std::uint64_t{y} * image.bytesPerLine + std::uint64_t{x} * element;
}

// Offset 0 and a gain of 1 (the top bit of the gain's element) everywhere.
void Neutral(Coefficients& c) {
  for (std::uint32_t y = 0; y < c.record->lines; ++y)
    for (std::uint32_t x = 0; x < c.record->lineValue; ++x) Coefficient(c, y, x)[2 * c.element - 1] = 0x80;
}

template <bool kToBoard>
void Interleave(Coefficients& c) {
  const Region& r = c.offset.region;
  for (std::uint32_t j = 0; j < r.height; ++j)
    for (std::uint32_t i = 0; i < r.width; ++i) {
      const std::uint32_t x = r.x + i;
      std::uint8_t* both = Coefficient(c, r.y + j, c.mirrored ? c.record->lineValue - 1 - x : x);
      std::uint8_t* offset = Pixel(c.offset, j, i, c.element);
      std::uint8_t* gain = Pixel(c.gain, j, i, c.element);
      if constexpr (kToBoard) {
        std::memcpy(both, offset, c.element);
        std::memcpy(both + c.element, gain, c.element);
      } else {
        std::memcpy(offset, both, c.element);
        std::memcpy(gain, both + c.element, c.element);
      }
    }
}

std::uint64_t Address(const void* at) { return reinterpret_cast<std::uintptr_t>(at); }

}  // namespace

QelStatus YatAcqWriteInternalBuffer(QelHandle* handle, std::uint32_t number, QelHandle* buffer, std::uint64_t gain) {
  Coefficients c;
  if (const QelStatus status = Prepare(handle, number, buffer, gain, &c); status != 0) return status;
  Neutral(c);
  Interleave<true>(c);
  const YatInternalBuffer& memory = c.record->coefficients;
  return TranslateStatus(
      Yat_Man_Memory_Write(c.board, memory.onboardAddress, memory.size, Address(c.lines.data()), 0));
}

QelStatus YatAcqReadInternalBuffer(QelHandle* handle, std::uint32_t number, QelHandle* buffer, std::uint64_t gain) {
  Coefficients c;
  if (const QelStatus status = Prepare(handle, number, buffer, gain, &c); status != 0) return status;
  const YatInternalBuffer& memory = c.record->coefficients;
  const QelStatus status =
      TranslateStatus(Yat_Man_Memory_Read(c.board, memory.onboardAddress, memory.size, Address(c.lines.data()), 0));
  if (status == 0) Interleave<false>(c);
  return status;
}
