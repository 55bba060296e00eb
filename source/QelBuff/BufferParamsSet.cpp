// Writing buffer parameters: a child's place and size, the state and its
// link, the signed flag, the current plane, the surface lock, the depth.
#include <cstring>

#include "source/QelAPI/QelApi.h"
#include "source/QelBuff/BufferParams.h"

namespace {

// A child's new place or size within its parent.
QelStatus Reshape(BufferDescriptor* child, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                  std::uint32_t height) {
  // Only SetGeometry calls this, after it has checked that a parent exists. The sums are taken in
  // 64 bits so that they cannot wrap: x = 0xFFFFFFFF with width 2 gives 0x100000001 and is
  // refused, where 32 bits would give 1. All three refusals give the same status;
  // BufferCheckChildPlace's own status is dropped.
  const BufferDescriptor* parent = BufferParentOf(child);
  if (std::uint64_t{x} + width > parent->width) return BufferStatus(3, 0x35);
  if (std::uint64_t{y} + height > parent->height) return BufferStatus(3, 0x35);
  if (const QelStatus status = BufferCheckChildPlace(parent, x, y, width, height); status != QEL_OK)
    return BufferStatus(3, 0x35);
  // A region's origin counts from its root, so a parent at regionX 100 and x = 20 place the child
  // at regionX 120.
  child->regionX = parent->regionX + x;
  child->regionY = parent->regionY + y;
  child->width = width;
  child->height = height;
  // Runs after all four fields hold their new values.
  BufferPlaceChild(child, parent);
  return QEL_OK;
}

// Only a child has a place to change; a root answers not-available with the parameter's index. The
// child's offset within its parent is recovered, one of the four values is replaced and the other
// three are kept. Only the four geometry ids reach this function, so the default branch is the
// height.
QelStatus SetGeometry(BufferDescriptor* d, std::uint32_t id, std::uint32_t value) {
  const BufferDescriptor* parent = BufferParentOf(d);
  if (parent == nullptr) return BufferPrmStatus(id, kBufferPrmNotAvailable);
  // A child at regionX 120 under a parent at 100 gives x = 20; setting its width to 50 then
  // requires 20 + 50 to be at most the parent's width.
  std::uint32_t x = d->regionX - parent->regionX;
  std::uint32_t y = d->regionY - parent->regionY;
  std::uint32_t width = d->width;
  std::uint32_t height = d->height;
  switch (id) {
    case kBufferPrmX: x = value; break;
    case kBufferPrmY: y = value; break;
    case kBufferPrmWidth: width = value; break;
    default: height = value; break;
  }
  return Reshape(d, x, y, width, height);
}

// Formats whose signedness may change: the mono formats and MONO1.
bool SignedChangeable(std::uint32_t formatIndex) { return formatIndex <= 5 || formatIndex == 24; }

// Any other format ignores the request and still answers QEL_OK. The value is read as signed: a
// positive value sets bit 28, while zero or 0xFFFFFFFF (read as -1) clears it. The table index is
// recomputed afterwards because the format code has changed.
QelStatus SetSigned(BufferDescriptor* d, std::uint32_t value) {
  if (!SignedChangeable(d->formatIndex)) return QEL_OK;
  constexpr std::uint32_t kSignedBit = 1u << 28;
  d->format = static_cast<std::int32_t>(value) > 0 ? (d->format | kSignedBit) : (d->format & ~kSignedBit);
  d->formatTableIndex = QelManGetFormatIndex(d->format);
  return QEL_OK;
}

// Only a root buffer can change its depth. Valid values lie in the format's own minimum-to-maximum
// pixel depth range, and BufferFillDescriptor starts the field at that maximum.
QelStatus SetDepth(BufferDescriptor* d, std::uint32_t value) {
  if (BufferParentOf(d) != nullptr) return BufferPrmStatus(kBufferPrmDepth, kBufferPrmNotAvailable);
  if (value < QelManGetFormatPixelDepthMin(d->format) || value > QelManGetFormatPixelDepthMax(d->format))
    return BufferPrmStatus(kBufferPrmDepth, kBufferPrmOutOfRange);
  d->significantBits = value;
  return QEL_OK;
}

// The module's entries run with the API lock released, so the state write takes it here. A timeout
// leaves the state unchanged.
QelStatus SetState(BufferDescriptor* d, std::uint32_t value) {
  if (!ApiLock()) return kQelApiLockTimeout;
  BufferWriteState(d, value);
  ApiUnlock();
  return QEL_OK;
}

// Only display memory has a surface to lock; for any other kind the parameter acts as read-only.
QelStatus SetLocked(BufferDescriptor* d, std::uint32_t value) {
  if ((d->memoryKind & (kBufferKindDisplay | kBufferKindDisplayContiguous | kBufferKindDisplayLocked)) == 0)
    return BufferPrmStatus(kBufferPrmLocked, kBufferPrmReadOnly);
  return BufferLockSurface(d, value != 0);
}

// This only chooses between the read-only and undefined statuses for ids that the setter does not
// handle.
bool IsReadOnly(std::uint32_t id) {
  switch (id) {
    case kBufferPrmFormat: case kBufferPrmKind: case kBufferPrmElementSize: case kBufferPrmBits:
    case kBufferPrmAddress: case kBufferPrmPhysical: case kBufferPrmRoot: case kBufferPrmParent:
    case kBufferPrmPitch: case kBufferPrmBlockHeight: case kBufferPrmPlanes: case kBufferPrmCounter:
    case kBufferPrmSize: case kBufferPrmServerOffset: case kBufferPrmBytesPerLine: case kBufferPrmDisplayInfo:
      return true;
    default:
      return false;
  }
}

}  // namespace

