#include "source/vkm/VkmRelay.h"

#include <chrono>
#include <new>
#include <thread>

#include "platform/win/loader/library.h"
#include "qellib/QelLog.h"
#include "source/vkm/QelBoardControl.h"
#include "source/vkm/VkmQelApi.h"
#include "source/vkm/VkmShared.h"

namespace {

#define VKM_LOG(...) LogPutLog(kQelLogError, __FILE__, __LINE__, __VA_ARGS__)

constexpr std::uint32_t kSettingFifoSize = 1;
constexpr std::uint32_t kSettingThreadCount = 2;
constexpr std::uint32_t kSettingPriority = 3;
constexpr std::uint32_t kMaxFifoSize = 1u << 16;

// Set by a port server once a worker's message reached it: from there on the
// message is the port server's to answer or free.
thread_local bool t_portServerReached = false;
// Whether the message a worker routes came from the SDK.
thread_local bool t_fromSdk = false;

// A message the relay no longer routes (Routing, below).
void Abandon(VkmRelay& relay, const VkmMessageFifo& from, void* message);

// ---- FIFOs ------------------------------------------------------------------------------

QelHwStatus Put(VkmRelay& relay, VkmMessageFifo& fifo, void* message) {
  std::lock_guard lock(fifo.guard);
  if (!fifo.open) return kFifoClosed;
  const auto pointer = reinterpret_cast<std::uint64_t>(message);
  ++relay.unrouted;
  const QelHwStatus status = FifoPut(&fifo.control, fifo.slots.get(), &pointer, sizeof pointer);
  if (status != QELHW_OK) --relay.unrouted;
  return status;
}

void Wake(MsgThreadPool* dispatcher) {
  if (dispatcher != nullptr && dispatcher->count > 0) plat::set_event(dispatcher->threads[0].work_event);
}

bool PoolStarted(const MsgThreadPool* pool) {
  if (pool == nullptr) return false;
  for (std::uint32_t i = 0; i < pool->count; ++i)
    if (pool->threads[i].state.load() == MsgThreadState::kCreated) return false;
  return true;
}

bool AllStarted(const VkmRelay& relay) {
  return PoolStarted(relay.workers) && PoolStarted(relay.parentDispatcher) && PoolStarted(relay.childDispatcher);
}

// At most kVkmThreadStartWaitMs for every thread of the three groups to start.
bool WaitForThreads(const VkmRelay& relay) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kVkmThreadStartWaitMs);
  while (!AllStarted(relay)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      VKM_LOG("%s: ReceiveMessageFromParent => Timeout waiting for threads to start.", kVkmLabel);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Once per process: the relay's threads must have started. Messages that
// come meanwhile wait for that first look; every later one passes on one
// atomic load, without a lock.
bool ThreadsStarted(VkmRelay& relay) {
  if (relay.startChecked.load(std::memory_order_acquire)) return true;
  std::lock_guard lock(relay.startGuard);
  if (relay.startChecked.load()) return true;
  const bool started = WaitForThreads(relay);
  relay.startChecked.store(true, std::memory_order_release);
  return started;
}

// ---- Threads ----------------------------------------------------------------------------

enum class HandOver { kHanded, kNoneFree, kOneLeaving };

// Under the hand-over lock: the first free worker (its pending slot empty)
// gets the message and its wake event.
HandOver TryHandOver(VkmRelay& relay, void* message, bool fromSdk) {
  MsgThreadPool* workers = relay.workers;
  bool oneLeaving = false;
  for (std::uint32_t i = 0; workers != nullptr && i < workers->count; ++i) {
    MsgThreadRecord& worker = workers->threads[i];
    if (worker.argument.load() != nullptr) {
      oneLeaving = oneLeaving || relay.leaving[i].load();
      continue;
    }
    relay.leaving[i] = false;
    relay.fromSdk[i] = fromSdk;
    worker.argument = message;
    plat::set_event(worker.work_event);
    return HandOver::kHanded;
  }
  return oneLeaving ? HandOver::kOneLeaving : HandOver::kNoneFree;
}

// While every worker is busy the message waits for the next one that
// finishes: the dispatcher sleeps until a worker took it, and looks for a
// free worker again only when a worker left without seeing it (it was about
// to be free as the message was put there). One message waits at a time: the
// other dispatcher's comes after it.
void HandToWorker(VkmRelay& relay, const VkmMessageFifo& from, void* message) {
  const bool fromSdk = &from == &relay.parent;
  std::unique_lock lock(relay.handOver);
  for (;;) {
    const HandOver result = TryHandOver(relay, message, fromSdk);
    if (result == HandOver::kHanded) return;
    if (relay.stopping) {
      lock.unlock();
      Abandon(relay, from, message);
      --relay.unrouted;
      return;
    }
    if (result == HandOver::kOneLeaving) {
      // Its slot empties within a few instructions.
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
    } else if (relay.waiting != nullptr) {
      relay.workerTook.wait(lock);
    } else {
      relay.waiting = message;
      relay.waitingFromSdk = fromSdk;
      const std::uint64_t ticket = relay.waitingTaken;
      relay.workerTook.wait(lock, [&relay, ticket] { return relay.waitingTaken != ticket || relay.stopping; });
      if (relay.waitingTaken != ticket) return;
      relay.waiting = nullptr;  // stopping: nobody takes it
    }
  }
}

void Dispatch(VkmRelay& relay, VkmMessageFifo& fifo) {
  void* message = nullptr;
  while (VkmTakeMessage(fifo, &message)) HandToWorker(relay, fifo, message);
}

std::int32_t ParentDispatcher(void*) {
  Dispatch(VkmProcessRelay(), VkmProcessRelay().parent);
  return 0;
}

std::int32_t ChildDispatcher(void*) {
  Dispatch(VkmProcessRelay(), VkmProcessRelay().child);
  return 0;
}

// The calling worker's index in the pool.
std::uint32_t ThisWorker(const VkmRelay& relay) {
  thread_local std::uint32_t index = ~0u;
  const MsgThreadPool* workers = relay.workers;
  for (std::uint32_t i = 0; index == ~0u && workers != nullptr && i < workers->count; ++i)
    if (workers->handles[i].get_id() == std::this_thread::get_id()) index = i;
  return index;
}

// A worker routes its message, then every message that waited for a worker
// meanwhile; it leaves once none waits.
std::int32_t Worker(void* handed) {
  if (handed == nullptr) return 0;
  VkmRelay& relay = VkmProcessRelay();
  const std::uint32_t self = ThisWorker(relay);
  void* message = handed;
  t_fromSdk = self != ~0u && relay.fromSdk[self].load();
  for (;;) {
    relay.route(static_cast<QelMessageHeader*>(message));
    --relay.unrouted;
    std::lock_guard lock(relay.handOver);
    message = relay.waiting;
    if (message == nullptr) {
      if (self != ~0u) relay.leaving[self] = true;
      return 0;
    }
    t_fromSdk = relay.waitingFromSdk;
    relay.waiting = nullptr;
    ++relay.waitingTaken;
    relay.workerTook.notify_all();
  }
}

}  // namespace

