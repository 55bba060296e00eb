/*
 * Reads the packed 32-byte QelHandle through a byte-wise copy and answers questions about it from
 * the bytes of word 0 and from the tag. It also keeps this process's registry of live private
 * records, keyed by tag and record address, each with the client it was made for. Making an object
 * adds its record and notes that client in the client table. HandleRecordOf turns a handle back
 * into a pointer only once the registry holds the pair and the request being served may reach its
 * owner. A flag set by the registry's destructor turns every later registry call into a no-op.
 */
#include "source/QelAPI/QelHandle.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/win/memory/memory_probe.h"
#include "source/QelAPI/QelClients.h"
#include "source/QelAPI/QelRequestOrigin.h"
#include "source/QelHost/QelHost.h"

namespace {

// Byte `position` of a 32-bit address, counted from the low end: for 0x05F80102, position 1 gives
// 0x01 and position 2 gives 0xF8.
std::uint32_t ByteOf(std::uint32_t address, int position) { return (address >> (8 * position)) & 0xFFu; }

// Handles are read field by field from a copy: a handle inside a message may
// lie at any alignment.
QelHandle Copy(const QelHandle* handle) {
  QelHandle copy;
  std::memcpy(&copy, handle, sizeof copy);
  return copy;
}

std::uint32_t ServerOf(const QelHandle* handle) { return handle != nullptr ? Copy(handle).server : 0; }
std::uint32_t TagOf(const QelHandle* handle) { return handle != nullptr ? Copy(handle).tag : 0; }

bool BothReadableWithTags(const QelHandle* a, const QelHandle* b) {
  return HandleIsReadable(a) && HandleIsReadable(b) && TagOf(a) != 0 && TagOf(b) != 0;
}

// Set once the registry is destroyed at the process's exit: a module's end
// that still looks (a close at exit) finds it empty, never freed; what its
// records name goes with the process.
constinit bool g_liveGone = false;

// Each record with the client it was made for (this process for its own).
struct LiveRecords {
  std::mutex guard;
  // Keyed by the pair, so the same address registered under two tags makes two records.
  std::map<std::pair<std::uint32_t, const void*>, plat::ProcessIdentity> records;
  ~LiveRecords() { g_liveGone = true; }
};

LiveRecords& Live() {
  static LiveRecords live;
  return live;
}

}  // namespace

bool HandleIsReadable(const QelHandle* handle) { return plat::memory_readable(handle, sizeof(QelHandle)); }

QelStatus IsHandleValid(const QelHandle* handle, std::uint32_t* index) {
  // Readability is tested first, so an unreadable handle gives kQelInvalidHandle even when `index`
  // is null as well.
  if (!HandleIsReadable(handle)) return kQelInvalidHandle;
  if (index == nullptr) return kQelHandleNullIndex;
  *index = ByteOf(ServerOf(handle), 1);
  return QEL_OK;
}

bool HandleIsSameObject(const QelHandle* a, const QelHandle* b) {
  // Compares the first 24 bytes (server through tag) and leaves out `self`, which differs between
  // copies of one object's handle.
  return BothReadableWithTags(a, b) && std::memcmp(a, b, 24) == 0;
}

bool HandleIsSameServer(const QelHandle* a, const QelHandle* b) {
  return BothReadableWithTags(a, b) && ServerOf(a) == ServerOf(b);
}

bool HandleIsSameServerAndTag(const QelHandle* a, const QelHandle* b) {
  // Compares server and tag without the readability probe; a null on either side gives false.
  return a != nullptr && b != nullptr && ServerOf(a) == ServerOf(b) && TagOf(a) == TagOf(b);
}

bool HandleHasTag(const QelHandle* handle, std::uint32_t tag) { return handle != nullptr && TagOf(handle) == tag; }
bool HandleIsBuffer(const QelHandle* handle) { return HandleHasTag(handle, kQelTagBuffer); }
bool HandleIsServer(const QelHandle* handle) { return HandleHasTag(handle, kQelTagServer); }
bool HandleIsPixPro(const QelHandle* handle) { return HandleHasTag(handle, kQelTagPixelProcessor); }
bool HandleIsOtherXferSource(const QelHandle* handle) { return HandleHasTag(handle, kQelTagOtherXferSource); }
bool HandleIsSecondaryAcq(const QelHandle* handle) { return HandleHasTag(handle, kQelTagSecondaryAcq); }

bool HandleIsAcqSource(const QelHandle* handle) {
  return HandleHasTag(handle, kQelTagAcqDevice) || HandleHasTag(handle, kQelTagAcqSourceB) ||
         HandleHasTag(handle, kQelTagSecondaryAcq);
}

bool HandleIsLocal(const QelHandle* handle) {
  return handle != nullptr && ServerOf(handle) == HostGetLocalAddress();
}

