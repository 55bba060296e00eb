/*
 * Implements the public object calls (events, semaphores, mutexes, waits, and closing or
 * duplicating handles) on top of the object tables. Creation goes through
 * object_naming::create_or_open, with a lambda that sets a new slot's kind-specific state.
 * Signalling calls find the slot through locate and change its futex word, waking sleepers only
 * when some are registered. Waits turn handles into generation-stamped targets for
 * object_wait::wait. close_handle routes a handle by its value range to the table, to a per-class
 * closer or to the device closer, which other modules register through the set_ calls.
 */
#include "platform/win/objects/objects.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "platform/win/machine/errors.h"
#include "platform/win/objects/object_futex.h"
#include "platform/win/objects/object_naming.h"
#include "platform/win/objects/object_table.h"
#include "platform/win/objects/object_wait.h"
#include "platform/win/objects/table_files.h"

namespace plat {
namespace {

using object_table::NameSpace;
using object_table::Reference;
using object_table::Slot;
using object_table::Table;

// Called by close_handle for values from kFirstDeviceHandle up to bit 32; while it is null, such
// handles fail with kErrorInvalidHandle.
std::atomic<bool (*)(Handle)> device_closer{nullptr};
// Indexed by handle class; close_handle looks here only for values with bits set in 32 to 39 and
// none from bit 40 up.
std::array<std::atomic<bool (*)(Handle)>, kHandleClassCount> class_closers{};

// The live object of that kind behind a handle of the shared table or of the
// process's private one, or null with kErrorInvalidHandle.
Slot* object_of(Handle handle, ObjectKind kind) {
  // locate searches every table this process uses, so the kind check is what rejects, for example,
  // a mutex handle passed to set_event.
  Slot* slot = object_table::locate(handle).slot;
  if (slot == nullptr || slot->kind != kind) {
    set_last_error(kErrorInvalidHandle);
    return nullptr;
  }
  return slot;
}

// Sections and services are not waitable, so find_targets refuses their handles with
// kErrorInvalidHandle.
bool waitable(ObjectKind kind) {
  return kind == ObjectKind::kEvent || kind == ObjectKind::kSemaphore || kind == ObjectKind::kMutex ||
         kind == ObjectKind::kProcess || kind == ObjectKind::kThread;
}

// A service's object belongs to the service manager alone.
bool service_manager_kind(ObjectKind kind) { return kind == ObjectKind::kService; }

// Runs `act` on the object of a handle under its table's lock; `failed`
// (with the last error) when there is none the caller may close or duplicate.
template <typename Result, typename Act>
Result with_object_locked(Handle handle, Result failed, Act act) {
  const object_table::Located object = object_table::locate(handle);
  if (object.table == nullptr) return failed;
  object_table::Lock lock(*object.table);
  if (!lock.held()) return failed;
  // Resolved again under the lock because the slot found before locking may have been freed or
  // reused in between.
  Slot* slot = object_table::resolve(*object.table, handle);
  // Refusing service objects keeps close and duplicate from changing the references the service
  // manager holds.
  if (slot == nullptr || service_manager_kind(slot->kind)) {
    set_last_error(kErrorInvalidHandle);
    return failed;
  }
  return act(*object.table, *slot);
}

// One target per handle; false (last error set) when a handle names no
// object that can be waited on, or names one twice in a wait for all.
// `missed_shared` tells whether a handle of the shared table named nothing.
bool find_targets(std::span<const Handle> objects, bool wait_all, std::span<object_wait::Target> targets,
                  bool* missed_shared) {
  *missed_shared = false;
  Table* shared = nullptr;  // looked up once for all the shared table's handles
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const bool in_shared = objects[i] < kFirstDeviceHandle;
    // current() is called at most once per call, and only if some handle lies below
    // kFirstDeviceHandle; when it fails, its last error stands.
    if (in_shared && shared == nullptr && (shared = object_table::current()) == nullptr) return false;
    const object_table::Located object = in_shared ? object_table::Located{shared, object_table::resolve(*shared, objects[i])}
                                                   : object_table::locate(objects[i]);
    if (object.slot == nullptr || !waitable(object.slot->kind)) {
      *missed_shared = in_shared && object.slot == nullptr;
      set_last_error(kErrorInvalidHandle);
      return false;
    }
    // Taking one object twice at one instant means nothing.
    if (wait_all && std::any_of(targets.begin(), targets.begin() + i,
                                [&](const object_wait::Target& t) { return t.slot == object.slot; })) {
      set_last_error(kErrorInvalidParameter);
      return false;
    }
    // The handle's generation goes with the slot so that the wait can tell when the slot was freed
    // or reused while it slept.
    targets[i] = object_wait::Target{object.slot, object_table::generation_of(objects[i]), object.table};
  }
  return true;
}

}  // namespace

