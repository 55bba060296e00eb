/*
 * Runs each acquisition channel's timer and worker thread. InitChannel creates the channel's
 * objects and thread, and ArmChannelTimer starts the tick. Each timer DPC hands the tick to
 * YatChannelTick and rearms the timer unless stopFlag is set. The thread sleeps on the channel
 * event, takes and zeroes the request word under the request mutex, and passes the request to
 * YatChannelRequest until a stop request or stopFlag ends the loop. CloseChannel sets stopFlag,
 * cancels the timer on both sides of a DPC flush, posts the stop request and waits for the thread
 * before marking the channel inactive.
 */
#include "driver/kernel/board/Channels.h"

#include "driver/kernel/board/ChannelWork.h"
#include "platform/kernel/sync/dpc.h"
#include "platform/kernel/sync/thread.h"

using namespace plat::kernel;

namespace {

constexpr std::uint32_t kTryAttempts = 10000;

// Each wait uses a zero timeout and so returns at once; after 10000 failed polls the function
// gives up and returns false.
bool TryTake(KernelMutex* mutex) {
  const std::int64_t poll = 0;
  for (std::uint32_t attempt = 0; attempt < kTryAttempts; ++attempt)
    if (wait_for_object(mutex, &poll) == plat::kStatusSuccess) return true;
  return false;
}

void ChannelTimerDpc(Dpc*, void* context, void*, void*) {
  auto* channel = static_cast<YatChannelContext*>(context);
  YatChannelTick(channel->board, channel->channel);
  YatChannel& machinery = channel->board->channels[channel->channel];
  machinery.timerFired = 1;
  // Once CloseChannel has set stopFlag, this DPC no longer rearms the timer.
  if (!machinery.stopFlag) set_timer(&machinery.timer, kYatChannelTick, 0, &machinery.timerDpc);
}

void ChannelThread(void* context) {
  auto* channel = static_cast<YatChannelContext*>(context);
  YatChannel& machinery = channel->board->channels[channel->channel];
  for (;;) {
    wait_for_object(&machinery.event, nullptr);
    // The notification event stays signalled until cleared. Clearing it before the request word is
    // read means a request posted after this point signals it again.
    clear_event(&machinery.event);
    wait_for_object(&machinery.requestMutex, nullptr);
    const std::uint32_t request = machinery.requestWord;
    machinery.requestWord = 0;
    release_mutex(&machinery.requestMutex);
    // stopFlag ends the thread even when the word holds another request. A zero word goes to
    // YatChannelRequest, which acts only on a reset request.
    if (machinery.stopFlag || request == kYatChannelStopThread) break;
    YatChannelRequest(channel->board, channel->channel, request);
  }
}

}  // namespace

void InitChannel(YatBoardExtension* board, std::uint32_t channel) {
  YatChannel& machinery = board->channels[channel];
  machinery.context = YatChannelContext{board, channel};
  initialize_dpc(&machinery.timerDpc, ChannelTimerDpc, &machinery.context);
  initialize_timer(&machinery.timer, TimerType::kSynchronization);
  initialize_event(&machinery.event, EventType::kNotification, false);
  initialize_mutex(&machinery.transferMutex);
  initialize_mutex(&machinery.requestMutex);
  machinery.stopFlag = 0;
  // active is set even when thread creation fails. The thread field then stays null from the
  // extension's memset, and CloseChannel skips the wait.
  machinery.active = 1;
  KernelThread* thread = nullptr;
  if (create_system_thread(&thread, ChannelThread, &machinery.context) == plat::kStatusSuccess) machinery.thread = thread;
}

void ArmChannelTimer(YatBoardExtension* board, std::uint32_t channel) {
  YatChannel& machinery = board->channels[channel];
  if (machinery.active) set_timer(&machinery.timer, kYatChannelTick, 0, &machinery.timerDpc);
}

void CloseChannel(YatBoardExtension* board, std::uint32_t channel) {
  YatChannel& machinery = board->channels[channel];
  if (!machinery.active) return;
  machinery.stopFlag = 1;
  cancel_timer(&machinery.timer);
  remove_queued_dpc(&machinery.timerDpc);
  flush_queued_dpcs();  // a tick already running may have armed it again
  cancel_timer(&machinery.timer);
  if (machinery.thread != nullptr) {
    // The stop request is written under the mutex, and the event is set before the mutex is
    // released, so the thread reads the request on its next pass.
    wait_for_object(&machinery.requestMutex, nullptr);
    machinery.requestWord = kYatChannelStopThread;
    set_event(&machinery.event);
    release_mutex(&machinery.requestMutex);
    // CloseChannel waits until the thread has ended, then drops the reference that
    // create_system_thread returned.
    wait_for_object(machinery.thread, nullptr);
    dereference_thread(machinery.thread);
    machinery.thread = nullptr;
  }
  machinery.active = 0;
}

bool PostChannelRequest(YatBoardExtension* board, std::uint32_t channel, std::uint32_t request) {
  YatChannel& machinery = board->channels[channel];
  if (!TryTake(&machinery.requestMutex)) return false;
  // This overwrites any request the thread has not yet taken.
  machinery.requestWord = request;
  set_event(&machinery.event);
  release_mutex(&machinery.requestMutex);
  return true;
}
