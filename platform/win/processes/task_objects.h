// Process and thread objects. One slot stands for one process or thread
// (named in NameSpace::kTasks by its id and start time, so every handle to it
// in a table shares the slot), and its word turns from 0 to 1 once the task
// has ended. A process of the machine's owner keeps them in the kernel table,
// which only the owner's processes write, so that no other account can
// change an exit code or end a process early; any other process keeps them
// in its private table (object_table.h). A process's 32-bit exit code is kept
// in the slot: reported by the process itself (exit_reports.h, and written
// into the kernel table's slot by a process of the owner), or taken from its
// wait status by the process that started it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/win/objects/object_table.h"
#include "platform/win/objects/objects.h"
#include "platform/win/processes/process.h"

namespace plat::task_objects {

enum class ExitState : std::uint32_t {
  kRunning = 0,
  kCodeRecorded = 1,  // the process recorded its own 32-bit code
  kCodeFromStatus = 2,  // its parent saw it end (low 8 bits, or 128 + signal)
};

struct TaskRecord {
  std::int32_t id;          // process id, or thread id
  std::int32_t process_id;  // the process (itself for a process)
  std::uint64_t start_time;
  std::atomic<ExitState> exit_state;
  std::uint32_t exit_code;
  // The process that waits for this one as its parent and will tell how it
  // ended; pid 0 when none does.
  ProcessIdentity reaper;
};
static_assert(std::atomic<ExitState>::is_always_lock_free);
static_assert(sizeof(TaskRecord) == 40);
static_assert(offsetof(TaskRecord, exit_state) == 16);
static_assert(offsetof(TaskRecord, reaper) == 24);

// What names a task when its object is opened.
struct Task {
  std::int32_t id;
  std::int32_t process_id;
  std::uint64_t start_time;
  ProcessIdentity reaper;  // pid 0: none
};

// A handle reference of the calling process to the task's object, made when
// no slot stands for it yet. The table lock must be held.
Handle open_locked(object_table::Table& table, ObjectKind kind, const Task& task);
// As above, in the calling process's task table (object_table::task_table),
// taking the lock.
Handle open(ObjectKind kind, const Task& task);

// Whether the task of a process or thread slot has ended; a task found dead
// is marked ended (waking its waiters), unless its parent is still to say how
// it ended.
bool has_ended(object_table::Slot& slot);

// The calling process's own exit code, kept for every handle to it.
void record_own_exit_code(std::uint32_t code);
// The parent's account of a child that ended (its wait status): the exit code
// is kept, the child's process and thread objects are marked ended, and the
// references the parent held for this moment are dropped.
// `reported` is the code the child reported to its starter, which stands
// unless a signal ended it.
void finish_child(object_table::Table& table, Handle process, Handle thread, int wait_status,
                  std::optional<std::uint32_t> reported);

}  // namespace plat::task_objects
