/*
 * Allocates, looks up and frees the transactions of the shared table, and keeps per process the
 * handler functions that shared records only flag. An id is a sequence value shifted left by
 * kHostTransactionSlotBits plus the slot. HOSTGETTRANSACPTR therefore finds the slot from the low
 * bits and refuses stale ids by comparing the whole id. Each record notes its owner's process id
 * and start time. HOSTNEWTRANSAC first reclaims records of dead owners, freeing their queued
 * messages and dropping port servers bound to them.
 */
#include <array>
#include <atomic>
#include <cstring>

#include "firmware/win32/QelMemBinding.h"
#include "source/QelHost/QelHostInternal.h"

namespace {

HostTransaction& Record(std::uint32_t slot) { return HostGetSharedTables()->transactions[slot]; }

// Handler addresses mean something only in the process that set them, so they live in this
// per-process array indexed by slot, not in the shared record.
std::array<std::atomic<HostMessageHandler>, kHostTransactionCount>& Handlers() {
  static std::array<std::atomic<HostMessageHandler>, kHostTransactionCount> handlers{};
  return handlers;
}

// 0xFFFFFFFF is followed by 1, so a wrapping counter never returns to 0.
std::uint32_t NextSequence(std::uint32_t sequence) { return sequence == 0xFFFFFFFFu ? 1 : sequence + 1; }

// High sequence bits are shifted out. With 5 slot bits, sequence 3 and slot 2 give 98, and
// sequence 0 with slot 0 gives id 0.
std::uint32_t MakeId(std::uint32_t sequence, std::uint32_t slot) {
  return (sequence << kHostTransactionSlotBits) + slot;
}

// The owner's identity as recorded when the transaction was taken.
plat::ProcessIdentity OwnerOf(std::uint32_t slot) {
  return {static_cast<std::int32_t>(Record(slot).ownerProcessId), 0,
          HostGetSharedTables()->ownerStartTimes[slot]};
}

bool OwnerIsAlive(std::uint32_t slot) {
  const plat::ProcessIdentity owner = OwnerOf(slot);
  // This process counts as alive without asking the platform. Comparing start time as well keeps a
  // reused pid from passing for the owner.
  if (owner.pid == HostOwnProcess().pid && owner.start_time == HostOwnProcess().start_time) return true;
  return plat::is_process_alive(owner);
}

// Port servers whose transaction is the given slot lose it with the slot.
void ForgetPortServersOf(std::uint32_t slot) {
  // Both the shared table and this process's local table are scanned; local tables of other
  // processes are not reached.
  for (HostPortServerEntry* table : {HostGetSharedTables()->portServers, HostLocalPortServers()}) {
    for (std::uint32_t server = 0; server < kHostPortServerCount; ++server) {
      if (table[server].installed != 0 && table[server].transaction == slot) table[server] = {};
    }
  }
}

// Transactions of processes that died (a crashed client) go back to the table.
void ReclaimDeadOwners() {
  for (std::uint32_t slot = 0; slot < kHostTransactionCount; ++slot) {
    if (Record(slot).inUse == 0 || OwnerIsAlive(slot)) continue;
    HOST_LOG(kQelLogWarning, "QELHOST: HOSTNEWTRANSAC => Transaction %u of dead process %u reclaimed",
             Record(slot).id, Record(slot).ownerProcessId);
    // The slot's queued messages are freed before it is zeroed, and port servers bound to it are
    // then dropped.
    HostReleaseTransaction(slot);
    ForgetPortServersOf(slot);
  }
}

}  // namespace

int HostSlotOf(const HostTransaction* transaction) {
  const HostTransaction* first = HostGetSharedTables()->transactions;
  // A pointer outside the shared array gives -1, which callers treat as not a transaction.
  if (transaction < first || transaction >= first + kHostTransactionCount) return -1;
  return static_cast<int>(transaction - first);
}

bool HostTransactionIsOwn(std::uint32_t slot) {
  const plat::ProcessIdentity owner = OwnerOf(slot);
  return owner.pid == HostOwnProcess().pid && owner.start_time == HostOwnProcess().start_time;
}

