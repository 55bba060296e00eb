// This process's own server (command ranges), its ports and port servers, and
// the machine-wide server database with its lookups.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/sdk/sdk_internal.h"

namespace qelapi::sdk {

namespace {

// The name must end before kServerNameSize so that it fits with its terminator. For example, if
// that size were 32, a name of 31 characters passes and one of 32 is refused.
bool valid_name(const char* name) {
  return name != nullptr && name[0] != '\0' && std::strlen(name) < kServerNameSize;
}

// The record is the table number plus one, so a record of 0 never names an entry. The handle also
// stores its own address, and its tag is what QelManReleaseServer checks.
QelServerHandle make_handle(std::uint32_t address, std::uint32_t entry, QelServerHandle* where) {
  QelServerHandle h{};
  h.address = address;
  h.record = entry + 1;
  h.tag = kServerTag;
  h.self = reinterpret_cast<std::uint64_t>(where);
  return h;
}

}  // namespace

// The servers a lookup by index sees, in table order: live ones only, each
// with its place in the whole table.
std::vector<std::pair<const ServerEntry*, std::uint32_t>> live_servers_locked(SharedTables& t) {
  // Dead processes are cleared first so their servers are not counted. The index of a server can
  // therefore shift between two calls when some process dies.
  reclaim_dead_locked(t);
  std::vector<std::pair<const ServerEntry*, std::uint32_t>> entries;
  // Returning false here is what lets the walk visit every entry.
  for_each_server_locked(t, [&entries](const ServerEntry& s, std::uint32_t number) {
    entries.emplace_back(&s, number);
    return false;
  });
  return entries;
}

// With the tables' lock held: adds a server of this process's to its share.
std::uint32_t add_own_server_locked(SharedTables& t, const char* name, std::uint32_t address, std::string* refusal) {
  // Dead processes are cleared before a share is sought, which can free a share for this process.
  reclaim_dead_locked(t);
  ProcessShare* share = own_share_locked(t, true);
  if (share == nullptr) {
    *refusal = "no share of the SDK's tables left: too many processes use the SDK";
    return kSdkNoMemory;
  }
  // A duplicate name is checked before the full-share check, so it reports kSdkInUse even when the
  // share is full. The min keeps the loop inside the array if the count is too large.
  for (std::uint32_t i = 0; i < std::min(share->servers_in_use, kServerShare); ++i)
    if (std::strcmp(share->servers[i].name, name) == 0) return kSdkInUse;
  if (share->servers_in_use >= kServerShare) {
    *refusal = "process " + std::to_string(share->owner.pid) + " holds its share of " + std::to_string(kServerShare) +
               " servers: \"" + name + "\" refused";
    return kSdkNoMemory;
  }
  // Entries fill the share densely from slot 0. The strcpy relies on the caller having checked the
  // name's length with valid_name.
  ServerEntry& entry = share->servers[share->servers_in_use++];
  std::memset(&entry, 0, sizeof entry);
  entry.in_use = 1;
  entry.address = address;
  entry.available = 1;
  entry.owner = share->owner;
  std::strcpy(entry.name, name);
  return kSdkOk;
}

}  // namespace qelapi::sdk

using namespace qelapi;
using namespace qelapi::sdk;

// The range is inclusive, and its width is capped below 0x10000. For example, first 0x100 and last
// 0x1FF copy 256 handlers. The returned token is the heap range itself, and only
// QelManRemoveHandlers frees it.
QELAPI_EXPORT std::uint32_t QelManInstallHandlers(std::uint32_t first, std::uint32_t last,
                                                  const QelCommandHandler* table, void** token) {
  if (table == nullptr || token == nullptr || last < first || last - first >= 0x10000) return kSdkBadArgument;
  // The caller's table is copied, so it need not outlive this call.
  auto* range = new HandlerRange{first, last, std::vector<QelCommandHandler>(table, table + (last - first + 1))};
  Process& p = process();
  std::lock_guard guard(p.mutex);
  p.ranges.push_back(range);
  *token = range;
  return kSdkOk;
}

