// Inside the SDK stand-in: the account's shared tables, this process's state,
// and the pieces its files share.
//
// The tables, the locks and the message pool are the calling account's own
// (sections of the account, platform/win/objects/account_sections.h): a
// process finds, and is reached by, only processes of its own account.
//
// Lock order (outermost first): the manager lock (held by callers and by SDK
// threads around handlers) -> the process's local mutex (Process::mutex) ->
// the tables' lock -> the memory library's pool lock (a message given to, or
// taken from, an inbox). Nothing waits for a message or calls a handler while
// holding the local mutex or the tables' lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sdk/qelapi.h"
#include "platform/win/objects/shared_lock.h"
#include "platform/win/processes/process.h"

#define QELAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace qelapi::sdk {

inline constexpr char kSectionName[] = "QelApi shared tables";
inline constexpr char kLogLabel[] = "QelApi.dll";

// The tables' lock is held for a few table operations at a time; a wait this
// long means a process of the account keeps it (stopped, say), and the SDK
// answers that its tables are busy.
inline constexpr std::uint32_t kTableLockTimeoutMs = 5000;

inline constexpr std::uint32_t kMaxProcesses = 64;
inline constexpr std::uint32_t kInboxSlots = 512;
// Each process's share of the account's transactions and server database, so
// that no process leaves the others without: a process asking for more than
// its share is refused (kSdkNoMemory), and the log says so.
inline constexpr std::uint32_t kTransactionShare = 256;
inline constexpr std::uint32_t kServerShare = 32;

// A message another process routed to this one, and who sent it.
struct InboxEntry {
  std::uint64_t reference;
  plat::ProcessIdentity sender;
};
static_assert(sizeof(InboxEntry) == 24);

// Each process that opens the SDK has an inbox: the messages other processes
// route to it, and the word its reader thread sleeps on (each sender bumps it).
struct Inbox {
  std::uint32_t in_use;
  std::uint32_t read;
  std::uint32_t write;
  std::uint32_t wake;
  plat::ProcessIdentity owner;
  InboxEntry ring[kInboxSlots];
};
static_assert(sizeof(Inbox) == 32 + 24 * kInboxSlots);

struct ServerEntry {
  std::uint32_t in_use;
  std::uint32_t address;
  std::uint32_t available;
  std::uint32_t reserved;
  plat::ProcessIdentity owner;
  char name[kServerNameSize];
};
static_assert(sizeof(ServerEntry) == 32 + kServerNameSize);

// A client's request waiting for its answer; the answer is routed to the
// owner of the share it lies in. Its id names that share and its place there
// (bits 8-13 and 0-7), the rest drawn at random.
struct TransactionEntry {
  std::uint32_t in_use;
  std::uint32_t id;
};
static_assert(sizeof(TransactionEntry) == 8);
static_assert(kTransactionShare == 256 && kMaxProcesses <= 64);

// One process's share: its transactions, and the servers it published (the
// first servers_in_use entries, in the order published). Taken when the
// process first needs one, given back once it holds none, freed whole when
// it dies.
struct ProcessShare {
  std::uint32_t in_use;
  std::uint32_t transactions_in_use;
  std::uint32_t servers_in_use;
  std::uint32_t refusal_logged;  // since its last transaction ended
  plat::ProcessIdentity owner;
  TransactionEntry transactions[kTransactionShare];
  ServerEntry servers[kServerShare];
};
static_assert(sizeof(ProcessShare) == 32 + sizeof(TransactionEntry) * kTransactionShare +
                                          sizeof(ServerEntry) * kServerShare);
static_assert(offsetof(ProcessShare, transactions) == 32);

struct ManagerLockState {
  std::uint32_t holder_thread;
  std::uint32_t reserved;
  plat::ProcessIdentity holder;
};
static_assert(sizeof(ManagerLockState) == 24);

struct SharedTables {
  std::uint32_t magic;
  std::uint32_t reserved;
  plat::SharedLock table_lock;
  plat::SharedLock manager_lock;
  ManagerLockState lock;
  Inbox inboxes[kMaxProcesses];
  ProcessShare shares[kMaxProcesses];
};
static_assert(offsetof(SharedTables, inboxes) == 112);

// The account's shared tables under their lock; tables() is null when the
// section cannot be had, held() false when the lock was not had within
// kTableLockTimeoutMs.
SharedTables* tables();
class TableGuard {
 public:
  TableGuard();
  ~TableGuard();
  TableGuard(const TableGuard&) = delete;
  TableGuard& operator=(const TableGuard&) = delete;
  bool held() const { return held_; }

 private:
  bool held_ = false;
};
// With the table mutex held: frees what dead processes left (inboxes and the
// messages in them, servers, transactions).
void reclaim_dead_locked(SharedTables& t);
// With the table mutex held: this process's share, taken when `take` says so
// and it has none (null when none is free even after the dead are reclaimed);
// and a share given back once it holds nothing.
ProcessShare* own_share_locked(SharedTables& t, bool take);
void give_back_if_empty(ProcessShare& share);
// With the table mutex held: calls `visit(entry, number)` for each published
// server in table order (number: its place in the whole table), until it
// answers true.
template <typename Visit>
void for_each_server_locked(SharedTables& t, Visit visit) {
  for (std::uint32_t s = 0; s < kMaxProcesses; ++s) {
    ProcessShare& share = t.shares[s];
    if (!share.in_use) continue;
    const std::uint32_t count = std::min(share.servers_in_use, kServerShare);
    for (std::uint32_t i = 0; i < count; ++i)
      if (visit(share.servers[i], s * kServerShare + i)) return;
  }
}
bool same_process(const plat::ProcessIdentity& a, const plat::ProcessIdentity& b);

