// Where messages go: routing by destination, the process's inbox for messages
// of other processes of the account, and the SDK threads that deliver them
// (the reader hands answers to their waiting transactions at once and queues
// every other message for the workers, which call its handler under the
// manager lock).
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sdk/sdk_internal.h"

namespace qelapi::sdk {

std::uint32_t read_setting(std::uint32_t id);  // sdk_client.cpp

namespace {

// How long the reader sleeps between looks when nothing wakes it.
constexpr std::uint32_t kReaderNapMs = 200;
// How long a worker waits for the manager lock between looks at whether a
// close began.
constexpr std::uint32_t kWorkerLockLookMs = 100;

thread_local bool t_sdk_thread = false;

std::atomic<Process*> g_process{nullptr};

// The child's one thread is the one that forked: no SDK thread, and no
// holder of the parent's manager lock. The state its parent had is never
// touched, kept as the fork copied it (its mutex perhaps held by a thread the
// child does not have).
void start_afresh_in_child() {
  auto* fresh = new Process;
  fresh->left_by_parent = g_process.load(std::memory_order_acquire);
  g_process.store(fresh, std::memory_order_release);
  t_sdk_thread = false;
  forget_manager_lock_depth();
}

// The library is never unloaded, so the handler stays.
[[maybe_unused]] const bool g_forks_watched = ::pthread_atfork(nullptr, nullptr, start_afresh_in_child) == 0;

bool is_client_address(std::uint32_t address) { return address != 0 && (address & 0xFFFFFF) == 0; }

// Hands a message to the workers; false, queuing nothing, from the moment a
// close begins to stop delivery: no worker would take it any more.
bool queue_work(void* message) {
  Process& p = process();
  {
    std::lock_guard guard(p.mutex);
    if (!p.delivering()) return false;
    p.work.push_back(message);
  }
  p.work_ready.notify_one();
  return true;
}

// An answer for a transaction of this process, from `sender`: to its waiter
// when it comes from the process the request went to, else dropped (a late
// answer after a time-out, or one the request never asked of its sender).
void deliver_answer(void* message, const plat::ProcessIdentity& sender) {
  if (!within_block(message)) {
    free_message(message);
    return;
  }
  const std::uint32_t transaction = header(message)->transaction;
  Process& p = process();
  std::unique_lock guard(p.mutex);
  auto it = p.waiters.find(transaction);
  const bool waited = it != p.waiters.end() && it->second->answer == nullptr;
  const bool asked = waited && same_process(sender, it->second->remote ? it->second->peer : plat::current_process());
  if (asked) {
    it->second->answer = message;
    it->second->ready.notify_all();
    return;
  }
  guard.unlock();
  free_message(message);
  char id[16];
  std::snprintf(id, sizeof id, "0x%08x", transaction);
  log_line(waited ? 1 : 2, __LINE__,
           std::string("an answer to transaction ") + id + " from process " + std::to_string(sender.pid) +
               (waited ? ", to which the request did not go, dropped" : ", for which no request waits, dropped"));
}

bool answer_for_here(void* message) {
  const QelSdkMessageHeader* h = header(message);
  return (h->flags & kMessageIsAnswer) != 0 && h->transaction != 0 && is_client_address(h->destination);
}

// A message for a handler of this process: to the workers, or refused at once
// while a close stops delivery here.
std::uint32_t deliver_locally(void* message) {
  std::uint32_t status = ensure_delivery();
  if (status == kSdkOk && queue_work(message)) return kSdkOk;
  free_message(message);
  return status == kSdkOk ? kSdkServerNotFound : status;
}

std::uint32_t push_to(const plat::ProcessIdentity& owner, void* message) {
  const InboxEntry entry{reference_of(message), plat::current_process()};
  std::uint32_t* wake = nullptr;
  {
    TableGuard guard;
    if (!guard.held()) {
      free_message(message);
      return kSdkFailed;
    }
    Inbox* inbox = nullptr;
    for (Inbox& i : tables()->inboxes)
      if (i.in_use && same_process(i.owner, owner)) inbox = &i;
    if (inbox == nullptr || !plat::is_process_alive(owner)) {
      free_message(message);
      return kSdkServerNotFound;
    }
    const std::uint32_t write = inbox->write % kInboxSlots;
    if ((write + 1) % kInboxSlots == inbox->read % kInboxSlots) {
      free_message(message);
      return kSdkQueueFull;
    }
    // The receiver's from here on: a message in an inbox lives as long as the
    // process whose inbox it is, whatever becomes of its sender.
    if (!give_message(message, owner)) {
      free_message(message);
      return kSdkFailed;
    }
    inbox->ring[write] = entry;
    inbox->write = (write + 1) % kInboxSlots;
    wake = &inbox->wake;
    std::atomic_ref(*wake).fetch_add(1);
  }
  plat::shared_word_wake(wake);
  return kSdkOk;
}

// The inbox's word, which its senders bump, and what it says now.
std::uint32_t* inbox_wake(const Process& p) { return p.inbox >= 0 ? &tables()->inboxes[p.inbox].wake : nullptr; }

// Takes what reached this process's inbox; `*seen` is the inbox's word as the
// entries were taken.
std::vector<InboxEntry> take_entries(const Process& p, std::uint32_t* seen) {
  std::vector<InboxEntry> entries;
  TableGuard guard;
  if (!guard.held() || p.inbox < 0) return entries;
  Inbox& inbox = tables()->inboxes[p.inbox];
  *seen = std::atomic_ref(inbox.wake).load();
  for (std::uint32_t read = inbox.read % kInboxSlots; read != inbox.write % kInboxSlots;
       read = (read + 1) % kInboxSlots)
    entries.push_back(inbox.ring[read]);
  inbox.read = inbox.write % kInboxSlots;
  return entries;
}

void reader_loop() {
  t_sdk_thread = true;
  Process& p = process();
  plat::set_thread_priority(static_cast<int>(read_setting(3)));
  std::uint32_t* wake = inbox_wake(p);
  for (;;) {
    {
      std::lock_guard guard(p.mutex);
      if (p.stopping) return;
    }
    std::uint32_t seen = 0;
    const std::vector<InboxEntry> entries = take_entries(p, &seen);
    for (const InboxEntry& entry : entries) {
      void* message = take_message(entry, plat::current_process());
      if (message == nullptr) continue;
      if (!valid_message(message)) {
        free_message(message);
        continue;
      }
      if (answer_for_here(message)) deliver_answer(message, entry.sender);
      else if (!queue_work(message)) answer_with_status(message, kSdkServerNotFound);
    }
    if (entries.empty() && wake != nullptr) plat::shared_word_wait(wake, seen, kReaderNapMs);
  }
}

// The manager lock for a worker's message: kSdkOk once held; 95 as soon as a
// close begins to stop delivery (which answers what is queued at once, and
// may itself be a handler holding the lock); 98 when it was not had in time.
std::uint32_t take_manager_lock_for_work(Process& p) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kManagerLockTimeoutMs);
  for (;;) {
    if (take_manager_lock(kWorkerLockLookMs)) {
      if (!p.stopping) return kSdkOk;
      give_manager_lock();
      return kSdkServerNotFound;
    }
    if (p.stopping) return kSdkServerNotFound;
    if (std::chrono::steady_clock::now() >= deadline) return kSdkTimeout;
  }
}

