// Buffer records and descriptors: creation, registration, lookup.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

#include "qellib/QelLog.h"
#include "source/QelAPI/QelApi.h"
#include "source/QelBuff/BufferInternal.h"

// The descriptor is placed in contiguous memory below kBufferDescriptorLimit, and its bus address
// is returned in *physical. It is zeroed so that fields not set later read 0. On failure the error
// is logged, *descriptor stays null, and the caller gets kQelApiNoMemory rather than the library's
// own status.
QelStatus BufferAllocDescriptor(BufferDescriptor** descriptor, std::uint64_t* physical) {
  void* address = nullptr;
  *descriptor = nullptr;
  const QelStatus status = QelManAllocContigBufferEx(sizeof(BufferDescriptor), 0, kBufferDescriptorLimit,
                                                     physical, &address);
  if (status != QEL_OK || address == nullptr) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: Call to QelManAllocContigBufferEx failed", kBufferLabel);
    return kQelApiNoMemory;
  }
  *descriptor = static_cast<BufferDescriptor*>(address);
  std::memset(*descriptor, 0, sizeof(BufferDescriptor));
  return QEL_OK;
}

// A null pointer is accepted, so failure paths can call this unconditionally.
void BufferFreeDescriptor(BufferDescriptor* descriptor) {
  if (descriptor != nullptr) QelManFreeContigBuffer(descriptor);
}

// The handle's record field holds the descriptor's address, and its self field holds the handle's
// own address. The owner field links the descriptor back to this record for BufferRecordOf.
// Registering the descriptor is what lets BufferDescriptorOf find it. If the allocation fails,
// nothing is registered and the descriptor is left with the caller.
QelStatus BufferNewRecord(BufferDescriptor* descriptor, std::uint64_t physical, QelHandle** out) {
  auto* record = new (std::nothrow) BufferRecord{};
  if (record == nullptr) return kBufferNoHandleMemory;
  record->handle.server = HostGetLocalAddress();
  record->handle.record = reinterpret_cast<std::uint64_t>(descriptor);
  record->handle.tag = kQelTagBuffer;
  record->handle.self = reinterpret_cast<std::uint64_t>(&record->handle);
  record->descriptorPhysical = physical;
  descriptor->owner = reinterpret_cast<std::uint64_t>(record);
  HandleRegistryAdd(kQelTagBuffer, descriptor);
  *out = &record->handle;
  return QEL_OK;
}

// The order matters. The descriptor leaves the registry first so that no lookup finds it any more.
// The record is then reached through the descriptor's owner field, so the descriptor must still be
// live at that point, and it is freed last.
void BufferDeleteRecord(BufferDescriptor* descriptor) {
  HandleRegistryRemove(kQelTagBuffer, descriptor);
  delete BufferRecordOf(descriptor);
  BufferFreeDescriptor(descriptor);
}

// The lookup goes through the process's registry under the buffer tag and answers null for any
// handle not registered there.
BufferDescriptor* BufferDescriptorOf(const QelHandle* buffer) {
  return static_cast<BufferDescriptor*>(HandleRecordOf(buffer, kQelTagBuffer));
}

// No check is made here: the result is only meaningful once BufferNewRecord has set the owner
// field.
BufferRecord* BufferRecordOf(const BufferDescriptor* descriptor) {
  return reinterpret_cast<BufferRecord*>(static_cast<std::uintptr_t>(descriptor->owner));
}

namespace {

// One code of each format index's family: its bits per element.
constexpr std::uint32_t kFamilyCodes[] = {
    0,                      kBufferFormatMono8,     kBufferFormatMono16,       kBufferFormatMono24,
    kBufferFormatMono32,    kBufferFormatMono64,    kBufferFormatRgb5551,      kBufferFormatRgb565,
    kBufferFormatRgb888,    kBufferFormatRgb8888,   kBufferFormatRgb101010,    kBufferFormatRgb161616,
    kBufferFormatHsv,       kBufferFormatUyvy,      kBufferFormatYuy2,         kBufferFormatYvyu,
    kBufferFormatYuyv,      kBufferFormatY411,      kBufferFormatY211,         kBufferFormatYuv,
    kBufferFormatFloat,     kBufferFormatComplex,   kBufferFormatPoint,        kBufferFormatFpoint,
    kBufferFormatMono1,     kBufferFormatHsi,       kBufferFormatUyv,          kBufferFormatRgb16161616,
    kBufferFormatLab,       kBufferFormatLab16161616, kBufferFormatLab101010,  kBufferFormatRgbr888,
};
// Index 0 holds a placeholder 0, so the format indices 1 to 31 each have a family code.
static_assert(std::size(kFamilyCodes) == 32);
constexpr std::uint32_t kPlanarPlanes = 3;

}  // namespace

