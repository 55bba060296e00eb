#include "platform/win/objects/object_table.h"

#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <utility>
#include <vector>

#include "platform/win/machine/errors.h"
#include "platform/win/memory/file_view_guard.h"
#include "platform/win/objects/object_futex.h"
#include "platform/win/objects/table_files.h"

namespace plat::object_table {
namespace {

bool same_process(const ProcessIdentity& a, const ProcessIdentity& b) {
  return a.pid == b.pid && a.start_time == b.start_time;
}

bool has_holders(const Slot& slot) {
  return std::any_of(std::begin(slot.holders), std::end(slot.holders),
                     [](const Holder& holder) { return holder.process.pid != 0; });
}

void free_slot(Table& table, Slot& slot) {
  if (slot.kind == ObjectKind::kSection) ::unlink(section_file(table, slot).c_str());
  slot.last_generation = slot.live_generation.load();
  slot.live_generation.store(0);
  slot.name[0] = '\0';
  std::fill(std::begin(slot.holders), std::end(slot.holders), Holder{});
  // Anyone still asleep on the word (with a handle it never held) wakes,
  // finds the generation gone and fails.
  slot.word.fetch_add(1);
  if (slot.waiters.load() != 0) object_futex::wake_all(slot.word);
}

// Liveness answers remembered for one scan, so each process is checked once.
class LivenessCache {
 public:
  bool alive(const ProcessIdentity& process) {
    for (const auto& [known, alive] : known_) {
      if (same_process(known, process)) return alive;
    }
    bool alive = is_process_alive(process);
    known_.emplace_back(process, alive);
    return alive;
  }

