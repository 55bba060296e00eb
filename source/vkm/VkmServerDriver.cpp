// The server driver as the module binds it: loaded by name, its manager
// interface taken, the answer callback set and its instance opened; and the
// boards it counts registered with the SDK's server database.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "qellib/QelLog.h"
#include "source/QelHost/QelHost.h"
#include "source/vkm/VkmQelApi.h"
#include "source/vkm/VkmRelay.h"
#include "source/vkm/VkmShared.h"

namespace {

constexpr std::uint32_t kBoardEventRegister = 1;
constexpr std::uint32_t kBoardEventNotAccessible = 2;
constexpr std::uint32_t kRegisterAccessible = 1;

struct DriverBinding {
  plat::ModuleHandle library = nullptr;
  std::atomic<QelManagerInterface*> face{nullptr};
  bool instanceTried = false;  // its instance open was called and had its mutex
  bool callsEnded = true;      // the close found no slot call left in it
};

constinit DriverBinding g_driver{};
// Slot calls of this thread in flight: a close made from inside one (a
// progress callback) cannot wait for itself.
thread_local std::uint32_t t_driverCalls = 0;
// A close waits this long for the calls in flight; one still running then
// keeps the server driver loaded, with its instance open.
constexpr std::chrono::minutes kCallsWait{10};

// Deliveries of messages to the server driver: counted while they run, and
// stopped by the close (those from the SDK first).
struct Deliveries {
  QelCallGate gate;
  std::atomic<bool> sdkStopped{false};
  std::atomic<bool> allStopped{false};
};
Deliveries& TheDeliveries() {
  static Deliveries deliveries;
  return deliveries;
}
// Once its instance is closed, the server driver has ended every request it
// held and its registry waited for their handlers; a delivery still inside
// it after this long is stuck there for good.
constexpr std::chrono::seconds kDeliveriesWait{10};
// Deliveries of this thread in flight: a close made from inside one (a
// client's callback the server driver runs) cannot wait for itself.
thread_local std::uint32_t t_deliveries = 0;
// Boards this process put into the SDK's database.
constinit std::array<std::atomic<bool>, kVkmMaxBoards> g_registered{};

// The name and address of board `board`'s server: the module's own address
// with the board number (board + 1) in the byte that holds a server's index.
void ServerOf(std::uint32_t board, char (&name)[64], std::uint32_t* address) {
  std::snprintf(name, sizeof name, "%s_%u", kVkmBoardServerName, board + 1);
  const int position = HostGetIndexPosition();
  const std::uint32_t shift = position >= 0 ? 8u * static_cast<std::uint32_t>(position) : 0u;
  *address = (HostGetLocalAddress() & 0xFFFFFFu) | ((board + 1) << shift) | 0x1000000u;
}

}  // namespace

QelManagerInterface* VkmServerDriver() { return g_driver.face.load(); }

std::uint32_t VkmBoardCount() {
  const auto boards = VkmSlot<ManGetNBoardsFn>(kManGetNBoards);
  std::uint32_t count = 0;
  if (boards == nullptr || boards(&count) != kVkmOk) return 0;
  return count;
}

std::uint32_t QelBrdCtrlGetManagerInterface(std::uint32_t load, std::uint32_t full) {
  if (load != 0 && g_driver.library == nullptr) {
    g_driver.library = plat::load_library(kVkmServerDriver);
    if (g_driver.library == nullptr) g_driver.library = plat::load_library(kVkmServerDriverFallback);
    const auto get = g_driver.library != nullptr ? reinterpret_cast<GetManagerInterfaceFn>(
                                                       plat::get_proc_address(g_driver.library, "GetManagerInterface"))
                                                 : nullptr;
    if (get != nullptr) g_driver.face = get();
  }
  if (VkmServerDriver() == nullptr) return kVkmNoServerDriver;
  std::uint32_t status = kVkmOk;
  if (full != 0) {
    if (const auto setCallback = VkmSlot<ManSetAnswerCallbackFn>(kManSetAnswerCallback); setCallback != nullptr)
      status = setCallback(ReceiveMsgFromChild);
  }
  if (status == kVkmOk) {
    if (const auto open = VkmSlot<ManInitInstanceFn>(kManInitInstance); open != nullptr) {
      status = open(full);
      // An open that never had the server driver's mutex did nothing to close.
      g_driver.instanceTried = status != kVkmMutexNotHad;
    }
  }
  return status;
}

QelCallGate& VkmDriverGate() {
  static QelCallGate gate;
  return gate;
}

