// The transfer queue of this process and the event that announces it.
#include <cstdio>
#include <cstring>

#include "driver/user/messages/MsgRequests.h"
#include "driver/user/requests/YatDeviceIoControl.h"
#include "driver/user/library/Pardow.h"
#include "driver/user/library/YatLibrary.h"
#include "driver/user/messages/YatMsgClient.h"
#include "qellib/QelLog.h"

namespace {

// Queue number named in both the fetch and the reset records.
constexpr std::uint32_t kTransferQueue = 1;
// Every message record is 40 bytes, its last word holding the present bit that Present tests.
constexpr std::uint32_t kTransferMessageSize = 40;
constexpr int kTracedWords = 5;

// Supplies kPardowLabel for each format's leading %s.
void Log(const char* format, auto... arguments) {
  LogPutLog(kQelLogError, __FILE__, __LINE__, format, kPardowLabel, arguments...);
}

// Traces only above debug level 1, and only the first five words; memcpy reads words that may be
// unaligned.
void TraceMessage(std::uint32_t board, const std::uint8_t* message) {
  if (Yat_GetDebugLevel() <= 1) return;
  char text[32];
  std::snprintf(text, sizeof text, "[Board=%d]\n", static_cast<int>(board));
  Yat_DebugTrace(text);
  for (int i = 0; i < kTracedWords; ++i) {
    std::uint32_t word = 0;
    std::memcpy(&word, message + 4 * i, sizeof word);
    std::snprintf(text, sizeof text, "[0x%08X]\n", word);
    Yat_DebugTrace(text);
  }
}

}  // namespace

namespace {

// Reads the record's last word through memcpy, which needs no alignment.
bool Present(const std::uint8_t* message) {
  std::uint32_t last = 0;
  std::memcpy(&last, message + kTransferMessageSize - sizeof last, sizeof last);
  return (last & YAT_MSG_PRESENT) != 0;
}

// One fetch of the transfer queue into `size` bytes; false (logged) when the request failed.
bool Fetch(std::uint32_t board, std::uint8_t* messages, std::uint32_t size) {
  // The buffer goes to the driver as an integer address in the record, and only a delivered
  // request with an OK status counts.
  YatMsgRequest record{{0, 0}, kTransferQueue, size, reinterpret_cast<std::uintptr_t>(messages)};
  const MsgAnswer answer = MsgSendBoard(0, YAT_IOCTRL_GET_MESSAGE, &record, sizeof record, kMsgPresetOne);
  if (answer.Delivered() && answer.status == QELHW_OK) return true;
  Log("%s, Board %d, Yat_Transfer_GetMessage Failed %x %x", static_cast<int>(board),
      static_cast<unsigned>(answer.sent), answer.bytes);
  return false;
}

}  // namespace

PARDOW_API QelHwStatus Yat_Transfer_GetMessage(std::uint32_t board, std::uint8_t* message, std::uint32_t size) {
  if (size != kTransferMessageSize || message == nullptr) {
    Log("%s, Board %d, Yat_Get_Transfer_Message status %x", static_cast<int>(board),
        static_cast<unsigned>(QELHW_ERROR_ARG_INVALID));
    return QELHW_ERROR_ARG_INVALID;
  }
  // The size must be exactly one record; a fetched record without the present bit means the queue
  // was empty.
  if (!Fetch(board, message, kTransferMessageSize)) return QELHW_ERROR_DRIVER_ACCESS;
  if (!Present(message)) return QELHW_ERROR_DATA_NO_MESSAGES;
  TraceMessage(board, message);
  return QELHW_OK;
}

PARDOW_API QelHwStatus Yat_Transfer_GetMessages(std::uint32_t board, std::uint8_t* messages, std::uint32_t size,
                                                std::uint32_t* count) {
  // Zeroed first, so a non-null count reads 0 on every failure.
  if (count != nullptr) *count = 0;
  if (messages == nullptr || count == nullptr || size == 0 || size % kTransferMessageSize != 0) {
    Log("%s, Board %d, Yat_Get_Transfer_Message status %x", static_cast<int>(board),
        static_cast<unsigned>(QELHW_ERROR_ARG_INVALID));
    return QELHW_ERROR_ARG_INVALID;
  }
  if (!Fetch(board, messages, size)) return QELHW_ERROR_DRIVER_ACCESS;
  // The driver ends the messages it took with a record of zeros, unless they fill the buffer.
  const std::uint32_t room = size / kTransferMessageSize;
  // Stops at the first record lacking the present bit or at the end of the buffer: 120 bytes allow
  // at most 3.
  while (*count < room && Present(messages + *count * kTransferMessageSize))
    TraceMessage(board, messages + (*count)++ * kTransferMessageSize);
  return *count != 0 ? QELHW_OK : QELHW_ERROR_DATA_NO_MESSAGES;
}

PARDOW_API QelHwStatus Yat_Transfer_ClearMessageQueue(std::uint32_t board) {
  // A global request rather than a board one, so board only appears in the logs; an undelivered
  // request gives DRIVER_ACCESS, a refusing driver DRIVER_STATUS.
  YatQueueReset record{{0, 0}, kTransferQueue};
  const MsgAnswer answer =
      MsgSendGlobal(YAT_IOCTRL_RESET_QUEUE_EVENT, &record, sizeof record, YAT_IOC_STATUS_PRESET);
  if (!answer.Delivered()) {
    Log("%s, Board %d, Yat_Transfer_ClearMessageQueue Failed %x %x", static_cast<int>(board),
        static_cast<unsigned>(answer.sent), answer.bytes);
    return QELHW_ERROR_DRIVER_ACCESS;
  }
  if (answer.status == QELHW_OK) return QELHW_OK;
  Log("%s, Board %d, Yat_Transfer_ClearMessageQueue status %x", static_cast<int>(board),
      static_cast<unsigned>(answer.status));
  return QELHW_ERROR_DRIVER_STATUS;
}

PARDOW_API QelHwStatus Yat_Transfer_GetEventHandle(std::uint32_t board, std::uint64_t* event) {
  // The message client's event handle is widened into the caller's 64-bit value.
  plat::Handle handle{};
  if (event == nullptr || !Yat_MsgClient_GetEvent(&handle)) {
    Log("%s, Board %d, Yat_Transfer_GetEventHandle status %x", static_cast<int>(board),
        static_cast<unsigned>(QELHW_ERROR_INVALID_HANDLE));
    return QELHW_ERROR_INVALID_HANDLE;
  }
  *event = handle;
  return QELHW_OK;
}
