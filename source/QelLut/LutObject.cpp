/*
 * Keeps this process's LUTs in a registry keyed by record address and turns handles back into
 * them. A handle is accepted only when its record, tag and self match a registered object whose
 * client the current request reaches. LutHold counts holders under the registry's guard, then
 * waits on the object's recursive mutex. LutFree and LutGiveBackClient unregister LUTs and destroy
 * those nobody holds; the rest are destroyed by their last holder. Blocks come from contiguous
 * buffers charged to the requesting client's share.
 */
#include "source/QelLut/LutObject.h"

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "source/QelAPI/QelApi.h"
#include "source/QelAPI/QelClients.h"
#include "source/QelAPI/QelRequestOrigin.h"
#include "source/QelHost/QelHost.h"
#include "source/QelLut/LutReport.h"
#include "source/QelLut/LutShare.h"
#include "source/firmware/HostFirmwareModules.h"

struct LutObject {
  QelHandle handle;  // the handle's last field names this object
  LutRecord* record = nullptr;
  const LutMemory* memory = nullptr;
  plat::ProcessIdentity client;  // whose request made it (this process for its own)
  std::recursive_mutex turn;  // one holder at a time
  std::uint32_t holders = 0;  // under the registry's guard
  bool freed = false;         // out of the registry; its last holder destroys it
};

namespace {

constexpr std::uint32_t kContigHighest = 0x4000000;

// A block of the window, taken from the share of the client whose request
// asks for it.
void* ContiguousBlock(std::uint64_t size, std::uint64_t* second) {
  void* address = nullptr;
  // The allocator takes a 32-bit size, so empty or larger sizes get no block.
  if (size == 0 || size > 0xFFFFFFFFu) return nullptr;
  LutShareClaim claim(size);
  if (!claim) return nullptr;
  if (QelManAllocContigBufferEx(static_cast<std::uint32_t>(size), 0, kContigHighest, second, &address) != QEL_OK)
    return nullptr;
  // The claim is kept only for a block that exists, tied to the address by which ContiguousRelease
  // gives it back.
  claim.Keep(address);
  return address;
}

// The share first: the address may be handed out again once the block is free.
void ContiguousRelease(void* block) {
  LutShareGiveBack(block);
  QelManFreeContigBuffer(block);
}

constexpr LutMemory kContiguous{ContiguousBlock, ContiguousRelease};

// This process's live LUTs by record address. Never destroyed: LUTs a
// process still has when it ends stay reachable.
struct Registry {
  std::mutex guard;
  std::unordered_map<std::uint64_t, LutObject*> live;
};

Registry& TheRegistry() {
  static Registry& registry = *new Registry;
  return registry;
}

// The live LUT the handle names (the registry's guard held): its record,
// tag and object must all be a live LUT's.
LutObject* Find(Registry& registry, const QelHandle* lut) {
  // Readability is checked before anything is copied. Every later test reads the copy, so the
  // handle is read once.
  if (!HandleIsReadable(lut)) return nullptr;
  QelHandle copy;
  std::memcpy(&copy, lut, sizeof copy);
  const std::uint64_t record = copy.record;
  if (copy.tag != kQelTagLut || record == 0) return nullptr;
  const auto found = registry.live.find(record);
  // A registered record is not enough. The handle's self must equal the object's own, and the
  // object's client must be one the current request reaches.
  if (found == registry.live.end() || found->second->handle.self != copy.self ||
      !QelRequestReaches(found->second->client))
    return nullptr;
  return found->second;
}

void Destroy(LutObject* object) {
  LutRecordDestroy(*object->memory, object->record);
  delete object;
}

}  // namespace

const LutMemory& LutContiguousMemory() { return kContiguous; }

QelStatus LutReport(QelStatus status, const char* file, std::int32_t line) {
  // Only failures are reported. The status comes back unchanged, so a return statement can wrap
  // the call.
  if (status != QEL_OK) ManReportStatus(status, file, line);
  return status;
}

QelStatus LutNew(std::uint32_t entries, std::uint32_t format, QelHandle** out) {
  return LutNewIn(kContiguous, entries, format, out);
}