VkmDriverCall::VkmDriverCall() : call_(VkmDriverGate()) { ++t_driverCalls; }
VkmDriverCall::~VkmDriverCall() { --t_driverCalls; }

VkmDelivery::VkmDelivery(bool fromSdk) : call_(TheDeliveries().gate) {
  const Deliveries& deliveries = TheDeliveries();
  allowed_ = !deliveries.allStopped.load() && !(fromSdk && deliveries.sdkStopped.load());
  ++t_deliveries;
}
VkmDelivery::~VkmDelivery() { --t_deliveries; }

void VkmStopSdkDeliveries() { TheDeliveries().sdkStopped.store(true); }

void VkmCloseServerDriver() {
  QelManagerInterface* face = g_driver.face.exchange(nullptr);
  // Calls that come from now on find no table; those in flight run to their end.
  const bool ownCall = t_driverCalls != 0;
  g_driver.callsEnded = !ownCall && QelCallGateDrain(VkmDriverGate(), kCallsWait);
  if (!g_driver.callsEnded)
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: VkmClose => %s, the server driver stays loaded.", kVkmLabel,
              ownCall ? "closed from inside a call to it" : "a call to it does not return");
  if (g_driver.instanceTried && face != nullptr && (g_driver.callsEnded || ownCall)) {
    if (const auto close = ManagerSlotAs<ManCloseInstanceFn>(*face, kManCloseInstance); close != nullptr) close();
  }
  g_driver.instanceTried = false;
}

void VkmFreeServerDriver() {
  Deliveries& deliveries = TheDeliveries();
  deliveries.allStopped = true;
  const bool ownDelivery = t_deliveries != 0;
  const bool delivered = !ownDelivery && QelCallGateDrain(deliveries.gate, kDeliveriesWait);
  if (!delivered) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: VkmClose => %s, both stay loaded.", kVkmLabel,
              ownDelivery ? "closed from inside a message delivered to the server driver"
                          : "a message delivered to the server driver does not return");
    VkmKeepLoaded();
  }
  if (g_driver.library != nullptr && g_driver.callsEnded && delivered) plat::free_library(g_driver.library);
  g_driver.library = nullptr;
  g_driver.callsEnded = true;
  deliveries.sdkStopped = deliveries.allStopped = false;
}

void VkmKeepLoaded() {
  static std::atomic<bool> kept{false};
  if (kept.exchange(true)) return;
  const std::string file = plat::module_file_name(VkmModuleHandle());
  if (file.empty() || plat::load_library(file.c_str()) == nullptr)
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: VkmClose => the module cannot keep itself loaded.", kVkmLabel);
}

std::uint32_t VkmRegisterBoard(std::uint32_t board, std::uint32_t mode) {
  if (board >= kVkmMaxBoards) return kVkmIndexOutOfRange;
  char name[64];
  std::uint32_t address = 0;
  ServerOf(board, name, &address);
  if (g_registered[board]) {
    const std::uint32_t status = QelManSetServerAccessible(name, address, mode == kRegisterAccessible ? 1 : 0);
    // The SDK forgot it (its close removes a process's servers): put it back.
    if (status != qelapi::kSdkServerNotFound) return status;
    g_registered[board] = false;
  }
  std::uint32_t status = QelManAddServerToDatabase(name, address);
  // An earlier load of the module in this process put it there already.
  if (status == qelapi::kSdkInUse) status = QelManSetServerAccessible(name, address, 1);
  if (status != kVkmOk) return status;
  if (mode != kRegisterAccessible) QelManSetServerAccessible(name, address, 0);
  VkmGetSharedData()->boardAvailable[board] = 1;
  g_registered[board] = true;
  return kVkmOk;
}

void VkmWithdrawBoards() {
  for (std::uint32_t board = 0; board < kVkmMaxBoards; ++board) {
    if (!g_registered[board]) continue;
    char name[64];
    std::uint32_t address = 0;
    ServerOf(board, name, &address);
    QelManSetServerAccessible(name, address, 0);
  }
}

void VkmForgetBoards() {
  for (auto& registered : g_registered) registered = false;
}

std::uint32_t VkmBoardCallback(std::uint32_t board, std::uint32_t event, std::uint32_t argument) {
  if (!VkmInstanceIsUp()) return kVkmOk;
  if (event == kBoardEventRegister) return VkmRegisterBoard(board, argument);
  if (event == kBoardEventNotAccessible) {
    if (board >= kVkmMaxBoards || !g_registered[board]) return kVkmOk;
    char name[64];
    std::uint32_t address = 0;
    ServerOf(board, name, &address);
    return QelManSetServerAccessible(name, address, 0);
  }
  return kVkmOk;
}
