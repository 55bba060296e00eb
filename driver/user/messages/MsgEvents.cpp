// The message functions of the library: an event per message type, fetching
// one message, emptying a queue.
#include <array>
#include <cstdio>
#include <cstring>

#include "driver/user/messages/MsgRequests.h"
#include "driver/user/requests/YatDeviceIoControl.h"
#include "driver/user/library/Pardow.h"
#include "driver/user/library/YatLibrary.h"
#include "qellib/QelLog.h"

namespace {

// Five types have an event slot and eight handlers bound by it (types 0 to 4), while fetching and
// clearing accept six types. Type 5 can therefore be fetched or cleared but never registered.
constexpr std::uint32_t kEventTypes = 5;    // types with a library event
constexpr std::uint32_t kFetchTypes = 6;    // types a caller may fetch or empty
// Indexed by message type: type 1 records are 40 bytes and type 3 records are 4. The last 32-bit
// word of each record carries the present flag that Present tests.
constexpr std::uint32_t kRecordSizes[kFetchTypes] = {20, 40, 32, 4, 32, 20};
// Yat_GPIO_GetMessage accepts exactly this size. kGpioSizeWord is what goes into the request's
// size word, and it is not a byte count.
constexpr std::uint32_t kGpioBufferSize = 40;
constexpr std::uint32_t kGpioSizeWord = 8;

// The per-type events of this process (any board).
std::array<plat::Handle, kEventTypes> g_typeEvents{};

// kPardowLabel is passed ahead of the caller's arguments, so it fills the leading %s that every
// format here begins with.
void Log(const char* format, auto... arguments) {
  LogPutLog(kQelLogError, __FILE__, __LINE__, format, kPardowLabel, arguments...);
}

// Reads the record's final 32-bit word with memcpy, so the buffer needs no alignment. For
// recordSize 20 that is bytes 16 to 19.
bool Present(const void* buffer, std::uint32_t recordSize) {
  std::uint32_t last = 0;
  std::memcpy(&last, static_cast<const std::uint8_t*>(buffer) + recordSize - sizeof last, sizeof last);
  return (last & YAT_MSG_PRESENT) != 0;
}

// The fetch request; false (logged) when it failed or the driver refused.
bool Fetch(std::uint32_t board, std::uint32_t type, std::uint32_t sizeWord, void* buffer) {
  // The header is zeroed so that MsgSendBoard can stamp it with the board. The buffer's address
  // goes in as an integer, and the driver writes the record straight into the caller's memory.
  YatMsgRequest record{{0, 0}, type, sizeWord, reinterpret_cast<std::uintptr_t>(buffer)};
  MsgAnswer answer = MsgSendBoard(board, YAT_IOCTRL_GET_MESSAGE, &record, sizeof record, kMsgPresetOne);
  // The status was preset to kMsgPresetOne. If the driver never writes the status word it reads 1
  // and counts as a failure, never as QELHW_OK.
  if (answer.Delivered() && answer.status == QELHW_OK) return true;
  Log("%s, Board %d, Yat_Transfer_GetMessage Failed %x %x", static_cast<int>(board),
      static_cast<unsigned>(answer.sent), answer.bytes);
  return false;
}

// Traces the board line and then words 0 to 4 in hex, one line each. The caller must pass at least
// five words.
void DumpGpioMessage(std::uint32_t board, const std::uint32_t* words) {
  char text[512];
  std::snprintf(text, sizeof text, "[Board=%d]\n", static_cast<int>(board));
  Yat_DebugTrace(text);
  for (int i = 0; i < 5; ++i) {
    std::snprintf(text, sizeof text, "[0x%08X]\n", words[i]);
    Yat_DebugTrace(text);
  }
}

}  // namespace

// Only types below kEventTypes can register. The board is ignored because registration is a global
// request.
PARDOW_API bool Yat_Event_RegisterMsg(std::uint32_t board, std::uint32_t type) {
  if (type >= kEventTypes) {
    Log("%s,Yat_Event_RegisterMsg Failed");
    return false;
  }
  plat::Handle event = plat::create_event(nullptr, false, false, nullptr);
  if (event == plat::kNullHandle) return false;
  MsgAnswer answer = MsgRegisterEvent(type, event);
  if (!answer.Delivered()) Log("%s,YAT_IOCTRL_REGISTER_EVENT Failed");
  const bool registered = answer.Delivered() && answer.status == QELHW_OK;
  // The driver released the event this one replaces only if it took the new
  // one: until then a thread may still wait on the old event, which stays.
  if (registered && g_typeEvents[type] != plat::kNullHandle) plat::close_handle(g_typeEvents[type]);
  // First registration that fails: the slot is empty, so the new event is still kept and
  // Yat_Event_GetHandle can return it. A later registration that fails: the old event stays and
  // the new one is closed.
  if (registered || g_typeEvents[type] == plat::kNullHandle) {
    g_typeEvents[type] = event;
  } else {
    plat::close_handle(event);
  }
  return registered;
}

// The stored handle is closed and cleared only after the driver accepts the release. On failure it
// stays, so the call can be retried.
PARDOW_API bool Yat_Event_UnregisterMsg(std::uint32_t board, std::uint32_t type) {
  if (type >= kEventTypes || g_typeEvents[type] == plat::kNullHandle) {
    Log("%s,Yat_Event_UnregisterMsg Failed");
    return false;
  }
  MsgAnswer answer = MsgUnregisterEvent(type, g_typeEvents[type]);
  if (!answer.Delivered() || answer.status != QELHW_OK) return false;
  plat::close_handle(g_typeEvents[type]);
  g_typeEvents[type] = plat::kNullHandle;
  return true;
}

