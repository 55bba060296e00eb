#include "source/QelAPI/QelClients.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win/objects/objects.h"
#include "platform/win/processes/process_end_watch.h"
#include "platform/win/processes/process_lifetime.h"
#include "qellib/QelLog.h"
#include "source/QelAPI/QelApi.h"
#include "source/QelAPI/QelRequestOrigin.h"
#include "source/QelAPI/QelThreadStop.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kTurnWait{kQelCommTimeoutMs / 2};
// A client whose give-back left something is tried again after this.
constexpr std::chrono::milliseconds kRetryAfter{1000};
constexpr std::uint32_t kWatchStopMs = 5000;

struct KnownClient {
  plat::ProcessIdentity client;
  std::uint64_t notes;     // raised by every note: what it made during a give-back stays for the next
  Clock::time_point next;  // not looked at before
  bool tried;              // a give-back ran (the log says so once)
};

struct ClientWatch {
  std::thread thread;
  std::shared_ptr<QelThreadControl> control;
  plat::Handle wake = plat::kNullHandle;
};

struct ClientTable {
  std::mutex guard;  // taken with nothing else but the end watch's own lock inside
  std::vector<KnownClient> known;
  // The known clients' ends, learnt in one call whatever their number, so a
  // request pays nothing for the clients that live.
  plat::ProcessEndWatch* ends = plat::create_process_end_watch();
  std::atomic<std::size_t> count{0};  // known.size(), read without the guard
  QelClientGiveBacks giveBacks{};
  bool serving = false;
  ClientWatch watch;
  std::timed_mutex turn;  // one give-back at a time
};

// Never destroyed: a watch let go at the close may still look.
ClientTable& TheClientTable() {
  static ClientTable& clients = *plat::keep_for_process(new ClientTable);
  return clients;
}

KnownClient* FindClient(ClientTable& c, const plat::ProcessIdentity& client) {
  const auto found = std::find_if(c.known.begin(), c.known.end(),
                                  [&](const KnownClient& k) { return QelSameProcess(k.client, client); });
  return found != c.known.end() ? &*found : nullptr;
}

void StartClientWatchLocked(ClientTable& c);

// The known clients that ended and are due a give-back, the client of
// `request` aside (named only then: a request pays nothing while all live).
std::vector<plat::ProcessIdentity> EndedClients(ClientTable& c, const QelMessageHeader* request) {
  std::vector<plat::ProcessIdentity> ended = plat::ended_processes(c.ends);
  if (ended.empty()) return ended;
  const plat::ProcessIdentity asking = request != nullptr ? QelClientOfRequest(request) : plat::ProcessIdentity{};
  std::lock_guard guard(c.guard);
  const Clock::time_point now = Clock::now();
  std::erase_if(ended, [&](const plat::ProcessIdentity& client) {
    const KnownClient* k = FindClient(c, client);
    return k == nullptr || k->next > now || (request != nullptr && QelSameProcess(client, asking));
  });
  return ended;
}

void ForgetClientLocked(ClientTable& c, const plat::ProcessIdentity& client) {
  std::erase_if(c.known, [&](const KnownClient& known) { return QelSameProcess(known.client, client); });
  plat::unwatch_process_end(c.ends, client);
  c.count = c.known.size();
}

// What `client` left, module by module; forgotten when all went back and it
// made nothing meanwhile.
void GiveBackOf(ClientTable& c, const plat::ProcessIdentity& client) {
  QelClientGiveBacks giveBacks{};
  std::uint64_t notes = 0;
  bool tried = false;
  {
    std::lock_guard guard(c.guard);
    KnownClient* k = FindClient(c, client);
    if (k == nullptr || !c.serving) return;  // given back meanwhile
    giveBacks = c.giveBacks;
    notes = k->notes;
    tried = std::exchange(k->tried, true);
  }
  if (!tried)
    LogPutLog(kQelLogNotice, __FILE__, __LINE__,
              "QELAPI: what client process %d made or opened is given back (the process ended)", client.pid);
  bool whole = true;
  for (const QelClientGiveBack giveBack : giveBacks)
    if (giveBack != nullptr) whole = giveBack(client) && whole;
  std::lock_guard guard(c.guard);
  KnownClient* k = FindClient(c, client);
  if (k == nullptr) return;
  if (whole && k->notes == notes) {
    ForgetClientLocked(c, client);
    return;
  }
  k->next = whole ? Clock::now() : Clock::now() + kRetryAfter;
}

