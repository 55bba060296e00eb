// The channel from monitors to an acquiring process: per acquiring process a
// mutex, a request event, an answer event and a 2072-byte message area, all
// named with the process id; the acquiring process's message thread serves
// each request under the board mutex with its own device handle.
//
// Every account may write the message area: each side reads it once into a
// message of its own and checks that before it uses a byte of it. The
// acquiring process refuses a request no monitor of this module writes; the
// monitor refuses an answer whose area no longer names its request. Each
// refusal has a line in the log.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win/processes/process.h"
#include "platform/win/objects/sections.h"
#include "qellib/QelLog.h"
#include "qellib/QelSharedMutex.h"
#include "source/QelAPI/QelApi.h"
#include "source/QelAPI/QelThreadStop.h"
#include "source/QelAcq/AcqApi.h"
#include "source/QelAcq/devices/AcqDeviceHandles.h"
#include "source/QelAcq/AcqModule.h"
#include "source/QelAcq/AcqOwnerTokens.h"
#include "source/qelacqmonitor/acqmonitor.h"
#include "source/qelacqmonitor/acqmonitor_threads.h"

namespace {

constexpr std::uint32_t kChannelMutexWaitMs = 8000;
constexpr std::uint32_t kAnswerSliceMs = 500;
constexpr std::uint32_t kAnswerWaitMs = 2000000;
constexpr std::uint32_t kThreadStopWaitMs = 5000;
constexpr std::uint32_t kAreaBytes = 1024;

std::string ChannelName(const char* suffix, std::int32_t pid) {
  char name[160];
  std::snprintf(name, sizeof name, "%s%s_proc%d", kAcqBoardName, suffix, pid);
  return name;
}

struct Channel {
  std::int32_t pid = 0;
  plat::Handle mutex = plat::kNullHandle;
  plat::Handle request = plat::kNullHandle;
  plat::Handle answer = plat::kNullHandle;
  plat::Handle section = plat::kNullHandle;
  AcqMonitorMessage* area = nullptr;

  void close() {
    if (area != nullptr) plat::unmap_view_of_file(area);
    for (plat::Handle h : {mutex, request, answer, section})
      if (h != plat::kNullHandle) plat::close_handle(h);
    *this = Channel{};
  }

  QelStatus open(std::int32_t owner) {
    plat::SecurityAttributes* attributes = nullptr;
    plat::SecurityDescriptor* descriptor = nullptr;
    if (CreateSecurityAttributes(&attributes, &descriptor, kAcqModuleLabel) == 0) return kAcqMonitorNoResource;
    pid = owner;
    const char* failure = nullptr;
    mutex = plat::create_mutex(attributes, false, ChannelName("_MONITOR_MONTOACQ_MSGMUTEX", owner).c_str());
    if (mutex == plat::kNullHandle) failure = "RES_MONTOACQ_MSGMUTEX";
    answer = plat::create_event(attributes, false, false, ChannelName("_MONITOR_MONTOACQ_ANSWEREVENT ", owner).c_str());
    if (failure == nullptr && answer == plat::kNullHandle) failure = "RES_MONTOACQ_ANSWEREVENT";
    request = plat::create_event(attributes, false, false, ChannelName("_MONITOR_MONTOACQ_MSGEVENT", owner).c_str());
    if (failure == nullptr && request == plat::kNullHandle) failure = "RES_MONTOACQ_MSGEVENT";
    section = plat::create_file_mapping(attributes, kAcqMonitorMessageAreaSize,
                                        ChannelName("_MONITOR_MONTOACQ_MSGFIFO", owner).c_str());
    if (failure == nullptr && section == plat::kNullHandle) failure = "RES_MONTOACQ_MSGFIFO";
    FreeSecurityAttributes(attributes, descriptor);
    if (failure != nullptr) {
      LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, AcqMonitorCreateMonToAcqMsgResources, Could not create %s resource",
                kAcqModuleLabel, failure);
      close();
      return kAcqMonitorNoResource;
    }
    area = static_cast<AcqMonitorMessage*>(plat::map_view_of_file(section, kAcqMonitorMessageAreaSize));
    if (area != nullptr) return 0;
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, AcqMonitorCreateMonToAcqMsgResources, could not map montoacq msg fifo",
              kAcqModuleLabel);
    close();
    return kAcqMonitorNoResource;
  }
};

