// The frame of the buffer command handlers: a bounded reader of the request,
// the answer allocated first, the operation run with the API lock released,
// its status put into the answer, the answer sent. Offsets count from the
// start of the message; the buffer handle is at 36, the fields from 68.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "source/QelAPI/QelApi.h"
#include "source/QelAPI/QelRequest.h"
#include "source/QelAPI/QelServe.h"
#include "source/QelAPI/QelServeApart.h"
#include "source/QelBuff/BufferModule.h"

inline constexpr std::uint32_t kBufferHandleOffset = 36;
inline constexpr std::uint32_t kBufferFieldsOffset = 68;
inline constexpr std::uint32_t kBufferNameField = 256;
// The largest data block an answer may carry.
inline constexpr std::uint32_t kBufferLargestAnswer = 64u << 20;

class BufferRequest : public QelRequest {
 public:
  explicit BufferRequest(const QelMessageHeader* message) : QelRequest(message, kBufferModule) {}
};

// The answer's payload, zero-filled, for the operation to write into.
struct BufferAnswer {
  std::uint8_t* payload;
  std::uint32_t size;
};

// Runs one command: an answer with `payload` bytes (a failure to allocate it
// is answered header-only with 71), the operation with the API lock released,
// the status into the answer, the answer sent.
template <typename Operation>
QelStatus BufferServe(QelMessageHeader* message, std::uint64_t payload, Operation&& operation) {
  QelMessageHeader* answer = nullptr;
  const std::uint64_t size = sizeof(QelMessageHeader) + payload;
  if (payload > kBufferLargestAnswer ||
      QelManAllocAnswer(message, static_cast<std::uint32_t>(size), &answer) != QEL_OK) {
    if (const QelStatus status = QelManAllocAnswer(message, sizeof(QelMessageHeader), &answer); status != QEL_OK)
      return status;
    answer->command = kQelApiNoMemory;
    return QelManSendAnswer(answer);
  }
  BufferAnswer room{reinterpret_cast<std::uint8_t*>(answer + 1), static_cast<std::uint32_t>(payload)};
  std::memset(room.payload, 0, room.size);
  const BufferRequest request(message);
  const std::uint8_t depth = ApiUnlockThread();
  const QelStatus status = operation(request, room);
  return QelSendAnswerRelocked(depth, answer, status);
}

// The module's requests answered apart: at most kQelApartLimit at once (one
// more is answered busy), waited for by the module's end.
QelApartRequests& BufferApart();
// Held shared by each data operation answered apart while it runs, and whole
// by a client's free of a buffer: the operation works on the buffer's memory
// with no lock of the module held, so a free sent meanwhile (by another
// thread of the client, or a client that does not wait for the answer) waits
// for it rather than freeing the memory under it.
std::shared_timed_mutex& BufferDataGuard();
// How long a request waits for the guard: a free for the data operations that
// run, a data operation, a parameter read or a child's creation for a free.
// Past it the request is answered kBufferBusy, well before its client stops
// waiting for the answer, and the client may ask again.
inline constexpr std::chrono::milliseconds kBufferGuardWait{kQelCommTimeoutMs / 2};

// Runs `operation` with the guard held shared (or whole), kBufferBusy when
// it is not had within kBufferGuardWait.
template <typename Operation>
QelStatus BufferGuarded(bool whole, Operation&& operation) {
  if (whole) {
    std::unique_lock held(BufferDataGuard(), std::defer_lock);
    return held.try_lock_for(kBufferGuardWait) ? operation() : kBufferBusy;
  }
  std::shared_lock held(BufferDataGuard(), std::defer_lock);
  return held.try_lock_for(kBufferGuardWait) ? operation() : kBufferBusy;
}

// Runs one data operation (commands 9008-9031) as BufferServe does, but
// answered apart: a display surface is locked around it through a request to
// the buffer's own server, which needs a request thread of this process while
// the operation runs, and an operation on a large buffer works for long. No
// thread that answers other requests waits for it. The operation reads a copy
// of the request (the request itself is freed once the handler returns).
template <typename Operation>
QelStatus BufferServeApart(QelMessageHeader* message, std::uint64_t payload, Operation operation) {
  // An answer too large to be made is refused at once, as BufferServe refuses it.
  if (payload > kBufferLargestAnswer) return BufferServe(message, payload, operation);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message);
  auto copy = std::make_shared<const std::vector<std::uint8_t>>(bytes, bytes + message->size);
  return BufferApart().Serve(message, static_cast<std::uint32_t>(payload), kBufferBusy,
                             [copy, operation](std::span<std::uint8_t> room) {
                               return BufferGuarded(false, [&] {
                                 const BufferRequest request(reinterpret_cast<const QelMessageHeader*>(copy->data()));
                                 return operation(request,
                                                  BufferAnswer{room.data(), static_cast<std::uint32_t>(room.size())});
                               });
                             });
}

// The commands' tables: creation and parameters, and the data operations.
QelStatus BufferCmdFree(QelMessageHeader* message);
QelStatus BufferCmdNew(QelMessageHeader* message);
QelStatus BufferCmdNewEx(QelMessageHeader* message);
QelStatus BufferCmdNewChild(QelMessageHeader* message);
QelStatus BufferCmdNewFromFile(QelMessageHeader* message);
QelStatus BufferCmdGetPrm(QelMessageHeader* message);
QelStatus BufferCmdSetPrmEx(QelMessageHeader* message);
QelStatus BufferCmdGetCap(QelMessageHeader* message);
QelStatus BufferCmdNewShared(QelMessageHeader* message);
QelStatus BufferCmdAttachShared(QelMessageHeader* message);
QelStatus BufferCmdNotSupported(QelMessageHeader* message);

QelStatus BufferCmdRead(QelMessageHeader* message);
QelStatus BufferCmdWrite(QelMessageHeader* message);
QelStatus BufferCmdReadDots(QelMessageHeader* message);
QelStatus BufferCmdWriteDots(QelMessageHeader* message);
QelStatus BufferCmdReadElement(QelMessageHeader* message);
QelStatus BufferCmdWriteElement(QelMessageHeader* message);
QelStatus BufferCmdReadElementValue(QelMessageHeader* message);
QelStatus BufferCmdWriteElementValue(QelMessageHeader* message);
QelStatus BufferCmdReadLine(QelMessageHeader* message);
QelStatus BufferCmdWriteLine(QelMessageHeader* message);
QelStatus BufferCmdReadRect(QelMessageHeader* message);
QelStatus BufferCmdWriteRect(QelMessageHeader* message);
QelStatus BufferCmdClear(QelMessageHeader* message);
QelStatus BufferCmdClearEx(QelMessageHeader* message);
QelStatus BufferCmdCopy(QelMessageHeader* message);
QelStatus BufferCmdCopyRect(QelMessageHeader* message);
QelStatus BufferCmdLoad(QelMessageHeader* message);
QelStatus BufferCmdSave(QelMessageHeader* message);
QelStatus BufferCmdClearBlack(QelMessageHeader* message);
QelStatus BufferCmdDecodeBayer(QelMessageHeader* message);
QelStatus BufferCmdComputeWhiteBalance(QelMessageHeader* message);
QelStatus BufferCmdConvertFormat(QelMessageHeader* message);
QelStatus BufferCmdSplitPlanes(QelMessageHeader* message);
QelStatus BufferCmdMergePlanes(QelMessageHeader* message);