bool VkmStartThreads(VkmRelay& relay) {
  if (relay.threadCount > kVkmMaxThreadCount) return false;
  for (std::atomic<bool>& leaving : relay.leaving) leaving = false;
  relay.workers = BeginMsgThread(2 * relay.threadCount, Worker, nullptr);
  if (relay.workers != nullptr) relay.parentDispatcher = BeginMsgThread(1, ParentDispatcher, nullptr);
  if (relay.parentDispatcher != nullptr) relay.childDispatcher = BeginMsgThread(1, ChildDispatcher, nullptr);
  return relay.childDispatcher != nullptr;
}

namespace {

// A message handed to a thread that has not woken yet would lose the race to
// its exit event and be dropped unanswered: the threads route what was
// queued before they are told to end, unless one is stuck past the wait.
void WaitForQueuedMessages(const VkmRelay& relay) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kVkmDrainWaitMs);
  while (relay.unrouted.load() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

bool VkmStopThreads(VkmRelay& relay) {
  if (relay.workers != nullptr) WaitForQueuedMessages(relay);
  {
    std::lock_guard lock(relay.handOver);
    relay.stopping = true;
  }
  relay.workerTook.notify_all();
  bool ended = true;
  for (MsgThreadPool** pool : {&relay.childDispatcher, &relay.parentDispatcher, &relay.workers}) {
    ended = QelWinCloseThreads(*pool) && ended;
    *pool = nullptr;
  }
  FreeMsgThreadLock();
  relay.stopping = false;
  return ended;
}

namespace {

// ---- Routing ----------------------------------------------------------------------------

// The byte of an address that holds a server's index: the board number (board + 1).
std::uint32_t BoardNumberOf(const QelMessageHeader* message) {
  const int position = HostGetIndexPosition();
  if (position < 0) return 0;
  return (message->destination >> (8 * position)) & 0xFFu;
}

// A request is answered with the status that refused it; anything else is freed.
void Refuse(QelMessageHeader* message, QelStatus status) {
  const bool wantsAnswer = (message->flags & (kQelMsgAnswer | kQelMsgNoAnswer)) == 0;
  QelMessageHeader* answer = nullptr;
  if (wantsAnswer && HOSTALLOCANSWER(message, sizeof(QelMessageHeader), &answer) == QEL_OK) {
    answer->command = status;
    HOSTFREEMSG(message);
    VkmAnswerSender(answer);
    return;
  }
  HOSTFREEMSG(message);
}

// What the server driver sent goes on to the SDK; a request from the SDK is
// answered: its server is going.
void Abandon(VkmRelay& relay, const VkmMessageFifo& from, void* message) {
  auto* header = static_cast<QelMessageHeader*>(message);
  if (&from == &relay.child) VkmAnswerSender(header);
  else Refuse(header, kHostServerNotFound);
}

// A message for a board's server goes to the port server of its board's
// port; a board number 0 is nobody's.
QelStatus ToBoard(QelMessageHeader* message) {
  if (BoardNumberOf(message) == 0) return SENDMSG(message);
  return HOSTSENDMSGTOCHILD(message);
}

// ---- Settings ---------------------------------------------------------------------------

}  // namespace

bool VkmReadSettings(VkmRelay& relay) {
  plat::ModuleHandle sdk = plat::find_loaded_library("QelAPI.DLL");
  if (sdk == nullptr) return false;
  const auto getSetting = reinterpret_cast<qelapi::QelManGetSettingFn>(plat::get_proc_address(sdk, "QelManGetSetting"));
  if (getSetting == nullptr) return true;
  std::uint32_t value = 0;
  if (getSetting(kSettingThreadCount, &value, sizeof value) == 0 && value >= 1 && value <= kVkmMaxThreadCount)
    relay.threadCount = value;
  std::int32_t priority = 0;
  if (getSetting(kSettingPriority, &priority, sizeof priority) == 0 && priority >= plat::kThreadPriorityIdle &&
      priority <= plat::kThreadPriorityTimeCritical)
    relay.priority = priority;
  if (getSetting(kSettingFifoSize, &value, sizeof value) == 0 && value >= 1 && value <= kMaxFifoSize)
    relay.fifoSize = value;
  return true;
}

namespace {

// ---- Set-up -----------------------------------------------------------------------------

QelStatus Failed(const char* text, QelStatus status) {
  VKM_LOG(text, kVkmLabel, static_cast<unsigned long>(status));
  return status;
}

// Steps under the SDK's manager lock: the SDK's port server and port, the
// local port servers and their ports.
QelStatus InstallPorts(VkmRelay& relay) {
  QelStatus status = QelManInstallPortServer(kVkmSdkPortServer, ReceiveMessageFromParent, 0);
  if (status != QEL_OK) {
    VKM_LOG("%s: INITINSTANCE => Cannot register %s server on host (status= 0x%08lx)", kVkmLabel, kVkmBoardServerName,
            static_cast<unsigned long>(status));
    return status;
  }
  relay.sdkPortServer = true;
  if ((status = QelManNewPort(kVkmSdkPort, kVkmSdkPortServer)) != QEL_OK) {
    VKM_LOG("%s: INITINSTANCE => Cannot open %s port on host (status= 0x%08lx)", kVkmLabel, kVkmBoardServerName,
            static_cast<unsigned long>(status));
    return status;
  }
  relay.sdkPort = true;
  if ((status = HOSTINSTALLPORTSERVER(kVkmAnswerSender, VkmAnswerSender, 0)) != QEL_OK)
    return Failed("%s: INITINSTANCE => Cannot register host server (status= 0x%08lx)", status);
  relay.answerServer = true;
  if ((status = HOSTNEWPORT(0, kVkmAnswerSender)) != QEL_OK)
    return Failed("%s: INITINSTANCE => Cannot open host port (status= 0x%08lx)", status);
  relay.answerPort = true;
  if ((status = HOSTINSTALLPORTSERVER(kVkmBoardServer, SENDMSG, 0)) != QEL_OK)
    return Failed("%s: INITINSTANCE => Cannot register onboard host server (status= 0x%08lx)", status);
  relay.boardServer = true;
  for (std::uint32_t port = 1; port < kHostPortCount; ++port) HOSTNEWPORT(port, kVkmBoardServer);
  return QEL_OK;
}

// The server driver must speak the module's driver ABI.
bool DriverAbiMatches() {
  const auto abi = VkmSlot<ManGetDriverAbiVersionFn>(kManGetDriverAbiVersion);
  if (abi == nullptr) return true;
  std::uint32_t version = 0;
  abi(&version);
  if (version == kManDriverAbiVersion) return true;
  VKM_LOG("%s, Incompatible Driver ABI Version: Velisk Driver = %d, VKM Driver = %d", kVkmServerDriverFallback,
          static_cast<int>(version), static_cast<int>(kManDriverAbiVersion));
  return false;
}

QelStatus SetUpLocked(VkmRelay& relay) {
  QelStatus status = InstallPorts(relay);
  if (status == QEL_OK) {
    if (const QelHwStatus fifos = VkmOpenFifos(relay); fifos != QELHW_OK) {
      VKM_LOG(fifos == QELHW_ERROR_INSUFFICIENT_MEMORY ? "%s: INITINSTANCE => Cannot allocate fifo memory"
                                                       : "%s: INITINSTANCE => Cannot initialize fifo memory",
              kVkmLabel);
      status = kVkmOpenFailed;
    }
  }
  SetMsgThreadPriority(relay.priority);
  if (status != QEL_OK) return status;
  if (!VkmStartThreads(relay)) return kVkmOpenFailed;
  std::uint32_t address = 0;
  if (QelManGetPortAddress(kVkmSdkPort, &address) != QEL_OK) {
    VKM_LOG("%s: INITADDRESS => Cannot get port's address. Check host's address", kVkmLabel);
    VKM_LOG("%s: INITINSTANCE => Cannot initialize address", kVkmLabel);
    return kVkmOpenFailed;
  }
  HostSetServerIndex(address);
  HostSetAddressBase(address);
  if (!DriverAbiMatches()) {
    VKM_LOG("%s: INITINSTANCE => Cannot initialize board", kVkmLabel);
    return kVkmOpenFailed;
  }
  return QEL_OK;
}

}  // namespace

VkmRelay& VkmProcessRelay() {
  // Never destroyed, as its threads may outlive the statics; kept in the
  // module's own storage, so an unload takes it with the module's image.
  alignas(VkmRelay) static unsigned char storage[sizeof(VkmRelay)];
  static VkmRelay* const relay = new (storage) VkmRelay;
  return *relay;
}

QelHwStatus VkmOpenFifos(VkmRelay& relay) {
  for (VkmMessageFifo* fifo : {&relay.parent, &relay.child}) {
    std::lock_guard lock(fifo->guard);
    fifo->slots.reset(new (std::nothrow) std::uint64_t[relay.fifoSize + 1]());
    if (!fifo->slots) return QELHW_ERROR_INSUFFICIENT_MEMORY;
    if (const QelHwStatus status = FifoInit(&fifo->control, 0, relay.fifoSize + 1); status != QELHW_OK)
      return status;
    fifo->open = true;
  }
  return QELHW_OK;
}

bool VkmTakeMessage(VkmMessageFifo& fifo, void** message) {
  std::lock_guard lock(fifo.guard);
  std::uint64_t pointer = 0;
  if (!fifo.open || FifoGet(&fifo.control, fifo.slots.get(), &pointer, sizeof pointer) != QELHW_OK) return false;
  *message = reinterpret_cast<void*>(pointer);
  return true;
}

void VkmCloseFifos(VkmRelay& relay) {
  for (VkmMessageFifo* fifo : {&relay.parent, &relay.child}) {
    void* message = nullptr;
    while (VkmTakeMessage(*fifo, &message)) {
      Abandon(relay, *fifo, message);
      --relay.unrouted;
    }
    std::lock_guard lock(fifo->guard);
    fifo->open = false;
    fifo->slots.reset();
    fifo->control = {};
  }
  relay.unrouted = 0;  // a thread let go past its stop no longer counts
}

std::uint32_t VkmQueueFromParent(VkmRelay& relay, void* message) {
  if (!ThreadsStarted(relay)) return kVkmThreadsNotStarted;
  const QelHwStatus status = Put(relay, relay.parent, message);
  if (status != QELHW_OK) {
    if (status == kFifoFull) VKM_LOG("%s: ReceiveMessageFromParent => Message fifo full", kVkmLabel);
    return kVkmOpenFailed;
  }
  Wake(relay.parentDispatcher);
  return kVkmOk;
}

std::uint32_t VkmQueueFromChild(VkmRelay& relay, void* message) {
  const QelHwStatus status = Put(relay, relay.child, message);
  if (status != QELHW_OK) {
    if (status == kFifoFull) VKM_LOG("%s: ReceiveMsgFromChild => Message fifo full", kVkmLabel);
    return kVkmOpenFailed;
  }
  Wake(relay.childDispatcher);
  return kVkmOk;
}

std::uint32_t ReceiveMessageFromParent(void* message) { return VkmQueueFromParent(VkmProcessRelay(), message); }
std::uint32_t ReceiveMsgFromChild(void* message) { return VkmQueueFromChild(VkmProcessRelay(), message); }

void VkmRouteMessage(QelMessageHeader* message) {
  t_portServerReached = false;
  // The host tables are used under the SDK's manager lock, which the server
  // driver's delivery takes in its turn.
  const bool locked = QelManLock() != 0;
  // Messages for the boards' servers (requests, and answers to the server
  // driver's own requests) go to the board server; everything else leaves
  // through the parent's port, to the SDK.
  const QelStatus status =
      HostIsOnThisBoard(message->destination) ? ToBoard(message) : HOSTSENDANSWER(message);
  if (status != QEL_OK && !t_portServerReached) Refuse(message, status);
  if (locked) QelManUnlock();
}

namespace {

QelStatus Deliver(QelMessageHeader* message) {
  const auto deliver = VkmSlot<ManDeliverMessageFn>(kManDeliverMessage);
  if (deliver == nullptr) return kVkmNotImplemented;
  // The board number names one of the 16 boards (a byte would pass them).
  const std::uint32_t number = BoardNumberOf(message);
  if (number == 0 || number > kVkmMaxBoards || VkmGetSharedData()->boardAvailable[number - 1] != 1) {
    VKM_LOG("%s: SENDMSG => Board is not available", kVkmLabel);
    return kVkmBoardNotPublished;
  }
  return deliver(message);
}

}  // namespace

QelStatus SENDMSG(QelMessageHeader* message) {
  t_portServerReached = true;
  QelStatus status = kHostServerNotFound;  // the close stopped deliveries: the server is going
  {
    const VkmDelivery delivery(t_fromSdk);
    if (delivery.Allowed()) status = Deliver(message);
  }
  // A message the server driver did not take over is still ours.
  if (status != QEL_OK) Refuse(message, status);
  return status;
}

QelStatus VkmAnswerSender(QelMessageHeader* message) {
  t_portServerReached = true;
  if (QelManLock() == 0) {
    HOSTFREEMSG(message);
    return kVkmSdkLockNotTaken;
  }
  // The SDK takes the message over, sent or not; a request it could not send
  // is answered from its header.
  const QelMessageHeader header = *message;
  const QelStatus status = QelManSendAnswer(message);
  if (status != QEL_OK) HostAnswerRefusal(header, status);
  QelManUnlock();
  return status;
}

std::uint32_t VkmInitInstance() {
  VkmRelay& relay = VkmProcessRelay();
  if (!VkmReadSettings(relay)) return kVkmOpenFailed;
  if (QelManLock() == 0) return kVkmOpenFailed;
  const QelStatus status = SetUpLocked(relay);
  QelManUnlock();
  return status;
}

// Nothing more comes from the SDK once its port server and port are gone,
// and nothing more of it reaches the server driver: a worker routes under
// the manager lock, so each such delivery under way has reached a handler by
// now.
void VkmWithdrawMessaging() {
  VkmRelay& relay = VkmProcessRelay();
  const bool locked = QelManLock() != 0;
  VkmWithdrawBoards();
  if (relay.sdkPortServer) QelManUninstallPortServer(kVkmSdkPortServer);
  if (relay.sdkPort) QelManFreePort(kVkmSdkPort);
  relay.sdkPortServer = relay.sdkPort = false;
  VkmStopSdkDeliveries();
  if (locked) QelManUnlock();
}

namespace {

void UninstallLocalPorts(VkmRelay& relay) {
  const bool locked = QelManLock() != 0;
  if (relay.answerServer) HOSTUNINSTALLPORTSERVER(kVkmAnswerSender);
  if (relay.boardServer) HOSTUNINSTALLPORTSERVER(kVkmBoardServer);
  if (relay.answerPort) HOSTFREEPORT(0);
  if (relay.boardServer)
    for (std::uint32_t port = 1; port < kHostPortCount; ++port) HOSTFREEPORT(port);
  relay.answerServer = relay.answerPort = relay.boardServer = false;
  if (locked) QelManUnlock();
}

}  // namespace

// The local port servers stay until the relay has routed what it holds: an
// answer routed after the answer sender went would be dropped, its request
// never answered. What the stop leaves queued is answered or sent on. A
// thread that would not end still runs the module's code: the module stays.
void VkmExitInstanceMessaging() {
  VkmRelay& relay = VkmProcessRelay();
  if (!VkmStopThreads(relay)) VkmKeepLoaded();
  VkmCloseFifos(relay);
  UninstallLocalPorts(relay);
  {
    std::lock_guard lock(relay.startGuard);
    relay.startChecked = false;
  }
  VkmFreeControlBlock();
}
