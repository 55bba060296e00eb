// The registry of command-handler tables by command-id range, and the
// dispatch of a request to its handler. The list is per process, newest
// first; the token a module keeps is its registration.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "qellib/QelLog.h"
#include "source/QelAPI/QelApi.h"
#include "source/QelAPI/QelRequestOrigin.h"

struct HostFuncHandler {
  HostFuncHandler* newer;
  HostFuncHandler* older;
  std::uint32_t first;
  std::uint32_t last;
  std::vector<QelFuncHandler> table;  // empty: a range without table
  HostTransaction* transaction;       // taken only when there is no table
  std::uint32_t running;              // handlers of the range running now, under the registry's guard
};

namespace {

constexpr QelStatus kNullToken = HostNullArgument(1);         // 310
constexpr QelStatus kIdOutOfRange = HostArgumentOutOfRange(2);  // 563
constexpr QelStatus kNullHandler = HostNullArgument(3);       // 822
constexpr std::uint32_t kLargestRange = 0x10000;

constexpr std::uint32_t kDrainWaitMs = 10000;

struct Registry {
  std::mutex guard;  // innermost; never held while a handler runs
  std::condition_variable idle;  // a handler ended
  HostFuncHandler* newest = nullptr;
};

// The ranges whose handlers this thread is running, innermost last.
thread_local std::vector<const HostFuncHandler*> t_running;

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Takes the API lock for a registry operation, or logs why not.
bool LockFor(const char* name) {
  if (ApiLock()) return true;
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s => QelManLock Timeout", name);
  return false;
}

bool Registered(const Registry& registry, const HostFuncHandler* token) {
  for (const HostFuncHandler* at = registry.newest; at != nullptr; at = at->older)
    if (at == token) return true;
  return false;
}

void Unlink(Registry& registry, HostFuncHandler* token) {
  if (token->newer != nullptr) token->newer->older = token->older;
  else registry.newest = token->older;
  if (token->older != nullptr) token->older->newer = token->newer;
  token->newer = token->older = nullptr;
}

// The handler of a command: the newest range holding it decides.
QelFuncHandler HandlerOf(std::uint32_t command) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.guard);
  for (const HostFuncHandler* at = registry.newest; at != nullptr; at = at->older) {
    if (command < at->first || command > at->last) continue;
    return at->table.empty() ? nullptr : at->table[command - at->first];
  }
  return nullptr;
}

// The handler of a command, counted as running in its range until Leave.
QelFuncHandler Enter(std::uint32_t command, HostFuncHandler** range) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.guard);
  *range = nullptr;
  for (HostFuncHandler* at = registry.newest; at != nullptr; at = at->older) {
    if (command < at->first || command > at->last) continue;
    if (at->table.empty() || at->table[command - at->first] == nullptr) return nullptr;
    ++at->running;
    *range = at;
    t_running.push_back(at);
    return at->table[command - at->first];
  }
  return nullptr;
}

void Leave(HostFuncHandler* range) {
  Registry& registry = TheRegistry();
  {
    std::lock_guard guard(registry.guard);
    --range->running;
    t_running.pop_back();
  }
  registry.idle.notify_all();
}

// Waits, with the API lock given back, until no other thread runs a handler
// of an unlinked range; false when one still runs after the bound. Whether
// the lock was had back goes to *relocked.
bool Drained(HostFuncHandler* range, bool* relocked) {
  Registry& registry = TheRegistry();
  const auto own = static_cast<std::uint32_t>(std::count(t_running.begin(), t_running.end(), range));
  const std::uint8_t depth = ApiUnlockThread();
  bool drained = false;
  {
    std::unique_lock guard(registry.guard);
    drained = registry.idle.wait_for(guard, std::chrono::milliseconds(kDrainWaitMs),
                                     [&] { return range->running <= own; });
  }
  *relocked = ApiRelockThread(depth);
  return drained;
}

}  // namespace