// The acquiring side: this process's own channel and its message thread.
struct AcquiringSide {
  std::mutex guard;
  Channel channel;
  plat::Handle stop = plat::kNullHandle;
  std::thread thread;
  std::shared_ptr<QelThreadControl> control;
  std::uint32_t starts = 0;
};

AcquiringSide& Incoming() {
  static auto* side = new AcquiringSide;
  return *side;
}

// Waits with the API lock released; *lost when it could not be taken back.
std::uint32_t WaitUnlocked(plat::Handle object, std::uint32_t timeoutMs, bool* lost) {
  const std::uint8_t depth = ApiUnlockThread();
  const std::uint32_t result = plat::wait_for_object(object, timeoutMs);
  *lost = !ApiRelockThread(depth);
  return result;
}

bool Taken(std::uint32_t wait) { return wait == plat::kWaitObject0 || wait == plat::kWaitAbandoned0; }

bool SameProcess(const AcqOwnerTag& a, const AcqOwnerTag& b) {
  return a.processId == b.processId && a.startTime == b.startTime;
}

// The answer, in slices, so that an acquiring process that dies meanwhile
// ends the wait with its death instead of the whole time-out. One that let
// the device go without taking the request (its monitor's threads stop
// before its devices go, when its instance closes) has the request taken
// back, answered "no acquirer"; a request it took is answered by it (0).
QelStatus AwaitAnswer(const Channel& channel, const AcqOwnerTag& acquirer, std::uint32_t board,
                      std::uint32_t device) {
  for (std::uint32_t waited = 0; waited < kAnswerWaitMs; waited += kAnswerSliceMs) {
    bool lost = false;
    const std::uint32_t wait = WaitUnlocked(channel.answer, kAnswerSliceMs, &lost);
    if (lost) return kQelApiLockLost;
    if (wait == plat::kWaitObject0) return 0;
    if (!AcqOwnerTagIsLive(acquirer)) return kAcqMonitorAcquirerDied;
    if (!SameProcess(AcqSharedOwnerTags(AcqGetSharedTables(), board, device)->device, acquirer) &&
        plat::wait_for_object(channel.request, 0) == plat::kWaitObject0)
      return kAcqMonitorNoAcquirer;
  }
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: AcqMonitor: Could not send message to acq process. ", kAcqModuleLabel);
  return kAcqMonitorTimeout;
}

// The area's words in front of the input, as the acquiring process leaves
// them but for the status.
bool NamesRequest(const AcqMonitorMessage& answer, const AcqMonitorMessage& asked) {
  return answer.type == asked.type && answer.board == asked.board && answer.device == asked.device &&
         answer.inputSize == asked.inputSize && answer.outputSize == asked.outputSize;
}

// The answer, read once from the area; its output is as long as this process asked.
QelStatus TakeAnswer(const AcqMonitorMessage* area, const AcqMonitorMessage& asked, std::int32_t pid, void* output) {
  AcqMonitorMessage answer;
  std::memcpy(&answer, area, sizeof answer);
  if (!NamesRequest(answer, asked)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "%s: AcqMonitor: the message area of process %d no longer names the request (type %u, brd=%u, acq=%u), "
              "answer refused",
              kAcqModuleLabel, pid, answer.type, answer.board, answer.device);
    return kAcqMonitorNoResource;
  }
  if (output != nullptr) std::memcpy(output, answer.output, asked.outputSize);
  return answer.status;
}

