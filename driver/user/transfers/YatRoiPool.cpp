/*
 * Keeps ROI entry lists in the pool of the shared section: each list is a run of fixed-size
 * entries plus a descriptor slot holding its serial, the adding process slot, its first entry and
 * its count. Add takes the library mutex, picks a free descriptor slot and the lowest run that
 * fits, takes back dead processes' lists once if nothing fits, copies the entries and hands out
 * serial << 32 | 1-based place. Free and Entries resolve a reference only while the slot still
 * carries that serial. Entries reads without the mutex; FreeOfSlot expects the caller to hold it.
 */
#include "driver/user/transfers/YatRoiPool.h"

#include <cstring>

#include "driver/user/transfers/YatInternalBuffer.h"
#include "driver/user/library/YatLibrary.h"
#include "driver/user/library/YatProcessTable.h"
#include "qellib/QelLog.h"
#include "qellib/QelSharedMutex.h"

// Caller entries are copied in steps of YAT_ROI_POOL_ENTRY_SIZE, so both sizes must agree.
static_assert(YAT_ROI_POOL_ENTRY_SIZE == YAT_ROI_ENTRY_SIZE);

namespace {

YatRoiPool& Pool() { return Yat_GetSharedData()->roiPool; }

// Example: reference 0x0000000500000002 is serial 5, place 2, and resolves to lists[1] only if its
// serial is still 5. Serial 0 marks a free slot, so it never matches.
YatRoiPoolList* ListOf(std::uint64_t reference) {
  const std::uint32_t place = static_cast<std::uint32_t>(reference);
  const auto serial = static_cast<std::uint32_t>(reference >> 32);
  if (serial == 0 || place == 0 || place > YAT_ROI_POOL_LISTS) return nullptr;
  YatRoiPoolList& list = Pool().lists[place - 1];
  return list.serial == serial ? &list : nullptr;
}

// Runs are half-open: [first, first + count). Free slots (serial 0) take no entries.
bool Overlaps(std::uint32_t first, std::uint32_t count) {
  for (const YatRoiPoolList& list : Pool().lists)
    if (list.serial != 0 && first < list.first + list.count && list.first < first + count) return true;
  return false;
}

// The lowest run of free entries long enough: it starts at 0 or right
// behind a list.
bool FindRun(std::uint32_t count, std::uint32_t* first) {
  // YAT_ROI_POOL_ENTRIES doubles as "no run found". Example: live lists [0,4) and [10,12), count
  // 5: start 0 overlaps, start 4 covers [4,9) and fits, start 12 is higher, so 4 wins.
  std::uint32_t best = YAT_ROI_POOL_ENTRIES;
  auto consider = [&](std::uint32_t start) {
    if (start < best && start + count <= YAT_ROI_POOL_ENTRIES && !Overlaps(start, count)) best = start;
  };
  consider(0);
  for (const YatRoiPoolList& list : Pool().lists)
    if (list.serial != 0) consider(list.first + list.count);
  *first = best;
  return best != YAT_ROI_POOL_ENTRIES;
}

YatRoiPoolList* FreeListSlot() {
  for (YatRoiPoolList& list : Pool().lists)
    if (list.serial == 0) return &list;
  return nullptr;
}

// Skips 0 on wrap-around, since serial 0 means a free slot and ListOf refuses it.
std::uint32_t NextSerial() {
  std::uint32_t& serial = Pool().lastSerial;
  if (++serial == 0) ++serial;
  return serial;
}

// Holds the shared mutex for one scope; when SharedMutexLock yields the null handle, nothing is
// released and Held() is false.
class PoolLock {
 public:
  PoolLock() : mutex_(SharedMutexLock(kYatDllMutexName, kPardowLabel)) {}
  ~PoolLock() {
    if (mutex_ == plat::kNullHandle) return;
    plat::release_mutex(mutex_);
    plat::close_handle(mutex_);
  }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;
  bool Held() const { return mutex_ != plat::kNullHandle; }

 private:
  plat::Handle mutex_;
};

}  // namespace

QelHwStatus Yat_RoiPool_Add(const void* entries, std::uint32_t count, std::uint64_t* reference) {
  if (count == 0 || count > YAT_ROI_POOL_ENTRIES) return QELHW_ERROR_INSUFFICIENT_MEMORY;
  PoolLock lock;
  if (!lock.Held()) return QELHW_ERROR_ACQUIRE_MUTEX;
  YatRoiPoolList* list = nullptr;
  std::uint32_t first = 0;
  // Lists a process that died left are the living's as soon as one needs them.
  const auto room = [&] { return (list = FreeListSlot()) != nullptr && FindRun(count, &first); };
  // Dead holders are reclaimed only after a first failure, and the search is retried only if that
  // freed something. room() also sets list and first.
  if (!room() && (Yat_ReclaimDeadHolders() == 0 || !room())) return QELHW_ERROR_INSUFFICIENT_MEMORY;
  const auto* source = static_cast<const std::uint8_t*>(entries);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* entry = Pool().entries[first + i];
    std::memcpy(entry, source + std::size_t{i} * YAT_ROI_POOL_ENTRY_SIZE, YAT_ROI_POOL_ENTRY_SIZE);
    // After the copy, the first word of each entry is overwritten with the entry size.
    std::memcpy(entry, &YAT_ROI_POOL_ENTRY_SIZE, sizeof YAT_ROI_POOL_ENTRY_SIZE);
  }
  *list = YatRoiPoolList{NextSerial(), Yat_GetProcessSlot(), first, count};
  // Place is 1-based, so no valid reference is 0, the value Free ignores.
  const auto place = static_cast<std::uint64_t>(list - Pool().lists) + 1;
  *reference = std::uint64_t{list->serial} << 32 | place;
  return QELHW_OK;
}

void Yat_RoiPool_Free(std::uint64_t reference) {
  if (reference == 0) return;
  PoolLock lock;
  if (!lock.Held()) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: ROI list %llx kept: the library's mutex is not free",
              kPardowLabel, static_cast<unsigned long long>(reference));
    return;
  }
  if (YatRoiPoolList* list = ListOf(reference)) *list = YatRoiPoolList{};
}

const std::uint8_t* Yat_RoiPool_Entries(std::uint64_t reference, std::uint32_t* count) {
  const YatRoiPoolList* found = ListOf(reference);
  if (found == nullptr) return nullptr;
  // Every account may write the pool: the run is read once and held to it.
  const YatRoiPoolList list = *found;
  // A run read from the shared pool that does not lie inside the entry array yields null, not a
  // pointer.
  if (list.first >= YAT_ROI_POOL_ENTRIES || list.count > YAT_ROI_POOL_ENTRIES - list.first) return nullptr;
  if (count != nullptr) *count = list.count;
  return Pool().entries[list.first];
}

void Yat_RoiPool_FreeOfSlot(std::uint32_t slot) {
  for (YatRoiPoolList& list : Pool().lists)
    if (list.serial != 0 && list.holder == slot) list = YatRoiPoolList{};
}
