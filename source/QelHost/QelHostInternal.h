// What the host layer's files share: the tables, the process's own state and
// the helpers over transactions and pool references.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win/processes/process.h"
#include "qellib/QelLog.h"
#include "source/QelHost/QelHost.h"

// The deliverable's shared tables (its shared data section).
HostSharedTables* HostGetSharedTables();

// A word of the shared tables read once: every account may write them, so a
// word that indexes is checked and used as this one read gave it.
inline std::uint32_t HostReadOnce(const std::uint32_t& word) {
  return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(word)).load(std::memory_order_relaxed);
}

#define HOST_LOG(level, ...) LogPutLog(level, __FILE__, __LINE__, __VA_ARGS__)

// This process's port servers, apart from the shared ones.
HostPortServerEntry* HostLocalPortServers();

// The process the layer runs in (id and start time).
const plat::ProcessIdentity& HostOwnProcess();

// Slot of a transaction record of the shared table; -1 for any other pointer.
int HostSlotOf(const HostTransaction* transaction);
// True when the transaction was taken by this process.
bool HostTransactionIsOwn(std::uint32_t slot);
// Frees the messages still queued and zeroes the record.
void HostReleaseTransaction(std::uint32_t slot);
// A transaction's handler (a port server's, or a poster's), set by the
// process that took it. Its address means something in that process only, so
// it is kept there; the shared record, which every account may write, says
// only whether there is one. HostHandlerOf answers null for a transaction of
// another process, or one whose record claims a handler this process never set.
void HostSetHandler(std::uint32_t slot, HostMessageHandler handler);
HostMessageHandler HostHandlerOf(std::uint32_t slot);

// A pool message and its process-independent reference.
std::uint64_t HostReferenceOf(const QelMessageHeader* message);
QelMessageHeader* HostMessageOf(std::uint64_t reference);

// The request dispatch of this process.
QelStatus HostDispatchRequest(QelMessageHeader* request);
