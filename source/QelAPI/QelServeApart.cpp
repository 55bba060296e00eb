/*
 * Serve allocates and zero-fills the answer on the handler's thread, takes one of the module's
 * kQelApartLimit slots under guard_, and starts a detached thread running Run with the answer, the
 * request's origin and the operation. Run puts that origin back for the operation, stores its
 * status, and sends the answer under the API lock or frees it. It then gives its slot back and
 * wakes Drain, which waits on ended_ until running_ is zero.
 */
#include "source/QelAPI/QelServeApart.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/win/loader/library.h"
#include "qellib/QelLog.h"
#include "source/QelAPI/QelServe.h"
#include "source/QelAPI/QelRequestOrigin.h"

namespace {

constexpr std::uint32_t kSendTries = 3;  // each waits for the API lock's own time-out

}  // namespace

QelStatus QelApartRequests::Serve(QelMessageHeader* request, std::uint32_t payload, QelStatus refusal,
                                  Operation operation) {
  QelMessageHeader* answer = nullptr;
  if (const QelStatus status = QelManAllocAnswer(request, sizeof(QelMessageHeader) + payload, &answer);
      status != QEL_OK)
    return QelAnswerNoRoom(request, payload, status);
  std::fill_n(reinterpret_cast<std::uint8_t*>(answer + 1), payload, std::uint8_t{0});
  {
    std::lock_guard lock(guard_);
    // At the limit the request is answered `refusal` right here and running_ stays unchanged, so
    // Drain never waits for it.
    if (running_ >= kQelApartLimit) {
      answer->command = refusal;
      return QelManSendAnswer(answer);
    }
    ++running_;
  }
  // The origin marks are thread-local, so they are read here on the handler's thread; Run sets
  // them again on its own thread.
  std::thread(&QelApartRequests::Run, this, answer, payload, !QelRequestAddressesAreOurs(), QelRequestClient(),
              std::move(operation))
      .detach();
  return QEL_OK;
}

void QelApartRequests::Run(QelMessageHeader* answer, std::uint32_t payload, bool fromOtherProcess,
                           plat::ProcessIdentity client, Operation operation) {
  QelStatus status = QEL_OK;
  {
    const QelRequestOriginScope scope(fromOtherProcess, client);
    status = operation(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(answer + 1), payload));
  }
  answer->command = status;
  bool sent = false;
  for (std::uint32_t tries = 0; !sent && tries < kSendTries; ++tries) {
    // A failed ApiLock uses up one try; after kSendTries failures the answer is freed instead of
    // sent.
    if (!ApiLock()) continue;
    QelManSendAnswer(answer);
    ApiUnlock();
    sent = true;
  }
  if (!sent) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "QelServeApart => API lock not had, the answer (0x%x) is dropped",
              static_cast<unsigned>(status));
    HOSTFREEMSG(answer);  // the pool has a lock of its own
  }
  // running_ falls only after the answer has been sent or freed, so a Drain that sees zero knows
  // no thread still touches an answer.
  std::lock_guard lock(guard_);
  --running_;
  ended_.notify_all();
}

bool QelApartRequests::Drain(std::uint32_t timeoutMs) {
  const std::uint8_t depth = ApiUnlockThread();
  bool drained = false;
  {
    std::unique_lock lock(guard_);
    drained = ended_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return running_ == 0; });
  }
  // An operation that runs on still runs the module's code: it stays loaded.
  if (!drained) plat::keep_this_module_loaded();
  // Not drained as far as the caller goes on: what it frees next is the lock's.
  return ApiRelockThread(depth) && drained;
}

std::uint32_t QelApartRequests::Running() {
  std::lock_guard lock(guard_);
  return running_;
}
