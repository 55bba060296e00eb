// What the back end asks the manager about a source: the acquisition device
// behind it, its connector, and the size of the image it delivers.
#include <algorithm>

#include "source/QelAcq/AcqModule.h"
#include "source/QelXfer/XferAcqSource.h"
#include "source/QelXfer/XferInternal.h"
#include "source/QelXfer/XferSourceQueries.h"
#include "source/QelXfer/XferStatus.h"

namespace {

// The fallback is returned whenever the query fails, whatever it may have written to `value`.
std::uint32_t Value(const QelHandle* source, std::uint32_t id, std::uint32_t fallback) {
  std::uint32_t value = fallback;
  if (XferGetSrcCap(source, id, &value) != QEL_OK) return fallback;
  return value;
}

// The status is dropped, and `value` starts at 0 before the call.
std::uint32_t Prm(const QelHandle* source, std::uint32_t id) {
  std::uint32_t value = 0;
  XferSrcValue(source, id, &value);
  return value;
}

// Kinds 0 and 1 count as acquisition sources; every other kind is skipped by the lookups below.
bool IsAcqSourceKind(const XferSource& source) { return source.kind <= 1; }

constexpr QelStatus kDeviceNotOpen = 76;

// 0 for the host server and servers of class 0xF8, else the server index byte minus 1.
std::uint32_t BoardOfServer(const QelHandle* handle) {
  if (HandleIsHostServer(handle) || HandleIsServerF8(handle)) return 0;
  // The index byte is bits 8-15 of the server word. For example, 0x0300 gives byte 3 and board 2,
  // while byte 0 also gives board 0.
  const std::uint32_t index = (handle->server >> 8) & 0xFFu;
  return index == 0 ? 0 : index - 1;
}

}  // namespace

// The first pass is a direct match, and it wins over a source that merely has a pair to the same
// object.
const QelHandle* XferResolveSource(XferObject* xfer, const QelHandle* handle) {
  for (XferSource* s = xfer->record->sources; s != nullptr; s = s->next)
    if (IsAcqSourceKind(*s) && HandleIsSameObject(XferSourceHandleOf(s), handle)) return XferSourceHandleOf(s);
  // Another source: the acquisition that feeds the same object.
  for (XferSource* s = xfer->record->sources; s != nullptr; s = s->next) {
    if (!IsAcqSourceKind(*s)) continue;
    for (XferDestinationGroup* g = s->groups; g != nullptr; g = g->next)
      for (XferPair* p = g->first; p != nullptr; p = p->next)
        if (HandleIsSameObject(&p->destination, handle)) return XferSourceHandleOf(s);
  }
  return nullptr;
}

QelStatus XferGetSourceConnector(XferObject* xfer, const QelHandle* handle, std::uint32_t* connector) {
  if (connector == nullptr) return kXferResource;
  const QelHandle* acq = XferResolveSource(xfer, handle);
  if (acq == nullptr) return kXferNoPair;
  XferAcqDevice device{};
  if (const QelStatus status = XferAcqDeviceOf(acq, &device); status != QEL_OK) return status;
  *connector = device.connector;
  return QEL_OK;
}

QelStatus XferControlSourceAcq(const QelHandle* handle, std::int32_t frames, std::uint32_t flags) {
  std::uint32_t device = 0;
  if (const QelStatus status = AcqGetDeviceIndex(handle, &device); status != QEL_OK) return status;
  const std::uint32_t board = BoardOfServer(handle);
  std::uint8_t open = 0;
  // A failing open query is answered like a closed device, with 76.
  if (AcqIsDeviceOpen(board, device, &open) != QEL_OK || open == 0) return kDeviceNotOpen;
  return AcqControlDevice(board, device, frames, flags);
}

std::uint32_t XferGetDstWidth(const QelHandle* source) {
  // Which width id is read depends on the two values tested here.
  const bool own = Value(source, 0x8720004, 0) == 0 || Prm(source, 0x8170004) == 1;
  std::uint32_t width = Prm(source, own ? 0x8130004 : 0x8150004);
  // Bits 8-15 of the format value are rounded up to whole bytes; for example, 12 gives (12 + 7) >>
  // 3 = 2.
  const std::uint32_t bytesPerPixel = ((((Prm(source, 0x8280004) >> 8) & 0xFFu) + 7) >> 3);
  const std::uint32_t alignment = std::max<std::uint32_t>(1, Value(source, 0x8750004, 1));
  const std::uint64_t bytes = std::uint64_t{bytesPerPixel} * width;
  // The line's bytes are rounded up to the next multiple of the alignment and turned back into
  // pixels. For example, width 1001 with 2 bytes per pixel and alignment 8 gives 2002 bytes, which
  // rounds up to 2008 bytes, or a width of 1004.
  if (bytesPerPixel != 0 && bytes % alignment != 0)
    width = static_cast<std::uint32_t>((bytes / alignment + 1) * alignment / bytesPerPixel);
  return width;
}

std::uint32_t XferGetDstHeight(const QelHandle* source) {
  // Chosen like the width, but the height is returned without any alignment.
  const bool own = Value(source, 0x8730004, 0) == 0 || Prm(source, 0x8180004) == 1;
  return Prm(source, own ? 0x8140004 : 0x8160004);
}