QelStatus LutNewIn(const LutMemory& memory, std::uint32_t entries, std::uint32_t format, QelHandle** out) {
  if (out == nullptr) return LutReport(kLutInvalidHandle);
  *out = nullptr;
  if (!LutIsValidFormat(format)) return LutReport(kLutBadFormat);
  if (entries > kLutMostEntries) return LutReport(kLutTooManyEntries);
  LutRecord* record = nullptr;
  std::uint64_t second = 0;
  // Zero entries means the format's default count. The 2^20 bound applies only to an explicit
  // count.
  const std::uint32_t count = entries != 0 ? entries : LutDefaultEntries(format);
  if (const QelStatus status = LutRecordMake(memory, count, format, &record, &second); status != QEL_OK)
    return LutReport(status);
  record->formatIndex = QelManGetFormatIndex(format);
  return LutAdopt(memory, record, second, out);
}

QelStatus LutAdopt(const LutMemory& memory, LutRecord* record, std::uint64_t recordSecond, QelHandle** out) {
  *out = nullptr;
  // nothrow lets a failed allocation still destroy the record, so a failure leaves nothing behind.
  auto* object = new (std::nothrow) LutObject;
  if (object == nullptr) {
    LutRecordDestroy(memory, record);
    return LutReport(kLutNoHandleMemory);
  }
  object->record = record;
  object->memory = &memory;
  object->client = QelRequestClient();
  // self is the handle's own address. Find accepts a handle only when its self equals this value.
  object->handle = QelHandle{HostGetLocalAddress(), 0, 0, reinterpret_cast<std::uint64_t>(record), kQelTagLut,
                             reinterpret_cast<std::uint64_t>(&object->handle)};
  std::memcpy(&object->handle.zero, &recordSecond, sizeof recordSecond);
  Registry& registry = TheRegistry();
  {
    std::lock_guard guard(registry.guard);
    // Registration comes after the handle is filled in, so no holder can find a half-made object.
    registry.live[reinterpret_cast<std::uint64_t>(record)] = object;
  }
  QelClientsNote(object->client);
  *out = &object->handle;
  return QEL_OK;
}

QelStatus LutFree(const QelHandle* lut) {
  Registry& registry = TheRegistry();
  LutObject* doomed = nullptr;
  {
    std::lock_guard guard(registry.guard);
    LutObject* object = Find(registry, lut);
    if (object == nullptr) return LutReport(kLutInvalidHandle);
    registry.live.erase(reinterpret_cast<std::uint64_t>(object->record));
    object->freed = true;
    // A held LUT is only marked. The holder whose release brings holders to zero destroys it.
    if (object->holders == 0) doomed = object;
  }
  // Destroy runs after the guard is released, since the guard is taken alone.
  if (doomed != nullptr) Destroy(doomed);
  return QEL_OK;
}

bool LutGiveBackClient(const plat::ProcessIdentity& client) {
  Registry& registry = TheRegistry();
  std::vector<LutObject*> doomed;
  {
    std::lock_guard guard(registry.guard);
    for (auto at = registry.live.begin(); at != registry.live.end();) {
      LutObject* object = at->second;
      if (!QelSameProcess(object->client, client)) {
        ++at;
        continue;
      }
      at = registry.live.erase(at);
      object->freed = true;
      if (object->holders == 0) doomed.push_back(object);
    }
  }
  for (LutObject* object : doomed) Destroy(object);
  return true;
}

LutHold::LutHold(const QelHandle* lut, When when) {
  Registry& registry = TheRegistry();
  {
    std::lock_guard guard(registry.guard);
    object_ = Find(registry, lut);
    if (object_ == nullptr) return;
    // holders is raised under the guard, so LutFree cannot destroy the object between finding it
    // and holding it.
    ++object_->holders;
    record_ = object_->record;
  }
  // The turn is waited for outside the guard, so a waiting holder never blocks the registry.
  if (when == kNow) lock();
}

LutHold::~LutHold() {
  if (object_ == nullptr) return;
  // The turn is given up before the count drops, so an object destroyed here is never left locked.
  if (locked_) object_->turn.unlock();
  bool last = false;
  {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.guard);
    last = --object_->holders == 0 && object_->freed;
  }
  if (last) Destroy(object_);
}

const LutMemory& LutHold::memory() const { return object_ != nullptr ? *object_->memory : kContiguous; }

void LutHold::lock() {
  // Locking an empty hold or locking twice does nothing, so lock() may be repeated.
  if (object_ == nullptr || locked_) return;
  object_->turn.lock();
  locked_ = true;
}

void LutLockBoth(LutHold& a, LutHold& b) {
  if (!a || !b || a.locked_ || b.locked_) {
    a.lock();
    b.lock();
    return;
  }
  // std::lock takes both mutexes without deadlock whatever order other threads use. The branch
  // above locks one by one when a hold is empty or already locked.
  std::lock(a.object_->turn, b.object_->turn);
  a.locked_ = b.locked_ = true;
}
