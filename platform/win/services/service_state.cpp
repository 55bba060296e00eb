/*
 * Finds, makes and reads each service's kService slot in the kernel table, keyed by the service
 * name in lower case so that lookups ignore case. settle brings a record whose process has died to
 * the stopped state whenever a caller reads it. keep and release take and drop the machine's own
 * hold on a slot. That hold is a view reference in the name of process 1, matched by pid and start
 * time, so a started service's state outlasts its handles and its process.
 */
#include "platform/win/services/service_state.h"

#include <algorithm>
#include <cctype>

#include "platform/win/machine/errors.h"

namespace plat::service_state {

using object_table::NameSpace;
using object_table::Slot;
using object_table::Table;

// Each byte goes through std::tolower as an unsigned char, so "MySvc" and "mysvc" name one slot.
std::string slot_name(std::string_view service_name) {
  std::string name(service_name);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

Slot* find(Table& table, std::string_view service_name) {
  return object_table::find_named(table, NameSpace::kServices, slot_name(service_name));
}

Slot* find_or_make(Table& table, std::string_view service_name) {
  if (Slot* slot = find(table, service_name)) return slot;
  Slot* slot = object_table::allocate(table, ObjectKind::kService, NameSpace::kServices, slot_name(service_name));
  // A slot made here reads as stopped, like a service that was never started.
  if (slot != nullptr) record_of(*slot).status.current_state = kServiceStopped;
  return slot;
}

ServiceRecord& record_of(Slot& slot) { return object_table::payload_of<ServiceRecord>(slot); }

bool settle(ServiceRecord& record) {
  if (record.status.current_state == kServiceStopped) return true;
  // A start in progress has no process yet.
  if (record.process.pid == 0 || is_process_alive(record.process)) return false;
  // Read before the state changes. A service that reported stopped keeps its own exit code, and
  // only a silent death gets kErrorProcessAborted. Example: a running process that crashes reads
  // as stopped, accepting no controls, with exit code kErrorProcessAborted.
  const bool reported = (record.flags & kReportedStopped) != 0;
  record.status.current_state = kServiceStopped;
  record.status.controls_accepted = 0;
  record.status.check_point = 0;
  record.status.wait_hint = 0;
  if (!reported) record.status.win32_exit_code = kErrorProcessAborted;
  // The record no longer claims a listening dispatcher once its process is gone.
  record.flags &= ~kDispatcherReady;
  return true;
}

std::uint32_t handle_count(const Slot& slot) {
  std::uint32_t count = 0;
  for (const object_table::Holder& holder : slot.holders) count += holder.handle_count;
  return count;
}

namespace {

ProcessIdentity machine_holder() {
  // Computed once per process. A start time of 0 means the system hides process 1, and then keep
  // takes no hold.
  static const ProcessIdentity holder{1, 0, process_start_time(1)};
  return holder;
}

// The machine's entry among the slot's holders, or null.
object_table::Holder* machine_entry(Slot& slot) {
  const ProcessIdentity machine = machine_holder();
  for (object_table::Holder& holder : slot.holders)
    if (holder.process.pid == machine.pid && holder.process.start_time == machine.start_time) return &holder;
  return nullptr;
}

}  // namespace

void keep(Slot& slot) {
  // Taking the hold twice adds nothing: a second start finds the existing entry.
  if (machine_holder().start_time == 0 || machine_entry(slot) != nullptr) return;
  object_table::add_reference_for(slot, machine_holder(), object_table::Reference::kView);
}

void release(Table& table, std::string_view service_name) {
  Slot* slot = find(table, service_name);
  object_table::Holder* machine = slot != nullptr ? machine_entry(*slot) : nullptr;
  if (machine == nullptr) return;
  *machine = object_table::Holder{};
  // Frees the slot when no one else holds it.
  object_table::reclaim_dead_holders(table);
}

}  // namespace plat::service_state
