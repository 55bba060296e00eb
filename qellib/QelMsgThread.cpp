/*
 * Starts, runs and stops pools of message-answer threads. BeginMsgThread validates the count,
 * allocates the records and thread objects, creates each record's events, and then starts the
 * threads one at a time, waiting for each to signal that it runs. Each thread loops in
 * RunMsgThread until something other than work ends its wait; it then marks itself ended and sets
 * started_event again, which QelWinCloseThreads waits for before joining. A module-wide settings
 * object holds the priority that each thread reads, under its lock, when it starts.
 */
#include "qellib/QelMsgThread.h"

#include <array>
#include <mutex>
#include <new>
#include <span>
#include <system_error>

#include "platform/win/loader/library.h"
#include "platform/win/processes/process.h"
#include "qellib/QelLog.h"
#include "qellib/QelWinOptions.h"

namespace {

constexpr std::uint32_t kMaxMsgThreads = 1024;
// This bound applies to each thread in turn, so closing n threads that will not end can take up to
// n times 2 s.
constexpr std::uint32_t kCloseWaitMs = 2000;
// A thread that has not signalled its start after this long is taken as failed.
constexpr std::uint32_t kStartWaitMs = 20000;

// Threads take their priority under the pool lock, so a priority change and a
// pool start never interleave.
struct MsgThreadSettings {
  std::mutex lock;
  int priority = plat::kThreadPriorityNormal;
};

MsgThreadSettings& Settings() {
  // Built on first use and kept until the module unloads.
  static MsgThreadSettings settings;
  return settings;
}

void RunMsgThread(MsgThreadRecord* record) {
  {
    MsgThreadSettings& settings = Settings();
    std::lock_guard guard(settings.lock);
    plat::set_thread_priority(settings.priority);
    // The state is stored before the event is set, so a starter that wakes on the event sees
    // kRunning.
    record->state = MsgThreadState::kRunning;
    plat::set_event(record->started_event);
  }
  // The exit events come first: an exit wins over pending work.
  const bool named = record->named_exit != plat::kNullHandle;
  // The work event always sits last in the list, so its wait result depends on how many exit
  // events precede it.
  const std::array<plat::Handle, 3> events =
      named ? std::array{record->exit_event, record->named_exit, record->work_event}
            : std::array{record->exit_event, record->work_event, plat::kNullHandle};
  const std::span<const plat::Handle> waited = std::span(events).first(named ? 3 : 2);
  // With a named exit there are three handles, so work is kWaitObject0 + 2; without it there are
  // two, so work is kWaitObject0 + 1.
  const std::uint32_t work = plat::kWaitObject0 + static_cast<std::uint32_t>(waited.size()) - 1;
  for (;;) {
    std::uint32_t result = plat::wait_for_objects(waited, false, plat::kInfinite);
    // Any result other than work ends the loop: an exit event or a failed wait.
    if (result != work) break;
    record->work(record->argument.load());
    // Clearing the argument after the work function returns marks the thread as free for the next
    // hand-off.
    record->argument = nullptr;
  }
  record->state = MsgThreadState::kEnded;
  // started_event is set again here as the end signal, so the closer waits on a single handle.
  plat::set_event(record->started_event);
}

void CloseEvents(MsgThreadPool& pool) {
  // Only handles that were created are closed, so a pool that failed partway through CreateEvents
  // cleans up without touching null handles.
  for (std::uint32_t i = 0; i < pool.count; ++i) {
    MsgThreadRecord& record = pool.threads[i];
    for (plat::Handle event : {record.work_event, record.started_event, record.exit_event, record.named_exit})
      if (event != plat::kNullHandle) plat::close_handle(event);
  }
}

bool CreateEvents(MsgThreadPool& pool, MsgThreadWork work, const char* exit_event_name) {
  // An empty name counts as no name.
  bool named_exit = exit_event_name != nullptr && exit_event_name[0] != '\0';
  for (std::uint32_t i = 0; i < pool.count; ++i) {
    MsgThreadRecord& record = pool.threads[i];
    record.index = i;
    record.work = work;
    record.work_event = plat::create_private_event(false, false);
    record.started_event = plat::create_private_event(false, false);
    // Manual-reset, so the exit stays signalled for every later wait.
    record.exit_event = plat::create_private_event(true, false);
    // Opens an event that must already exist; if it does not, the whole pool fails.
    if (named_exit) record.named_exit = plat::open_event(exit_event_name);
    // Returns at the first failure; later records keep their null handles, which CloseEvents
    // skips.
    if (record.work_event == plat::kNullHandle || record.started_event == plat::kNullHandle ||
        record.exit_event == plat::kNullHandle || (named_exit && record.named_exit == plat::kNullHandle))
      return false;
  }
  return true;
}

bool StartThreads(MsgThreadPool& pool) {
  for (std::uint32_t i = 0; i < pool.count; ++i) {
    try {
      // Threads are started one after another, each confirmed before the next, so an early failure
      // leaves the later thread objects not joinable.
      pool.handles[i] = std::thread(RunMsgThread, &pool.threads[i]);
    } catch (const std::system_error&) {
      return false;
    }
    // A thread that does not confirm its start within 20 s fails the whole pool.
    if (plat::wait_for_object(pool.threads[i].started_event, kStartWaitMs) != plat::kWaitObject0)
      return false;
  }
  return true;
}

}  // namespace