// A token that is not in the list gets kSdkBadArgument. The function returns right after erasing,
// so the now-invalid iterator is never used again.
QELAPI_EXPORT std::uint32_t QelManRemoveHandlers(void* token) {
  Process& p = process();
  std::lock_guard guard(p.mutex);
  for (auto it = p.ranges.begin(); it != p.ranges.end(); ++it) {
    if (*it != token) continue;
    delete *it;
    p.ranges.erase(it);
    return kSdkOk;
  }
  return kSdkBadArgument;
}

// The third argument is ignored. Delivery is set up before a handler can be installed.
QELAPI_EXPORT std::uint32_t QelManInstallPortServer(std::uint32_t server, QelPortServerHandler handler,
                                                    std::uint32_t) {
  if (server >= 256) return kSdkOutOfRange;
  if (handler == nullptr) return kSdkBadArgument;
  if (ensure_delivery() != kSdkOk) return kSdkFailed;
  Process& p = process();
  std::lock_guard guard(p.mutex);
  if (p.port_servers[server] != nullptr) return kSdkInUse;
  p.port_servers[server] = handler;
  return kSdkOk;
}

QELAPI_EXPORT std::uint32_t QelManUninstallPortServer(std::uint32_t server) {
  if (server >= 256) return kSdkOutOfRange;
  Process& p = process();
  std::lock_guard guard(p.mutex);
  if (p.port_servers[server] == nullptr) return kSdkServerNotFound;
  p.port_servers[server] = nullptr;
  return kSdkOk;
}

// A port stays bound to one server and counts its uses. For example, NewPort(5, 2) twice leaves a
// count of 2, while NewPort(5, 3) after that is refused as in use.
QELAPI_EXPORT std::uint32_t QelManNewPort(std::uint32_t port, std::uint32_t server) {
  if (port >= 256 || server >= 256) return kSdkOutOfRange;
  Process& p = process();
  std::lock_guard guard(p.mutex);
  if (p.port_servers[server] == nullptr) return kSdkServerNotFound;
  if (p.port_server_of[port] >= 0 && p.port_server_of[port] != static_cast<std::int32_t>(server)) return kSdkInUse;
  p.port_server_of[port] = static_cast<std::int32_t>(server);
  ++p.port_use[port];
  return kSdkOk;
}

QELAPI_EXPORT std::uint32_t QelManFreePort(std::uint32_t port) {
  if (port >= 256) return kSdkOutOfRange;
  Process& p = process();
  std::lock_guard guard(p.mutex);
  if (p.port_server_of[port] < 0) return kSdkServerNotFound;
  // The binding ends only when the last use is freed; with a count of 2, one FreePort keeps the
  // port bound.
  if (--p.port_use[port] == 0) p.port_server_of[port] = -1;
  return kSdkOk;
}

QELAPI_EXPORT std::uint32_t QelManGetPortAddress(std::uint32_t port, std::uint32_t* address) {
  if (port >= 256) return kSdkOutOfRange;
  if (address == nullptr) return kSdkBadArgument;
  Process& p = process();
  std::lock_guard guard(p.mutex);
  if (p.port_server_of[port] < 0) return kSdkServerNotFound;
  *address = port << 16;
  return kSdkOk;
}

// An address of 0 is refused. If the table lock cannot be had, the status stays kSdkFailed. The
// refusal is logged only after the guard has released the table lock.
QELAPI_EXPORT std::uint32_t QelManAddServerToDatabase(const char* name, std::uint32_t address) {
  if (!valid_name(name) || address == 0) return kSdkBadArgument;
  if (ensure_delivery() != kSdkOk) return kSdkFailed;
  std::string refusal;
  std::uint32_t status = kSdkFailed;
  {
    TableGuard guard;
    if (guard.held()) status = add_own_server_locked(*tables(), name, address, &refusal);
  }
  if (!refusal.empty()) log_line(1, __LINE__, refusal);
  return status;
}