Handle create_event(const SecurityAttributes* attributes, bool manual_reset, bool initially_set,
                    const char* name) {
  return object_naming::create_or_open(ObjectKind::kEvent, NameSpace::kObjects, name, [&](Slot& slot) {
    // A nonzero word means signalled; take clears it again for auto-reset events.
    slot.manual_reset = manual_reset ? 1u : 0u;
    slot.word.store(initially_set ? 1u : 0u);
    return true;
  });
}

Handle open_event(const char* name) { return object_naming::open_existing(ObjectKind::kEvent, name); }

Handle create_private_event(bool manual_reset, bool initially_set) {
  Table* table = object_table::private_table();
  if (table == nullptr) return kNullHandle;
  object_table::Lock lock(*table);
  if (!lock.held()) return kNullHandle;
  // Private events are unnamed, so an empty name is passed.
  Slot* slot = object_table::allocate(*table, ObjectKind::kEvent, NameSpace::kObjects, {});
  if (slot == nullptr || !object_table::add_reference(*slot, Reference::kHandle)) return kNullHandle;
  slot->manual_reset = manual_reset ? 1u : 0u;
  slot->word.store(initially_set ? 1u : 0u);
  // A fresh unnamed object cannot already exist, so success is reported outright.
  set_last_error(kErrorSuccess);
  return object_table::handle_of(*table, *slot);
}

bool set_event(Handle event) {
  Slot* slot = object_of(event, ObjectKind::kEvent);
  if (slot == nullptr) return false;
  // publish wakes sleepers only when the waiter count is nonzero; an auto-reset event is cleared
  // by the waiter that takes it.
  object_wait::publish(*slot, 1);
  return true;
}

bool reset_event(Handle event) {
  Slot* slot = object_of(event, ObjectKind::kEvent);
  if (slot == nullptr) return false;
  // No wake is needed, because a word of 0 makes nothing available.
  slot->word.store(0);
  return true;
}

Handle create_semaphore(const SecurityAttributes* attributes, std::int32_t initial_count,
                        std::int32_t maximum_count, const char* name) {
  // For example, an initial count of 3 with a maximum of 2 is refused before any slot is touched.
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    set_last_error(kErrorInvalidParameter);
    return kNullHandle;
  }
  return object_naming::create_or_open(ObjectKind::kSemaphore, NameSpace::kObjects, name, [&](Slot& slot) {
    slot.maximum_count = maximum_count;
    slot.word.store(static_cast<std::uint32_t>(initial_count));
    return true;
  });
}

Handle open_semaphore(const char* name) { return object_naming::open_existing(ObjectKind::kSemaphore, name); }

bool release_semaphore(Handle semaphore, std::int32_t release_count, std::int32_t* previous_count) {
  Slot* slot = object_of(semaphore, ObjectKind::kSemaphore);
  if (slot == nullptr) return false;
  if (release_count <= 0) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  std::uint32_t count = slot->word.load();
  // On failure, compare_exchange_weak reloads count, so the limit is checked against the latest
  // count each time. With a maximum of 5, a count of 3 and a release of 3, 3 > 5 − 3, so the call
  // fails and the count stays 3.
  do {
    if (release_count > slot->maximum_count - static_cast<std::int32_t>(count)) {
      set_last_error(kErrorTooManyPosts);
      return false;
    }
  } while (!slot->word.compare_exchange_weak(count, count + static_cast<std::uint32_t>(release_count)));
  // The count before the release that succeeded.
  if (previous_count != nullptr) *previous_count = static_cast<std::int32_t>(count);
  // Every sleeper is woken, since a release may let several waiters through.
  if (slot->waiters.load() != 0) object_futex::wake_all(slot->word);
  return true;
}

