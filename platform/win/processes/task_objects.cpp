/*
 * Keeps the objects for processes and threads in an object table. open_locked finds or creates the
 * slot named by kind, id and start time, and adds a handle reference to it. has_ended polls
 * whether the task still lives and publishes the ended word. record_own_exit_code lets a process
 * store its own code, and finish_child is the parent's account after its wait. exit_state moves
 * from kRunning to kCodeRecorded or kCodeFromStatus. Once a slot's word is published as 1,
 * has_ended answers true without checking further.
 */
#include "platform/win/processes/task_objects.h"

#include <sys/wait.h>

#include <string>

#include "platform/win/machine/errors.h"
#include "platform/win/objects/object_wait.h"
#include "platform/win/processes/exit_reports.h"

namespace plat::task_objects {
namespace {

using object_table::Lock;
using object_table::NameSpace;
using object_table::Reference;
using object_table::Slot;
using object_table::Table;

// The start time in the name keeps a reused id from reaching an older task's slot: process 1234
// started at 5678 is named "P1234-5678", and the thread with that id and time "T1234-5678".
std::string task_name(ObjectKind kind, std::int32_t id, std::uint64_t start_time) {
  return (kind == ObjectKind::kProcess ? "P" : "T") + std::to_string(id) + "-" + std::to_string(start_time);
}

bool task_alive(ObjectKind kind, const TaskRecord& task) {
  if (kind == ObjectKind::kProcess) return is_process_alive(ProcessIdentity{task.id, 0, task.start_time});
  // A thread counts as alive only while its id still reports the recorded start time; 0 means no
  // such thread was found.
  std::uint64_t start = thread_start_time(static_cast<std::uint32_t>(task.id));
  return start != 0 && start == task.start_time;
}

Slot* task_slot(Table& table, Handle handle, ObjectKind kind) {
  Slot* slot = object_table::resolve(table, handle);
  return slot != nullptr && slot->kind == kind ? slot : nullptr;
}

}  // namespace

Handle open_locked(Table& table, ObjectKind kind, const Task& task) {
  // Only positive ids and a nonzero start time are accepted, since together they form the slot's
  // name.
  if ((kind != ObjectKind::kProcess && kind != ObjectKind::kThread) || task.id <= 0 || task.start_time == 0) {
    set_last_error(kErrorInvalidParameter);
    return kNullHandle;
  }
  std::string name = task_name(kind, task.id, task.start_time);
  Slot* slot = object_table::find_named(table, NameSpace::kTasks, name);
  // The record is filled only when the slot is created. A later open of the same task reuses the
  // slot and ignores the reaper passed then.
  if (slot == nullptr) {
    slot = object_table::allocate(table, kind, NameSpace::kTasks, name);
    if (slot == nullptr) return kNullHandle;
    auto& record = object_table::payload_of<TaskRecord>(*slot);
    record.id = task.id;
    record.process_id = task.process_id;
    record.start_time = task.start_time;
    record.exit_state.store(ExitState::kRunning);
    record.exit_code = 0;
    record.reaper = task.reaper;
  }
  if (!object_table::add_reference(*slot, Reference::kHandle)) return kNullHandle;
  return object_table::handle_of(table, *slot);
}

Handle open(ObjectKind kind, const Task& task) {
  Table* table = object_table::task_table();
  if (table == nullptr) return kNullHandle;
  Lock lock(*table);
  if (!lock.held()) return kNullHandle;
  object_table::reclaim_dead_holders(*table);
  return open_locked(*table, kind, task);
}

bool has_ended(Slot& slot) {
  if (slot.word.load() != 0) return true;
  auto& task = object_table::payload_of<TaskRecord>(slot);
  if (task_alive(slot.kind, task)) return false;
  // A parent that still lives is about to tell how its child ended, and
  // marks the end itself once it has.
  if (slot.kind == ObjectKind::kProcess && task.exit_state.load() == ExitState::kRunning &&
      task.reaper.pid != 0 && is_process_alive(task.reaper))
    return false;
  object_wait::publish(slot, 1);
  return true;
}

void record_own_exit_code(std::uint32_t code) {
  exit_reports::report(code);
  // Whoever opened this process sees the code before its starter tells it;
  // only a process of the machine's owner writes where they look.
  Table* table = object_table::writes_kernel() ? object_table::task_table() : nullptr;
  if (table == nullptr) return;
  ProcessIdentity self = current_process();
  Lock lock(*table);
  Slot* slot = object_table::find_named(*table, NameSpace::kTasks,
                                        task_name(ObjectKind::kProcess, self.pid, self.start_time));
  // Without a slot nobody holds a handle that could ask for the code.
  if (slot == nullptr) return;
  auto& task = object_table::payload_of<TaskRecord>(*slot);
  task.exit_code = code;
  task.exit_state.store(ExitState::kCodeRecorded);
}

void finish_child(Table& table, Handle process, Handle thread, int wait_status,
                  std::optional<std::uint32_t> reported) {
  Lock lock(table);
  if (Slot* slot = task_slot(table, process, ObjectKind::kProcess)) {
    auto& task = object_table::payload_of<TaskRecord>(*slot);
    // A code the process recorded stands, unless a signal ended it after.
    bool signalled = WIFSIGNALED(wait_status);
    // Some examples. A child that reported 300 and exited normally keeps 300. One killed by signal
    // 9 gets 137 (128 + 9), whatever it reported. One that exited with status 3 and reported
    // nothing gets 3, unless it had already recorded its own code in the slot.
    if (reported && !signalled) {
      task.exit_code = *reported;
      task.exit_state.store(ExitState::kCodeRecorded);
    } else if (task.exit_state.load() != ExitState::kCodeRecorded || signalled) {
      task.exit_code = signalled ? 128u + static_cast<std::uint32_t>(WTERMSIG(wait_status))
                                 : static_cast<std::uint32_t>(WEXITSTATUS(wait_status));
      task.exit_state.store(ExitState::kCodeFromStatus);
    }
    object_wait::publish(*slot, 1);
    // Drops the handle reference held for the child until its end.
    object_table::drop_reference(table, *slot, Reference::kHandle);
  }
  if (Slot* slot = task_slot(table, thread, ObjectKind::kThread)) {
    object_wait::publish(*slot, 1);
    object_table::drop_reference(table, *slot, Reference::kHandle);
  }
}

}  // namespace plat::task_objects