QELAPI_EXPORT std::uint32_t QelManSetServerAccessible(const char* name, std::uint32_t address,
                                                      std::uint8_t accessible) {
  if (!valid_name(name)) return kSdkBadArgument;
  TableGuard guard;
  if (!guard.held()) return kSdkFailed;
  // Only this process's own share is searched, and none is taken. A match needs both the same
  // address and the same name.
  ProcessShare* share = own_share_locked(*tables(), false);
  for (std::uint32_t i = 0; share != nullptr && i < std::min(share->servers_in_use, kServerShare); ++i) {
    ServerEntry& s = share->servers[i];
    if (s.address == address && std::strcmp(s.name, name) == 0) {
      s.available = accessible != 0;
      return kSdkOk;
    }
  }
  return kSdkServerNotFound;
}

QELAPI_EXPORT std::uint32_t QelManGetServerCount(std::uint32_t* count) {
  if (count == nullptr) return kSdkBadArgument;
  TableGuard guard;
  if (!guard.held()) return kSdkFailed;
  *count = static_cast<std::uint32_t>(live_servers_locked(*tables()).size());
  return kSdkOk;
}

QELAPI_EXPORT std::uint32_t QelManGetServerByIndex(std::uint32_t index, char* name, QelServerHandle* server) {
  if (server == nullptr) return kSdkBadArgument;
  TableGuard guard;
  if (!guard.held()) return kSdkFailed;
  const auto entries = live_servers_locked(*tables());
  if (index >= entries.size()) return kSdkServerNotFound;
  const auto [s, number] = entries[index];
  // Copies a full kServerNameSize bytes, so the caller's buffer must hold that many.
  if (name != nullptr) std::memcpy(name, s->name, kServerNameSize);
  *server = make_handle(s->address, number, server);
  return kSdkOk;
}

QELAPI_EXPORT std::uint32_t QelManGetServerByName(const char* name, QelServerHandle* server) {
  if (!valid_name(name) || server == nullptr) return kSdkBadArgument;
  TableGuard guard;
  if (!guard.held()) return kSdkFailed;
  SharedTables& t = *tables();
  reclaim_dead_locked(t);
  plat::ProcessIdentity me = plat::current_process();
  const ServerEntry* found = nullptr;
  std::uint32_t found_number = 0;
  // A server of this process's own wins and stops the walk. Otherwise the first match is kept
  // unless a later available one replaces an unavailable one. For example, with A unavailable and
  // then B available, B is chosen.
  for_each_server_locked(t, [&](const ServerEntry& s, std::uint32_t number) {
    if (std::strcmp(s.name, name) != 0) return false;
    const bool own = same_process(s.owner, me);
    if (own || found == nullptr || (!found->available && s.available)) {
      found = &s;
      found_number = number;
    }
    return own;
  });
  if (found == nullptr) return kSdkServerNotFound;
  *server = make_handle(found->address, found_number, server);
  return kSdkOk;
}

QELAPI_EXPORT std::uint32_t QelManReleaseServer(QelServerHandle* server) {
  if (server == nullptr || server->tag != kServerTag) return kSdkBadArgument;
  // Only the caller's handle is cleared; the server table is left untouched.
  std::memset(server, 0, sizeof *server);
  return kSdkOk;
}

QELAPI_EXPORT std::uint32_t QelManGetLocalServer() { return kClientAddress; }

QELAPI_EXPORT std::uint32_t QelManGetLocalServerForVkm() {
  Process& p = process();
  std::lock_guard guard(p.mutex);
  // Returns a nonzero address only while the module port is bound to a server.
  return p.port_server_of[kModulePort] >= 0 ? kModulePortAddress : 0;
}