QelStatus QelManNewFuncHandler(std::uint32_t first, std::uint32_t last, const QelFuncHandler* table,
                               HostFuncHandler** token) {
  if (token == nullptr) return HostNullArgument(4);
  *token = nullptr;
  if (last < first || last - first >= kLargestRange) return kIdOutOfRange;
  if (!LockFor("QelManNewFuncHandler")) return kQelApiLockTimeout;
  auto* registration = new (std::nothrow) HostFuncHandler{};
  QelStatus status = QEL_OK;
  if (registration == nullptr) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "QELHOST: HOSTNEWFUNCHANDLER => No memory ( %d)",
              static_cast<int>(sizeof(HostFuncHandler)));
    status = kQelApiNoMemory;
  } else {
    registration->first = first;
    registration->last = last;
    if (table != nullptr) registration->table.assign(table, table + (last - first + 1));
    else status = HOSTNEWTRANSAC(&registration->transaction);
  }
  if (status == QEL_OK) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.guard);
    registration->older = registry.newest;
    if (registry.newest != nullptr) registry.newest->newer = registration;
    registry.newest = registration;
    *token = registration;
  } else {
    delete registration;
  }
  ApiUnlock();
  return status;
}

QelStatus QelManModifyFuncHandler(HostFuncHandler* token, std::uint32_t id, QelFuncHandler handler,
                                  QelFuncHandler* previous) {
  if (token == nullptr) return kNullToken;
  if (!LockFor("QelManModifyFuncHandler")) return kQelApiLockTimeout;
  QelStatus status = QEL_OK;
  {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.guard);
    if (!Registered(registry, token)) status = kNullToken;
    else if (id < token->first || id > token->last) status = kIdOutOfRange;
    else if (handler == nullptr) status = kNullHandler;
    else if (token->table.empty()) status = kQelApiNoHandler;
    else {
      if (previous != nullptr) *previous = token->table[id - token->first];
      token->table[id - token->first] = handler;
    }
  }
  ApiUnlock();
  return status;
}

QelStatus QelManFreeFuncHandler(HostFuncHandler* token) {
  if (token == nullptr) return kNullToken;
  if (!LockFor("QelManFreeFuncHandler")) return kQelApiLockTimeout;
  {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.guard);
    // A token that is not (or no longer) registered is left alone.
    if (!Registered(registry, token)) token = nullptr;
    else Unlink(registry, token);
  }
  // Once it returns, no handler of the range runs: its module may free what
  // they use. A handler still running after the bound keeps its range.
  bool relocked = true;
  if (token != nullptr && !Drained(token, &relocked)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "QelManFreeFuncHandler => A handler of %u-%u still runs after %u ms", token->first, token->last,
              kDrainWaitMs);
    token = nullptr;
  }
  // Without the lock its transaction stays (the host tables are the lock's),
  // and with it the range's record.
  if (!relocked) return kQelApiLockLost;
  if (token != nullptr) {
    if (token->transaction != nullptr) HOSTFREETRANSAC(token->transaction);
    delete token;
  }
  ApiUnlock();
  return QEL_OK;
}

QelFuncHandler QelManGetFuncHandler(std::uint32_t command) { return HandlerOf(command); }

void ManServerFree(HostFuncHandler** token) {
  if (token == nullptr || *token == nullptr) return;
  QelManFreeFuncHandler(*token);
  *token = nullptr;
}

QelStatus HostAnswerError(const QelMessageHeader* request, QelStatus status) {
  QelMessageHeader* answer = nullptr;
  QelStatus result = HOSTALLOCANSWER(request, sizeof(QelMessageHeader), &answer);
  if (result != QEL_OK) return result;
  answer->command = status;
  result = HOSTSENDANSWER(answer);
  if (result != QEL_OK) HOSTFREEMSG(answer);
  return result;
}

QelStatus HostDispatchFunc(QelMessageHeader* request) {
  if (request == nullptr) return kHostMessageRefused;
  HostFuncHandler* range = nullptr;
  const QelFuncHandler handler = Enter(request->command, &range);
  if (handler == nullptr) return HostAnswerError(request, kQelApiNoHandler);
  QelStatus status = QEL_OK;
  {
    const QelRequestOriginScope origin(request);
    status = handler(request);
  }
  Leave(range);
  return status;
}

void QelApiInstallDispatch() { HostSetRequestDispatcher(HostDispatchFunc); }
