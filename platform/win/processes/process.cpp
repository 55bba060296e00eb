#include "platform/win/processes/process.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/machine/errors.h"

namespace plat {
namespace {

// What a /proc stat file says of a task.
struct TaskStat {
  char state;
  std::int32_t parent;     // field 4
  std::uint32_t threads;   // field 20
  std::uint64_t start;     // field 22: clock ticks since boot
};

// Reads a /proc stat file; false when the file is missing or unreadable.
bool read_stat(const char* path, TaskStat* stat) {
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return false;
  std::array<char, 1024> text{};
  std::size_t length = std::fread(text.data(), 1, text.size() - 1, file);
  std::fclose(file);
  text[length] = '\0';
  // The command name sits in parentheses and may itself hold spaces or ')'.
  const char* end_of_name = std::strrchr(text.data(), ')');
  if (end_of_name == nullptr) return false;
  const char* cursor = end_of_name + 1;
  *stat = TaskStat{};
  // After the name: field 3 (state) ... field 22 (start time).
  for (int field = 3; field <= 22; ++field) {
    while (*cursor == ' ') ++cursor;
    if (*cursor == '\0') return false;
    if (field == 3) stat->state = *cursor;
    if (field == 4) stat->parent = static_cast<std::int32_t>(std::strtol(cursor, nullptr, 10));
    if (field == 20) stat->threads = static_cast<std::uint32_t>(std::strtoul(cursor, nullptr, 10));
    if (field == 22) stat->start = std::strtoull(cursor, nullptr, 10);
    while (*cursor != ' ' && *cursor != '\0') ++cursor;
  }
  return true;
}

bool has_ended(const TaskStat& stat) { return stat.state == 'Z' || stat.state == 'X' || stat.state == 'x'; }

// The start time from a /proc stat file, or 0 when the file is missing or the
// task has ended (zombie or dead: it runs no more).
std::uint64_t start_time_from_stat(const char* path) {
  TaskStat stat{};
  return read_stat(path, &stat) && !has_ended(stat) ? stat.start : 0;
}

TaskStat stat_of_process(std::int32_t pid) {
  TaskStat stat{};
  if (pid <= 0 || !read_stat(("/proc/" + std::to_string(pid) + "/stat").c_str(), &stat) || has_ended(stat))
    return TaskStat{};
  return stat;
}

int nice_value_for(int priority) {
  if (priority <= kThreadPriorityIdle) return 19;
  if (priority >= kThreadPriorityTimeCritical) return -20;
  // Each step of the platform's scale is worth five nice levels.
  return std::clamp(-5 * priority, -15, 15);
}

thread_local int recorded_priority = kThreadPriorityNormal;

// Identity is asked on every wait, lock and message, so it is answered from
// caches: the process's for every thread, each thread's own. Neither changes
// while the process lives, except across a fork, which clears them in the
// child (whose one thread is the one that forked). 0: not known yet.
std::atomic<std::int32_t> g_pid{0};
std::atomic<std::uint64_t> g_process_start{0};
thread_local std::uint32_t t_tid = 0;
thread_local std::uint64_t t_thread_start = 0;

void forget_identity_in_child() {
  g_process_start.store(0, std::memory_order_relaxed);
  g_pid.store(0, std::memory_order_relaxed);
  t_tid = 0;
  t_thread_start = 0;
}

// Registered before anything is cached; a library unloaded later takes its
// handler with it.
void watch_forks() {
  static const bool watched = ::pthread_atfork(nullptr, nullptr, forget_identity_in_child) == 0;
  (void)watched;
}

std::int32_t current_pid() {
  std::int32_t pid = g_pid.load(std::memory_order_acquire);
  if (pid != 0) return pid;
  watch_forks();
  pid = ::getpid();
  g_pid.store(pid, std::memory_order_release);
  return pid;
}

// A task's own stat file. The start time and state a process's liveness is
// read from are its first thread's, which its own file gives at a cost that
// stays the same whatever the process runs, where the whole process's file
// adds up the times of all its threads first.
std::uint64_t task_start_time(std::uint32_t tid) {
  const std::string id = std::to_string(tid);
  const std::string path = "/proc/" + id + "/task/" + id + "/stat";
  return start_time_from_stat(path.c_str());
}

}  // namespace

std::uint64_t process_start_time(std::int32_t pid) {
  return pid <= 0 ? 0 : task_start_time(static_cast<std::uint32_t>(pid));
}

ProcessIdentity current_process() {
  const std::int32_t pid = current_pid();
  std::uint64_t start = g_process_start.load(std::memory_order_relaxed);
  if (start == 0) {
    start = process_start_time(pid);
    g_process_start.store(start, std::memory_order_relaxed);
  }
  return ProcessIdentity{pid, 0, start};
}

bool is_process_alive(const ProcessIdentity& process) {
  if (process.pid <= 0 || process.start_time == 0) return false;
  // Our own process is asked about on every lock check of a busy path; its
  // start time is known without reading /proc again.
  if (process.pid == current_pid()) return current_process().start_time == process.start_time;
  return process_start_time(process.pid) == process.start_time;
}

bool is_process_id_alive(std::int32_t pid) { return process_start_time(pid) != 0; }

std::int32_t parent_process_id(std::int32_t pid) { return stat_of_process(pid).parent; }

std::uint32_t process_thread_count(std::int32_t pid) { return stat_of_process(pid).threads; }

std::uint32_t current_thread_id() {
  if (t_tid == 0) {
    watch_forks();
    t_tid = static_cast<std::uint32_t>(::gettid());
  }
  return t_tid;
}

std::uint64_t thread_start_time(std::uint32_t tid) {
  return tid == 0 || tid > 0x7FFFFFFFu ? 0 : task_start_time(tid);
}

std::uint64_t current_thread_start_time() {
  if (t_thread_start == 0) t_thread_start = thread_start_time(current_thread_id());
  return t_thread_start;
}

std::vector<std::uint32_t> list_process_threads(std::int32_t pid) {
  std::vector<std::uint32_t> threads;
  if (pid < 0) return threads;
  if (pid == 0) pid = current_pid();
  std::string path = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return threads;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    unsigned long tid = std::strtoul(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && tid > 0) threads.push_back(static_cast<std::uint32_t>(tid));
  }
  ::closedir(dir);
  std::sort(threads.begin(), threads.end());
  return threads;
}

bool set_thread_priority(int priority) {
  if (priority < kThreadPriorityIdle || priority > kThreadPriorityTimeCritical) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  recorded_priority = priority;
  // Raising a thread above normal needs a privilege we may not have; the
  // recorded value still answers thread_priority().
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(current_thread_id()), nice_value_for(priority));
  return true;
}

int thread_priority() { return recorded_priority; }

}  // namespace plat
