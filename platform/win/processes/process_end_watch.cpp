#include "platform/win/processes/process_end_watch.h"

#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace plat {

namespace {

bool same(const ProcessIdentity& a, const ProcessIdentity& b) {
  return a.pid == b.pid && a.start_time == b.start_time;
}

}  // namespace

struct WatchedProcess {
  ProcessIdentity process;
  int descriptor;  // -1: the system gave none, the process is asked after instead
};

struct ProcessEndWatch {
  std::mutex guard;
  int ready = -1;  // an epoll set of the watched processes' descriptors, ready as each ends
  std::vector<WatchedProcess> watched;
};

ProcessEndWatch* create_process_end_watch() {
  auto* watch = new ProcessEndWatch;
  watch->ready = ::epoll_create1(EPOLL_CLOEXEC);
  return watch;
}

void destroy_process_end_watch(ProcessEndWatch* watch) {
  if (watch == nullptr) return;
  for (const WatchedProcess& w : watch->watched)
    if (w.descriptor >= 0) ::close(w.descriptor);
  if (watch->ready >= 0) ::close(watch->ready);
  delete watch;
}

void watch_process_end(ProcessEndWatch* watch, const ProcessIdentity& process) {
  std::lock_guard lock(watch->guard);
  if (std::any_of(watch->watched.begin(), watch->watched.end(),
                  [&](const WatchedProcess& w) { return same(w.process, process); }))
    return;
  int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0));
  // The descriptor is the process's only when that process still ran after
  // it was made: a pid used again names another.
  if (descriptor >= 0 && !is_process_alive(process)) {
    ::close(descriptor);
    descriptor = -1;
  }
  if (descriptor >= 0) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = descriptor;
    if (watch->ready < 0 || ::epoll_ctl(watch->ready, EPOLL_CTL_ADD, descriptor, &event) != 0) {
      ::close(descriptor);
      descriptor = -1;
    }
  }
  watch->watched.push_back(WatchedProcess{process, descriptor});
}

void unwatch_process_end(ProcessEndWatch* watch, const ProcessIdentity& process) {
  std::lock_guard lock(watch->guard);
  std::erase_if(watch->watched, [&](const WatchedProcess& w) {
    if (!same(w.process, process)) return false;
    // Taken out of the set before it is closed: a child forked meanwhile
    // holds the descriptor too, and the set would keep it until the child
    // runs its program.
    if (w.descriptor >= 0) {
      ::epoll_ctl(watch->ready, EPOLL_CTL_DEL, w.descriptor, nullptr);
      ::close(w.descriptor);
    }
    return true;
  });
}

std::vector<ProcessIdentity> ended_processes(ProcessEndWatch* watch) {
  std::lock_guard lock(watch->guard);
  std::vector<ProcessIdentity> ended;
  if (watch->watched.empty()) return ended;
  std::vector<epoll_event> events(watch->watched.size());
  const int ready = watch->ready < 0 ? 0 : ::epoll_wait(watch->ready, events.data(), static_cast<int>(events.size()), 0);
  for (int i = 0; i < ready; ++i)
    for (const WatchedProcess& w : watch->watched)
      if (w.descriptor == events[static_cast<std::size_t>(i)].data.fd) ended.push_back(w.process);
  // A process the system gave no descriptor for is asked after.
  for (const WatchedProcess& w : watch->watched)
    if (w.descriptor < 0 && !is_process_alive(w.process)) ended.push_back(w.process);
  return ended;
}

}  // namespace plat