void worker_loop(std::uint64_t generation) {
  t_sdk_thread = true;
  Process& p = process();
  plat::set_thread_priority(static_cast<int>(read_setting(3)));
  for (;;) {
    void* message = nullptr;
    {
      std::unique_lock guard(p.mutex);
      p.work_ready.wait(guard, [&] { return p.stopping || p.generation != generation || !p.work.empty(); });
      // A worker that the stop let go (its handler closed the SDK) serves no
      // later start; a stopping one leaves what is queued to the stop.
      if (p.generation != generation || p.stopping || p.work.empty()) return;
      message = p.work.front();
      p.work.pop_front();
    }
    if (const std::uint32_t status = take_manager_lock_for_work(p); status != kSdkOk) {
      answer_with_status(message, status);
      continue;
    }
    deliver_here(message);
    // A handler that released the lock around a wait retook it to its depth.
    give_manager_lock();
  }
}

QelCommandHandler command_handler(Process& p, std::uint32_t command, bool* range_found) {
  std::lock_guard guard(p.mutex);
  for (auto it = p.ranges.rbegin(); it != p.ranges.rend(); ++it) {
    if (command < (*it)->first || command > (*it)->last) continue;
    *range_found = true;
    return (*it)->table[command - (*it)->first];
  }
  *range_found = false;
  return nullptr;
}

QelPortServerHandler port_handler(Process& p, std::uint32_t port) {
  std::lock_guard guard(p.mutex);
  std::int32_t server = p.port_server_of[port];
  return server < 0 ? nullptr : p.port_servers[server];
}