// A request's wait for a give-back under way, or the give-back of the
// clients that ended, in the turn.
void GiveBackInTurn(ClientTable& c, const std::vector<plat::ProcessIdentity>& ended) {
  std::unique_lock turn(c.turn, std::defer_lock);
  if (!turn.try_lock_for(kTurnWait)) return;  // still under way: the request goes on as things are
  for (const plat::ProcessIdentity& client : ended) GiveBackOf(c, client);
}

void ClientWatchBody(std::shared_ptr<QelThreadControl> control, plat::Handle wake) {
  const QelThreadEnd end(control);
  while (!control->stopping) {
    plat::wait_for_object(wake, kQelThreadLookMs);
    if (control->stopping) break;
    QelClientsGiveBackEnded(nullptr);
  }
}

void StartClientWatchLocked(ClientTable& c) {
  if (!c.serving || c.watch.control != nullptr) return;
  c.watch.wake = plat::create_private_event(false, false);
  c.watch.control = std::make_shared<QelThreadControl>();
  c.watch.thread = std::thread(ClientWatchBody, c.watch.control, c.watch.wake);
}

}  // namespace

void QelClientsNote(const plat::ProcessIdentity& client) {
  if (client.pid == 0 || QelSameProcess(client, plat::current_process())) return;
  ClientTable& c = TheClientTable();
  std::lock_guard guard(c.guard);
  if (KnownClient* k = FindClient(c, client)) {
    ++k->notes;
    return;
  }
  c.known.push_back(KnownClient{client, 1, Clock::time_point{}, false});
  plat::watch_process_end(c.ends, client);
  c.count = c.known.size();
  StartClientWatchLocked(c);
}

void QelClientsStart(const QelClientGiveBacks& giveBacks) {
  ClientTable& c = TheClientTable();
  std::lock_guard guard(c.guard);
  c.giveBacks = giveBacks;
  c.serving = true;
  if (!c.known.empty()) StartClientWatchLocked(c);
}

bool QelClientsEnd() {
  ClientTable& c = TheClientTable();
  const std::uint8_t depth = ApiUnlockThread();
  ClientWatch watch;
  bool served = false;
  {
    // A give-back under way ends first: the modules' ends free what it works on.
    std::lock_guard turn(c.turn);
    std::lock_guard guard(c.guard);
    served = c.serving;
    c.serving = false;
    watch = std::move(c.watch);
    c.watch = ClientWatch{};
  }
  if (watch.control != nullptr && !QelStopThread(watch.thread, watch.control, watch.wake, kWatchStopMs)) {
    // It ends at its next look; its wake-up stays for that look.
    LogPutLog(kQelLogError, __FILE__, __LINE__, "QELAPI: the clients' watch still runs after %u ms, let go",
              kWatchStopMs);
  } else if (watch.wake != plat::kNullHandle) {
    plat::close_handle(watch.wake);
  }
  ApiRelockThread(depth);
  return served;
}

void QelClientsForget() {
  ClientTable& c = TheClientTable();
  std::lock_guard guard(c.guard);
  for (const KnownClient& k : c.known) plat::unwatch_process_end(c.ends, k.client);
  c.known.clear();
  c.count = 0;
}

void QelClientsResume() {
  ClientTable& c = TheClientTable();
  std::lock_guard guard(c.guard);
  c.serving = true;
  if (!c.known.empty()) StartClientWatchLocked(c);
}

bool QelClientsGiveBackEnded(const QelMessageHeader* request) {
  ClientTable& c = TheClientTable();
  if (c.count.load() == 0) return true;
  const std::vector<plat::ProcessIdentity> ended = EndedClients(c, request);
  if (ended.empty()) return true;
  const std::uint8_t depth = ApiUnlockThread();
  {
    // Served as this process's own: every client's objects are reached.
    const QelRequestOriginScope own(false, plat::current_process());
    GiveBackInTurn(c, ended);
  }
  return ApiRelockThread(depth);
}
