// The relay between the SDK and the server driver. The SDK's port-server
// callback and the server driver's answer callback only queue the message
// (two FIFOs of message pointers); a dispatcher per FIFO hands each message to
// a free worker, which routes it through the module's host-messaging layer to
// one of two local port servers: the board server (ports 1 to 255), which
// delivers it to the server driver, and the answer sender (port 0), which
// hands it to the SDK.
#pragma once

#include <atomic>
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

// One FIFO of message pointers. Its array holds one slot more than the FIFO
// size, as a record FIFO keeps one empty.
struct VkmMessageFifo {
  std::mutex guard;
  RecordFifo control{};
  std::unique_ptr<std::uint64_t[]> slots;
  bool open = false;
};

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
  std::mutex handOver;               // a message handed to a free worker
  std::atomic<bool> stopping{false};
  std::mutex startGuard;
  bool startChecked = false;         // the wait for the threads' start happened
  // What the set-up did, for the tear-down.
  bool sdkPortServer = false;
  bool sdkPort = false;
  bool answerServer = false;  // with port 0
  bool answerPort = false;
  bool boardServer = false;   // with ports 1 to 255
};

// The relay of this process.
VkmRelay& VkmProcessRelay();

// Makes both FIFOs of `relay.fifoSize` messages: 0, -2002 when their arrays
// cannot be had, or the FIFO's own status.
QelHwStatus VkmOpenFifos(VkmRelay& relay);
// Frees what is still queued and both arrays.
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

// Where a worker sends one message; the message is never left behind: one
// that cannot go on is freed, a request that cannot be served is answered
// with the status that refused it.
void VkmRouteMessage(QelMessageHeader* message);
// The two local port servers.
QelStatus SENDMSG(QelMessageHeader* message);
QelStatus VkmAnswerSender(QelMessageHeader* message);

// The messaging set-up of a full open and its tear-down.
std::uint32_t VkmInitInstance();
void VkmExitInstanceMessaging();
