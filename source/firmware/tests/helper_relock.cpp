// A process that plays the SDK's host, so that the API lock is the SDK's
// machine-wide one, with the board library open and the acquisition monitor
// started. It owns device 0 of board 0 itself (its monitor's requests come
// back to its own message thread), has its monitor event thread watch the
// FIFO of device 0 of board 2, and arms board 0's memory DMA test without
// starting it. Each command runs the waits that give the API lock back at
// once, each still waiting when a thread of this process takes the lock and
// keeps it past every retake, and ends the monitor; one command a process:
//   lost      a monitor request waiting for its answer (the message thread
//             serving it waits for the board mutex), one waiting for the
//             channel the first one holds, the monitor event thread's refresh
//             (the thread waits for the FIFO mutex), the monitor's end waiting
//             for both threads, and the memory test's wait for its end
//   release   the monitor's end releasing this process's monitor handle of
//             the watched device, whose unregistration waits for the refresh
//   -> "<command> <status of each> <each one's lock held after, 0|1> <channel free 0|1>"
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/user/library/Pardow.h"
#include "driver/user/tests/helper_support.h"
#include "platform/win/objects/objects.h"
#include "platform/win/processes/process.h"
#include "source/QelAPI/tests/sdk_host_start.h"
#include "source/QelAcq/AcqModule.h"
#include "source/QelAcq/AcqOwnerTokens.h"
#include "source/qelacqmonitor/acqmonitor.h"
#include "source/qelacqmonitor/acqmonitor_threads.h"
#include "source/firmware/BoardMemory.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kOwnedBoard = 0, kWatchedBoard = 2, kDevice = 0;
// Past the last retake: the memory test's 10 s wait and six tries of the lock's 10 s.
constexpr auto kHeld = 80s;
// The refresh's wait for its acknowledgement ends (2 s) before the monitor's
// end gives up on the event thread (5 s) and closes the events.
constexpr auto kThreadsHeldUp = 3s;

std::string ChannelObject(const char* suffix) {
  char name[160];
  std::snprintf(name, sizeof name, "%s%s_proc%d", kAcqBoardName, suffix, plat::current_process().pid);
  return name;
}

std::string DeviceObject(const char* suffix, std::uint32_t board) {
  char name[160];
  std::snprintf(name, sizeof name, "%s%s_brd%u_acq%u", kAcqBoardName, suffix, board, kDevice);
  return name;
}

std::string BoardMutexName(std::uint32_t board) {
  char name[64];
  std::snprintf(name, sizeof name, "%s_ACQ_%u", kAcqBoardName, board);
  return name;
}

// This process owns a device: the monitor's requests for it come to its own channel.
void OwnTheDevice() {
  AcqGetShadowRecord(kOwnedBoard, kDevice)->ownerProcessId = static_cast<std::uint32_t>(plat::current_process().pid);
  AcqSharedOwnerTags(AcqGetSharedTables(), kOwnedBoard, kDevice)->device = AcqOwnerTagOfThisProcess();
}

// The event thread watches the device's FIFO from its next refresh on, as it
// does for a device this process monitors with a registration; unless
// `keepHandle`, the monitor's end finds no handle of this process to release.
QelStatus Watch(bool keepHandle) {
  if (!ApiLock()) return kQelApiLockLost;
  AcqOwnerTag& monitor = AcqMonitorGetShared()->owners[kWatchedBoard * kAcqSlotsPerBoard + kDevice];
  QelStatus status = AcqMonitorCreateFifoResources(kWatchedBoard, kDevice);
  if (status == 0) {
    monitor = AcqOwnerTagOfThisProcess();
    AcqMonitorRecordOf(kWatchedBoard, kDevice)->acqRegistrations = 1;
    status = AcqMonitorRefreshEventThread(true);
  }
  if (!keepHandle) monitor = AcqOwnerTag{};
  ApiUnlock();
  return status;
}

// A named mutex that a thread of its own holds until it is let go.
class HeldMutex {
 public:
  explicit HeldMutex(const std::string& name)
      : thread_([this, name] {
          const plat::Handle mutex = plat::create_mutex(nullptr, false, name.c_str());
          plat::wait_for_object(mutex, plat::kInfinite);
          held_.set_value();
          letGo_.wait();
          plat::release_mutex(mutex);
          plat::close_handle(mutex);
        }) {
    held_.get_future().wait();
  }
  ~HeldMutex() {
    let_.set_value();
    thread_.join();
  }
  HeldMutex(const HeldMutex&) = delete;
  HeldMutex& operator=(const HeldMutex&) = delete;

 private:
  std::promise<void> held_;
  std::promise<void> let_;
  std::future<void> letGo_ = let_.get_future();
  std::thread thread_;
};

// What a caller that held the API lock got from `wait`, and whether it still
// holds the lock afterwards (given back then).
struct Outcome {
  QelStatus status = 0;
  bool held = false;
};

// Runs `wait` on a thread of its own once that thread holds the API lock;
// returns when it does.
template <typename Wait>
std::future<Outcome> Locked(Wait wait) {
  std::promise<void> locked;
  std::future<void> taken = locked.get_future();
  std::future<Outcome> outcome = std::async(std::launch::async, [wait, &locked] {
    const bool had = ApiLock();
    locked.set_value();
    if (!had) return Outcome{0xFFFFFFFFu, false};
    Outcome out{wait(), ApiCallerHoldsLock()};
    if (out.held) ApiUnlock();
    return out;
  });
  taken.wait();
  return outcome;
}

