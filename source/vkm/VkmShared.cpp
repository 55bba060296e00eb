#include "source/vkm/VkmShared.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <span>

#include "platform/win/sections.h"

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

}  // namespace

VkmSharedData* VkmGetSharedData() {
  static VkmSharedData* const shared = MapShared();
  return shared;
}

HostSharedTables* HostGetSharedTables() { return &VkmGetSharedData()->host; }

bool VkmJoinOpenCounter(std::int32_t* before) {
  VkmSharedData* shared = VkmGetSharedData();
  const plat::ProcessIdentity self = plat::current_process();
  plat::ProcessIdentity* free = nullptr;
  for (plat::ProcessIdentity& holder : shared->holders) {
    if (holder.pid == 0) {
      if (free == nullptr) free = &holder;
      continue;
    }
    if (SameProcess(holder, self) || plat::is_process_alive(holder)) continue;
    // It ended without closing: it is not counted any more.
    std::memset(&holder, 0, sizeof holder);
    Counter().fetch_sub(1);
    if (free == nullptr) free = &holder;
  }
  // A holder the table cannot keep could never be taken out of the count.
  if (free == nullptr) return false;
  *free = self;
  *before = Counter().fetch_add(1);
  return true;
}

void VkmLeaveOpenCounter() {
  const plat::ProcessIdentity self = plat::current_process();
  for (plat::ProcessIdentity& holder : VkmGetSharedData()->holders)
    if (holder.pid != 0 && SameProcess(holder, self)) {
      std::memset(&holder, 0, sizeof holder);
      break;
    }
  Counter().fetch_sub(1);
}

std::int32_t VkmOpenCounter() { return Counter().load(); }
