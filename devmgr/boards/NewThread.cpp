/*
 * Runs one long module operation (firmware write, read to file, board reset or state query) on a
 * worker thread while the calling thread waits. The two threads share a WorkerChannel on the
 * caller's stack. The worker pushes progress steps and finally the finished flag, and the caller
 * drains the steps and calls the request's progress function itself, so that callback runs on the
 * caller's thread. While waiting, the caller wakes at least every 20 ms to keep the window alive,
 * and it joins the worker before the channel goes out of scope.
 */
#include "devmgr/boards/NewThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "devmgr/boards/Board.h"
#include "devmgr/boards/FlashComponent.h"
#include "devmgr/UserInterface.h"

namespace {

// How often a waiting interface is kept alive when nothing else happens.
constexpr auto kKeepAliveEvery = std::chrono::milliseconds(20);

// What the worker hands the waiting thread: its progress steps and its end.
struct WorkerChannel {
  std::mutex guard;
  std::condition_variable changed;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> steps;
  bool finished = false;
};

// The module's progress callback, on the worker: the step goes to the waiter.
void ForwardProgress(std::uint64_t step, std::uint64_t total, std::uint64_t context) {
  auto* channel = reinterpret_cast<WorkerChannel*>(context);
  {
    std::lock_guard lock(channel->guard);
    channel->steps.emplace_back(step, total);
  }
  channel->changed.notify_one();
}

std::uint32_t Operate(NewThreadRequest* request, WorkerChannel* channel, std::uint32_t connect) {
  const QelDevManCtrlInterface& t = *request->table;
  // The module gets ForwardProgress only when the caller asked for progress. Steps therefore exist
  // only when request->progress is set, which lets the waiting loop call it unchecked.
  const QelDevManProgress progress = request->progress != nullptr ? &ForwardProgress : nullptr;
  switch (request->operation) {
    case kOperationProgram:
      if (t.QelWriteFirmware == nullptr) return kStatusNotImplemented;
      // The options are cut to one byte, and the channel serves as the module's callback context.
      // Write and read run even when the connect failed.
      return t.QelWriteFirmware(request->boardIndex, request->subIndex, request->sectionIndex, request->fileName,
                                static_cast<std::uint8_t>(request->options), progress, channel);
    case kOperationReadToFile:
      if (t.QelReadFirmware == nullptr) return kStatusNotImplemented;
      return t.QelReadFirmware(request->boardIndex, request->subIndex, request->sectionIndex, request->fileName,
                               progress, channel);
    case kOperationReset:
      if (connect != 0) return connect;
      if (t.QelResetBoard == nullptr) return kStatusNotImplemented;
      // The module counts boards from 1.
      return t.QelResetBoard(static_cast<std::uint8_t>(request->boardIndex + 1));
    case kOperationFirmwareState: {
      if (connect != 0) return connect;
      std::uint32_t state = 0;
      if (t.QelGetFirmwareState == nullptr ||
          t.QelGetFirmwareState(request->boardIndex, request->subIndex, request->sectionIndex, &state) != 0)
        return kStateUnreadable;
      return state;
    }
    default:
      // An unknown operation answers request->result, which holds the connect status when the
      // module has a connect function.
      return request->result;
  }
}

void Work(NewThreadRequest* request, WorkerChannel* channel) {
  const QelDevManCtrlInterface& t = *request->table;
  std::uint32_t connect = 0;
  if (t.QelConnect != nullptr) connect = request->result = t.QelConnect(request->boardIndex, 0);
  request->result = Operate(request, channel, connect);
  // Disconnect follows only a connect that succeeded.
  if (t.QelConnect != nullptr && connect == 0 && t.QelDisconnect != nullptr) t.QelDisconnect(request->boardIndex, 0);
  {
    std::lock_guard lock(channel->guard);
    // done and finished change under the lock, so the waiter never sees finished before the final
    // result is stored.
    request->done = 1;
    channel->finished = true;
  }
  channel->changed.notify_one();
}

}  // namespace

std::uint32_t NewThread::RunWithWorkerThread(NewThreadRequest* request) {
  // A null request answers 0, and a request without a table answers its result unchanged.
  if (request == nullptr || request->table == nullptr) return request != nullptr ? request->result : 0;
  WorkerChannel channel;
  std::thread worker;
  try {
    worker = std::thread(Work, request, &channel);
  } catch (const std::system_error&) {
    // When no thread can be started, nothing runs and the prior result is returned.
    return request->result;
  }
  for (;;) {
    std::deque<std::pair<std::uint64_t, std::uint64_t>> steps;
    bool finished = false;
    {
      std::unique_lock lock(channel.guard);
      channel.changed.wait_for(lock, kKeepAliveEvery, [&] { return channel.finished || !channel.steps.empty(); });
      // Steps are taken out under the lock but reported after it is released, so a slow progress
      // callback does not hold up the worker.
      steps.swap(channel.steps);
      finished = channel.finished;
    }
    for (const auto& [step, total] : steps)
      request->progress(step, total, reinterpret_cast<std::uint64_t>(request->context));
    // finished was read together with the last batch of steps, so every step is reported before
    // the loop ends.
    if (finished) break;
    if (request->window != nullptr) request->window->KeepAlive();
  }
  // The worker still uses the channel on this stack until it returns, so the join must come before
  // leaving.
  worker.join();
  return request->result;
}
