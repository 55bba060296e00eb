// The account's tables of the SDK: inboxes, the server database and the
// clients' transactions, in one section of the account's own, guarded by one
// robust lock that lies in it.
#include <cstring>
#include <mutex>
#include <random>

#include "platform/sdk/sdk_internal.h"
#include "platform/support/machine_log.h"
#include "platform/win/machine/errors.h"
#include "platform/win/objects/account_sections.h"

namespace qelapi::sdk {

namespace {

constexpr std::uint32_t kTablesMagic = 0x53444B32;  // "SDK2"

struct Mapping {
  std::once_flag once;
  SharedTables* tables = nullptr;
};

Mapping& mapping() {
  static Mapping* instance = new Mapping;  // kept until the process ends
  return *instance;
}

void initialise(void* view) {
  auto* t = static_cast<SharedTables*>(view);
  plat::shared_lock_init(t->table_lock);
  plat::shared_lock_init(t->manager_lock);
  t->magic = kTablesMagic;
}

void map_once() {
  Mapping& m = mapping();
  std::call_once(m.once, [&m] {
    // Only the account's own processes share the tables: no other account
    // finds a server here, routes a message here or answers a request.
    void* view = plat::map_account_section(kSectionName, sizeof(SharedTables), {}, initialise);
    if (view == nullptr) {
      log_line(0, __LINE__, "the SDK's tables cannot be had (" + std::to_string(plat::last_error()) + ")");
      return;
    }
    auto* t = static_cast<SharedTables*>(view);
    if (t->magic != kTablesMagic) {
      log_line(0, __LINE__, "the SDK's tables are not this SDK's: not used");
      return;
    }
    m.tables = t;
  });
}

void free_inbox_messages(Inbox& inbox) {
  for (std::uint32_t read = inbox.read % kInboxSlots, write = inbox.write % kInboxSlots; read != write;
       read = (read + 1) % kInboxSlots)
    if (void* message = message_of(inbox.ring[read].reference)) free_message(message);
  inbox.read = inbox.write = 0;
}

// Transaction ids are drawn at random, so that an answer meant for an ended
// request never matches a later one.
std::uint32_t draw_id(std::uint32_t slot) {
  static std::mt19937 draws{std::random_device{}()};
  std::uint32_t id = 0;
  while (id == 0) id = (static_cast<std::uint32_t>(draws()) << 8) | slot;
  return id;
}

}  // namespace

SharedTables* tables() {
  map_once();
  return mapping().tables;
}

TableGuard::TableGuard() {
  SharedTables* t = tables();
  if (t == nullptr) return;
  const plat::SharedLockResult r = plat::shared_lock_take(t->table_lock, kTableLockTimeoutMs);
  held_ = r == plat::SharedLockResult::kTaken || r == plat::SharedLockResult::kTakenFromDeadHolder;
  if (r == plat::SharedLockResult::kTimedOut)
    log_line(0, __LINE__, "the SDK's tables are busy: their lock not had in " + std::to_string(kTableLockTimeoutMs) +
                              " ms");
}

TableGuard::~TableGuard() {
  if (held_) plat::shared_lock_give(tables()->table_lock);
}

bool same_process(const plat::ProcessIdentity& a, const plat::ProcessIdentity& b) {
  return a.pid == b.pid && a.start_time == b.start_time;
}

void reclaim_dead_locked(SharedTables& t) {
  for (Inbox& inbox : t.inboxes) {
    if (!inbox.in_use || plat::is_process_alive(inbox.owner)) continue;
    log_line(1, __LINE__, "inbox of dead process " + std::to_string(inbox.owner.pid) + " freed");
    free_inbox_messages(inbox);
    std::memset(&inbox, 0, sizeof inbox);
  }
  for (ServerEntry& server : t.servers) {
    if (!server.in_use || plat::is_process_alive(server.owner)) continue;
    log_line(1, __LINE__, std::string("server \"") + server.name + "\" of dead process " +
                              std::to_string(server.owner.pid) + " removed");
    std::memset(&server, 0, sizeof server);
  }
  for (TransactionEntry& transaction : t.transactions) {
    if (transaction.in_use && !plat::is_process_alive(transaction.owner))
      std::memset(&transaction, 0, sizeof transaction);
  }
}

std::uint32_t new_transaction() {
  TableGuard guard;
  SharedTables* t = tables();
  if (!guard.held()) return 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::uint32_t slot = 0; slot < kMaxTransactions; ++slot) {
      TransactionEntry& e = t->transactions[slot];
      if (e.in_use) continue;
      const std::uint32_t id = draw_id(slot);
      e = TransactionEntry{1, id, plat::current_process()};
      return id;
    }
    reclaim_dead_locked(*t);
  }
  return 0;
}

void free_transaction(std::uint32_t id) {
  TableGuard guard;
  if (!guard.held() || id == 0) return;
  TransactionEntry& e = tables()->transactions[id & 0xFF];
  if (e.in_use && e.id == id) std::memset(&e, 0, sizeof e);
}

bool transaction_owner(std::uint32_t id, plat::ProcessIdentity* owner) {
  TableGuard guard;
  if (!guard.held() || id == 0) return false;
  const TransactionEntry& e = tables()->transactions[id & 0xFF];
  if (!e.in_use || e.id != id) return false;
  *owner = e.owner;
  return true;
}

bool find_server_by_address(std::uint32_t address, plat::ProcessIdentity* owner, bool* available) {
  TableGuard guard;
  if (!guard.held()) return false;
  plat::ProcessIdentity me = plat::current_process();
  const ServerEntry* found = nullptr;
  // This process's own server first, then a live one elsewhere that is available.
  for (const ServerEntry& s : tables()->servers) {
    if (!s.in_use || s.address != address) continue;
    if (same_process(s.owner, me)) {
      found = &s;
      break;
    }
    if (found == nullptr || (!found->available && s.available)) {
      if (plat::is_process_alive(s.owner)) found = &s;
    }
  }
  if (found == nullptr) return false;
  *owner = found->owner;
  *available = found->available != 0;
  return true;
}

void log_line(std::uint32_t level, std::uint32_t line, const std::string& text) {
  plat::support::append_log_line(level, kLogLabel, "qelapi", line, "QELAPI: " + text);
}

}  // namespace qelapi::sdk
