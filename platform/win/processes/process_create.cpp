// Process creation, process and thread objects, exit codes.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/machine/errors.h"
#include "platform/win/accounts/logon_processes.h"
#include "platform/win/objects/object_wait.h"
#include "platform/win/machine/paths.h"
#include "platform/win/processes/process.h"
#include "platform/win/processes/process_create.h"
#include "platform/win/processes/process_spawn.h"
#include "platform/win/loader/program_file.h"
#include "platform/win/processes/task_objects.h"

namespace plat {
namespace {

using object_table::Lock;
using object_table::Reference;
using object_table::Slot;
using object_table::Table;

// The caller holds the table lock. A handle for which resolve finds no slot is skipped, so a
// partly filled ChildHandles can be dropped whole.
void drop_locked(Table& table, Handle handle) {
  if (Slot* slot = object_table::resolve(table, handle))
    object_table::drop_reference(table, *slot, Reference::kHandle);
}

// The handles of a new process: the caller's two, and the two its reaping
// thread holds until it has said how the process ended.
struct ChildHandles {
  Handle process = kNullHandle;
  Handle thread = kNullHandle;
  // These two go to the reaping callback, which passes them to finish_child, so the objects
  // outlive the caller's own handles until the end is recorded.
  Handle reaper_process = kNullHandle;
  Handle reaper_thread = kNullHandle;

  // Runs from start's before_run step, after fork but while the child still waits at its gate, so
  // all four objects exist before the program runs. All four are opened under one lock, with the
  // child as both thread and process and the calling process recorded in the Task.
  bool open(Table& table, const ProcessIdentity& child) {
    Lock lock(table);
    if (!lock.held()) return false;
    object_table::reclaim_dead_holders(table);
    task_objects::Task task{child.pid, child.pid, child.start_time, current_process()};
    process = task_objects::open_locked(table, ObjectKind::kProcess, task);
    thread = task_objects::open_locked(table, ObjectKind::kThread, task);
    reaper_process = task_objects::open_locked(table, ObjectKind::kProcess, task);
    reaper_thread = task_objects::open_locked(table, ObjectKind::kThread, task);
    if (process != kNullHandle && thread != kNullHandle && reaper_process != kNullHandle &&
        reaper_thread != kNullHandle)
      return true;
    // If any one open failed, the ones that worked are dropped again, so a failed start leaves no
    // objects behind.
    drop_all_locked(table);
    return false;
  }

  void drop_all(Table& table) {
    Lock lock(table);
    drop_all_locked(table);
  }