QelStatus Exchange(Channel& channel, const AcqOwnerTag& acquirer, std::uint32_t board, std::uint32_t device,
                   std::uint32_t type, const void* input, std::uint32_t inputSize, void* output,
                   std::uint32_t outputSize) {
  bool lost = false;
  std::uint32_t wait = plat::wait_for_object(channel.mutex, 0);
  if (!Taken(wait)) wait = WaitUnlocked(channel.mutex, kChannelMutexWaitMs, &lost);
  if (lost && Taken(wait)) plat::release_mutex(channel.mutex);
  if (lost) return kQelApiLockLost;
  if (!Taken(wait)) return kAcqMonitorTimeout;
  AcqMonitorMessage asked{};
  asked.type = type;
  asked.board = board;
  asked.device = device;
  asked.inputSize = std::min(inputSize, kAreaBytes);
  asked.outputSize = std::min(outputSize, kAreaBytes);
  if (input != nullptr) std::memcpy(asked.input, input, asked.inputSize);
  std::memcpy(channel.area, &asked, offsetof(AcqMonitorMessage, input) + asked.inputSize);
  plat::reset_event(channel.answer);
  plat::set_event(channel.request);
  QelStatus status = AwaitAnswer(channel, acquirer, board, device);
  if (status == 0) status = TakeAnswer(channel.area, asked, channel.pid, output);
  plat::release_mutex(channel.mutex);
  return status;
}

}  // namespace

// Each request opens its own channel to the acquiring process: the channel's
// named mutex orders the requests of every monitor, and is waited for with the
// API lock given back, so no lock of this process is held across that wait or
// the answer's.
QelStatus AcqMonitorSendMessage(std::uint32_t board, std::uint32_t device, std::uint32_t type, const void* input,
                                std::uint32_t inputSize, void* output, std::uint32_t outputSize) {
  const AcqDeviceRecord* record = AcqGetShadowRecord(board, device);
  if (record == nullptr) return kAcqMonitorNoHandle;
  const AcqOwnerTag acquirer = AcqSharedOwnerTags(AcqGetSharedTables(), board, device)->device;
  if (record->ownerProcessId == 0 || acquirer.processId == 0) return kAcqMonitorNoAcquirer;
  if (!AcqOwnerTagIsLive(acquirer)) {
    LogPutLog(kQelLogNotice, __FILE__, __LINE__, "%s: AcqMonitor: Acquisition process terminated abnormally. ",
              kAcqModuleLabel);
    return kAcqMonitorAcquirerDied;
  }
  Channel channel;
  if (const QelStatus status = channel.open(acquirer.processId); status != 0) return status;
  const QelStatus status = Exchange(channel, acquirer, board, device, type, input, inputSize, output, outputSize);
  channel.close();
  return status;
}

QelStatus AcqMonitorSendRequest(const QelHandle* handle, std::uint32_t type, std::uint32_t id, void* out,
                                std::uint32_t outSize) {
  std::uint32_t board = 0, device = 0;
  if (const QelStatus status = AcqMonitorFindHandle(handle, &board, &device); status != 0) return status;
  if (outSize > kAreaBytes) return kQelModuleAcquisition | ((id >> 16 & 0xFFFu) << 8) | 0x28;
  return AcqMonitorSendMessage(board, device, type, &id, sizeof id, out, outSize);
}

// ---- The acquiring side ---------------------------------------------------------------
namespace {

std::uint32_t WordOf(const AcqMonitorMessage& m) {
  std::uint32_t word = 0;
  std::memcpy(&word, m.input, sizeof word);
  return word;
}

// A request as a monitor of this module writes it: 0, or its refusal.
QelStatus RefusalOf(const AcqMonitorMessage& m) {
  if (m.board >= kAcqMaxBoards || m.device >= kAcqSlotsPerBoard || m.inputSize < sizeof(std::uint32_t) ||
      m.inputSize > kAreaBytes || m.outputSize > kAreaBytes)
    return kAcqMonitorNoHandle;
  if (m.type < kAcqMonitorMsgGetPrm || m.type > kAcqMonitorMsgClearFifo) return kAcqMonitorUnknownMessage;
  return 0;
}

QelStatus HandleMonitorMessage(AcqMonitorMessage& m) {
  const std::uint32_t board = m.board, device = m.device;
  AcqBoardMutex mutex(board);
  if (!mutex.held()) return kAcqBoardMutexMissed;
  QelHandle* handle = AcqGetHandle(board, device);
  if (handle == nullptr || !AcqIsOwnDevice(board, device)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: QELACQ: HandleMonitorMessage, could not get acq handle brd=%d, acq=%d",
              kAcqModuleLabel, board, device);
    return kAcqMonitorNoAcquirer;
  }
  // The library serves one board's server at a time (the one the last
  // delivered message named), and what the call sends or names must be the
  // device's: this thread names that server for itself, while message
  // delivery on other threads goes on with the process's.
  const HostThreadServerScope server(handle->server);
  const std::uint32_t word = WordOf(m);
  std::memset(m.output, 0, sizeof m.output);
  switch (m.type) {
    case kAcqMonitorMsgGetPrm:
      return AcqPrmSize(word) <= m.outputSize ? AcqGetPrm(handle, word, m.output) : kQelModuleAcquisition | 0x28;
    case kAcqMonitorMsgGetCap:
      return AcqPrmSize(word) <= m.outputSize ? AcqGetCap(handle, word, m.output) : kQelModuleAcquisition | 0x1E;
    case kAcqMonitorMsgAcqMask: {
      const QelStatus status = RegisterMonitorAcqEvent(board, device, word);
      if (status != 0)
        LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: QELACQ, RegisterMonitorAcqEvent,  brd=%d, acq=%d",
                  kAcqModuleLabel, board, device);
      return status;
    }
    case kAcqMonitorMsgXferMask: {
      const QelStatus status = ModRegisterMonitorXferEvent(board, device, word);
      if (status != 0)
        LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: QELACQ, RegisterMonitorXferEvent, (status=0x%x,brd=%d,acq=%d)",
                  kAcqModuleLabel, status, board, device);
      return status;
    }
    case kAcqMonitorMsgClearFifo: return AcqModClearFifo(board, device, word);
    default: return kAcqMonitorUnknownMessage;
  }
}

