// Requests that may wait long (a transfer's wait or snap, for as long as the
// client asks) are answered apart: the answer is allocated at once, the
// operation runs on a thread of its own and the answer leaves when it ends.
// The SDK threads that answer every other request never wait with it, so a
// client that asks to wait for ever holds none of them.
//
// Each module keeps one QelApartRequests. At most kQelApartLimit requests of
// it wait at once; one more is answered `refusal` at once. Its end drains
// them: it gives the API lock back and waits until every operation ended
// and sent its answer (the module first ends what they wait for).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

#include "platform/win/processes/process.h"
#include "source/QelAPI/QelApi.h"

inline constexpr std::uint32_t kQelApartLimit = 64;

class QelApartRequests {
 public:
  using Operation = std::function<QelStatus(std::span<std::uint8_t> room)>;

  // Answers 0 once the operation runs apart (its answer follows); an answer
  // of `payload` bytes that could not be allocated is answered header-only
  // with kQelApiNoMemory (QelAnswerNoRoom).
  // `operation` must copy what it needs of the request: the request is
  // freed once the handler returns.
  QelStatus Serve(QelMessageHeader* request, std::uint32_t payload, QelStatus refusal, Operation operation);
  // Waits up to `timeoutMs` for every running operation to end, with the API
  // lock given back; true when none runs any more and the lock was had back.
  bool Drain(std::uint32_t timeoutMs);
  std::uint32_t Running();

 private:
  void Run(QelMessageHeader* answer, std::uint32_t payload, bool fromOtherProcess, plat::ProcessIdentity client,
           Operation operation);

  std::mutex guard_;
  std::condition_variable ended_;
  std::uint32_t running_ = 0;
};