 private:
  void drop_all_locked(Table& table) {
    for (Handle* handle : {&process, &thread, &reaper_process, &reaper_thread}) {
      drop_locked(table, *handle);
      *handle = kNullHandle;
    }
  }
};

// The path is chosen in a fixed order: a held program file, then the application, then a search
// for the first argument. For example, with no application and the line "notepad a.txt", the
// arguments are {"notepad", "a.txt"} and the path is find_program_file("notepad").
process_spawn::Program program_for(const ProcessStart& start) {
  process_spawn::Program program;
  program.command_line = start.command_line != nullptr
                             ? std::string(start.command_line)
                             : join_command_line(std::vector<std::string>{start.application});
  program.arguments = split_command_line(program.command_line);
  if (start.program_file != kNullHandle) {
    // The open file itself, through the descriptor the new process inherits
    // until its program runs.
    const int fd = program_file_descriptor(start.program_file);
    // A descriptor below 0 leaves the path empty, which create_process_with reports as
    // kErrorInvalidHandle.
    if (fd >= 0) program.path = "/proc/self/fd/" + std::to_string(fd);
  } else if (start.application != nullptr) {
    program.path = native_path(start.application);
  }
  else if (!program.arguments.empty() && start.program_file == kNullHandle)
    program.path = process_spawn::find_program_file(program.arguments.front());
  // The line parsed to no arguments at all, so argv[0] becomes the program's path.
  if (program.arguments.empty()) program.arguments.push_back(program.path);
  // A given block is decoded as 16-bit units only when kCreateUnicodeEnvironment is set. Otherwise
  // the caller's own environment is copied.
  program.environment =
      start.environment != nullptr
          ? process_spawn::environment_from_block(start.environment,
                                                  (start.creation_flags & kCreateUnicodeEnvironment) != 0)
          : process_spawn::current_environment();
  if (start.current_directory != nullptr) program.directory = native_path(start.current_directory);
  program.user_id = start.user_id;
  program.group_id = start.group_id;
  return program;
}

// Marks the handle's thread object ended when the thread that asked for it ends.
struct ThreadEndNotice {
  // Lives per thread, so its destructor runs when the thread ends and signals the object with 1,
  // provided the slot still holds a thread. Only one handle is remembered; a later call on the
  // same thread replaces it.
  Table* table = nullptr;
  Handle handle = kNullHandle;
  ~ThreadEndNotice() {
    if (table == nullptr) return;
    if (Slot* slot = object_table::resolve(*table, handle); slot != nullptr && slot->kind == ObjectKind::kThread)
      object_wait::publish(*slot, 1);
  }
};

thread_local ThreadEndNotice thread_end_notice;

}  // namespace

bool create_process(const ProcessStart& start, ProcessInformation* out) {
  return process_create::create_process_with(start, nullptr, out);
}

bool process_create::create_process_with(const ProcessStart& start, const BeforeRun& before_run,
                                         ProcessInformation* out, const Detach* detach) {
  // At least one of application and command line is needed, since program_for derives the other
  // from it.
  if (out == nullptr || (start.application == nullptr && start.command_line == nullptr)) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  Table* table = object_table::task_table();
  if (table == nullptr) return false;
  process_spawn::Program program = program_for(start);
  if (detach != nullptr) {
    program.detached = true;
    program.error_file = detach->error_file;
    program.ready_socket = detach->ready_socket;
  }
  // An empty path means the held file gave no descriptor, or nothing was found under the given
  // name.
  if (program.path.empty()) {
    set_last_error(start.program_file != kNullHandle ? kErrorInvalidHandle : kErrorFileNotFound);
    return false;
  }
  ChildHandles handles;
  ProcessIdentity child{};
  // Called by process_spawn::start in the parent. If this returns false, the child is never let
  // past its gate and ends without running the program.
  auto record = [&](const ProcessIdentity& identity) {
    return handles.open(*table, identity) && (!before_run || before_run(identity));
  };
  int exit_report = -1;
  // The error is saved before drop_all, because dropping handles may set the last error again; the
  // caller then sees why the start failed.
  if (!process_spawn::start(program, record, &child, &exit_report)) {
    std::uint32_t error = last_error();
    handles.drop_all(*table);
    set_last_error(error);
    return false;
  }
  // The reaper handles are captured by value, and the caller's handles stay independent of them.
  // The thread id given out equals the pid, because a process's first thread carries the process's
  // id.
  process_spawn::reap_in_background(
      child.pid, exit_report,
      [table, process = handles.reaper_process, thread = handles.reaper_thread](
          int status, std::optional<std::uint32_t> reported) {
        task_objects::finish_child(*table, process, thread, status, reported);
      });
  *out = ProcessInformation{handles.process, handles.thread, static_cast<std::uint32_t>(child.pid),
                            static_cast<std::uint32_t>(child.pid)};
  set_last_error(kErrorSuccess);
  return true;
}

Handle open_process(std::uint32_t process_id) {
  // Sessions' logon processes are opened through their own module before any /proc lookup.
  if (logon_processes::session_of_id(process_id)) return logon_processes::open(process_id);
  // Ids above 0x7FFFFFFF do not fit a pid and count as no process. A start time of 0 also covers a
  // process that has ended but is not yet reaped.
  std::uint64_t start = process_id > 0x7FFFFFFFu ? 0 : process_start_time(static_cast<std::int32_t>(process_id));
  if (start == 0) {
    set_last_error(kErrorInvalidParameter);
    return kNullHandle;
  }
  auto id = static_cast<std::int32_t>(process_id);
  return task_objects::open(ObjectKind::kProcess, task_objects::Task{id, id, start, {}});
}

ProcessIdentity process_of_handle(Handle process) {
  Slot* slot = object_table::locate(process).slot;
  if (slot == nullptr || slot->kind != ObjectKind::kProcess) {
    set_last_error(kErrorInvalidHandle);
    return ProcessIdentity{};
  }
  const auto& task = object_table::payload_of<task_objects::TaskRecord>(*slot);
  return ProcessIdentity{task.id, 0, task.start_time};
}

bool get_exit_code_process(Handle process, std::uint32_t* code) {
  Slot* slot = object_table::locate(process).slot;
  // A null code pointer is reported as an invalid parameter even when the handle is bad as well.
  if (slot == nullptr || slot->kind != ObjectKind::kProcess || code == nullptr) {
    set_last_error(code == nullptr ? kErrorInvalidParameter : kErrorInvalidHandle);
    return false;
  }
  if (!task_objects::has_ended(*slot)) {
    *code = kStillActive;
    return true;
  }
  // If the object ended but its exit state was never moved from kRunning, nobody recorded a code,
  // so the answer is kExitCodeUnknown.
  auto& task = object_table::payload_of<task_objects::TaskRecord>(*slot);
  *code = task.exit_state.load() == task_objects::ExitState::kRunning ? kExitCodeUnknown : task.exit_code;
  return true;
}

Handle duplicate_current_thread_handle() {
  Table* table = object_table::task_table();
  if (table == nullptr) return kNullHandle;
  ProcessIdentity self = current_process();
  // The thread's own id, its process and its start time, so a reused thread id cannot be taken for
  // this thread.
  task_objects::Task task{static_cast<std::int32_t>(current_thread_id()), self.pid, current_thread_start_time(), {}};
  Handle handle = task_objects::open(ObjectKind::kThread, task);
  if (handle != kNullHandle) {
    thread_end_notice.table = table;
    thread_end_notice.handle = handle;
  }
  return handle;
}

// Returns the same bits as an int, so main can return them. For example, 300 reaches handles
// whole, while a shell sees 300 & 255 = 44.
int record_exit_code(std::uint32_t code) {
  task_objects::record_own_exit_code(code);
  return static_cast<int>(code);
}

// The code is recorded before std::exit, so static destructors run after every handle can already
// read it.
void exit_process(std::uint32_t code) { std::exit(record_exit_code(code)); }

}  // namespace plat
