/*
 * Keeps port servers and the ports opened on them. A port server is a transaction whose slot is
 * stored either in this process's own table or in the shared table. A port records which server it
 * leads to. HOSTINSTALLPORTSERVER takes the transaction, and HOSTNEWPORT tags the port's server
 * number with kHostLocalServerBit when this process has that server installed locally.
 * HostPortTransaction follows that word back to the server's transaction. Lookups by server number
 * try the local table before the shared one.
 */
#include <array>

#include "source/QelHost/QelHostInternal.h"

namespace {

// Each process has its own copy, so HostPortTransaction resolves a port tagged local against the
// table of whichever process calls it.
std::array<HostPortServerEntry, kHostPortServerCount> g_localPortServers{};

// The installed entry of a server, this process's own first.
HostPortServerEntry* InstalledEntry(std::uint32_t server) {
  if (g_localPortServers[server].installed != 0) return &g_localPortServers[server];
  HostPortServerEntry* shared = &HostGetSharedTables()->portServers[server];
  return shared->installed != 0 ? shared : nullptr;
}

}  // namespace

HostPortServerEntry* HostLocalPortServers() { return g_localPortServers.data(); }

QelStatus HOSTNEWPORT(std::uint32_t port, std::uint32_t server) {
  if (server >= kHostPortServerCount) {
    HOST_LOG(kQelLogError, "QELHOST: HOSTNEWPORT => Argument out of range (%d)", server);
    return HostArgumentOutOfRange(2);
  }
  if (port >= kHostPortCount) {
    HOST_LOG(kQelLogError, "QELHOST: HOSTNEWPORT => Argument out of range (%d)", port);
    return HostArgumentOutOfRange(1);
  }
  HostPortEntry& entry = HostGetSharedTables()->ports[port];
  // Only the first user sets open and server; later calls just count. Opening port 4 on server 3
  // and then on server 5 leaves server 3 with useCount 2.
  if (++entry.useCount == 1) {
    entry.open = 1;
    entry.server = server | (g_localPortServers[server].installed != 0 ? kHostLocalServerBit : 0);
  }
  return QEL_OK;
}

QelStatus HOSTFREEPORT(std::uint32_t port) {
  if (port >= kHostPortCount) {
    HOST_LOG(kQelLogError, "QELHOST: HOSTFREEPORT => Argument out of range (%d)", port);
    return HostArgumentOutOfRange(1);
  }
  HostPortEntry& entry = HostGetSharedTables()->ports[port];
  // Each HOSTFREEPORT undoes one HOSTNEWPORT. Once the count falls to 0 or below, the whole entry
  // is zeroed, so HostPortTransaction sees the port closed.
  if (--entry.useCount < 1) entry = {};
  return QEL_OK;
}

QelStatus HOSTINSTALLPORTSERVER(std::uint32_t server, HostMessageHandler handler, std::uint32_t shared) {
  if (server >= kHostPortServerCount) {
    HOST_LOG(kQelLogError, "QELHOST: HOSTINSTALLPORTSERVER => Argument out of range (%d)", server);
    return HostArgumentOutOfRange(1);
  }
  HostPortServerEntry& entry =
      shared != 0 ? HostGetSharedTables()->portServers[server] : g_localPortServers[server];
  if (entry.installed != 0) {
    HOST_LOG(kQelLogError, "QELHOST: HOSTINSTALLPORTSERVER => Resource in use (%d)", server);
    return kHostInUse;
  }
  HostTransaction* transaction = nullptr;
  // The slot, not the id, is what gets stored. With a null handler, messages queue in the ring for
  // HOSTGETPORTSERVERMSG instead of being handed to a function.
  if (const QelStatus status = HOSTNEWTRANSAC(&transaction); status != QEL_OK) return status;
  HostSetHandler(static_cast<std::uint32_t>(HostSlotOf(transaction)), handler);
  entry.installed = 1;
  entry.transaction = static_cast<std::uint32_t>(HostSlotOf(transaction));
  return QEL_OK;
}

QelStatus HOSTUNINSTALLPORTSERVER(std::uint32_t server) {
  if (server >= kHostPortServerCount) {
    HOST_LOG(kQelLogError, "QELHOST: HOSTUNINSTALLPORTSERVER => Argument out of range (%d)", server);
    return HostArgumentOutOfRange(1);
  }
  HostPortServerEntry* entry = InstalledEntry(server);
  if (entry == nullptr) return QEL_OK;
  // The slot is read before the entry is cleared. It is released only when in range, since the
  // shared table may hold any value.
  const std::uint32_t slot = HostReadOnce(entry->transaction);
  *entry = {};
  if (slot < kHostTransactionCount) HostReleaseTransaction(slot);
  return QEL_OK;
}

QelStatus HOSTGETPORTSERVERMSG(std::uint32_t server, QelMessageHeader** message) {
  if (server >= kHostPortServerCount) {
    HOST_LOG(kQelLogError, "QELHOST: HOSTGETPORTSERVERMSG => Argument out of range (%d)", server);
    return HostArgumentOutOfRange(1);
  }
  if (message == nullptr) return HostNullArgument(2);
  *message = nullptr;
  const HostPortServerEntry* entry = InstalledEntry(server);
  // Every account may write the shared tables: an index is read once and checked.
  const std::uint32_t slot = entry != nullptr ? HostReadOnce(entry->transaction) : kHostTransactionCount;
  // An absent server or a bad slot reports no message rather than an argument error.
  if (slot >= kHostTransactionCount) return kHostNoMessage;
  return HOSTGETANSWER(&HostGetSharedTables()->transactions[slot], message);
}

// The transaction of the port server behind an open port, or null.
HostTransaction* HostPortTransaction(std::uint32_t port) {
  const HostPortEntry& entry = HostGetSharedTables()->ports[port];
  if (entry.open == 0) return nullptr;
  // The word is read once so the mask, the range check and the table choice all use the same
  // value.
  const std::uint32_t word = HostReadOnce(entry.server);
  const std::uint32_t server = word & ~kHostLocalServerBit;
  if (server >= kHostPortServerCount) return nullptr;
  const HostPortServerEntry& portServer =
      (word & kHostLocalServerBit) != 0 ? g_localPortServers[server] : HostGetSharedTables()->portServers[server];
  const std::uint32_t slot = HostReadOnce(portServer.transaction);
  // installed is checked here because uninstalling, or ForgetPortServersOf, can clear the server
  // after the port was opened.
  if (portServer.installed == 0 || slot >= kHostTransactionCount) return nullptr;
  return &HostGetSharedTables()->transactions[slot];
}
