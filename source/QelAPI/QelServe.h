// The handler protocol of the server's modules: the answer allocated first
// (when it cannot be, a header-only refusal goes instead), its payload
// zero-filled; the operation run with the API lock released for the calling
// thread; its status put into the answer's word 7; the answer sent.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "source/QelAPI/QelApi.h"

// Takes the API lock back after an operation that ran with it given back and
// sends its answer with `status`. Without the lock nothing it guards may be
// touched: the answer is dropped through the pool's own lock and the
// requester's wait ends with its time-out.
inline QelStatus QelSendAnswerRelocked(std::uint8_t depth, QelMessageHeader* answer, QelStatus status) {
  if (!ApiRelockThread(depth)) {
    HOSTFREEMSG(answer);
    return kQelApiLockLost;
  }
  answer->command = status;
  return QelManSendAnswer(answer);
}

// An answer of `payload` bytes could not be made (`status`): the request is
// still answered, header-only with kQelApiNoMemory, so that its client does
// not wait for an answer that never comes. Nothing is sent when even that
// cannot be made.
inline QelStatus QelAnswerNoRoom(const QelMessageHeader* message, std::uint32_t payload, QelStatus status) {
  return payload != 0 ? HostAnswerError(message, kQelApiNoMemory) : status;
}

// `operation` (room) -> status, where room is the answer's payload of `payload` bytes.
template <typename Operation>
QelStatus QelServeRequest(QelMessageHeader* message, std::uint32_t payload, Operation&& operation) {
  QelMessageHeader* answer = nullptr;
  if (const QelStatus status = QelManAllocAnswer(message, sizeof(QelMessageHeader) + payload, &answer);
      status != QEL_OK)
    return QelAnswerNoRoom(message, payload, status);
  const std::span<std::uint8_t> room(reinterpret_cast<std::uint8_t*>(answer + 1), payload);
  std::fill(room.begin(), room.end(), std::uint8_t{0});
  const std::uint8_t depth = ApiUnlockThread();
  const QelStatus status = operation(room);
  return QelSendAnswerRelocked(depth, answer, status);
}
