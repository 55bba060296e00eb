/*
 * Resolves the SDK API library's exports by name into a table of atomic entry pointers and offers
 * one wrapper per export. Binding takes an already-loaded library, while loading also loads it;
 * both happen at most once until an unload resets the state. Each wrapper resolves its entry on
 * first use, loading the library when nobody has tried yet, and answers a fixed status or 0 when
 * the entry is missing. Unloading clears every entry before the library is freed.
 */
#include "source/vkm/VkmQelApi.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/win/machine/errors.h"
#include "platform/win/loader/library.h"
#include "qellib/QelLog.h"

using namespace qelapi;

namespace {

// Each index must match the position of its name in `kEntryNames`; `kEntryCount` sizes both
// arrays.
enum Entry : std::size_t {
  kSendAnswer,
  kInstallPortServer,
  kUninstallPortServer,
  kNewPort,
  kFreePort,
  kLock,
  kUnlock,
  kGetPortAddress,
  kAddServerToDatabase,
  kSetServerAccessible,
  kGetSetting,
  kGetProcessId,
  kFreeContigBuffer,
  kAllocContigBufferEx,
  kGetServerByName,
  kGetLocalServer,
  kGetLocalServerForVkm,
  kEntryCount
};

constexpr std::array<const char*, kEntryCount> kEntryNames{
    "QelManSendAnswer",          "QelManInstallPortServer",   "QelManUninstallPortServer",
    "QelManNewPort",             "QelManFreePort",            "QelManLock",
    "QelManUnlock",              "QelManGetPortAddress",      "QelManAddServerToDatabase",
    "QelManSetServerAccessible", "QelManGetSetting",          "QelManGetProcessID",
    "QelManFreeContigBuffer",    "QelManAllocContigBufferEx", "QelManGetServerByName",
    "QelManGetLocalServer",      "QelManGetLocalServerForVkm"};

constexpr std::size_t kLabelSize = 260;

// The entries are read by the relay's threads while the open or the close
// changes them, so each is an atomic pointer; the rest changes under the guard.
struct QelApiBinding {
  // Protects `label`, `module`, `loadedHere` and `attempted`; `entries` is read without it.
  std::mutex guard;
  std::array<char, kLabelSize> label{};
  plat::ModuleHandle module = nullptr;
  // Only a library this binding loaded itself is freed by `UnloadQelApi`; a library that was found
  // already loaded stays.
  bool loadedHere = false;
  // Allows one bind per load cycle, including one that failed, until `UnloadQelApi` resets it.
  bool attempted = false;
  std::array<std::atomic<void*>, kEntryCount> entries{};
};

constinit QelApiBinding g_binding{};

// The label used in log lines, falling back to the default when none was given.
const char* Label() { return g_binding.label[0] != '\0' ? g_binding.label.data() : kQelApiDefaultLabel; }

// Stores a new label even when binding was already attempted. Returns true only for the call that
// performs the binding.
bool BindLocked(const char* label) {
  if (label != nullptr) std::snprintf(g_binding.label.data(), kLabelSize, "%s", label);
  if (g_binding.attempted) return false;
  g_binding.attempted = true;
  // This only looks for a library already in the process; it never loads one.
  if (g_binding.module == nullptr) g_binding.module = plat::find_loaded_library(kLibraryName);
  if (g_binding.module == nullptr) return false;
  // A name that is not found leaves its entry null, and the binding still counts as done.
  for (std::size_t i = 0; i < kEntryCount; ++i)
    g_binding.entries[i] = plat::get_proc_address(g_binding.module, kEntryNames[i]);
  return true;
}

// The entry, the library loaded first when nobody tried yet; null (with its
// log line) when it is missing.
template <typename Fn>
Fn Bound(Entry entry) {
  // A set entry skips the lock entirely.
  if (g_binding.entries[entry].load() == nullptr) {
    bool tryLoad = false;
    {
      std::lock_guard lock(g_binding.guard);
      // The lock is released before `LoadQelApi` because that function takes the same
      // non-recursive mutex.
      tryLoad = g_binding.module == nullptr && !g_binding.attempted;
    }
    if (tryLoad) LoadQelApi();
  }
  void* address = g_binding.entries[entry].load();
  // The line is logged on every call that finds the entry missing, not just the first.
  if (address == nullptr)
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: Function %s not found in %s", Label(), kEntryNames[entry],
              kLibraryName);
  return reinterpret_cast<Fn>(address);
}

// The status returned by wrappers whose entry cannot be bound; wrappers returning a lock count, an
// id or a server return 0 instead.
constexpr std::uint32_t kMissing = 86;

}  // namespace

bool BindQelApi(const char* label) {
  std::lock_guard lock(g_binding.guard);
  return BindLocked(label);
}

