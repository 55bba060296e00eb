// A service's state in the machine's kernel table (object_table.h), which
// only the machine owner's processes write: one kService slot per
// service that runs or is held by a handle, named in NameSpace::kServices by
// the service's name in lower case. Handles to the service hold handle
// references; the service process holds a view reference from its start, so
// the slot (and the state) lives exactly as long as someone has a use for it.
// A service without a slot is stopped. Read and written under the table lock.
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

}  // namespace plat::service_state