// With the tables' lock held: this process's inbox slot, -1 when none is
// free. An inbox that a stop could not give back (the tables were busy then)
// is taken again, with what reached it since.
std::int32_t take_inbox(SharedTables& t) {
  const plat::ProcessIdentity me = plat::current_process();
  Inbox* taken = nullptr;
  for (Inbox& inbox : t.inboxes) {
    if (inbox.in_use && same_process(inbox.owner, me)) {
      taken = &inbox;
      break;
    }
    if (!inbox.in_use && taken == nullptr) taken = &inbox;
  }
  if (taken == nullptr) return -1;
  if (!taken->in_use) {
    taken->read = taken->write = 0;
    taken->owner = me;
    taken->in_use = 1;
  }
  return static_cast<std::int32_t>(taken - t.inboxes);
}

}  // namespace

Process& process() {
  // Never destroyed: threads may outlive static destruction.
  Process* current = g_process.load(std::memory_order_acquire);
  if (current != nullptr) return *current;
  auto* fresh = new Process;
  if (g_process.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;
  return *current;
}

bool on_sdk_thread() { return t_sdk_thread; }

void deliver_here(void* message) {
  Process& p = process();
  const QelSdkMessageHeader* h = header(message);
  if (answer_for_here(message)) {
    deliver_answer(message, plat::current_process());
    return;
  }
  // No handler reads past the block a request lies in.
  if (!within_block(message)) {
    answer_with_status(message, kSdkBadArgument);
    return;
  }
  if (is_client_address(h->destination)) {
    bool range_found = false;
    QelCommandHandler handler = command_handler(p, h->command, &range_found);
    if (handler == nullptr) {
      answer_with_status(message, kSdkNoHandler);
      return;
    }
    std::uint32_t status = handler(message);
    if (status != kSdkOk) answer_with_status(message, status);
    return;
  }
  QelPortServerHandler handler = port_handler(p, port_of_address(h->destination));
  if (handler == nullptr) {
    answer_with_status(message, kSdkServerNotFound);
    return;
  }
  std::uint32_t status = handler(message);
  if (status != kSdkOk) answer_with_status(message, status);
}

Destination destination_of(const QelSdkMessageHeader& h) {
  const plat::ProcessIdentity me = plat::current_process();
  plat::ProcessIdentity owner{};
  const bool client = is_client_address(h.destination);
  // An answer goes to the process that owns its transaction; so does a
  // request to a client (a callback), which without one goes to this
  // process's own server.
  if (client && h.transaction != 0) {
    const bool owned = transaction_owner(h.transaction, &owner);
    if (owned && !same_process(owner, me)) return {Destination::Kind::kProcess, owner, kSdkOk};
    if (!owned && (h.flags & kMessageIsAnswer) != 0) return {Destination::Kind::kNowhere, {}, kSdkServerNotFound};
  }
  if (client || port_handler(process(), port_of_address(h.destination)) != nullptr)
    return {Destination::Kind::kHere, me, kSdkOk};
  bool available = false;
  if (!find_server_by_address(h.destination, &owner, &available) || same_process(owner, me))
    return {Destination::Kind::kNowhere, {}, kSdkServerNotFound};
  if (!available) return {Destination::Kind::kNowhere, {}, kSdkNotAvailable};
  return {Destination::Kind::kProcess, owner, kSdkOk};
}

std::uint32_t send_to(const Destination& destination, void* message) {
  switch (destination.kind) {
    case Destination::Kind::kProcess:
      return push_to(destination.process, message);
    case Destination::Kind::kHere:
      if (answer_for_here(message)) {
        deliver_answer(message, plat::current_process());
        return kSdkOk;
      }
      return deliver_locally(message);
    case Destination::Kind::kNowhere:
      break;
  }
  free_message(message);
  return destination.status;
}

std::uint32_t route(void* message) {
  if (!valid_message(message)) return kSdkBadArgument;
  return send_to(destination_of(*header(message)), message);
}

std::uint32_t ensure_delivery() {
  Process& p = process();
  std::lock_guard guard(p.mutex);
  // A close under way does not get threads started anew behind it, which
  // would serve its modules while they close.
  if (p.stopping) return kSdkServerNotFound;
  if (p.inbox >= 0) return kSdkOk;
  if (!bind_memory_library()) return kSdkFailed;
  {
    TableGuard table;
    if (!table.held()) return kSdkFailed;
    reclaim_dead_locked(*tables());
    p.inbox = take_inbox(*tables());
  }
  if (p.inbox < 0) {
    log_line(0, __LINE__, "no free inbox: too many processes use the SDK");
    return kSdkFailed;
  }
  // A process may end with the threads running: they are stopped at exit,
  // before the platform's statics they use are destroyed (QelManOpen does the
  // same once its modules are open).
  [[maybe_unused]] static const bool stopped_at_exit = std::atexit(stop_delivery_at_exit) == 0;
  p.reader = std::thread(reader_loop);
  std::uint32_t count = std::clamp<std::uint32_t>(read_setting(2), 1, 64);
  for (std::uint32_t i = 0; i < count; ++i) p.workers.emplace_back(worker_loop, p.generation);
  return kSdkOk;
}

namespace {

// A message that reached this process but no handler: an answer still goes to
// its waiter, a request is answered as one for a server nobody serves, so that
// its sender does not wait out its time-out.
void answer_left(void* message, const plat::ProcessIdentity& sender) {
  if (!valid_message(message)) {
    free_message(message);
    return;
  }
  if (answer_for_here(message)) deliver_answer(message, sender);
  else answer_with_status(message, kSdkServerNotFound);
}

// A thread of the SDK's own that ends the process (a handler calling exit())
// cannot wait for itself; it is let go.
void join_unless_self(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) thread.detach();
  else thread.join();
}

// With the local mutex held: the requests that wait for another process's
// answer are answered at once (95). The reader that would take their answers
// in is stopping, and a handler among them must not hold the close up for its
// time-out.
void cut_off_remote_waiters(Process& p) {
  for (auto& [id, waiter] : p.waiters) {
    if (!waiter->remote || waiter->answer != nullptr) continue;
    waiter->cut_off = true;
    waiter->ready.notify_all();
  }
}

// With the tables' lock had: gives this process's inbox back with what
// reached it, so that from then on a sender learns at once that nobody serves
// here (95). Nothing when the lock is not had: the next start takes it again.
std::vector<InboxEntry> give_back_inbox(const Process& p) {
  std::vector<InboxEntry> entries;
  TableGuard table;
  if (!table.held()) return entries;
  Inbox& inbox = tables()->inboxes[p.inbox];
  for (std::uint32_t read = inbox.read % kInboxSlots; read != inbox.write % kInboxSlots;
       read = (read + 1) % kInboxSlots)
    entries.push_back(inbox.ring[read]);
  inbox.read = inbox.write = 0;
  inbox.in_use = 0;
  inbox.owner = {};
  return entries;
}

// What is queued is answered as the stop begins, what reaches the inbox as
// soon as the reader ended; only then are the workers joined, whose handlers
// may take a while. The manager lock its caller holds (a handler's, say) is
// let go meanwhile, once nothing can be delivered any more: no process of the
// account waits for it while the threads end, and no worker waits it out.
void stop(bool at_exit) {
  Process& p = process();
  std::thread reader;
  std::vector<std::thread> workers;
  std::deque<void*> left;
  {
    std::lock_guard guard(p.mutex);
    p.stopping = true;
    if (p.inbox < 0) return;
    reader = std::move(p.reader);
    workers.swap(p.workers);
    left.swap(p.work);
    cut_off_remote_waiters(p);
  }
  p.work_ready.notify_all();
  if (std::uint32_t* wake = inbox_wake(p)) {
    std::atomic_ref(*wake).fetch_add(1);
    plat::shared_word_wake(wake);
  }
  const std::uint32_t depth = QelManUnlockThread(1);
  for (void* message : left) answer_left(message, plat::current_process());
  join_unless_self(reader);
  for (const InboxEntry& entry : give_back_inbox(p))
    if (void* message = take_message(entry, plat::current_process())) answer_left(message, entry.sender);
  for (std::thread& w : workers) join_unless_self(w);
  {
    std::lock_guard guard(p.mutex);
    p.inbox = -1;
    ++p.generation;
    cut_off_remote_waiters(p);
  }
  // A process that ends keeps no lock it let go.
  if (!at_exit) QelManRelockThread(depth);
}

}  // namespace

void stop_delivery() { stop(false); }

void stop_delivery_at_exit() { stop(true); }

void allow_delivery_again() {
  Process& p = process();
  std::lock_guard guard(p.mutex);
  p.stopping = false;
}

}  // namespace qelapi::sdk

using namespace qelapi;
using namespace qelapi::sdk;

QELAPI_EXPORT std::uint32_t QelManSendAnswer(void* message) {
  if (!valid_message(message)) return kSdkBadArgument;
  return route(message);
}