Handle create_mutex(const SecurityAttributes* attributes, bool initially_owned, const char* name) {
  return object_naming::create_or_open(ObjectKind::kMutex, NameSpace::kObjects, name, [&](Slot& slot) {
    // take_fresh_mutex stores the caller's thread id in the word and sets recursion to 1.
    if (initially_owned) object_wait::take_fresh_mutex(slot);
    return true;
  });
}

Handle open_mutex(const char* name) { return object_naming::open_existing(ObjectKind::kMutex, name); }

bool release_mutex(Handle mutex) {
  Slot* slot = object_of(mutex, ObjectKind::kMutex);
  // object_wait::release_mutex checks that the calling thread is the owner.
  return slot != nullptr && object_wait::release_mutex(*slot);
}

std::uint32_t wait_for_object(Handle object, std::uint32_t timeout_ms) {
  return wait_for_objects(std::span(&object, 1), false, timeout_ms);
}

std::uint32_t wait_for_objects(std::span<const Handle> objects, bool wait_all, std::uint32_t timeout_ms) {
  // An empty list or one longer than kMaximumWaitObjects fails before any lookup.
  if (objects.empty() || objects.size() > kMaximumWaitObjects) {
    set_last_error(kErrorInvalidParameter);
    return kWaitFailed;
  }
  std::array<object_wait::Target, kMaximumWaitObjects> found{};
  const auto targets = std::span(found).first(objects.size());
  bool missed_shared = false;
  // A second pass is made only if shared_table_replaced() says the file changed; that makes
  // find_targets' next current() call map the new file.
  bool known = find_targets(objects, wait_all, targets, &missed_shared);
  // A handle of the table that replaced the one this process maps.
  if (!known && missed_shared && object_table::shared_table_replaced())
    known = find_targets(objects, wait_all, targets, &missed_shared);
  return known ? object_wait::wait(targets, wait_all, timeout_ms) : kWaitFailed;
}

void set_device_handle_closer(bool (*closer)(Handle)) { device_closer.store(closer); }

void set_handle_closer(HandleClass kind, bool (*closer)(Handle)) {
  // The modulo keeps any class value inside the array.
  class_closers[static_cast<std::uint32_t>(kind) % kHandleClassCount].store(closer);
}

bool close_handle(Handle handle) {
  // Object handles are tested first; they stay below bit 30.
  if (object_table::is_object_handle(handle)) {
    return with_object_locked(handle, false, [](Table& table, Slot& slot) {
      return object_table::drop_reference(table, slot, Reference::kHandle);
    });
  }
  if ((handle >> 32) != 0) {
    // Values at or above bit 40 have no closer and fail.
    bool (*closer)(Handle) = (handle >> 40) == 0 ? class_closers[class_of_handle(handle)].load() : nullptr;
    if (closer != nullptr) return closer(handle);
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  // Values from kFirstDeviceHandle up to bit 32.
  if (handle >= kFirstDeviceHandle) {
    bool (*closer)(Handle) = device_closer.load();
    if (closer != nullptr) return closer(handle);
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  set_last_error(kErrorInvalidHandle);
  return false;
}

Handle duplicate_handle(Handle handle) {
  // A handle value means the same object in every process, so duplicating returns the same value
  // and adds one handle reference; each close drops one.
  return with_object_locked(handle, kNullHandle, [handle](Table&, Slot& slot) {
    return object_table::add_reference(slot, Reference::kHandle) ? handle : kNullHandle;
  });
}

ObjectKind object_kind(Handle handle) {
  // For a handle that no table holds, kNone is returned, and locate leaves kErrorInvalidHandle as
  // the last error.
  const object_table::Located object = object_table::locate(handle);
  return object.slot != nullptr ? object.slot->kind : ObjectKind::kNone;
}

}  // namespace plat