// An index of 0 or of 32 and above is refused. The element bits must equal those of the family's
// code. Only one plane is accepted, except three planes for the Rgbp8 and Rgbp16 families.
bool BufferFormatAgrees(std::uint32_t format) {
  const std::uint32_t index = BufferFormatIndex(format);
  if (index == 0 || index >= std::size(kFamilyCodes)) return false;
  if (BufferFormatBits(format) != BufferFormatBits(kFamilyCodes[index])) return false;
  const std::uint32_t planes = BufferFormatPlanes(format);
  return planes == 1 || (planes == kPlanarPlanes && (index == BufferFormatIndex(kBufferFormatRgbp8) ||
                                                     index == BufferFormatIndex(kBufferFormatRgbp16)));
}

std::uint32_t BufferLineBytes(std::uint32_t width, std::uint32_t format) {
  // Bits are rounded up to whole bytes, with the product taken in 64 bits: 1 bit per element and
  // width 10 give (10 + 7) >> 3 = 2 bytes.
  return static_cast<std::uint32_t>((std::uint64_t{BufferFormatBits(format)} * width + 7) >> 3);
}

// For example, 8 bits with width 640 give 640 bytes per line; with one plane and height 480 that
// is 307200 bytes.
std::uint64_t BufferMemorySize(std::uint32_t width, std::uint32_t height, std::uint32_t format) {
  std::uint64_t bytes = 0;
  // A size past 64 bits stays the largest, which no memory holds, rather than
  // wrapping to a small one.
  if (__builtin_mul_overflow(std::uint64_t{BufferLineBytes(width, format)} * BufferFormatPlanes(format),
                             std::uint64_t{height}, &bytes))
    return UINT64_MAX;
  return bytes;
}

// This describes a fresh root buffer: the pitch is the width, the plane lines are the height, the
// data starts at the block, and there is no parent. Fields not written here, such as the owner,
// the scatter-gather entries and the memory object, keep their values, which are zero after
// BufferAllocDescriptor.
void BufferFillDescriptor(BufferDescriptor* descriptor, std::uint32_t width, std::uint32_t height,
                          std::uint32_t format, std::uint32_t kind, std::uint64_t address) {
  descriptor->formatTableIndex = QelManGetFormatIndex(format);
  descriptor->blockAddress = address;
  descriptor->dataAddress = address;
  descriptor->pitch = width;
  descriptor->planeLines = height;
  descriptor->regionX = 0;
  descriptor->regionY = 0;
  descriptor->width = width;
  descriptor->height = height;
  descriptor->format = format;
  descriptor->elementSize = BufferFormatElementSize(format);
  descriptor->bitsPerElement = BufferFormatBits(format);
  descriptor->planes = BufferFormatPlanes(format);
  descriptor->formatIndex = BufferFormatIndex(format);
  descriptor->bytesPerLine = BufferLineBytes(width, format);
  descriptor->parent = 0;
  descriptor->memoryKind = kind;
  descriptor->childCount = 0;
  descriptor->state = 0;
  descriptor->currentPlane = 0;
  descriptor->counter = 0;
  descriptor->sizeOverride = 0;
  descriptor->significantBits = QelManGetFormatPixelDepthMax(format);
  descriptor->stateLinkMirror = 0;
  descriptor->stateLinkTarget = 0;
  descriptor->stateLinkDescriptor = 0;
}

QelStatus BufferGetMemory(const QelHandle* buffer, BufferMemoryView* view) {
  const BufferDescriptor* descriptor = BufferDescriptorOf(buffer);
  if (descriptor == nullptr) return kBufferInvalidHandle;
  if (view == nullptr) return BufferStatus(2, kQelKindNullPointer);
  *view = {};
  view->address = BufferAddressOf(descriptor->dataAddress);
  view->bytesPerLine = descriptor->bytesPerLine;
  // A count of 0 planes is treated as 1. For example, 640 bytes per line × 3 planes × 480 lines
  // gives 921600.
  view->size = std::uint64_t{descriptor->bytesPerLine} * (descriptor->planes == 0 ? 1 : descriptor->planes) *
               descriptor->height;
  view->kind = descriptor->memoryKind;
  // A bus address is given only when exactly one scatter-gather entry is in use, that is when the
  // memory is one block.
  if (descriptor->sgEntriesUsed == 1) view->physical = descriptor->sgFirstPhysical;
  // Scatter-gather memory gives its list unless it also has physical pages that are not the
  // caller's; in that case, as for page memory alone, the memory library's pages handle is given
  // instead.
  if ((descriptor->memoryKind & kBufferKindScatterGather) != 0 &&
      ((descriptor->memoryKind & kBufferKindPhysicalPages) == 0 ||
       (descriptor->memoryKind & kBufferKindCaller) != 0))
    view->sgList = reinterpret_cast<qelmem::QelMemSgList*>(static_cast<std::uintptr_t>(descriptor->memoryObject));
  else if ((descriptor->memoryKind & kBufferKindPhysicalPages) != 0)
    view->pages = descriptor->memoryObject;
  return QEL_OK;
}
