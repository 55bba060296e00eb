// Section 5: the caller's queues (fetch, event, reset) and its routes.
#include <algorithm>
#include <cstring>

#include "driver/kernel/core/BoardPins.h"
#include "driver/kernel/board/IoLineRegister.h"
#include "driver/kernel/dispatch/IocSections.h"
#include "driver/kernel/core/KernelServices.h"
#include "driver/kernel/messages/MessageRequests.h"
#include "driver/kernel/messages/MsgRouting.h"
#include "driver/kernel/dispatch/ProcessTable.h"
#include "driver/kernel/board/ResourceManager.h"
#include "driver/kernel/core/StavroLog.h"

using namespace plat::kernel;

namespace {

// Registrations are traced with the memory requests; routes and the rest with the events.
constexpr std::uint32_t kTraceRegistrations = kTraceMemory;
// Aliases pick which trace flag gates each request's log line.
constexpr std::uint32_t kTraceRoutes = kTraceEvents;
constexpr std::uint32_t kIoLines80C = 0x80C;
// Bounds one fetch and sizes the stack buffer GetMessage copies from.
constexpr std::uint32_t kMaxFetchRecords = 32;

// `slot` is the calling process's table slot, `caller32` whether its records use the narrow
// layout.
struct Request {
  YatIocContext* context;
  std::uint32_t slot;
  bool caller32;
};

template <typename Record>
bool ReadInput(const Request& request, std::uint32_t minimum, Record* record) {
  // Input below `minimum` is refused; the record is zeroed, then at most its own size is copied,
  // so a shorter input leaves its tail zero and a longer one is cut.
  if (request.context->inputLength < minimum) return false;
  *record = {};
  std::memcpy(record, request.context->input, std::min<std::size_t>(sizeof(Record), request.context->inputLength));
  return true;
}

bool Traced(const Request& request, std::uint32_t flag) { return (request.context->manager->traceFlags & flag) != 0; }

// Only the process's own queues; the time-stamp queues and anything past the table are the driver's.
YatMsgQueue* CallerQueue(const Request& request, std::uint32_t type) {
  // Types past the process's own queues are refused, so the time-stamp queues cannot be fetched,
  // waited on or reset.
  if (type >= YAT_MSG_USER_QUEUES) return nullptr;
  return YatProcessQueue(request.context->manager, request.slot, type);
}

// A fetch takes the records its buffer holds: a size of one record (or less)
// takes the oldest one, as every caller did before the size was read; a size
// of n whole records takes up to n, at most kMaxFetchRecords.
std::uint32_t FetchRoom(const YatMsgQueue& queue, std::uint32_t size) {
  // With 40-byte entries a size of 100 takes 2, a size of 0 still takes 1, and 4000 is held to 32.
  return std::clamp<std::uint32_t>(size / queue.entrySize, 1, kMaxFetchRecords);
}

QelHwStatus GetMessage(const Request& request) {
  YatMsgRequest record{};
  if (request.caller32) {
    YatMsgRequest32 narrow{};
    if (!ReadInput(request, sizeof narrow, &narrow)) return QELHW_ERROR_IOC_BUFFER;
    // The narrow fields are widened into the native record, so the rest of the fetch sees one
    // layout.
    record = {narrow.header, narrow.messageType, narrow.size, narrow.buffer};
  } else if (!ReadInput(request, sizeof record, &record)) {
    return QELHW_ERROR_IOC_BUFFER;
  }
  // The board is checked only after the input parses, so a short buffer reports the buffer error
  // first.
  if (request.context->board == nullptr) return QELHW_ERROR_NO_BOARD_FOUND;
  YatMsgQueue* queue = CallerQueue(request, record.messageType);
  if (queue == nullptr) return QELHW_ERROR_PARAMETER_INVALID;
  const std::uint32_t room = FetchRoom(*queue, record.size);
  // The records leave the queue only once they are in the caller's buffer: a
  // bad buffer loses nothing, and the next good fetch gets them.
  for (;;) {
    std::uint8_t entries[kMaxFetchRecords * sizeof(YatTransferMessage)] = {};
    YatMsgTicket ticket;
    QelHwStatus status = PeekMessages(queue, entries, room, &ticket);
    if (status != QELHW_OK) return status;
    // ticket.count + 1 entries, capped at room, are copied: a count of 4 with room 2 copies two
    // entries.
    const std::uint32_t written = std::min(ticket.count + 1, room) * queue->entrySize;
    if (!plat::nt_success(copy_to_caller(record.buffer, entries, written))) return QELHW_ERROR_PARAMETER_INVALID;
    // When the commit does not hold, the loop peeks and copies again.
    if (CommitMessages(queue, ticket)) return QELHW_OK;
  }
}

bool ReadRegistration(const Request& request, YatEventRegistration* record) {
  if (!request.caller32) return ReadInput(request, sizeof *record, record);
  YatEventRegistration32 narrow{};
  if (!ReadInput(request, sizeof narrow, &narrow)) return false;
  *record = {narrow.header, narrow.messageType, narrow.event};
  return true;
}

QelHwStatus RegisterEvent(const Request& request) {
  YatEventRegistration record{};
  if (!ReadRegistration(request, &record)) return QELHW_ERROR_IOC_BUFFER;
  if (Traced(request, kTraceRegistrations))
    STAVRO_LOG(kLogTrace, "%s: <YAT_IOCTRL_REGISTER_EVENT> Event Type %d ProcessID = %d",
               static_cast<int>(record.messageType), static_cast<int>(request.slot));
  YatMsgQueue* queue = CallerQueue(request, record.messageType);
  if (queue == nullptr) return QELHW_ERROR_PARAMETER_INVALID;
  UserEvent* event = nullptr;
  QelHwStatus status = RegisterGrabEvent(record.event, &event);
  // The queue is given whatever event the registration left, even after a failure, and that status
  // is returned.
  AttachQueueEvent(queue, event);
  return status;
}

QelHwStatus UnregisterEvent(const Request& request) {
  YatEventRegistration record{};
  if (!ReadRegistration(request, &record)) return QELHW_ERROR_IOC_BUFFER;
  if (Traced(request, kTraceRoutes))
    STAVRO_LOG(kLogTrace, "%s: <YAT_IOCTRL_UNREGISTER_EVENT> Resource Type %d ProcessID = %d",
               static_cast<int>(record.messageType), static_cast<int>(request.slot));
  YatMsgQueue* queue = CallerQueue(request, record.messageType);
  if (queue == nullptr) return QELHW_ERROR_PARAMETER_INVALID;
  // Unregistering always answers OK once the type is valid.
  ReleaseQueueEvent(queue);
  return QELHW_OK;
}

QelHwStatus ResetQueue(const Request& request) {
  YatQueueReset record{};
  if (!ReadInput(request, sizeof record, &record)) return QELHW_ERROR_IOC_BUFFER;
  if (Traced(request, kTraceRoutes))
    STAVRO_LOG(kLogTrace, "%s: <YAT_IOCTRL_RESET_QUEUE_EVENT> Event Type %d ProcessID = %d",
               static_cast<int>(record.messageType), static_cast<int>(request.slot));
  YatMsgQueue* queue = CallerQueue(request, record.messageType);
  if (queue == nullptr) return QELHW_ERROR_PARAMETER_INVALID;
  ResetMsgQueue(queue);
  return QELHW_OK;
}

// The enable of an I/O line route: register and bit.
bool IoLineEnable(std::uint32_t type, std::uint32_t index, std::uint32_t* reg, std::uint32_t* bit) {
  // Both register types accept only indexes below kYatIoLineOwners.
  if (index >= kYatIoLineOwners) return false;
  // 0x820 enables line n with bit 16 + n; 0x80C shares bit 15 for indexes 0..7 and uses bit 8 + n
  // above, so index 10 uses bit 18.
  if (type == YAT_ROUTE_IO_LINE_820) {
    *reg = kYatIoLineRegister;
    *bit = 1u << (16 + index);
  } else {
    *reg = kIoLines80C;
    *bit = index < 8 ? 1u << 15 : 1u << (8 + index);
  }
  return true;
}

QelHwStatus RouteIoLine(YatBoardExtension* board, const YatEventRoute& route, std::uint32_t slot, bool on) {
  std::uint32_t reg = 0, bit = 0;
  if (!IoLineEnable(route.resourceType, route.index, &reg, &bit)) return QELHW_ERROR_PARAMETER_INVALID;
  YatEventRouting* routing = YatBoardRouting(board);
  // Only the owning slot can unroute a line; routing on takes the line from any previous owner.
  if (!on && routing->ioLineOwner[route.index].load() != slot) return QELHW_ERROR_PARAMETER_INVALID;
  routing->ioLineOwner[route.index].store(on ? slot : kYatNoOwner);
  // The edges latched in 0x820 are written as 0: a route acknowledges none.
  const std::uint32_t latches = reg == kYatIoLineRegister ? kYatIoLineLatches : 0;
  // The enable bit is set on route and cleared on unroute; the other bits of the register are
  // kept.
  return YatSetBitsRegBesideIsr(board, reg, on ? bit : 0, bit | latches);
}

QelHwStatus RouteHostDma(YatBoardExtension* board, const YatEventRoute& route, std::uint32_t slot, bool on) {
  // A host DMA route without its bit does nothing and answers OK.
  if ((route.eventBits & YAT_ROUTE_HOST_DMA_BIT) == 0) return QELHW_OK;
  if (route.index >= kYatEventChannels) return QELHW_ERROR_PARAMETER_INVALID;
  YatEventRouting* routing = YatBoardRouting(board);
  if (on) {
    // Routing on replaces any previous owner of the index and turns the message interrupt on.
    routing->transferMessageOwner[route.index].store(slot);
    return YatHostMessagesOn(board);
  }
  // Only the owning slot can unroute, and messages go off when no index is owned.
  if (routing->transferMessageOwner[route.index].load() != slot) return QELHW_ERROR_PARAMETER_INVALID;
  routing->transferMessageOwner[route.index].store(kYatNoOwner);
  return YatHostMessagesOffIfUnrouted(board);
}

QelHwStatus Route(const Request& request, bool on) {
  YatEventRoute route{};
  if (!ReadInput(request, sizeof route, &route)) return QELHW_ERROR_IOC_BUFFER;
  YatBoardExtension* board = request.context->board;
  if (board == nullptr) return QELHW_ERROR_NO_BOARD_FOUND;
  if (Traced(request, kTraceRoutes)) {
    if (on)
      STAVRO_LOG(kLogTrace, "%s: <YAT_IOCTRL_ROUTE_EVENT> Resource Type %d ProcessID = %d",
                 static_cast<int>(route.index), static_cast<int>(request.slot));
    else
      STAVRO_LOG(kLogTrace, "%s: <YAT_IOCTRL_UNROUTE_EVENT> Event Type %d ProcessID = %d",
                 static_cast<int>(route.index), static_cast<int>(request.slot));
  }
  switch (route.resourceType) {
    case YAT_ROUTE_CHANNEL:
      // Channel routes go to RouteEvent as message routes for the caller's slot.
      return RouteEvent(board, route.index, route.eventBits, request.slot, kYatRouteMessages, on);
    case YAT_ROUTE_IO_LINE_820:
    case YAT_ROUTE_IO_LINE_80C: return RouteIoLine(board, route, request.slot, on);
    case YAT_ROUTE_HOST_DMA: return RouteHostDma(board, route, request.slot, on);
    case YAT_ROUTE_NONE: return QELHW_OK;
    default: return QELHW_ERROR_PARAMETER_INVALID;
  }
}

// Transfer and I/O-line routes of a slot on one board; channel routes stay.
QelHwStatus DropTransferAndLineRoutes(YatBoardExtension* board, std::uint32_t slot) {
  // Runs on every pinned board, so owners elsewhere are cleared too; this board's messages go off
  // if no index is left.
  YatEventRouting* routing = YatBoardRouting(board);
  for (auto& owner : routing->transferMessageOwner)
    if (owner.load() == slot) owner.store(kYatNoOwner);
  for (auto& owner : routing->ioLineOwner)
    if (owner.load() == slot) owner.store(kYatNoOwner);
  return YatHostMessagesOffIfUnrouted(board);
}

QelHwStatus UnrouteAll(const Request& request) {
  // The request needs only the header; no route record is read.
  if (request.context->inputLength < sizeof(YatIocHeader)) return QELHW_ERROR_IOC_BUFFER;
  if (request.context->board == nullptr) return QELHW_ERROR_NO_BOARD_FOUND;
  if (Traced(request, kTraceRoutes))
    STAVRO_LOG(kLogTrace, "%s: <YAT_IOCTRL_UNROUTE_ALL_EVENT> ProcessID = %d", static_cast<int>(request.slot));
  QelHwStatus first = QELHW_OK;
  // Every pinned board is cleared even after one fails, and the first failure is answered.
  YatForEachPinnedBoard(request.context->manager, [&](YatBoardExtension* board) {
    QelHwStatus status = DropTransferAndLineRoutes(board, request.slot);
    if (first == QELHW_OK) first = status;
  });
  return first;
}

QelHwStatus Serve(const Request& request) {
  // Codes outside section 5's requests are refused.
  switch (request.context->code) {
    case YAT_IOCTRL_GET_MESSAGE: return GetMessage(request);
    case YAT_IOCTRL_REGISTER_EVENT: return RegisterEvent(request);
    case YAT_IOCTRL_UNREGISTER_EVENT: return UnregisterEvent(request);
    case YAT_IOCTRL_ROUTE_EVENT: return Route(request, true);
    case YAT_IOCTRL_UNROUTE_EVENT: return Route(request, false);
    case YAT_IOCTRL_UNROUTE_ALL_EVENT: return UnrouteAll(request);
    case YAT_IOCTRL_RESET_QUEUE_EVENT: return ResetQueue(request);
    default: return QELHW_ERROR_IOC_FUNCTION;
  }
}

}  // namespace

QelHwStatus EventIoctlHandler(YatManagerExtension* manager, std::uint32_t code, void* input, std::uint32_t inputLength,
                              void* output, std::uint32_t outputLength) {
  // A clear width bit marks a 32-bit caller whose records use the narrow layouts.
  const bool caller32 = (code & YAT_IOCTRL_WIDTH_BIT) == 0;
  YatIocContext context{};
  QelHwStatus status = YatIocEnter(&context, manager, 5, code, input, inputLength, output, outputLength);
  if (status != QELHW_OK) return YatIocAnswer(output, outputLength, status);
  // A short output buffer is refused without writing an answer.
  if (outputLength < sizeof(YatIocStatus)) return QELHW_ERROR_IOC_BUFFER;
  // The slot is looked up by the current process id; a process never registered gets that status
  // in its answer.
  const std::uint32_t slot = FindProcessSlot(context.manager, static_cast<std::uint64_t>(current_process_id()));
  if (slot == kYatNoProcessSlot) return YatIocAnswer(output, outputLength, QELHW_ERROR_PROCESS_NOT_REGISTERED);
  return YatIocAnswer(output, outputLength, Serve({&context, slot, caller32}));
}