// The board appears only in the log lines. The reset is sent as a global request, and the three
// results separate a bad type, an undelivered request and a driver refusal.
PARDOW_API QelHwStatus Yat_Event_ClearMessageQueue(std::uint32_t board, std::uint32_t type) {
  if (type >= kFetchTypes) {
    Log("%s,YatUnregisterMsgEvent Failed");
    return QELHW_ERROR_ARG_INVALID;
  }
  YatQueueReset record{{0, 0}, type};
  MsgAnswer answer = MsgSendGlobal(YAT_IOCTRL_RESET_QUEUE_EVENT, &record, sizeof record, YAT_IOC_STATUS_PRESET);
  if (!answer.Delivered()) {
    Log("%s, Board %d, Yat_Event_ClearMessageQueue Failed %x %x", static_cast<int>(board),
        static_cast<unsigned>(answer.sent), answer.bytes);
    return QELHW_ERROR_DRIVER_ACCESS;
  }
  if (answer.status != QELHW_OK) {
    Log("%s, Board %d, Yat_Event_ClearMessageQueue status %x", static_cast<int>(board),
        static_cast<unsigned>(answer.status));
    return QELHW_ERROR_DRIVER_STATUS;
  }
  return QELHW_OK;
}

// The driver writes the type's whole record, so a smaller buffer is refused.
PARDOW_API QelHwStatus Yat_Event_GetMessage(std::uint32_t board, std::uint32_t type, void* buffer,
                                            std::uint32_t size) {
  // The size must cover one whole record of the type. For example, type 2 needs at least 32 bytes.
  if (type >= kFetchTypes || buffer == nullptr || size < kRecordSizes[type]) {
    Log("%s,Yat_Event_GetMessage Failed");
    return QELHW_ERROR_ARG_INVALID;
  }
  // One record's size: a larger one would fetch as many records as it holds.
  if (!Fetch(board, type, kRecordSizes[type], buffer)) return QELHW_ERROR_DRIVER_ACCESS;
  // A successful fetch can still return an empty slot. The present flag in the record's last word
  // tells a real message from an empty queue.
  return Present(buffer, kRecordSizes[type]) ? QELHW_OK : QELHW_ERROR_DATA_NO_MESSAGES;
}

// Unlike Yat_Event_GetMessage, this requires the size to be exactly 40 bytes.
PARDOW_API QelHwStatus Yat_GPIO_GetMessage(std::uint32_t board, std::uint32_t* buffer, std::uint32_t size) {
  if (size != kGpioBufferSize || buffer == nullptr) {
    Log("%s, Board %d, Yat_Get_Transfer_Message status %x", static_cast<int>(board),
        static_cast<unsigned>(QELHW_ERROR_ARG_INVALID));
    return QELHW_ERROR_ARG_INVALID;
  }
  if (!Fetch(board, YAT_MSG_TYPE_IO_LINE, kGpioSizeWord, buffer)) return QELHW_ERROR_DRIVER_ACCESS;
  // Word 7 is bytes 28 to 31 of the buffer; its present flag marks a delivered message.
  if ((buffer[7] & YAT_MSG_PRESENT) == 0) return QELHW_ERROR_DATA_NO_MESSAGES;
  // The dump runs only at debug level 2 or higher, and only for a message that is present.
  if (Yat_GetDebugLevel() >= 2) DumpGpioMessage(board, buffer);
  return QELHW_OK;
}

// Only the handle pointer and the type are checked. The board is used only in log lines.
PARDOW_API QelHwStatus Yat_Event_GetHandle(std::uint32_t board, std::uint32_t type, std::uint64_t* handle) {
  if (handle == nullptr) {
    Log("%s, Brd %d:  Yat_Event_GetHandle: NULL pointer pHandle", static_cast<int>(board));
    return QELHW_ERROR_ARG_INVALID;
  }
  if (type >= kEventTypes) {
    Log("%s, Brd %d: Yat_Event_GetHandle Failed", static_cast<int>(board));
    return QELHW_ERROR_ARG_INVALID;
  }
  *handle = g_typeEvents[type];
  return *handle == plat::kNullHandle ? QELHW_ERROR_INVALID_HANDLE : QELHW_OK;
}

// Types past the table have no event to close.
PARDOW_API QelHwStatus Yat_Event_CloseHandles(std::uint32_t board, std::uint32_t type) {
  if (type < kEventTypes && g_typeEvents[type] != plat::kNullHandle) {
    plat::close_handle(g_typeEvents[type]);
    g_typeEvents[type] = plat::kNullHandle;
  }
  return QELHW_OK;
}

PARDOW_API QelHwStatus Yat_Event_DispatchMessage() {
  std::uint8_t record[24] = {};
  MsgAnswer answer = MsgSendGlobal(YAT_IOCTRL_DISPATCH_MESSAGE, record, sizeof record, kMsgPresetOne);
  Log("%s, Board %d, Yat_Event_DispatchMessage Failed %x %x", 0, static_cast<unsigned>(answer.sent), answer.bytes);
  return QELHW_ERROR_DRIVER_ACCESS;
}