// The request, read once from the area and served from this copy; the
// answer goes back into the area's status and output.
void Serve(AcqMonitorMessage* area) {
  AcqMonitorMessage message;
  std::memcpy(&message, area, sizeof message);
  QelStatus status = RefusalOf(message);
  if (status != 0) {
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "%s: QELACQ: HandleMonitorMessage, request refused (type %u, brd=%u, acq=%u, sizes %u and %u)",
              kAcqModuleLabel, message.type, message.board, message.device, message.inputSize, message.outputSize);
  } else {
    status = HandleMonitorMessage(message);
    std::memcpy(area->output, message.output, sizeof message.output);
  }
  area->status = status;
}

void MessageThread(std::shared_ptr<QelThreadControl> control, plat::Handle stop, plat::Handle request,
                   plat::Handle answer, AcqMonitorMessage* area) {
  const QelThreadEnd end(control);
  plat::set_thread_priority(2);
  const plat::Handle objects[2] = {stop, request};
  while (!control->stopping) {
    const std::uint32_t wait = plat::wait_for_objects(objects, false, kQelThreadLookMs);
    if (wait == plat::kWaitTimeout) continue;
    if (wait != plat::kWaitObject0 + 1) return;
    Serve(area);
    plat::set_event(answer);
  }
}

}  // namespace

QelStatus AcqMonitorStartMessageThread() {
  AcquiringSide& side = Incoming();
  std::lock_guard guard(side.guard);
  if (side.starts++ != 0) return 0;
  QelStatus status = side.channel.open(plat::current_process().pid);
  side.stop = status == 0 ? plat::create_private_event(false, false) : plat::kNullHandle;
  if (status == 0 && side.stop == plat::kNullHandle) status = kAcqMonitorNoResource;
  if (status != 0) {
    side.channel.close();
    side.starts = 0;
    return status;
  }
  side.control = std::make_shared<QelThreadControl>();
  side.thread = std::thread(MessageThread, side.control, side.stop, side.channel.request, side.channel.answer,
                            side.channel.area);
  return 0;
}

QelStatus AcqMonitorStopMessageThread() {
  AcquiringSide& side = Incoming();
  std::lock_guard guard(side.guard);
  if (side.starts == 0 || --side.starts != 0) return 0;
  const bool ended = QelStopThread(side.thread, side.control, side.stop, kThreadStopWaitMs);
  side.control.reset();
  plat::close_handle(side.stop);
  side.stop = plat::kNullHandle;
  if (!ended) {
    // The thread still serves a request out of the message area: the area
    // stays mapped for it (its handles go).
    side.channel.area = nullptr;
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, monitor message thread did not stop within %u ms",
              kAcqModuleLabel, kThreadStopWaitMs);
  }
  side.channel.close();
  return ended ? 0 : kAcqMonitorTimeout;
}
