// Event routing, software trigger and the detected video format of a device.
#include <array>
#include <cstring>

#include "driver/user/library/Pardow.h"
#include "source/QelAcq/devices/AcqDeviceHandles.h"
#include "source/QelAcq/devices/AcqDeviceOps.h"
#include "source/QelAcq/devices/AcqHwHandles.h"
#include "source/QelAcq/AcqStatus.h"
#include "source/QelAcq/board/YatBoardEvents.h"

namespace {

// The two parameter ids YatAcqDetectVideoFormat answers. The word indices are byte offsets 24 and
// 44 in the format record, divided by four bytes per word: words 6 and 11.
constexpr std::uint32_t kDetectedWidthId = 0x70a0004;
constexpr std::uint32_t kDetectedHeightId = 0x70b0004;
constexpr std::uint32_t kDetectedWidthWord = 24 / 4;
constexpr std::uint32_t kDetectedHeightWord = 44 / 4;

// The device a handle names; 0x400001 for a handle of another kind, 76 for
// one no device of this process answers to.
QelStatus Device(const QelHandle* handle, AcqDeviceRecord** record) {
  if (handle == nullptr || !AcqIsDeviceTag(handle->tag)) return kAcqInvalidHandle;
  // Any failing lookup becomes 76, whatever status AcqGetDeviceRecord gave.
  return AcqGetDeviceRecord(handle, record) == 0 ? 0 : kAcqDeviceNotFound;
}

}  // namespace

// Makes `mask` the routed set: bits routed now but absent from `mask` are unrouted, then the whole
// mask is routed. Example: routed 0b110 with mask 0b011 unroutes 0b100, then routes 0b011. The
// record argument is ignored; the record comes from the handle.
QelStatus YatAcqSetEventMask(QelHandle* handle, std::uint32_t mask, AcqDeviceRecord*) {
  AcqDeviceRecord* record = nullptr;
  QelStatus status = Device(handle, &record);
  if (status != 0) return status;
  const YatBoardEventTable* events = YatGetBoardEventTable();
  if (events == nullptr) return kAcqDeviceNotFound;
  const std::uint32_t dropped = record->routedEventMask & ~mask;
  if (dropped != 0) {
    status = events->unrouteEvents(record->boardIndex, record->slotIndex, dropped);
    // A failed unroute returns before routing, so none of the new bits are routed.
    if (status != 0) return status;
  }
  // A zero mask only unroutes.
  return mask != 0 ? events->routeEvents(record->boardIndex, record->slotIndex, mask) : 0;
}

QelStatus YatAcqUnrouteEvents(QelHandle* handle, std::uint32_t mask, AcqDeviceRecord*) {
  AcqDeviceRecord* record = nullptr;
  const QelStatus status = Device(handle, &record);
  if (status != 0) return status;
  const YatBoardEventTable* events = YatGetBoardEventTable();
  if (events == nullptr) return kAcqDeviceNotFound;
  // Unroutes the given bits as they are, without checking them against the record's routed mask.
  return events->unrouteEvents(record->boardIndex, record->slotIndex, mask);
}

QelStatus YatAcqSoftwareTrigger(QelHandle* handle, std::uint32_t type) {
  AcqDeviceRecord* record = nullptr;
  const QelStatus status = Device(handle, &record);
  if (status != 0) return status;
  // The type must have bit 0 or bit 1 set, but the board library always receives 1, whatever the
  // type.
  if ((type & 0x3) == 0) return kAcqTriggerTypeRefused;
  return TranslateStatus(QelHw_Acq_SoftwareTrigger(AcqGetHwHandle(record->boardIndex, record->slotIndex), 1));
}

QelStatus YatAcqDetectVideoFormat(QelHandle* handle, std::uint32_t id, std::uint32_t* out) {
  AcqDeviceRecord* record = nullptr;
  const QelStatus status = Device(handle, &record);
  if (status != 0) return status;
  // The handle is checked before `out`, so a bad handle with a null out still reports the handle
  // error.
  if (out == nullptr) return 54;
  // The record is 248 / 4 = 62 zeroed words. Its first word carries its byte size for the board
  // library.
  std::array<std::uint32_t, kAcqVideoFormatSize / 4> format{};
  format[0] = kAcqVideoFormatSize;
  const QelHwStatus detected =
      Yat_Digital_DetectVideoFormat(AcqGetHwHandle(record->boardIndex, record->slotIndex), format.data());
  // On a detection failure *out is left unwritten.
  if (detected != QELHW_OK) return TranslateStatus(detected);
  if (id == kDetectedWidthId) {
    *out = format[kDetectedWidthWord];
  } else if (id == kDetectedHeightId) {
    *out = format[kDetectedHeightWord];
  } else {
    // Any other id reports its own upper half as the parameter, e.g. 0x70c0004 gives 0x70c. *out
    // is left unwritten.
    return QelStatusMake(id >> 16, kAcqKindPrmNotDefined);
  }
  return 0;
}
