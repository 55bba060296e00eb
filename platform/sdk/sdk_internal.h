// Inside the SDK stand-in: the account's shared tables, this process's state,
// and the pieces its files share.
//
// The tables, the locks and the message pool are the calling account's own
// (sections of the account, platform/win/objects/account_sections.h): a
// process finds, and is reached by, only processes of its own account.
//
// Lock order (outermost first): the manager lock (held by callers and by SDK
// threads around handlers) -> the process's local mutex (Process::mutex) ->
// the tables' lock. Nothing waits for a message or calls a handler while
// holding the local mutex or the tables' lock.
#pragma once

#include <condition_variable>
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
inline constexpr std::uint32_t kMaxServers = 128;
inline constexpr std::uint32_t kMaxTransactions = 256;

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

// A client's request waiting for its answer; the answer is routed to the owner.
struct TransactionEntry {
  std::uint32_t in_use;
  std::uint32_t id;
  plat::ProcessIdentity owner;
};
static_assert(sizeof(TransactionEntry) == 24);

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
  ServerEntry servers[kMaxServers];
  TransactionEntry transactions[kMaxTransactions];
};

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
bool same_process(const plat::ProcessIdentity& a, const plat::ProcessIdentity& b);

// The memory library, bound by name.
bool bind_memory_library();
void* alloc_message(std::uint32_t size);
void free_message(void* message);
std::uint64_t reference_of(void* message);
void* message_of(std::uint64_t reference);  // takes the message over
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
  bool stopping = false;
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
  std::vector<void*> modules;                 // loaded module handles, in load order
  Process() {
    for (auto& p : port_server_of) p = -1;
  }
  // Whether delivery runs and takes new messages (the mutex held).
  bool delivering() const { return inbox >= 0 && !stopping; }
};
Process& process();

// Starts the inbox and the SDK threads once (at open, or when this process
// first publishes a server or waits for an answer): kSdkOk, kSdkFailed, or
// kSdkServerNotFound while a close stops delivery (nothing serves here then).
std::uint32_t ensure_delivery();
// Ends the SDK threads and the inbox; delivery stays stopped until
// allow_delivery_again() (the close's end).
void stop_delivery();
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

// Transactions.
std::uint32_t new_transaction();
void free_transaction(std::uint32_t id);
// The owner of a live transaction; false when none.
bool transaction_owner(std::uint32_t id, plat::ProcessIdentity* owner);

// Database lookups (the tables' lock taken inside).
bool find_server_by_address(std::uint32_t address, plat::ProcessIdentity* owner, bool* available);

// Manager lock helpers for SDK threads.
bool take_manager_lock(std::uint32_t timeout_ms);
void give_manager_lock();

void log_line(std::uint32_t level, std::uint32_t line, const std::string& text);

}  // namespace qelapi::sdk

// Entries the SDK's own files call.
QELAPI_EXPORT std::uint32_t QelManUnlockThread(std::uint32_t all);
QELAPI_EXPORT std::int32_t QelManRelockThread(std::uint32_t depth);
QELAPI_EXPORT std::uint32_t QelManGetLocalServerForVkm();