void HostReleaseTransaction(std::uint32_t slot) {
  HostTransaction& transaction = Record(slot);
  std::uint32_t read = transaction.readIndex % kHostRingSize;
  const std::uint32_t write = transaction.writeIndex % kHostRingSize;
  // Walks from read to write only, skipping entries already zeroed by HOSTGETANSWER or by a
  // refused Queue.
  for (; read != write; read = (read + 1) % kHostRingSize) {
    const std::uint64_t reference = transaction.ring[read];
    if (reference == 0) continue;
    // A message the pool no longer holds maps to nothing and is left alone.
    if (QelMessageHeader* message = HostMessageOf(reference)) QelMemFreeMsg(message);
  }
  // Zeroing clears inUse, id and handler flag together, so any old id stops matching in
  // HOSTGETTRANSACPTR.
  std::memset(&transaction, 0, sizeof transaction);
  HostGetSharedTables()->ownerStartTimes[slot] = 0;
  Handlers()[slot].store(nullptr);
}

void HostSetHandler(std::uint32_t slot, HostMessageHandler handler) {
  if (slot >= kHostTransactionCount) return;
  Handlers()[slot].store(handler);
  // Other processes read only this flag, 1 or 0, to know the owner delivers through a handler.
  Record(slot).handler = handler != nullptr ? 1 : 0;
}

HostMessageHandler HostHandlerOf(std::uint32_t slot) {
  // Only the owning process gets a handler; any other caller gets null.
  return slot < kHostTransactionCount && HostTransactionIsOwn(slot) ? Handlers()[slot].load() : nullptr;
}

QelStatus HOSTNEWTRANSAC(HostTransaction** transaction) {
  if (transaction == nullptr) return HostNullArgument(1);
  *transaction = nullptr;
  // Reclaiming first lets this same call reuse a slot left by a crashed owner.
  ReclaimDeadOwners();
  HostSharedTables* tables = HostGetSharedTables();
  for (std::uint32_t slot = 0; slot < kHostTransactionCount; ++slot) {
    HostTransaction& record = Record(slot);
    if (record.inUse != 0) continue;
    std::memset(&record, 0, sizeof record);
    // Id 0 means "nobody waits": a sequence value that would give it is skipped.
    std::uint32_t sequence = tables->sequence;
    while (MakeId(sequence, slot) == 0) sequence = NextSequence(sequence);
    Handlers()[slot].store(nullptr);
    record.inUse = 1;
    record.id = MakeId(sequence, slot);
    record.ownerProcessId = static_cast<std::uint32_t>(HostOwnProcess().pid);
    tables->ownerStartTimes[slot] = HostOwnProcess().start_time;
    // One counter is shared by all slots and advances once per allocation.
    tables->sequence = NextSequence(sequence);
    *transaction = &record;
    return QEL_OK;
  }
  // Reached only when every slot is in use even after reclaiming.
  HOST_LOG(kQelLogWarning, "QELHOST: HOSTNEWTRANSAC => Transaction table is full (%d)", kHostTransactionCount);
  return kHostNoMemory;
}

QelStatus HOSTGETTRANSACPTR(std::uint32_t id, HostTransaction** transaction) {
  if (transaction == nullptr) return HostNullArgument(2);
  *transaction = nullptr;
  // The low bits pick the slot. A full-id mismatch means the slot was freed and taken again, so
  // the old id is refused.
  HostTransaction& record = Record(id & (kHostTransactionCount - 1));
  if (record.inUse == 0 || record.id != id) {
    HOST_LOG(kQelLogError, "QELHOST: HOSTGETTRANSACPTR => Server not found (%d != %d)", record.id, id);
    return kHostServerNotFound;
  }
  *transaction = &record;
  return QEL_OK;
}

QelStatus HOSTFREETRANSAC(HostTransaction* transaction) {
  if (transaction == nullptr) return HostNullArgument(1);
  const int slot = HostSlotOf(transaction);
  if (slot < 0) return HostInvalidArgument(1);
  HostReleaseTransaction(static_cast<std::uint32_t>(slot));
  // Freeing also uninstalls port servers bound to the slot, so their ports stop resolving to
  // whatever takes it next.
  ForgetPortServersOf(static_cast<std::uint32_t>(slot));
  return QEL_OK;
}
