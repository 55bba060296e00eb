#include "source/vkm/VkmShared.h"

#include <atomic>
#include <memory>
#include <span>

#include "platform/win/objects/sections.h"

namespace {

static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t));

// A fresh section: the counter at -1, everything else zero.
constexpr std::int32_t kInitialCounter = -1;

VkmSharedData* MapShared() {
  const auto image = std::as_bytes(std::span(&kInitialCounter, 1));
  auto* shared = static_cast<VkmSharedData*>(
      plat::map_module_shared_data(kVkmSharedDataName, sizeof(VkmSharedData), image));
  if (shared != nullptr) return shared;
  // Outside a machine nothing is shared; the process still gets its own copy.
  static auto fallback = std::make_unique<VkmSharedData>();
  fallback->openCounter = kInitialCounter;
  return fallback.get();
}

std::atomic<std::int32_t>& Counter() {
  return *reinterpret_cast<std::atomic<std::int32_t>*>(&VkmGetSharedData()->openCounter);
}

bool SameProcess(const plat::ProcessIdentity& a, const plat::ProcessIdentity& b) {
  return a.pid == b.pid && a.start_time == b.start_time;
}

// A holder's process id is written last and cleared first, so that a reader
// without the module mutex sees a whole holder or none.
std::atomic_ref<std::int32_t> HolderPid(plat::ProcessIdentity& holder) { return std::atomic_ref(holder.pid); }

void PutHolder(plat::ProcessIdentity& holder, const plat::ProcessIdentity& self) {
  holder.reserved = self.reserved;
  holder.start_time = self.start_time;
  HolderPid(holder).store(self.pid, std::memory_order_release);
}

void ClearHolder(plat::ProcessIdentity& holder) {
  HolderPid(holder).store(0, std::memory_order_release);
  holder.start_time = 0;
}

bool LivingHolder(plat::ProcessIdentity& holder) {
  const std::int32_t pid = HolderPid(holder).load(std::memory_order_acquire);
  return pid != 0 && plat::is_process_alive(plat::ProcessIdentity{pid, 0, holder.start_time});
}

}  // namespace

VkmSharedData* VkmGetSharedData() {
  static VkmSharedData* const shared = MapShared();
  return shared;
}

HostSharedTables* HostGetSharedTables() { return &VkmGetSharedData()->host; }

void VkmForgetDeadHolders() {
  for (plat::ProcessIdentity& holder : VkmGetSharedData()->holders) {
    if (holder.pid == 0 || LivingHolder(holder)) continue;
    // It ended without closing: it is not counted any more.
    ClearHolder(holder);
    Counter().fetch_sub(1);
  }
}

bool VkmJoinOpenCounter(std::int32_t* before) {
  VkmForgetDeadHolders();
  plat::ProcessIdentity* free = nullptr;
  for (plat::ProcessIdentity& holder : VkmGetSharedData()->holders)
    if (holder.pid == 0 && free == nullptr) free = &holder;
  // A holder the table cannot keep could never be taken out of the count.
  if (free == nullptr) return false;
  PutHolder(*free, plat::current_process());
  *before = Counter().fetch_add(1);
  return true;
}

void VkmLeaveOpenCounter() {
  const plat::ProcessIdentity self = plat::current_process();
  for (plat::ProcessIdentity& holder : VkmGetSharedData()->holders)
    if (holder.pid != 0 && SameProcess(holder, self)) {
      ClearHolder(holder);
      break;
    }
  Counter().fetch_sub(1);
}

std::int32_t VkmOpenCounter() { return Counter().load(); }

std::int32_t VkmLivingOpenCounter() {
  std::int32_t living = 0;
  for (plat::ProcessIdentity& holder : VkmGetSharedData()->holders) living += LivingHolder(holder) ? 1 : 0;
  return living - 1;
}