// A failed load still sets `attempted`, so `Bound` does not retry until `UnloadQelApi` runs.
bool LoadQelApi() {
  std::lock_guard lock(g_binding.guard);
  if (g_binding.module == nullptr) {
    g_binding.module = plat::load_library(kLibraryName);
    if (g_binding.module == nullptr) {
      LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: Cannot load module \"%s\" Error 0x%08X", Label(), kLibraryName,
                plat::last_error());
      g_binding.attempted = true;
      return false;
    }
    g_binding.loadedHere = true;
  }
  return BindLocked(nullptr);
}

void UnloadQelApi() {
  std::lock_guard lock(g_binding.guard);
  // Entries go to null before the library is freed, so the relay's threads see no entry into freed
  // code.
  for (auto& entry : g_binding.entries) entry = nullptr;
  if (g_binding.loadedHere && g_binding.module != nullptr) plat::free_library(g_binding.module);
  g_binding.module = nullptr;
  g_binding.loadedHere = false;
  // Resetting `attempted` lets a later bind or first use start over.
  g_binding.attempted = false;
}

std::uint32_t QelManSendAnswer(void* message) {
  const auto fn = Bound<QelManSendAnswerFn>(kSendAnswer);
  return fn != nullptr ? fn(message) : kMissing;
}

std::uint32_t QelManInstallPortServer(std::uint32_t server, QelPortServerHandler handler, std::uint32_t shared) {
  const auto fn = Bound<QelManInstallPortServerFn>(kInstallPortServer);
  return fn != nullptr ? fn(server, handler, shared) : kMissing;
}

std::uint32_t QelManUninstallPortServer(std::uint32_t server) {
  const auto fn = Bound<QelManUninstallPortServerFn>(kUninstallPortServer);
  return fn != nullptr ? fn(server) : kMissing;
}

std::uint32_t QelManNewPort(std::uint32_t port, std::uint32_t server) {
  const auto fn = Bound<QelManNewPortFn>(kNewPort);
  return fn != nullptr ? fn(port, server) : kMissing;
}

std::uint32_t QelManFreePort(std::uint32_t port) {
  const auto fn = Bound<QelManFreePortFn>(kFreePort);
  return fn != nullptr ? fn(port) : kMissing;
}

// A missing entry yields 0 here rather than `kMissing`, and likewise for the unlock.
std::int32_t QelManLock() {
  const auto fn = Bound<QelManLockFn>(kLock);
  return fn != nullptr ? fn() : 0;
}

std::int32_t QelManUnlock() {
  const auto fn = Bound<QelManUnlockFn>(kUnlock);
  return fn != nullptr ? fn() : 0;
}

std::uint32_t QelManGetPortAddress(std::uint32_t port, std::uint32_t* address) {
  const auto fn = Bound<QelManGetPortAddressFn>(kGetPortAddress);
  return fn != nullptr ? fn(port, address) : kMissing;
}

std::uint32_t QelManAddServerToDatabase(const char* name, std::uint32_t address) {
  const auto fn = Bound<QelManAddServerToDatabaseFn>(kAddServerToDatabase);
  return fn != nullptr ? fn(name, address) : kMissing;
}

std::uint32_t QelManSetServerAccessible(const char* name, std::uint32_t address, std::uint8_t accessible) {
  const auto fn = Bound<QelManSetServerAccessibleFn>(kSetServerAccessible);
  return fn != nullptr ? fn(name, address, accessible) : kMissing;
}

std::uint32_t QelManGetSetting(std::uint32_t id, void* value, std::uint32_t size) {
  const auto fn = Bound<QelManGetSettingFn>(kGetSetting);
  return fn != nullptr ? fn(id, value, size) : kMissing;
}

// A missing entry yields 0, as it does for both local-server lookups.
std::uint32_t QelManGetProcessID() {
  const auto fn = Bound<QelManGetProcessIDFn>(kGetProcessId);
  return fn != nullptr ? fn() : 0;
}

std::uint32_t QelManFreeContigBuffer(void* address) {
  const auto fn = Bound<QelManFreeContigBufferFn>(kFreeContigBuffer);
  return fn != nullptr ? fn(address) : kMissing;
}

std::uint32_t QelManAllocContigBufferEx(std::uint32_t size, std::uint32_t lowest, std::uint32_t highest,
                                        std::uint64_t alignment, qelmem::QelMemContigBuffer* out) {
  const auto fn = Bound<QelManAllocContigBufferExFn>(kAllocContigBufferEx);
  return fn != nullptr ? fn(size, lowest, highest, alignment, out) : kMissing;
}

std::uint32_t QelManGetServerByName(const char* name, QelServerHandle* server) {
  const auto fn = Bound<QelManGetServerByNameFn>(kGetServerByName);
  return fn != nullptr ? fn(name, server) : kMissing;
}

std::uint32_t QelManGetLocalServer() {
  const auto fn = Bound<QelManGetLocalServerFn>(kGetLocalServer);
  return fn != nullptr ? fn() : 0;
}

std::uint32_t QelManGetLocalServerForVkm() {
  const auto fn = Bound<QelManGetLocalServerForVkmFn>(kGetLocalServerForVkm);
  return fn != nullptr ? fn() : 0;
}