bool HandleIsOnLocalBoard(const QelHandle* handle) {
  // A null handle reads as server 0, whose class 0 counts as the local board here.
  const std::uint32_t serverClass = ByteOf(ServerOf(handle), 2);
  return serverClass == 0 || serverClass == ByteOf(HostGetLocalAddress(), 2);
}

bool HandleIsHostServer(const QelHandle* handle) {
  const std::uint32_t address = ServerOf(handle);
  // A host server has only byte 3 set: 0x05000000 is one, 0x05F80102 is not.
  return (address & 0x00FFFFFFu) == 0 && (address >> 24) != 0;
}

bool HandleIsServerF8(const QelHandle* handle) { return HandleIsServerClass(handle, kQelServerClassF8); }

bool HandleIsServerClass(const QelHandle* handle, std::uint32_t serverClass) {
  return handle != nullptr && ByteOf(ServerOf(handle), 2) == serverClass;
}

bool HandleIsHostBuffer(const QelHandle* handle) { return HandleIsBuffer(handle) && HandleIsHostServer(handle); }
bool HandleIsF8Buffer(const QelHandle* handle) { return HandleIsBuffer(handle) && HandleIsServerF8(handle); }

bool HandleIsSystemBuffer(const QelHandle* handle) {
  return HandleIsBuffer(handle) && (HandleIsHostServer(handle) || HandleIsServerF8(handle));
}

bool HandleIsF5Buffer(const QelHandle* handle) {
  return HandleIsBuffer(handle) && HandleIsServerClass(handle, kQelServerClassF5);
}

bool HandleIsBufferOnServer(const QelHandle* server, const QelHandle* handle) {
  return server != nullptr && HandleIsBuffer(handle) && ServerOf(handle) == ServerOf(server);
}

// For server 0x05F80102 this gives 2 - 1 = 1; byte 0 at 0 gives -1.
int HandleBoardIndex(const QelHandle* handle) { return static_cast<int>(ByteOf(ServerOf(handle), 0)) - 1; }

bool HandleIsRemoteServer(const QelHandle*) { return false; }
bool HandleIsRemoteBuffer(const QelHandle*) { return false; }

void HandleRegistryAdd(std::uint32_t tag, const void* record) {
  if (record == nullptr || g_liveGone) return;
  const plat::ProcessIdentity owner = QelRequestClient();
  {
    LiveRecords& live = Live();
    std::lock_guard guard(live.guard);
    // A second add of the same pair overwrites its owner with the current request's client.
    live.records[{tag, record}] = owner;
  }
  // Called after the guard is let go, so the registry's guard and the client table's guard never
  // nest here.
  QelClientsNote(owner);
}

void HandleRegistryRemove(std::uint32_t tag, const void* record) {
  if (g_liveGone) return;
  LiveRecords& live = Live();
  std::lock_guard guard(live.guard);
  live.records.erase({tag, record});
}

// Returns a copy taken under the guard, so the caller may remove records while it walks them.
std::vector<const void*> HandleRegistryRecords(std::uint32_t tag) {
  std::vector<const void*> records;
  if (g_liveGone) return records;
  LiveRecords& live = Live();
  std::lock_guard guard(live.guard);
  for (const auto& [key, owner] : live.records)
    if (key.first == tag) records.push_back(key.second);
  return records;
}

std::vector<const void*> HandleRegistryRecordsOf(std::uint32_t tag, const plat::ProcessIdentity& owner) {
  std::vector<const void*> records;
  if (g_liveGone) return records;
  LiveRecords& live = Live();
  std::lock_guard guard(live.guard);
  for (const auto& [key, made] : live.records)
    if (key.first == tag && QelSameProcess(made, owner)) records.push_back(key.second);
  return records;
}

bool HandleRegistryOwner(std::uint32_t tag, const void* record, plat::ProcessIdentity* owner) {
  if (g_liveGone) return false;
  LiveRecords& live = Live();
  std::lock_guard guard(live.guard);
  const auto found = live.records.find({tag, record});
  if (found == live.records.end()) return false;
  *owner = found->second;
  return true;
}

QelHandle HandleOfRecord(std::uint32_t tag, const void* record) {
  QelHandle handle{};
  handle.tag = tag;
  handle.record = reinterpret_cast<std::uintptr_t>(record);
  return handle;
}

void* HandleRecordOf(const QelHandle* handle, std::uint32_t tag) {
  if (!HandleIsReadable(handle)) return nullptr;
  // The record address is only compared as a map key and never dereferenced until the registry
  // holds it.
  const QelHandle copy = Copy(handle);
  if (copy.tag != tag || copy.record == 0) return nullptr;
  auto* record = reinterpret_cast<void*>(static_cast<std::uintptr_t>(copy.record));
  if (g_liveGone) return nullptr;
  LiveRecords& live = Live();
  std::lock_guard guard(live.guard);
  const auto found = live.records.find({tag, record});
  // A live record still yields null when it belongs to a client the serving request may not reach.
  return found != live.records.end() && QelRequestReaches(found->second) ? record : nullptr;
}
