#include "platform/kernel/sync/dpc.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/kernel/sync/blocking.h"
#include "platform/kernel/sync/irql.h"

namespace plat::kernel {

namespace {

struct DpcQueue {
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<Dpc*> queue;
  std::thread thread;
  bool running = false;
  bool stopping = false;
  bool executing = false;  // a DPC runs now, on one thread or the other
  // Interrupt threads whose routines queued DPCs they run themselves next: the
  // DPC thread leaves the queue to them meanwhile, even when it just started.
  std::uint32_t holders = 0;
  std::uint64_t runs_started = 0;
  std::uint64_t runs_done = 0;
};

// Set on an interrupt thread while its routines run (DpcDeferral).
thread_local bool t_defers_dpcs = false;
// This thread counts among the queue's holders.
thread_local bool t_holds_queue = false;

DpcQueue& dpc_queue() {
  static DpcQueue* queue = new DpcQueue;  // lives as long as the process: DPCs may come late
  return *queue;
}

// Runs the DPC at the queue's head, the lock released meanwhile; the calling
// thread is at dispatch level.
void run_first(DpcQueue& q, std::unique_lock<std::mutex>& guard) {
  Dpc* dpc = q.queue.front();
  q.queue.pop_front();
  dpc->queued = false;
  DpcRoutine routine = dpc->routine;
  void* context = dpc->context;
  void* a1 = dpc->argument1;
  void* a2 = dpc->argument2;
  ++q.runs_started;
  q.executing = true;
  guard.unlock();
  if (routine) routine(dpc, context, a1, a2);
  lower_irql(kDispatchLevel);
  guard.lock();
  q.executing = false;
  ++q.runs_done;
  if (q.queue.empty()) q.idle.notify_all();
}

void dpc_thread_main() {
  ::pthread_setname_np(::pthread_self(), "kernel-dpc");
  Irql old;
  raise_irql(kDispatchLevel, &old);
  DpcQueue& q = dpc_queue();
  std::unique_lock guard(q.lock);
  for (;;) {
    q.wake.wait(guard, [&] { return !q.executing && q.holders == 0 && (q.stopping || !q.queue.empty()); });
    if (q.queue.empty()) break;  // stopping
    run_first(q, guard);
  }
  q.idle.notify_all();
}

void ensure_running_locked(DpcQueue& q) {
  if (q.running) return;
  q.stopping = false;
  q.running = true;
  q.thread = std::thread(dpc_thread_main);
}

}  // namespace

void initialize_dpc(Dpc* dpc, DpcRoutine routine, void* context) {
  *dpc = {};
  dpc->routine = routine;
  dpc->context = context;
  dpc->importance = DpcImportance::kMedium;
}

void set_dpc_importance(Dpc* dpc, DpcImportance importance) { dpc->importance = importance; }

bool queue_dpc(Dpc* dpc, void* argument1, void* argument2) {
  DpcQueue& q = dpc_queue();
  {
    std::lock_guard guard(q.lock);
    if (dpc->queued) return false;
    dpc->queued = true;
    dpc->argument1 = argument1;
    dpc->argument2 = argument2;
    if (dpc->importance == DpcImportance::kHigh)
      q.queue.push_front(dpc);
    else
      q.queue.push_back(dpc);
    if (t_defers_dpcs && !t_holds_queue) {
      t_holds_queue = true;
      ++q.holders;
    }
    ensure_running_locked(q);
  }
  // Woken after the lock is free, so that the DPC thread does not wake into it.
  if (!t_defers_dpcs) q.wake.notify_one();
  return true;
}

bool remove_queued_dpc(Dpc* dpc) {
  DpcQueue& q = dpc_queue();
  std::lock_guard guard(q.lock);
  if (!dpc->queued) return false;
  q.queue.erase(std::remove(q.queue.begin(), q.queue.end(), dpc), q.queue.end());
  dpc->queued = false;
  return true;
}

void flush_queued_dpcs() {
  check_may_block("flush of queued DPCs");
  notice_blocking();
  DpcQueue& q = dpc_queue();
  std::unique_lock guard(q.lock);
  std::uint64_t target = q.runs_started + q.queue.size();
  q.idle.wait(guard, [&] { return !q.running || q.runs_done >= target; });
}

DpcDeferral::DpcDeferral() { t_defers_dpcs = true; }

DpcDeferral::~DpcDeferral() { t_defers_dpcs = false; }

void run_deferred_dpcs() {
  DpcQueue& q = dpc_queue();
  std::unique_lock guard(q.lock);
  if (std::exchange(t_holds_queue, false)) --q.holders;
  // While one runs on the DPC thread, that thread takes these after it, in
  // their order.
  if (!q.executing && !q.queue.empty()) {
    Irql old;
    raise_irql(kDispatchLevel, &old);
    // Those queued by now, no more: the interrupt thread has its line to serve.
    for (std::size_t left = q.queue.size(); left > 0 && !q.queue.empty() && !q.executing; --left)
      run_first(q, guard);
    lower_irql(old);
  }
  // The DPC thread may wait for this one to end: to run the rest, or to stop.
  const bool wanted = !q.queue.empty() || q.stopping;
  guard.unlock();
  if (wanted) q.wake.notify_one();
}

void stop_dpc_thread() {
  DpcQueue& q = dpc_queue();
  std::thread thread;
  {
    std::lock_guard guard(q.lock);
    if (!q.running) return;
    q.stopping = true;
    q.wake.notify_all();
    thread = std::move(q.thread);
  }
  thread.join();
  std::lock_guard guard(q.lock);
  q.running = false;
}

}  // namespace plat::kernel
