// What the transfer module asks of the pixel processor: a device's kind, and
// the hooks through which it tells the pixel processor of its steps. This
// board's processing design takes no part in transfers, so the hooks only
// trace the steps; the trace shows which roads of a transfer reach them.
#include "qellib/QelLog.h"
#include "source/QelPixP/PixPro.h"

namespace {

int Signed(std::uint32_t value) { return static_cast<int>(value); }

std::uint32_t TagOf(const QelHandle* handle) { return handle != nullptr ? handle->tag : 0; }

}  // namespace

std::uint32_t PixProGetState(const QelHandle* handle) {
  PixProGuard held;
  const PixProObject* object = PixProObjectOf(handle);
  if (object == nullptr || object->board >= kPixProBoardSlots) return kPixProKindNoProducer;
  const PixProBoardDevices& table = PixProSharedBlock()->boardDevices[object->board];
  const std::uint32_t device = object->record.words[0];
  return device < table.count && device < kPixProMaxDevices ? table.devices[device].kind : kPixProKindNoProducer;
}

QelStatus PixProXferConnectHook(std::uint32_t board, std::uint32_t slot, const QelHandle* source) {
  LogPutLog(kQelLogTrace, __FILE__, __LINE__, "QELPIXP: PixProXferConnectHook (brd=%d, slot=%d, source=0x%x)",
            Signed(board), Signed(slot), TagOf(source));
  return 0;
}

QelStatus PixProXferBufferHook(std::uint32_t board, std::uint32_t slot, std::uint32_t buffer) {
  LogPutLog(kQelLogTrace, __FILE__, __LINE__, "QELPIXP: PixProXferBufferHook (brd=%d, slot=%d, buffer=%d)",
            Signed(board), Signed(slot), Signed(buffer));
  return 0;
}

QelStatus PixProXferDisconnectHook(std::uint32_t board, std::uint32_t slot, const QelHandle* source) {
  LogPutLog(kQelLogTrace, __FILE__, __LINE__, "QELPIXP: PixProXferDisconnectHook (brd=%d, slot=%d, source=0x%x)",
            Signed(board), Signed(slot), TagOf(source));
  return 0;
}

QelStatus PixProXferReleaseHook(std::uint32_t board, std::uint32_t slot) {
  LogPutLog(kQelLogTrace, __FILE__, __LINE__, "QELPIXP: PixProXferReleaseHook (brd=%d, slot=%d)", Signed(board),
            Signed(slot));
  return 0;
}