QelStatus BufferSetPrmValue(const QelHandle* buffer, std::uint32_t id, std::uint32_t value) {
  BufferDescriptor* d = BufferDescriptorOf(buffer);
  if (d == nullptr) return kBufferInvalidHandle;
  switch (id) {
    case kBufferPrmX:
    case kBufferPrmY:
    case kBufferPrmWidth:
    case kBufferPrmHeight: return SetGeometry(d, id, value);
    case kBufferPrmState: return SetState(d, value);
    case kBufferPrmSigned: return SetSigned(d, value);
    case kBufferPrmPlane:
      // With 3 planes the values 0 to 2 are accepted and 3 is out of range; a buffer with 0 planes
      // refuses every value.
      if (value >= d->planes) return BufferPrmStatus(id, kBufferPrmOutOfRange);
      d->currentPlane = value;
      return QEL_OK;
    case kBufferPrmLocked: return SetLocked(d, value);
    case kBufferPrmDepth: return SetDepth(d, value);
    case kBufferPrmStateLink:
      // The link is validated before it is stored, so a refused value keeps the previous link.
      if (!BufferStateLinkValid(value)) return BufferPrmStatus(id, kBufferPrmOutOfRange);
      d->stateLinkDescriptor = value;
      return QEL_OK;
    default:
      return BufferPrmStatus(id, IsReadOnly(id) ? kBufferPrmReadOnly : kBufferPrmUndefined);
  }
}

// The handle is checked first, so a bad handle outranks a null value. Only 4-byte ids are passed
// on: 8-byte and 32-byte ids such as kBufferPrmAddress or kBufferPrmRoot answer read-only or
// undefined. memcpy reads the word whatever the alignment of `value`.
QelStatus BufferSetPrmEx(const QelHandle* buffer, std::uint32_t id, const void* value) {
  if (BufferDescriptorOf(buffer) == nullptr) return kBufferInvalidHandle;
  if (value == nullptr) return BufferStatus(3, kQelKindNullPointer);
  if (BufferPrmSize(id) != sizeof(std::uint32_t))
    return BufferPrmStatus(id, IsReadOnly(id) ? kBufferPrmReadOnly : kBufferPrmUndefined);
  std::uint32_t word = 0;
  std::memcpy(&word, value, sizeof word);
  return BufferSetPrmValue(buffer, id, word);
}
