/*
 * Starts a service's process. start expands and splits the image path, makes the readiness socket,
 * and claims the service object under the table lock, resetting its record to start-pending. It
 * then builds an environment naming the service, its arguments and the socket, and spawns the
 * program, with hold_service recording the child as the service's process. A failed spawn marks
 * the record stopped with the error. Otherwise start waits up to kStartTimeoutMs for the
 * dispatcher's report; without one it kills a hung process, waits for it and settles the record.
 */
#include "platform/win/services/service_start.h"

#include <signal.h>

#include <cstring>
#include <filesystem>

#include "platform/win/machine/errors.h"
#include "platform/win/machine/machine.h"
#include "platform/win/machine/paths.h"
#include "platform/win/processes/process_create.h"
#include "platform/win/processes/process_spawn.h"
#include "platform/win/services/service_readiness.h"
#include "platform/win/services/service_state.h"

namespace plat::service_start {
namespace {

using object_table::Lock;
using object_table::Reference;
using object_table::Slot;
using object_table::Table;
using service_state::ServiceRecord;

// Only the exact name followed by '=' matches: for variable "A", the entry "AB=1" does not match,
// and neither does a bare "A".
bool names_variable(const std::string& entry, const char* variable) {
  const std::size_t length = std::strlen(variable);
  return entry.compare(0, length, variable) == 0 && entry.size() > length && entry[length] == '=';
}

// The caller's environment with the service's name, arguments and readiness
// socket, as a block.
std::string environment_block(const std::string& name, const std::vector<std::string>& arguments,
                              const service_readiness::Report& readiness) {
  std::string block;
  for (const std::string& entry : process_spawn::current_environment()) {
    // Inherited copies of the three variables are dropped, so the child sees only this start's
    // values, each exactly once.
    if (names_variable(entry, kNameVariable) || names_variable(entry, kArgumentsVariable) ||
        names_variable(entry, service_readiness::kVariable))
      continue;
    block += entry;
    block.push_back('\0');
  }
  for (const std::string& entry : {std::string(kNameVariable) + "=" + name,
                                   std::string(kArgumentsVariable) + "=" + join_command_line(arguments),
                                   readiness.variable()}) {
    block += entry;
    block.push_back('\0');
  }
  // Every entry ends in a NUL and the block adds one more, so the block ends in two NULs.
  block.push_back('\0');
  return block;
}

// Under the lock: the record of the service's object, which the caller holds.
ServiceRecord* record_locked(Table& table, Handle slot) {
  // The caller must hold the table lock, and the returned pointer is valid only while it does.
  Slot* found = object_table::resolve(table, slot);
  return found != nullptr ? &service_state::record_of(*found) : nullptr;
}

std::uint32_t claim(Table& table, Handle slot, const service_database::Config& config) {
  Lock lock(table);
  Slot* found = object_table::resolve(table, slot);
  if (found == nullptr) return kErrorInvalidHandle;
  ServiceRecord* record = &service_state::record_of(*found);
  if (!service_state::settle(*record)) return kErrorServiceAlreadyRunning;
  // From now on the machine keeps what becomes of it, whoever holds it then.
  service_state::keep(*found);
  *record = ServiceRecord{};
  record->status.service_type = config.type;
  record->status.current_state = kServiceStartPending;
  // Until its process exists the start is the starter's: a starter that dies
  // leaves the service stopped.
  record->process = current_process();
  return kErrorSuccess;
}

void mark_failed(Table& table, Handle slot, std::uint32_t error) {
  Lock lock(table);
  if (ServiceRecord* record = record_locked(table, slot)) {
    record->status.current_state = kServiceStopped;
    record->status.controls_accepted = 0;
    record->status.win32_exit_code = error;
    // Clearing process and channel leaves a stopped service with no process or control channel
    // attached.
    record->process = ProcessIdentity{};
    record->channel = 0;
  }
}

}  // namespace

std::uint32_t start(const std::string& name, Handle slot, const service_database::Config& config,
                    const std::vector<std::string>& arguments) {
  std::string line = service_database::expand(config.image_path);
  std::vector<std::string> parts = split_command_line(line);
  // An image path that splits into nothing names no program.
  if (parts.empty()) return kErrorFileNotFound;
  // An unquoted path with blanks names its program whole when a file has that name.
  if (parts.size() > 1 && line.front() != '"' && std::filesystem::is_regular_file(native_path(line))) {
    // For example, an unquoted C:\Program Files\svc.exe splits at the blank; when the whole line
    // is a file, it becomes the only part, and line is rebuilt from it so the application and
    // command line agree.
    parts = {line};
    line = join_command_line(parts);
  }
  Table* table = object_table::kernel();
  if (table == nullptr) return last_error();
  service_readiness::Report readiness;
  if (!readiness.ok()) return kErrorNotEnoughMemory;
  // The claim comes after the path and socket checks, so those failures leave the record
  // untouched; from here on, every failure must go through mark_failed or settle.
  if (const std::uint32_t error = claim(*table, slot, config); error != kErrorSuccess) return error;
  const std::string environment = environment_block(name, arguments, readiness);
  ProcessStart start;
  start.application = parts.front().c_str();
  start.command_line = line.c_str();
  start.environment = environment.data();
  // This takes the table lock itself, gives the child a view reference to the service object, and
  // replaces the starter identity that claim stored with the child's.
  auto hold_service = [&](const ProcessIdentity& child) {
    Lock lock(*table);
    Slot* found = object_table::resolve(*table, slot);
    if (found == nullptr || !object_table::add_reference_for(*found, child, Reference::kView)) return false;
    service_state::record_of(*found).process = child;
    return true;
  };
  const process_create::Detach detach{machine_path("services.err"), readiness.service_end()};
  ProcessInformation started{};
  const bool created = process_create::create_process_with(start, hold_service, &started, &detach);
  // This end is closed right after creation, whether it succeeded or not, so the starter keeps no
  // copy and wait sees the end when the child lets go of it.
  readiness.close_service_end();
  if (!created) {
    const std::uint32_t error = last_error();
    mark_failed(*table, slot, error);
    return error;
  }
  const service_readiness::Outcome outcome =
      readiness.wait(static_cast<pid_t>(started.process_id), kStartTimeoutMs);
  std::uint32_t error = kErrorSuccess;
  if (outcome != service_readiness::Outcome::kReady) {
    // Never reached its dispatcher: a process that is no service, or hangs.
    if (outcome == service_readiness::Outcome::kTimedOut) ::kill(static_cast<pid_t>(started.process_id), SIGKILL);
    wait_for_object(started.process, kStartTimeoutMs);
    // An ended socket and a timeout both yield kErrorServiceRequestTimeout.
    error = kErrorServiceRequestTimeout;
    Lock lock(*table);
    // The record is settled under the lock only after the process has been waited for, and
    // settle's result is ignored here.
    if (ServiceRecord* record = record_locked(*table, slot)) service_state::settle(*record);
  }
  // Both handles are closed on every path that created the process, including after a failed
  // start.
  close_handle(started.thread);
  close_handle(started.process);
  return error;
}

}  // namespace plat::service_start
