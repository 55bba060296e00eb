/*
 * Fills the board event table with four working operations, a port count and stubs that answer 0,
 * and works out a device's connector from its shared record. Routing and unrouting by device both
 * go through Route: it looks up the connector with YatBoardGetConnector, converts the event mask
 * to hardware bits, then calls the board library's route or unroute. UnrouteAll instead takes a
 * port number directly.
 */
#include "source/QelAcq/board/YatBoardEvents.h"

#include <algorithm>

#include "driver/user/library/Pardow.h"
#include "source/QelAPI/QelConvert.h"
#include "source/QelAcq/devices/AcqDetect.h"

namespace {

constexpr std::uint32_t kEventClassAcquisition = 1;
constexpr std::uint32_t kAllFrameEvents = 0x6;
// GetPortInfo copies all three words, so the caller's buffer must hold three.
constexpr std::uint32_t kPortWords[3] = {4, 4, 0};

QelStatus None() { return 0; }

QelStatus GetPortInfo(std::uint32_t, std::uint32_t, std::uint32_t* out) {
  if (out == nullptr) return 54;
  std::copy(std::begin(kPortWords), std::end(kPortWords), out);
  return 0;
}

QelStatus UnrouteAll(std::uint32_t board, std::uint32_t port) {
  // Each range check has its own code in the acquisition module's part: 0x133 for the board, 0x233
  // for the port.
  if (board >= kAcqMaxBoards) return kQelModuleAcquisition | 0x133;
  if (port >= kAcqSlotsPerBoard) return kQelModuleAcquisition | 0x233;
  return TranslateStatus(Yat_Event_UnRoute(board, port, kEventClassAcquisition, kAllFrameEvents));
}

using RouteCall = QelHwStatus (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);

QelStatus Route(RouteCall call, std::uint32_t board, std::uint32_t device, std::uint32_t mask) {
  std::uint32_t connector = 0;
  const QelStatus status = YatBoardGetConnector(board, device, &connector);
  // A device without a connector stops here with YatBoardGetConnector's status, before the mask is
  // converted.
  if (status != 0) return status;
  const std::uint32_t bits = ConvEventMaskToHw(mask);
  // A mask that converts to no hardware bits calls nothing and answers 0.
  if (bits == 0) return 0;
  return TranslateStatus(call(board, connector, kEventClassAcquisition, bits));
}

QelStatus RouteEvents(std::uint32_t board, std::uint32_t device, std::uint32_t mask) {
  return Route(Yat_Event_Route, board, device, mask);
}

QelStatus UnrouteEvents(std::uint32_t board, std::uint32_t device, std::uint32_t mask) {
  return Route(Yat_Event_UnRoute, board, device, mask);
}

QelStatus GetPortCount(std::uint32_t board, std::uint32_t* count) {
  if (count == nullptr) return 54;
  std::uint32_t ports = 0;
  // On a failed query ports stays 0, so count becomes 0 and the query's status is returned. On
  // success the count is clamped to the slots per board.
  const QelStatus status = TranslateStatus(Yat_Man_GetMaxGPIO(board, &ports));
  *count = std::min(ports, kAcqSlotsPerBoard);
  return status;
}

// The slot order must match YatBoardEventTable's fields; the header's static_assert checks only
// the size.
constexpr YatBoardEventTable kTable = {GetPortInfo, UnrouteAll, RouteEvents, UnrouteEvents, nullptr, nullptr,
                                       nullptr,     None,       None,        None,          GetPortCount, None,
                                       nullptr,     nullptr,    nullptr,     nullptr};

}  // namespace

const YatBoardEventTable* YatGetBoardEventTable() { return &kTable; }

QelStatus YatBoardGetConnector(std::uint32_t board, std::uint32_t device, std::uint32_t* connector) {
  const AcqDeviceRecord* record = AcqSharedRecord(AcqGetSharedTables(), board, device);
  // A missing record, a null output or a mask with neither bit 0 nor bit 1 all give
  // kAcqNoConnector. Bit 0 wins over bit 1: mask 0x3 gives connector 0, mask 0x2 gives 1.
  if (record == nullptr || connector == nullptr || (record->resourceMask & 0x3) == 0) return kAcqNoConnector;
  *connector = (record->resourceMask & 0x1) != 0 ? 0 : 1;
  return 0;
}
