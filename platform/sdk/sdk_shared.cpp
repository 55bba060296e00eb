// The account's tables of the SDK: inboxes, the server database and the
// clients' transactions, in one section of the account's own, guarded by one
// robust lock that lies in it.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

#include "platform/sdk/sdk_internal.h"
#include "platform/support/machine_log.h"
#include "platform/win/machine/errors.h"
#include "platform/win/objects/account_sections.h"

namespace qelapi::sdk {

namespace {

constexpr std::uint32_t kTablesMagic = 0x53444B33;  // "SDK3"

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

// The messages of a dead process's inbox were its own: those whose blocks the
// message pool did not free (and give again) since are freed here.
void free_inbox_messages(Inbox& inbox) {
  for (std::uint32_t read = inbox.read % kInboxSlots, write = inbox.write % kInboxSlots; read != write;
       read = (read + 1) % kInboxSlots)
    if (void* message = take_message(inbox.ring[read], inbox.owner)) free_message(message);
  inbox.read = inbox.write = 0;
}

// Transaction ids are drawn at random, so that an answer meant for an ended
// request never matches a later one; their low bits name the share and slot.
std::uint32_t draw_id(std::uint32_t share, std::uint32_t slot) {
  static std::mt19937 draws{std::random_device{}()};
  std::uint32_t id = 0;
  while (id == 0) id = (static_cast<std::uint32_t>(draws()) << 14) | (share << 8) | slot;
  return id;
}

std::uint32_t share_of(std::uint32_t id) { return (id >> 8) & (kMaxProcesses - 1); }
std::uint32_t slot_of(std::uint32_t id) { return id & (kTransactionShare - 1); }

// The share this process last held. A process holds one share at most, and
// the one it holds is always this one (taken or found last): a look at it
// answers most calls.
std::uint32_t share_hint = 0;

// Takes a free share. One given back holds no server and no transaction (its
// entries were cleared as they ended, a dead owner's share whole).
ProcessShare& take_share(SharedTables& t, std::uint32_t index, const plat::ProcessIdentity& me) {
  ProcessShare& share = t.shares[index];
  share.transactions_in_use = 0;
  share.servers_in_use = 0;
  share.refusal_logged = 0;
  share.owner = me;
  share.in_use = 1;
  share_hint = index;
  return share;
}

ProcessShare* find_or_take_share(SharedTables& t, const plat::ProcessIdentity& me, bool take) {
  ProcessShare& hinted = t.shares[share_hint % kMaxProcesses];
  if (hinted.in_use && same_process(hinted.owner, me)) return &hinted;
  // Holding none (a forked child may find its parent's there), it takes one.
  if (!hinted.in_use) return take ? &take_share(t, share_hint % kMaxProcesses, me) : nullptr;
  for (std::uint32_t s = 0; s < kMaxProcesses; ++s) {
    if (!t.shares[s].in_use || !same_process(t.shares[s].owner, me)) continue;
    share_hint = s;
    return &t.shares[s];
  }
  if (!take) return nullptr;
  for (std::uint32_t s = 0; s < kMaxProcesses; ++s)
    if (!t.shares[s].in_use) return &take_share(t, s, me);
  return nullptr;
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
  for (ProcessShare& share : t.shares) {
    if (!share.in_use || plat::is_process_alive(share.owner)) continue;
    for (std::uint32_t i = 0; i < std::min(share.servers_in_use, kServerShare); ++i)
      log_line(1, __LINE__, std::string("server \"") + share.servers[i].name + "\" of dead process " +
                                std::to_string(share.owner.pid) + " removed");
    std::memset(&share, 0, sizeof share);
  }
}

ProcessShare* own_share_locked(SharedTables& t, bool take) {
  const plat::ProcessIdentity me = plat::current_process();
  if (ProcessShare* share = find_or_take_share(t, me, take)) return share;
  if (!take) return nullptr;
  reclaim_dead_locked(t);
  return find_or_take_share(t, me, take);
}

void give_back_if_empty(ProcessShare& share) {
  if (share.transactions_in_use != 0 || share.servers_in_use != 0) return;
  share.in_use = 0;
  share.owner = {};
}

std::uint32_t new_transaction(std::uint32_t* id) {
  std::string refusal;
  {
    TableGuard guard;
    if (!guard.held()) return kSdkNoMemory;
    SharedTables& t = *tables();
    ProcessShare* share = own_share_locked(t, true);
    if (share == nullptr) {
      refusal = "no share of the SDK's tables left: too many processes use the SDK";
    } else {
      for (std::uint32_t slot = 0; slot < kTransactionShare; ++slot) {
        TransactionEntry& e = share->transactions[slot];
        if (e.in_use) continue;
        *id = draw_id(static_cast<std::uint32_t>(share - t.shares), slot);
        e = TransactionEntry{1, *id};
        ++share->transactions_in_use;
        return kSdkOk;
      }
      if (share->refusal_logged) return kSdkNoMemory;
      share->refusal_logged = 1;
      refusal = "process " + std::to_string(share->owner.pid) + " holds its share of " +
                std::to_string(kTransactionShare) + " transactions: its further requests refused";
    }
  }
  log_line(1, __LINE__, refusal);
  return kSdkNoMemory;
}

void free_transaction(std::uint32_t id) {
  TableGuard guard;
  if (!guard.held() || id == 0) return;
  ProcessShare& share = tables()->shares[share_of(id)];
  TransactionEntry& e = share.transactions[slot_of(id)];
  if (!share.in_use || !e.in_use || e.id != id) return;
  e = TransactionEntry{};
  if (share.transactions_in_use > 0) --share.transactions_in_use;
  share.refusal_logged = 0;
  give_back_if_empty(share);
}

bool transaction_owner(std::uint32_t id, plat::ProcessIdentity* owner) {
  TableGuard guard;
  if (!guard.held() || id == 0) return false;
  const ProcessShare& share = tables()->shares[share_of(id)];
  const TransactionEntry& e = share.transactions[slot_of(id)];
  if (!share.in_use || !e.in_use || e.id != id) return false;
  *owner = share.owner;
  return true;
}

bool find_server_by_address(std::uint32_t address, plat::ProcessIdentity* owner, bool* available) {
  TableGuard guard;
  if (!guard.held()) return false;
  plat::ProcessIdentity me = plat::current_process();
  const ServerEntry* found = nullptr;
  // This process's own server first, then a live one elsewhere that is available.
  for_each_server_locked(*tables(), [&](const ServerEntry& s, std::uint32_t) {
    if (s.address != address) return false;
    if (same_process(s.owner, me)) {
      found = &s;
      return true;
    }
    if ((found == nullptr || (!found->available && s.available)) && plat::is_process_alive(s.owner)) found = &s;
    return false;
  });
  if (found == nullptr) return false;
  *owner = found->owner;
  *available = found->available != 0;
  return true;
}

void log_line(std::uint32_t level, std::uint32_t line, const std::string& text) {
  plat::support::append_log_line(level, kLogLabel, "qelapi", line, "QELAPI: " + text);
}

}  // namespace qelapi::sdk
