// The service manager's client side: handles, the database and the state.
#include "platform/win/services/services.h"

#include <cstring>
#include <string>

#include "platform/win/objects/access.h"
#include "platform/win/accounts/administrator.h"
#include "platform/win/machine/errors.h"
#include "platform/win/objects/handle_table.h"
#include "platform/win/services/loaded_drivers.h"
#include "platform/win/machine/paths.h"
#include "platform/win/services/service_access.h"
#include "platform/win/services/service_channel.h"
#include "platform/win/services/service_database.h"
#include "platform/win/services/service_start.h"
#include "platform/win/services/service_state.h"

namespace plat {
namespace {

using object_table::Lock;
using object_table::Reference;
using object_table::Slot;
using object_table::Table;
using service_state::ServiceRecord;

// How long a service's control handler may take.
constexpr std::uint32_t kControlTimeoutMs = 30000;

// A manager handle's entry. It holds only the rights granted at open, checked by create_service
// and open_service.
struct ManagerEntry {
  std::uint32_t access;
};

// A service handle's entry. For another account's handle `slot` is kNullHandle, and the service is
// found by `name` alone.
struct ServiceEntry {
  std::uint32_t access;
  Handle slot;  // the service's object, held by this handle
  std::string name;
};

// Function-local statics, so each handle table is built on first use.
HandleTable<ManagerEntry>& managers() {
  static HandleTable<ManagerEntry> table(HandleClass::kServiceManager);
  return table;
}

HandleTable<ServiceEntry>& service_handles() {
  static HandleTable<ServiceEntry> table(HandleClass::kService);
  return table;
}

// Both helpers set the last error and return the failure value, so callers can write `return
// fail(e)` or `ok || fail(e)`.
bool fail(std::uint32_t error) {
  set_last_error(error);
  return false;
}

Handle fail_handle(std::uint32_t error) {
  set_last_error(error);
  return kNullHandle;
}

bool valid_name(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  // strnlen reads at most kMaxServiceName + 1 bytes. A 257-character name gives 257 and is
  // rejected without scanning the rest.
  const std::size_t length = strnlen(name, kMaxServiceName + 1);
  return length <= kMaxServiceName && std::strpbrk(name, "\\/") == nullptr;
}

// Any driver bit counts, so type 0x01, 0x02 or 0x03 is a driver.
bool is_driver(std::uint32_t type) { return (type & (kServiceKernelDriver | kServiceFileSystemDriver)) != 0; }

// The file a driver service names: its ImagePath's, else "<name>.sys".
std::string driver_file(const std::string& name, const service_database::Config& config) {
  // Only the file name part of ImagePath is compared against the loaded drivers, so the directory
  // plays no part.
  if (config.image_path.empty()) return name + ".sys";
  return std::string(path_file_name(config.image_path));
}

// Apart from the type and state, the status is zero, so a driver reports no controls accepted and
// no exit code.
ServiceStatus driver_status(const std::string& name, const service_database::Config& config) {
  ServiceStatus status{};
  status.service_type = config.type;
  status.current_state =
      loaded_drivers::is_loaded(driver_file(name, config)) ? kServiceRunning : kServiceStopped;
  return status;
}

// The entry of a service handle that holds `needed`.
std::optional<ServiceEntry> service_with(Handle handle, std::uint32_t needed) {
  std::optional<ServiceEntry> entry = service_handles().find(handle);
  // The entry exists but lacks a needed bit. Example: needed 0x0030 with access 0x0010 fails with
  // kErrorAccessDenied.
  if (entry && (entry->access & needed) != needed) {
    set_last_error(kErrorAccessDenied);
    return std::nullopt;
  }
  return entry;
}

// Whether the service is stopped now (a dead process's found so).
bool stopped_now(const std::string& name, const service_database::Config& config, Slot* slot) {
  // A non-driver without a slot is stopped. With a slot, settle both answers the question and
  // records a dead process as stopped.
  if (is_driver(config.type)) return driver_status(name, config).current_state == kServiceStopped;
  return slot == nullptr || service_state::settle(service_state::record_of(*slot));
}

// Removes a service marked for deletion once it is stopped and no handle
// holds it but `own_handles` of the caller's. The table lock is held.
void remove_if_done(Table& table, const std::string& name, std::uint32_t own_handles) {
  service_database::Config config;
  if (service_database::read(name, &config) != kErrorSuccess || !config.delete_marked) return;
  Slot* slot = service_state::find(table, name);
  // This counts handles held by every process, including the caller's own handles, which
  // `own_handles` allows for.
  const std::uint32_t handles = slot != nullptr ? service_state::handle_count(*slot) : 0;
  if (handles > own_handles || !stopped_now(name, config, slot)) return;
  service_database::remove(name);
  // The key goes first, then the machine's hold. The slot itself goes once no handle or process
  // holds it.
  service_state::release(table, name);
}

Handle open_handle(Table& table, const std::string& name, std::uint32_t access) {
  // A slot made here that no reference could hold goes at the next reclaim.
  Slot* slot = service_state::find_or_make(table, name);
  // On failure the handle table gets no entry, so no entry is left without a reference behind it.
  if (slot == nullptr || !object_table::add_reference(*slot, Reference::kHandle)) return kNullHandle;
  return service_handles().add(ServiceEntry{access, object_table::handle_of(table, *slot), name});
}

// The kernel table, for a process that writes it; null with
// kErrorAccessDenied in another account's, which only reads it.
Table* writable_kernel() {
  // Only processes that write the kernel table may change service state. Other callers get
  // kErrorAccessDenied.
  if (object_table::writes_kernel()) return object_table::kernel();
  set_last_error(kErrorAccessDenied);
  return nullptr;
}

// The service's record as it stands, a dead process's service stopped: taken
// under the lock by the machine owner's processes, read as it lies by
// another account's, which may not take the lock of a table it cannot write
// (a service without a record is stopped). False with the last error.
bool read_record(const ServiceEntry& entry, ServiceRecord* out) {
  // Another account's handle: the slot is looked up by name and copied without the lock. settle
  // marks only the copy as stopped, never the table.
  if (entry.slot == kNullHandle) {
    *out = ServiceRecord{};
    out->status.current_state = kServiceStopped;
    Table* table = object_table::kernel();
    if (Slot* slot = table != nullptr ? service_state::find(*table, entry.name) : nullptr)
      *out = service_state::record_of(*slot);
    service_state::settle(*out);
    return true;
  }
  Table* table = object_table::kernel();
  if (table == nullptr) return false;
  // The owner's handle: under the lock, settle writes the stopped state into the slot itself, so
  // later readers see it too.
  Lock lock(*table);
  Slot* slot = object_table::resolve(*table, entry.slot);
  if (slot == nullptr) return fail(kErrorInvalidHandle);
  service_state::settle(service_state::record_of(*slot));
  *out = service_state::record_of(*slot);
  return true;
}

bool start_driver(const std::string& name, const service_database::Config& config) {
  if (driver_status(name, config).current_state == kServiceRunning) return fail(kErrorServiceAlreadyRunning);
  const std::string file = service_database::expand(config.image_path.empty() ? "System32\\drivers\\" + name + ".sys"
                                                                               : config.image_path);
  // A path is absolute when it starts with a slash or backslash, or has a drive letter. Example:
  // "C:\x.sys" is taken as it is, while "drivers\x.sys" is placed under kWindowsDirectory.
  const bool relative = file.size() < 2 || (file[1] != ':' && file[0] != '\\' && file[0] != '/');
  const std::string native = native_path(relative ? std::string(kWindowsDirectory) + "\\" + file : file);
  // The directory is everything before the last '/' of the native path, and the file name within
  // it is matched ignoring case.
  if (find_file_ignoring_case(native.substr(0, native.rfind('/')), std::string(path_file_name(native))).empty())
    return fail(kErrorFileNotFound);
  // A driver loads only as the kernel host starts.
  return fail(kErrorNotSupported);
}

}  // namespace

Handle open_sc_manager(const char* machine, const char* database, std::uint32_t access) {
  // Only this machine and its active database are served.
  if ((machine != nullptr && *machine != '\0') || (database != nullptr && *database != '\0'))
    return fail_handle(kErrorInvalidName);
  const bool administrator = is_administrator();
  const std::uint32_t granted = service_access::manager_rights(access, administrator);
  if (!service_access::allowed_manager_rights(granted, administrator)) return fail_handle(kErrorAccessDenied);
  // Services marked for deletion whose last holder has died go now.
  if (Table* table = writable_kernel()) {
    // Dead holders are reclaimed first, so handles of processes that died no longer count. Each
    // marked service is then removed with no handles allowed.
    Lock lock(*table);
    object_table::reclaim_dead_holders(*table);
    for (const std::string& name : service_database::marked_services()) remove_if_done(*table, name, 0);
  }
  set_last_error(kErrorSuccess);
  return managers().add(ManagerEntry{granted});
}

Handle create_service(Handle manager, const char* name, const char* display_name, std::uint32_t access,
                      std::uint32_t service_type, std::uint32_t start_type, std::uint32_t error_control,
                      const char* binary_path, const char* account) {
  std::optional<ManagerEntry> entry = managers().find(manager);
  if (!entry) return kNullHandle;
  if ((entry->access & kScManagerCreateService) == 0) return fail_handle(kErrorAccessDenied);
  if (!valid_name(name)) return fail_handle(kErrorInvalidName);
  const bool program = service_type == kServiceWin32OwnProcess || service_type == kServiceWin32ShareProcess;
  // Example: an own-process service with start type 1 (system) is rejected, while a kernel driver
  // may use boot start (0). A type that is neither a program nor a driver, such as 0x40, is also
  // rejected.
  if ((!program && !is_driver(service_type)) || start_type > kServiceDisabled ||
      (program && start_type < kServiceAutoStart) || error_control > kServiceErrorCritical ||
      binary_path == nullptr || *binary_path == '\0')
    return fail_handle(kErrorInvalidParameter);
  Table* table = writable_kernel();
  if (table == nullptr) return kNullHandle;
  Lock lock(*table);
  service_database::Config existing;
  // An existing key is checked under the lock, so two creates of one name cannot both pass.
  if (service_database::read(name, &existing) == kErrorSuccess)
    return fail_handle(existing.delete_marked ? kErrorServiceMarkedForDelete : kErrorServiceExists);
  const std::uint32_t error = service_database::create(service_database::NewService{
      name, display_name, service_type, start_type, error_control, binary_path, account});
  if (error != kErrorSuccess) return fail_handle(error);
  // A service made anew knows nothing of one of its name whose key went
  // without its removal.
  service_state::release(*table, name);
  // Rights are mapped as for an administrator, since the manager handle already holds create
  // access.
  const Handle handle = open_handle(*table, name, service_access::service_rights(access, true));
  if (handle != kNullHandle) set_last_error(kErrorSuccess);
  return handle;
}

Handle open_service(Handle manager, const char* name, std::uint32_t access) {
  std::optional<ManagerEntry> entry = managers().find(manager);
  if (!entry) return kNullHandle;
  if ((entry->access & kScManagerConnect) == 0) return fail_handle(kErrorAccessDenied);
  if (!valid_name(name)) return fail_handle(kErrorInvalidName);
  const bool administrator = is_administrator();
  const std::uint32_t granted = service_access::service_rights(access, administrator);
  if (!service_access::allowed_service_rights(granted, administrator)) return fail_handle(kErrorAccessDenied);
  service_database::Config config;
  // Another account's handle holds no reference and never takes the table lock.
  if (!object_table::writes_kernel()) {
    // Another account's handle reads the service's record by its name and
    // holds no reference: it can neither change the record nor keep a
    // service marked for deletion.
    if (const std::uint32_t error = service_database::read(name, &config); error != kErrorSuccess)
      return fail_handle(error);
    set_last_error(kErrorSuccess);
    return service_handles().add(ServiceEntry{granted, kNullHandle, name});
  }
  Table* table = object_table::kernel();
  if (table == nullptr) return kNullHandle;
  Lock lock(*table);
  // A marked service whose last handle and process are gone is removed before the read, so it
  // answers kErrorServiceDoesNotExist rather than opening.
  remove_if_done(*table, name, 0);
  if (const std::uint32_t error = service_database::read(name, &config); error != kErrorSuccess)
    return fail_handle(error);
  const Handle handle = open_handle(*table, name, granted);
  if (handle != kNullHandle) set_last_error(kErrorSuccess);
  return handle;
}

bool set_service_description(Handle service, const char* description) {
  std::optional<ServiceEntry> entry = service_with(service, kServiceChangeConfig);
  if (!entry) return false;
  const std::uint32_t error = service_database::set_string(entry->name, "Description", description);
  // A null description removes the value, as services.h states.
  return error == kErrorSuccess || fail(error);
}

bool start_service(Handle service, std::uint32_t argument_count, const char* const* arguments) {
  std::optional<ServiceEntry> entry = service_with(service, kServiceStart);
  if (!entry) return false;
  if (argument_count != 0 && arguments == nullptr) return fail(kErrorInvalidParameter);
  service_database::Config config;
  if (const std::uint32_t error = service_database::read(entry->name, &config); error != kErrorSuccess)
    return fail(error);
  if (config.delete_marked) return fail(kErrorServiceMarkedForDelete);
  if (config.start_type == kServiceDisabled) return fail(kErrorServiceDisabled);
  // Drivers never build arguments or need a slot. start_driver answers for them.
  if (is_driver(config.type)) return start_driver(entry->name, config);
  std::vector<std::string> argument_list;
  // A null entry in `arguments` becomes an empty string, so the list always has argument_count
  // items.
  for (std::uint32_t i = 0; i < argument_count; ++i) argument_list.emplace_back(arguments[i] ? arguments[i] : "");
  // Another account's handle holds no record to start the service with.
  if (entry->slot == kNullHandle) return fail(kErrorAccessDenied);
  const std::uint32_t error = service_start::start(entry->name, entry->slot, config, argument_list);
  return error == kErrorSuccess || fail(error);
}

bool control_service(Handle service, std::uint32_t control, ServiceStatus* status) {
  if (status == nullptr) return fail(kErrorInvalidParameter);
  // control_right answers 0 for a reserved code, so the access check never runs on an invalid
  // control.
  const std::uint32_t needed = service_access::control_right(control);
  if (needed == 0) return fail(kErrorInvalidParameter);
  std::optional<ServiceEntry> entry = service_with(service, needed);
  if (!entry) return false;
  service_database::Config config;
  if (const std::uint32_t error = service_database::read(entry->name, &config); error != kErrorSuccess)
    return fail(error);
  if (is_driver(config.type)) {
    *status = driver_status(entry->name, config);
    // This always fails: a stopped driver gives kErrorServiceNotActive and a loaded one
    // kErrorInvalidServiceControl, with `status` filled either way.
    return fail(status->current_state == kServiceStopped ? kErrorServiceNotActive : kErrorInvalidServiceControl);
  }
  ServiceRecord record{};
  if (!read_record(*entry, &record)) return false;
  *status = record.status;
  // The record's state and accepted controls decide refusals before any message is sent to the
  // service process.
  const std::uint32_t refusal = service_access::control_refusal(control, record.status);
  if (refusal != kErrorSuccess) return fail(refusal);
  service_channel::ControlAnswer answer{};
  std::uint32_t error = service_channel::send(record.process, record.channel, control, kControlTimeoutMs, &answer);
  if (error == kErrorSuccess) {
    *status = answer.status;
    error = answer.error;
  } else if (error == kErrorServiceNotActive && read_record(*entry, &record)) {
    *status = record.status;
  }
  return error == kErrorSuccess || fail(error);
}

bool query_service_status(Handle service, ServiceStatus* status) {
  if (status == nullptr) return fail(kErrorInvalidParameter);
  std::optional<ServiceEntry> entry = service_with(service, kServiceQueryStatus);
  if (!entry) return false;
  service_database::Config config;
  if (const std::uint32_t error = service_database::read(entry->name, &config); error != kErrorSuccess)
    return fail(error);
  if (is_driver(config.type)) {
    *status = driver_status(entry->name, config);
    return true;
  }
  ServiceRecord record{};
  if (!read_record(*entry, &record)) return false;
  *status = record.status;
  // A record that no start has written has service type 0, so the configured type is reported in
  // its place.
  if (status->service_type == 0) status->service_type = config.type;
  return true;
}

bool delete_service(Handle service) {
  std::optional<ServiceEntry> entry = service_with(service, kDeleteAccess);
  if (!entry) return false;
  Table* table = writable_kernel();
  if (table == nullptr) return false;
  // The lock keeps the read and the mark together, so two deletes cannot both succeed. Removal
  // waits for close_service_handle or open_sc_manager.
  Lock lock(*table);
  service_database::Config config;
  if (const std::uint32_t error = service_database::read(entry->name, &config); error != kErrorSuccess)
    return fail(error);
  if (config.delete_marked) return fail(kErrorServiceMarkedForDelete);
  const std::uint32_t error = service_database::mark_for_delete(entry->name);
  return error == kErrorSuccess || fail(error);
}

bool close_service_handle(Handle handle) {
  // A manager handle has no slot, so taking its entry is all that closing it needs.
  if (class_of_handle(handle) == static_cast<std::uint32_t>(HandleClass::kServiceManager))
    return managers().take(handle).has_value();
  std::optional<ServiceEntry> entry = service_handles().take(handle);
  if (!entry) return false;
  // Another account's handle holds no reference, so there is nothing to drop or remove.
  if (entry->slot == kNullHandle) return true;
  Table* table = object_table::kernel();
  if (table == nullptr) return false;
  Lock lock(*table);
  object_table::reclaim_dead_holders(*table);
  // The handle being closed still holds its reference here, so one handle is allowed. The drop
  // below then frees the slot when it was the last holder.
  remove_if_done(*table, entry->name, 1);
  if (Slot* slot = object_table::resolve(*table, entry->slot))
    object_table::drop_reference(*table, *slot, Reference::kHandle);
  return true;
}

}  // namespace plat