// The memory library, bound by name.
bool bind_memory_library();
void* alloc_message(std::uint32_t size);
void free_message(void* message);
std::uint64_t reference_of(void* message);
// A message sent to another process belongs to its receiver from the moment
// it is put into the receiver's inbox: false when it is not this process's
// to give (nothing changes then).
bool give_message(void* message, const plat::ProcessIdentity& receiver);
// A message of an inbox of `receiver`'s, taken over by this process only
// while its block still holds what was sent, that is while `receiver` owns
// it; else null, and the log says it was dropped.
void* take_message(const InboxEntry& entry, const plat::ProcessIdentity& receiver);
QelSdkMessageHeader* header(void* message);
bool valid_message(void* message);  // a header, a size of one at least
// Where a message enters a process (delivered here): its size word names no
// byte past the pool block it lies in (a refusal is logged).
bool within_block(void* message);
std::uint32_t answer_with_status(void* request, std::uint32_t status);  // frees the request

// This process's side.
struct Waiter {
  std::condition_variable ready;
  void* answer = nullptr;
  bool remote = false;           // the request went to another process
  plat::ProcessIdentity peer{};  // that process: the only one whose answer is taken
  bool cut_off = false;          // a close stopped the reader that would take its answer in
};

struct HandlerRange {
  std::uint32_t first;
  std::uint32_t last;
  std::vector<QelCommandHandler> table;
};

// Where a process's SDK stands: one thread at a time opens or closes it.
enum class Phase { kClosed, kOpening, kOpen, kClosing };

// A ".vkm" module the open loaded and opened.
struct LoadedModule {
  void* handle;
  QelVkmControl control;
  std::string name;
};

struct Process {
  std::mutex mutex;
  Phase phase = Phase::kClosed;
  std::thread::id actor;  // the thread that opens or closes
  std::condition_variable phase_changed;
  std::uint32_t open_count = 0;
  std::int32_t inbox = -1;  // slot in the shared tables
  // From the moment a close begins to stop delivery until the close ends (for
  // good once the process exits): no message is queued and nothing starts
  // delivery again.
  // Written under the mutex; read without it where a worker looks whether to
  // go on waiting for the manager lock.
  std::atomic<bool> stopping{false};
  std::uint64_t generation = 0;  // of the running SDK threads: each stop ends one
  std::thread reader;
  std::vector<std::thread> workers;
  std::deque<void*> work;
  std::condition_variable work_ready;
  std::map<std::uint32_t, Waiter*> waiters;  // by transaction id
  QelPortServerHandler port_servers[256] = {};
  std::int32_t port_server_of[256];           // per port, -1 when closed
  std::uint32_t port_use[256] = {};
  std::vector<HandlerRange*> ranges;          // newest last
  std::vector<LoadedModule> modules;          // in load order
  Process* left_by_parent = nullptr;          // in a forked child: its parent's, never touched
  Process() {
    for (auto& p : port_server_of) p = -1;
  }
  // Whether delivery runs and takes new messages (the mutex held).
  bool delivering() const { return inbox >= 0 && !stopping; }
};
// This process's state. A child forked from a process whose SDK runs starts
// with a state of its own, the SDK closed: the parent's threads, inbox and
// messages are not the child's, and nothing of them is touched there.
Process& process();

// Starts the inbox and the SDK threads once (at open, or when this process
// first publishes a server or waits for an answer): kSdkOk, kSdkFailed, or
// kSdkServerNotFound while a close stops delivery (nothing serves here then).
std::uint32_t ensure_delivery();
// Ends the SDK threads and the inbox, answering at once what reached the
// process but no handler; delivery stays stopped until
// allow_delivery_again() (the close's end). The caller's manager lock is let
// go while the threads end, and taken back to its depth.
void stop_delivery();
// The same as the process exits (its threads stopped before the statics they
// use are destroyed): the lock let go is not taken back.
void stop_delivery_at_exit();
void allow_delivery_again();
// Whether the calling thread is one of this process's SDK threads.
bool on_sdk_thread();

// Where a message goes: this process, another process of the account, or
// nowhere (with the status that says why).
struct Destination {
  enum class Kind { kHere, kProcess, kNowhere } kind;
  plat::ProcessIdentity process;
  std::uint32_t status;
};
Destination destination_of(const QelSdkMessageHeader& h);
// Sends a message (taken over; freed on failure) to a destination.
std::uint32_t send_to(const Destination& destination, void* message);
// Routes a message (taken over; freed on failure) to where its destination lives.
std::uint32_t route(void* message);
// Delivers a message in this process (on the calling SDK thread).
void deliver_here(void* message);

// Transactions: a new one's id (kSdkOk), or kSdkNoMemory when this process
// holds its whole share (logged once until one of them ends) or no share is left.
std::uint32_t new_transaction(std::uint32_t* id);
void free_transaction(std::uint32_t id);
// The owner of a live transaction; false when none.
bool transaction_owner(std::uint32_t id, plat::ProcessIdentity* owner);

// Database lookups (the tables' lock taken inside).
bool find_server_by_address(std::uint32_t address, plat::ProcessIdentity* owner, bool* available);

// Manager lock helpers for SDK threads.
bool take_manager_lock(std::uint32_t timeout_ms);
void give_manager_lock();
// In a forked child: the lock its one thread held was its parent's thread's.
void forget_manager_lock_depth();

void log_line(std::uint32_t level, std::uint32_t line, const std::string& text);

}  // namespace qelapi::sdk

// Entries the SDK's own files call.
QELAPI_EXPORT std::uint32_t QelManUnlockThread(std::uint32_t all);
QELAPI_EXPORT std::int32_t QelManRelockThread(std::uint32_t depth);
QELAPI_EXPORT std::uint32_t QelManGetLocalServerForVkm();