MsgThreadPool* BeginMsgThread(std::uint32_t count, MsgThreadWork work,
                              const char* exit_event_name) {
  // A count of zero, more than 1024, or a null work function is refused before anything is
  // allocated.
  if (count == 0 || count > kMaxMsgThreads || work == nullptr) {
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "%s: BeginMsgThread => Cannot create all data structures (%d threads)",
              QelWinModuleLabel(), static_cast<int>(count));
    return nullptr;
  }
  auto* pool = new (std::nothrow) MsgThreadPool;
  if (pool != nullptr) {
    // The nothrow forms give null on allocation failure, which is checked below.
    pool->threads.reset(new (std::nothrow) MsgThreadRecord[count]);
    pool->handles.reset(new (std::nothrow) std::thread[count]);
  }
  if (pool == nullptr || !pool->threads || !pool->handles) {
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "%s: BeginMsgThread => Cannot create all data structures", QelWinModuleLabel());
    delete pool;
    return nullptr;
  }
  // count is set only after both arrays exist, so every later loop walks allocated records only.
  pool->count = count;
  if (!CreateEvents(*pool, work, exit_event_name)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "%s: BeginMsgThread => Cannot create all message events", QelWinModuleLabel());
    CloseEvents(*pool);
    delete pool;
    return nullptr;
  }
  if (!StartThreads(*pool)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "%s: BeginMsgThread => Cannot start all answer threads", QelWinModuleLabel());
    // Some threads may already run, so the full close is used; it frees the pool when all of them
    // end.
    QelWinCloseThreads(pool);
    return nullptr;
  }
  return pool;
}

bool QelWinCloseThreads(MsgThreadPool* pool) {
  if (pool == nullptr) return true;
  for (std::uint32_t i = 0; i < pool->count; ++i) {
    if (!plat::set_event(pool->threads[i].exit_event))
      LogPutLog(kQelLogError, __FILE__, __LINE__,
                "%s: QelWinCloseThreads => Cannot set exit event", QelWinModuleLabel());
  }
  bool all_ended = true;
  for (std::uint32_t i = 0; i < pool->count; ++i) {
    std::thread& thread = pool->handles[i];
    // Thread objects that were never started are skipped.
    if (!thread.joinable()) continue;
    MsgThreadRecord& record = pool->threads[i];
    std::uint32_t result = plat::kWaitObject0;
    // Waits once, only when the thread has not already ended; the thread sets started_event as its
    // last step.
    if (record.state != MsgThreadState::kEnded)
      result = plat::wait_for_object(record.started_event, kCloseWaitMs);
    // The state decides, not the wait result, so a thread that ended around the wait is still
    // joined.
    if (record.state == MsgThreadState::kEnded) {
      thread.join();
      continue;
    }
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "%s: CloseMsgThreads => Cannot terminate thread %d (retVal=x%x)",
              QelWinModuleLabel(), static_cast<int>(i), result);
    // Detaching keeps the std::thread destructor from terminating the process when the pool is
    // eventually freed.
    thread.detach();
    all_ended = false;
  }
  // A thread that would not end still uses its record and runs the module's
  // code: the pool stays allocated and the module loaded.
  if (!all_ended) {
    plat::keep_this_module_loaded();
    return false;
  }
  CloseEvents(*pool);
  delete pool;
  return true;
}

void SetMsgThreadPriority(int priority) {
  MsgThreadSettings& settings = Settings();
  std::lock_guard guard(settings.lock);
  // Only threads started after this call take the new priority; running threads keep theirs.
  settings.priority = priority;
}

void FreeMsgThreadLock() {
  // The lock itself lives as long as the module; pools started later take the
  // normal priority again.
  MsgThreadSettings& settings = Settings();
  std::lock_guard guard(settings.lock);
  settings.priority = plat::kThreadPriorityNormal;
}