// Returns once a thread other than this one took the auto-reset event (set
// first when `signal`); this look puts it back when it took it itself.
void AwaitTaken(const std::string& name, bool signal) {
  const plat::Handle event = plat::create_event(nullptr, false, false, name.c_str());
  if (signal) plat::set_event(event);
  while (plat::wait_for_object(event, 0) == plat::kWaitObject0) {
    plat::set_event(event);
    std::this_thread::sleep_for(5ms);
  }
  plat::close_handle(event);
}

bool ChannelFree() {
  const plat::Handle mutex = plat::create_mutex(nullptr, false, ChannelObject("_MONITOR_MONTOACQ_MSGMUTEX").c_str());
  const bool free = plat::wait_for_object(mutex, 0) == plat::kWaitObject0;
  if (free) plat::release_mutex(mutex);
  plat::close_handle(mutex);
  return free;
}

QelStatus Request() {
  std::uint32_t id = 4, value = 0;
  return AcqMonitorSendMessage(kOwnedBoard, kDevice, kAcqMonitorMsgGetPrm, &id, sizeof id, &value, sizeof value);
}

QelStatus Refresh() { return AcqMonitorRefreshEventThread(true); }

// Board 0's test into one host block of 1024 lines; mode 1 arms it, mode 2
// (never sent here) would start it, so its end never comes.
std::vector<std::uint8_t> g_block(0x100000);

mancontrol::MemoryRequest MemoryRequestOf(std::uint8_t mode) {
  return {mode, 0, 0x100000, reinterpret_cast<std::uintptr_t>(g_block.data()), 0x100000, 0};
}

QelStatus MemoryTestWait() { return mancontrol::MemoryTestWait(kOwnedBoard, MemoryRequestOf(3)); }

QelStatus KeepTheLock() {
  std::this_thread::sleep_for(kHeld);
  return 0;
}

// Holds the event thread up in the watched FIFO's mutex, and the message
// thread in the board mutex, until the holder has the API lock.
class ThreadsHeldUp {
 public:
  ThreadsHeldUp() { AwaitTaken(DeviceObject("_MONITOR_FIFO_EVENT", kWatchedBoard), true); }

 private:
  HeldMutex board_{BoardMutexName(kOwnedBoard)};
  HeldMutex fifo_{DeviceObject("_MONITOR_FIFO_MUTEX", kWatchedBoard)};
};

std::string Reply(std::string line, std::span<std::future<Outcome>> waits) {
  std::string held;
  for (std::future<Outcome>& wait : waits) {
    const Outcome outcome = wait.get();
    line += " " + std::to_string(outcome.status);
    held += outcome.held ? " 1" : " 0";
  }
  return line + held + (ChannelFree() ? " 1" : " 0");
}

// Starts the waits (while the monitor's threads are held up) and, last, a
// holder that keeps the lock past every retake; answers each wait's outcome.
std::string AgainstAHeldLock(const char* name, bool registered, std::span<std::future<Outcome>> waits,
                             const std::function<void()>& start) {
  if (const QelStatus status = Watch(registered); status != 0)
    return std::string(name) + " watch " + std::to_string(status);
  std::future<Outcome> holder;
  {
    const ThreadsHeldUp threads;
    start();
    holder = Locked(KeepTheLock);
    std::this_thread::sleep_for(kThreadsHeldUp);
  }
  const std::string line = Reply(name, waits);
  holder.get();
  mancontrol::MemoryTestEnd(kOwnedBoard);
  return line;
}

std::string Lost() {
  std::future<Outcome> waits[5];
  return AgainstAHeldLock("lost", false, waits, [&] {
    waits[0] = Locked(Request);
    waits[1] = Locked(Request);  // holds the lock once the first request waits for its answer
    AwaitTaken(ChannelObject("_MONITOR_MONTOACQ_MSGEVENT"), false);
    waits[2] = Locked(Refresh);
    waits[3] = Locked(AcqMonitorFree);
    waits[4] = Locked(MemoryTestWait);
  });
}

std::string Release() {
  std::future<Outcome> end[1];
  return AgainstAHeldLock("release", true, end, [&] { end[0] = Locked(AcqMonitorFree); });
}

std::string Run(const std::string& line) {
  if (line == "lost") return Lost();
  if (line == "release") return Release();
  return "unknown " + line;
}

// Says what of the set-up failed instead of "ready".
int Failed(const char* step, std::uint32_t status) {
  std::printf("failed %s %u\n", step, status);
  return 1;
}

}  // namespace

int main() {
  if (!StartAsSdkHost()) return Failed("sdk", 0);
  if (const QelHwStatus opened = QelHw_Open(); opened != QELHW_OK) return Failed("board library", opened);
  if (!ApiLock()) return Failed("lock", 0);
  QelStatus status = AcqMonitorInit();
  OwnTheDevice();
  ApiUnlock();
  if (status != 0) return Failed("monitor", status);
  status = mancontrol::MemoryTestStart(kOwnedBoard, MemoryRequestOf(1));
  if (status != 0) return Failed("memory test", status);
  return helper::Serve(Run);
}