 private:
  std::vector<std::pair<ProcessIdentity, bool>> known_;
};

// Whether the shared table's file was cut short under this process: its
// pages are zeros of the process's own, and nothing in them is the machine's
// (kErrorInvalidData).
bool cut_short(const Table& table) {
  if (!file_view_lost(&table)) return false;
  set_last_error(kErrorInvalidData);
  return true;
}

// The slots a scan needs to look at; a damaged mark cannot lead it astray.
std::span<Slot> used_range(Table& table) {
  return std::span(table.slots).first(std::min(table.header.high_water, kCapacity));
}

}  // namespace

Lock::Lock(Table& table) : table_(table) {
  // A table this process may only read keeps its lock to those who write it.
  if (!is_writable(table_)) {
    set_last_error(kErrorAccessDenied);
    return;
  }
  if (cut_short(table_)) return;
  pthread_mutex_t& lock = table_.header.lock;
  int result;
  const TableKind kind = kind_of(table_);
  if (kind == TableKind::kKernel || kind == TableKind::kPrivate) {
    result = pthread_mutex_lock(&lock);
  } else {
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kSharedLockWaitMs / 1000;
    deadline.tv_nsec += static_cast<long>(kSharedLockWaitMs % 1000) * 1'000'000L;
    if (deadline.tv_nsec >= 1'000'000'000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1'000'000'000L;
    }
    result = pthread_mutex_clocklock(&lock, CLOCK_MONOTONIC, &deadline);
  }
  if (result == EOWNERDEAD) {
    // Its last holder died inside a table update; each update leaves the
    // table usable at every step, so it is taken over as it stands.
    pthread_mutex_consistent(&lock);
    result = 0;
  }
  held_ = result == 0;
  // Anything but a time-out means a lock another account has scribbled on.
  if (!held_) set_last_error(result == ETIMEDOUT ? kErrorTimeout : kErrorInvalidData);
  // The file cut short while this waited: the lock taken is a private zero.
  if (held_ && cut_short(table_)) {
    pthread_mutex_unlock(&lock);
    held_ = false;
  }
}

Lock::~Lock() {
  if (held_) pthread_mutex_unlock(&table_.header.lock);
}

Handle handle_of(const Table& table, const Slot& slot) {
  const auto index = static_cast<std::uint64_t>(&slot - table.slots);
  const Handle value = static_cast<Handle>(slot.live_generation.load()) << kSlotBits | index;
  switch (kind_of(table)) {
    case TableKind::kKernel:
      return handle_of_class(HandleClass::kKernelObject, static_cast<std::uint32_t>(value));
    case TableKind::kPrivate:
      return handle_of_class(HandleClass::kPrivateObject, static_cast<std::uint32_t>(value));
    default:
      return value;
  }
}

std::uint32_t generation_of(Handle handle) {
  return static_cast<std::uint32_t>((handle & (kFirstDeviceHandle - 1)) >> kSlotBits);
}

bool is_object_handle(Handle handle) {
  if (handle < kFirstDeviceHandle) return handle != kNullHandle;
  const std::uint32_t kind = class_of_handle(handle);
  return (handle >> 40) == 0 && (handle & 0xFFFFFFFFu) < kFirstDeviceHandle &&
         (kind == static_cast<std::uint32_t>(HandleClass::kKernelObject) ||
          kind == static_cast<std::uint32_t>(HandleClass::kPrivateObject));
}

Slot* resolve(Table& table, Handle handle) {
  if (!is_object_handle(handle)) return nullptr;
  // A handle of the shared table is taken as the caller's table's; one of
  // another table names it by its class.
  if (handle >= kFirstDeviceHandle) {
    const TableKind kind = kind_of(table);
    const bool kernel_handle = class_of_handle(handle) == static_cast<std::uint32_t>(HandleClass::kKernelObject);
    if (kind != (kernel_handle ? TableKind::kKernel : TableKind::kPrivate)) return nullptr;
  }
  const std::uint32_t generation = generation_of(handle);
  if (generation == 0) return nullptr;
  Slot& slot = table.slots[handle & (kCapacity - 1)];
  return slot.live_generation.load() == generation ? &slot : nullptr;
}

Located locate(Handle handle) {
  Table* table = nullptr;
  if (handle != kNullHandle && handle < kFirstDeviceHandle) {
    table = current();
  } else if (is_object_handle(handle)) {
    // Another account's process holds none of the kernel table's objects.
    if (class_of_handle(handle) == static_cast<std::uint32_t>(HandleClass::kPrivateObject))
      table = private_table();
    else if (writes_kernel())
      table = kernel();
    if (table != nullptr && !is_writable(*table)) table = nullptr;
  }
  Slot* slot = table != nullptr ? resolve(*table, handle) : nullptr;
  // A handle of the table that replaced the one this process maps.
  if (slot == nullptr && table != nullptr && handle < kFirstDeviceHandle && shared_table_replaced()) {
    table = current();
    slot = table != nullptr ? resolve(*table, handle) : nullptr;
  }
  if (slot == nullptr) {
    set_last_error(kErrorInvalidHandle);
    return Located{};
  }
  return Located{table, slot};
}

Slot* find_named(Table& table, NameSpace name_space, std::string_view name) {
  if (name.empty() || name.size() > kMaxObjectName) return nullptr;
  for (Slot& slot : used_range(table)) {
    if (slot.live_generation.load() == 0 || slot.name_space != name_space) continue;
    // A name another account wrote may lack its end.
    if (name == std::string_view(slot.name, ::strnlen(slot.name, sizeof slot.name))) return &slot;
  }
  return nullptr;
}

Slot* allocate(Table& table, ObjectKind kind, NameSpace name_space, std::string_view name) {
  if (name.size() > kMaxObjectName) {
    set_last_error(kErrorInvalidParameter);
    return nullptr;
  }
  // The lowest free slot, so scans stay short; its new generation keeps old
  // handles to it stale.
  for (std::uint32_t index = 0; index < kCapacity; ++index) {
    Slot& slot = table.slots[index];
    if (slot.live_generation.load() != 0) continue;
    slot.kind = kind;
    slot.name_space = name_space;
    if (!name.empty()) std::memcpy(slot.name, name.data(), name.size());
    slot.name[name.size()] = '\0';
    slot.word.store(0);
    slot.manual_reset = 0;
    slot.maximum_count = 0;
    slot.recursion = 0;
    slot.owner_start.store(0);
    slot.section_size = 0;
    std::fill(std::begin(slot.payload), std::end(slot.payload), std::uint8_t{0});
    std::fill(std::begin(slot.holders), std::end(slot.holders), Holder{});
    const std::uint32_t last = slot.last_generation != 0 ? slot.last_generation : table.header.generation_base;
    slot.live_generation.store(last % kMaxGeneration + 1);
    table.header.high_water = std::max(table.header.high_water, index + 1);
    return &slot;
  }
  set_last_error(kErrorNotEnoughMemory);
  return nullptr;
}

bool add_reference(Slot& slot, Reference reference) {
  return add_reference_for(slot, current_process(), reference);
}

bool add_reference_for(Slot& slot, const ProcessIdentity& self, Reference reference) {
  Holder* entry = nullptr;
  for (Holder& holder : slot.holders) {
    if (same_process(holder.process, self)) {
      entry = &holder;
      break;
    }
    if (entry == nullptr && holder.process.pid == 0) entry = &holder;
  }
  if (entry == nullptr) {
    set_last_error(kErrorNotEnoughMemory);
    return false;
  }
  if (entry->process.pid == 0) *entry = Holder{self, 0, 0};
  std::uint32_t& count = reference == Reference::kHandle ? entry->handle_count : entry->view_count;
  ++count;
  return true;
}

bool drop_reference(Table& table, Slot& slot, Reference reference) {
  ProcessIdentity self = current_process();
  for (Holder& holder : slot.holders) {
    if (!same_process(holder.process, self)) continue;
    std::uint32_t& count = reference == Reference::kHandle ? holder.handle_count : holder.view_count;
    if (count == 0) break;
    --count;
    if (holder.handle_count == 0 && holder.view_count == 0) holder = Holder{};
    if (!has_holders(slot)) free_slot(table, slot);
    return true;
  }
  set_last_error(kErrorInvalidHandle);
  return false;
}

void reclaim_dead_holders(Table& table) {
  ProcessIdentity self = current_process();
  LivenessCache liveness;
  for (Slot& slot : used_range(table)) {
    if (slot.live_generation.load() == 0) continue;
    for (Holder& holder : slot.holders) {
      if (holder.process.pid == 0 || same_process(holder.process, self)) continue;
      if (!liveness.alive(holder.process)) holder = Holder{};
    }
    if (!has_holders(slot)) free_slot(table, slot);
  }
}

std::string section_file(const Table& table, const Slot& slot) {
  auto index = static_cast<std::size_t>(&slot - table.slots);
  std::uint32_t generation = slot.live_generation.load();
  const SectionFiles files = section_files_of(table);
  if (files.folder.empty()) return {};
  return files.folder + "/" + files.prefix + std::to_string(index) + "-" + std::to_string(generation);
}

}  // namespace plat::object_table
