// The relay between the SDK and the server driver. The SDK's port-server
// callback and the server driver's answer callback only queue the message
// (two FIFOs of message pointers); a dispatcher per FIFO hands each message to
// a free worker, which routes it through the module's host-messaging layer to
// one of two local port servers: the board server (ports 1 to 255), which
// delivers it to the server driver, and the answer sender (port 0), which
// hands it to the SDK.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "qellib/QelMsgThread.h"
#include "source/QelAPI/QelRecordFifo.h"
#include "source/QelHost/QelHost.h"

inline constexpr std::uint32_t kVkmSdkPortServer = 62;  // on the SDK, with port 222
inline constexpr std::uint32_t kVkmSdkPort = 222;
inline constexpr std::uint32_t kVkmAnswerSender = 5;    // local, with port 0
inline constexpr std::uint32_t kVkmBoardServer = 62;    // local, with ports 1 to 255
inline constexpr std::uint32_t kVkmThreadStartWaitMs = 5000;
inline constexpr std::uint32_t kVkmMaxThreadCount = 64;  // the SDK's setting 2 at most
inline constexpr std::uint32_t kVkmDrainWaitMs = 2000;   // a stop's wait for queued messages

// One FIFO of message pointers. Its array holds one slot more than the FIFO
// size, as a record FIFO keeps one empty.
struct VkmMessageFifo {
  std::mutex guard;
  RecordFifo control{};
  std::unique_ptr<std::uint64_t[]> slots;
  bool open = false;
};

// Where a worker sends one message. The message is never left behind: one
// that cannot go on is freed, a request that cannot be served is answered
// with the status that refused it.
using VkmRouteFn = void (*)(QelMessageHeader* message);
void VkmRouteMessage(QelMessageHeader* message);

struct VkmRelay {
  // Settings, from the SDK's settings 1, 2 and 3.
  std::uint32_t fifoSize = 128;
  std::uint32_t threadCount = 4;
  int priority = 15;
  VkmMessageFifo parent;  // messages from the SDK
  VkmMessageFifo child;   // messages from the server driver
  MsgThreadPool* workers = nullptr;  // 2 x thread count
  MsgThreadPool* parentDispatcher = nullptr;
  MsgThreadPool* childDispatcher = nullptr;
  VkmRouteFn route = VkmRouteMessage;
  // The hand-over to a worker. A message that finds every worker busy waits
  // in `waiting` for the next worker that finishes, which takes it at once;
  // the dispatcher sleeps on `workerTook` until then. `leaving[i]`: worker i
  // found nothing waiting and is about to be free.
  std::mutex handOver;
  std::condition_variable workerTook;
  void* waiting = nullptr;
  std::uint64_t waitingTaken = 0;  // messages taken from `waiting`
  std::array<std::atomic<bool>, 2 * kVkmMaxThreadCount> leaving{};
  // Whether worker i's message (and the waiting one) came from the SDK or
  // from the server driver: a close stops delivering the SDK's first.
  std::array<std::atomic<bool>, 2 * kVkmMaxThreadCount> fromSdk{};
  bool waitingFromSdk = false;
  std::atomic<bool> stopping{false};
  // Messages queued and not yet routed: a stop lets the threads route them
  // first, so that none is dropped unanswered.
  std::atomic<std::int32_t> unrouted{0};
  std::mutex startGuard;
  std::atomic<bool> startChecked{false};  // the wait for the threads' start happened
  // What the set-up did, for the tear-down.
  bool sdkPortServer = false;
  bool sdkPort = false;
  bool answerServer = false;  // with port 0
  bool answerPort = false;
  bool boardServer = false;   // with ports 1 to 255
};

// The relay of this process.
VkmRelay& VkmProcessRelay();

// Reads the SDK's settings 1 (FIFO size), 2 (thread count) and 3 (priority)
// into the relay; false when the SDK's library is not in the process.
bool VkmReadSettings(VkmRelay& relay);

// Makes both FIFOs of `relay.fifoSize` messages: 0, -2002 when their arrays
// cannot be had, or the FIFO's own status.
QelHwStatus VkmOpenFifos(VkmRelay& relay);
// Answers what is still queued from the SDK (a request, with 95: its server
// is going), sends on what the server driver sent, and frees both arrays.
void VkmCloseFifos(VkmRelay& relay);
// The oldest message of a FIFO; false when it is empty or closed.
bool VkmTakeMessage(VkmMessageFifo& fifo, void** message);

// Queues a message from the SDK: the first one waits for the relay's threads
// to have started (98 after kVkmThreadStartWaitMs, once); 86 when the FIFO is
// full. 0: the relay took the message over.
std::uint32_t VkmQueueFromParent(VkmRelay& relay, void* message);
// Queues a message from the server driver; 86 when the FIFO is full.
std::uint32_t VkmQueueFromChild(VkmRelay& relay, void* message);

// The SDK's port-server handler and the server driver's answer callback.
std::uint32_t ReceiveMessageFromParent(void* message);
std::uint32_t ReceiveMsgFromChild(void* message);

// The relay's three thread groups of `relay` (the process's relay: their
// threads serve VkmProcessRelay()): false when one could not be started.
// The stop first lets the threads route what was queued (kVkmDrainWaitMs at
// most); false when a thread would not end and was let go.
bool VkmStartThreads(VkmRelay& relay);
bool VkmStopThreads(VkmRelay& relay);

// The two local port servers. The board server delivers a message to the
// server driver unless the close stopped deliveries of its kind (95).
QelStatus SENDMSG(QelMessageHeader* message);
QelStatus VkmAnswerSender(QelMessageHeader* message);

// The messaging set-up of a full open and its tear-down, in two steps around
// the server driver's close. The withdrawal takes no new message from the SDK
// and stops the deliveries to the server driver (a request that comes to the
// board server afterwards is answered 95); the relay still carries the
// answers the server driver's close sends. The tear-down then lets the relay
// route what it holds through the local port servers (kVkmDrainWaitMs at
// most), answers or sends on what is left, and only then removes the local
// port servers; a thread that would not end keeps the module loaded.
std::uint32_t VkmInitInstance();
void VkmWithdrawMessaging();
void VkmExitInstanceMessaging();
