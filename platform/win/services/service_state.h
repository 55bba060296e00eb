// A service's state in the machine's kernel table (object_table.h), which
// only the machine owner's processes write: one kService slot per
// service that was started, runs or is held by a handle, named in
// NameSpace::kServices by the service's name in lower case. Handles to the
// service hold handle references; the service process holds a view
// reference from its start; and the machine itself holds one from the
// service's first start until the service is removed, as the system's
// service manager keeps what it knows of a service for as long as the
// machine runs: a service whose process died reads as stopped with
// kErrorProcessAborted whoever asks and whenever, not as one never started.
// A service without a slot was never started since the machine started, or
// was made anew: stopped, exit code 0. Read and written under the table lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/objects/object_table.h"
#include "platform/win/processes/process.h"
#include "platform/win/services/services.h"

namespace plat::service_state {

// The service process's dispatcher listens for controls.
inline constexpr std::uint32_t kDispatcherReady = 0x2;
// The service reported kServiceStopped itself.
inline constexpr std::uint32_t kReportedStopped = 0x4;

struct ServiceRecord {
  ServiceStatus status;
  std::uint32_t flags;
  ProcessIdentity process;  // the service process; pid 0: none
  std::uint64_t channel;    // its control channel's number (service_channel.h); 0: none yet
};
static_assert(sizeof(ServiceRecord) == 56);
static_assert(offsetof(ServiceRecord, flags) == 28);
static_assert(offsetof(ServiceRecord, process) == 32);
static_assert(offsetof(ServiceRecord, channel) == 48);

// The slot's name for a service name.
std::string slot_name(std::string_view service_name);

// The live slot of a service, or null.
object_table::Slot* find(object_table::Table& table, std::string_view service_name);
// The slot, made (stopped) when there is none; null when the table is full.
object_table::Slot* find_or_make(object_table::Table& table, std::string_view service_name);
ServiceRecord& record_of(object_table::Slot& slot);

// Marks a service whose process has died stopped. True when it is stopped.
bool settle(ServiceRecord& record);
// Handle references of every process to the slot.
std::uint32_t handle_count(const object_table::Slot& slot);

// The machine's hold on a started service's slot, in the name of the
// machine's first process, which lives exactly as long as the machine runs
// (where the system hides it, the slot lives as its other holders do).
// Taken once, however often the service starts.
void keep(object_table::Slot& slot);
// Lets go of the machine's hold on the service's slot, which goes when no
// one else holds it: the service was removed, or is made anew.
void release(object_table::Table& table, std::string_view service_name);

}  // namespace plat::service_state
