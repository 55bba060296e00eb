#include "source/QelAPI/capi/QelCapiExchange.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "qellib/QelLog.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each try waits for the lock's own time-out.
constexpr std::uint32_t kRetakeTries = 6;

std::uint32_t LowByte(QelStatus status) { return status & 0xFFu; }

std::uint64_t MillisecondsSince(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// What an attempt could not give back for want of the lock: the next
// attempt of the process gives it back once it holds the lock.
struct Leftover {
  HostTransaction* transaction;
  plat::Handle event;
};

struct Leftovers {
  std::mutex guard;  // taken alone
  std::vector<Leftover> held;
};

Leftovers& TheLeftovers() {
  static auto* leftovers = new Leftovers;
  return *leftovers;
}

void LeaveBehind(HostTransaction* transaction, plat::Handle event) {
  Leftovers& leftovers = TheLeftovers();
  std::lock_guard lock(leftovers.guard);
  leftovers.held.push_back({transaction, event});
}

// With the API lock held.
void GiveLeftoversBack() {
  std::vector<Leftover> held;
  {
    Leftovers& leftovers = TheLeftovers();
    std::lock_guard lock(leftovers.guard);
    held.swap(leftovers.held);
  }
  for (const Leftover& leftover : held) {
    if (leftover.transaction != nullptr) QelManFreeAnswer(leftover.transaction);
    if (leftover.event != plat::kNullHandle) QelManReleaseEvent(leftover.event);
  }
}

// What one attempt holds, given back in reverse order when it ends: the
// answer, the transaction, the event, the API lock. A request is the road's
// from its post on (QelHost.h): the attempt keeps none, and a busy retry posts
// a fresh one.
class Attempt {
 public:
  explicit Attempt(const QelCapiCall& call) : call_(call) {}
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;
  ~Attempt() {
    if (!lockHeld_) RetakeLock();
    DropAnswer();
    if (event_ != plat::kNullHandle) QelManReleaseEvent(event_);
    if (lockHeld_) ApiUnlock();
  }

  QelStatus Begin() {
    if (!ApiLock()) return kQelCapiLockNotHad;
    lockHeld_ = true;
    GiveLeftoversBack();
    return QelManGetEvent(&event_);
  }

  // Posts a fresh request and takes its answer; the answer's status in *status.
  QelStatus PostAndReceive(QelStatus* status) {
    QelMessageHeader* request = nullptr;
    if (const QelStatus allocated = QelManAllocMsg(call_.requestSize, &request); allocated != QEL_OK) return allocated;
    request->destination = call_.destination;
    request->command = call_.command;
    if (call_.fill != nullptr) call_.fill(call_.fillContext, request);
    if (const QelStatus posted = QelManPostMsg(request, event_, &transaction_); posted != QEL_OK) return posted;
    if (const QelStatus waited = QelManWaitEvent(event_, call_.timeoutMs); waited != QEL_OK) {
      if (waited == kQelApiLockLost) lockHeld_ = false;
      return waited;
    }
    if (const QelStatus got = QelManGetAnswer(transaction_, &answer_); got != QEL_OK) return got;
    *status = answer_->command;
    return QEL_OK;
  }

  // The busy retry: the lock is released for each pause and the request
  // posted again.
  QelStatus RetryWhileBusy(QelStatus* status) {
    const Clock::time_point firstBusy = Clock::now();
    while (LowByte(*status) == kQelCapiBusy && MillisecondsSince(firstBusy) < kQelCapiBusyLimitMs) {
      DropAnswer();
      ApiUnlock();
      lockHeld_ = false;
      std::this_thread::sleep_for(std::chrono::milliseconds(kQelCapiBusyPauseMs));
      if (!ApiLock()) return kQelCapiLockNotHad;
      lockHeld_ = true;
      if (const QelStatus again = PostAndReceive(status); again != QEL_OK) return again;
    }
    return QEL_OK;
  }

  const QelMessageHeader* answer() const { return answer_; }

 private:
  // The lock was lost in a wait or a busy pause: what the attempt holds lies
  // in tables that only the lock's holder may touch, so it is taken back for
  // the release; when another holder keeps it past six tries, the
  // transaction and the event are left to the process's next exchange.
  void RetakeLock() {
    if (transaction_ == nullptr && answer_ == nullptr && event_ == plat::kNullHandle) return;
    for (std::uint32_t tries = 1; !ApiLock(); ++tries) {
      if (tries == kRetakeTries) {
        LogPutLog(kQelLogError, __FILE__, __LINE__,
                  "QelCapiExchange => Command %u: the API lock was not had back in %u tries, its event and "
                  "transaction are left to the next exchange",
                  call_.command, tries);
        if (answer_ != nullptr) HOSTFREEMSG(answer_);  // the pool has a lock of its own
        LeaveBehind(transaction_, event_);
        event_ = plat::kNullHandle;
        transaction_ = nullptr;
        answer_ = nullptr;
        return;
      }
    }
    lockHeld_ = true;
  }

  void DropAnswer() {
    if (answer_ != nullptr) QelManFreeMsg(answer_);
    if (transaction_ != nullptr) QelManFreeAnswer(transaction_);
    answer_ = nullptr;
    transaction_ = nullptr;
  }

  const QelCapiCall& call_;
  bool lockHeld_ = false;
  plat::Handle event_ = plat::kNullHandle;
  HostTransaction* transaction_ = nullptr;
  QelMessageHeader* answer_ = nullptr;
};

QelStatus AttemptOnce(const QelCapiCall& call) {
  Attempt attempt(call);
  if (const QelStatus status = attempt.Begin(); status != QEL_OK) return status;
  QelStatus status = QEL_OK;
  if (const QelStatus failure = attempt.PostAndReceive(&status); failure != QEL_OK) return failure;
  if (call.busyRetry && LowByte(status) == kQelCapiBusy) {
    if (const QelStatus failure = attempt.RetryWhileBusy(&status); failure != QEL_OK) return failure;
  }
  if (status == QEL_OK && call.unpack != nullptr) status = call.unpack(call.unpackContext, attempt.answer());
  return status;
}

}  // namespace

QelStatus QelCapiExchange(const QelCapiCall& call) {
  const Clock::time_point start = Clock::now();
  const std::uint64_t repeatLimit = std::uint64_t{call.timeoutMs} * kQelCapiRepeatTimeouts;
  for (;;) {
    const QelStatus status = AttemptOnce(call);
    if (LowByte(status) != kQelCapiRepeat) return status;
    if (MillisecondsSince(start) >= repeatLimit) {
      LogPutLog(kQelLogError, __FILE__, __LINE__,
                "QelCapiExchange => Command %u to 0x%08x still asked for repetition after %u ms (0x%08x)",
                call.command, call.destination, static_cast<unsigned>(repeatLimit), status);
      return status;
    }
  }
}
