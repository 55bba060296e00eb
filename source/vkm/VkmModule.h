// Inside the device-control module "Ormel.VKM": its open and close, the
// server driver it binds, and what the module's files share. Every status is
// one of the small values below, as the device-manager and SDK tables answer.
#pragma once

#include <cstdint>

#include "firmware/win32/QelManagerInterface.h"
#include "platform/win/loader/library.h"
#include "qellib/QelCallGate.h"

inline constexpr char kVkmLabel[] = "Ormel.VKM";
inline constexpr char kVkmMutexName[] = "HABRIX_QELYATCLFOLVA4X_VKM_MUTEX";
inline constexpr char kVkmServerDriver[] = "Quillet.DLL";
inline constexpr char kVkmServerDriverFallback[] = "Pardow.DLL";
inline constexpr char kVkmDriverDirVariable[] = "YATFOLVA4XDIR";
inline constexpr char kVkmOptionsFile[] = "Yat_Tramond-CL_RZ6_Config.ini";
// Registry reads and writes go to the options file.
inline constexpr std::uint32_t kVkmOptionsFileMode = 1;
inline constexpr char kVkmBoardServerName[] = "Tramond-CL_RZ6";
inline constexpr std::uint32_t kVkmMaxBoards = 16;

// Statuses.
inline constexpr std::uint32_t kVkmOk = 0;
inline constexpr std::uint32_t kVkmOutOfBounds = 42;
inline constexpr std::uint32_t kVkmZeroSize = 50;
inline constexpr std::uint32_t kVkmIndexOutOfRange = 51;
inline constexpr std::uint32_t kVkmNullPointer = 54;
inline constexpr std::uint32_t kVkmNoVersionBlock = 61;
inline constexpr std::uint32_t kVkmNotImplemented = 70;
inline constexpr std::uint32_t kVkmNoMemory = 71;
inline constexpr std::uint32_t kVkmUnknownOrOtherSize = 76;
inline constexpr std::uint32_t kVkmOutputTooSmall = 80;
inline constexpr std::uint32_t kVkmBoardInUse = 84;
inline constexpr std::uint32_t kVkmOpenFailed = 86;
inline constexpr std::uint32_t kVkmThreadsNotStarted = 98;
inline constexpr std::uint32_t kVkmBoardNotPublished = 104;
inline constexpr std::uint32_t kVkmSdkLockNotTaken = 107;
inline constexpr std::uint32_t kVkmMutexNotHad = 121;
inline constexpr std::uint32_t kVkmNoServerDriver = 122;
inline constexpr std::uint32_t kVkmBoardLibraryAbsent = 123;

// Open modes: bit 0 closes the module when it leaves the process.
inline constexpr std::uint32_t kVkmCloseAtDetach = 0x1;

// The module's own handle (set at process attach).
void VkmSetModuleHandle(plat::ModuleHandle module);
plat::ModuleHandle VkmModuleHandle();

// Opens the module in this process: full 1 with the SDK's messaging and the
// boards' servers, full 0 for board management only. 0, 121 or 86. An open
// in a process that is open already only adds its mode to the first one's.
std::uint32_t VkmOpen(std::uint32_t full, std::uint32_t mode);
// 0 or 121.
std::uint32_t VkmClose();
// Closes the module when its open mode says so (the module leaves the process).
void VkmCloseAtDetach();
// The mode of the open (0 while closed).
std::uint32_t VkmOpenMode();
bool VkmIsOpen();
// The SDK's messaging is set up in this process (a full open with the SDK).
bool VkmInstanceIsUp();

// The server driver's table while it is bound, null otherwise.
QelManagerInterface* VkmServerDriver();
// A slot of the bound server driver's table; null when empty or unbound.
template <typename Fn>
Fn VkmSlot(QelManagerSlot slot) {
  QelManagerInterface* face = VkmServerDriver();
  return face != nullptr ? ManagerSlotAs<Fn>(*face, slot) : nullptr;
}
// Boards the server driver counts (0 when it is unbound or cannot tell).
std::uint32_t VkmBoardCount();

// Binding of the server driver: loads it when `load` is set, takes its
// table, sets the answer callback in a full open and opens its instance.
// 0, 122, or the status of the callback's or the instance's slot.
std::uint32_t QelBrdCtrlGetManagerInterface(std::uint32_t load, std::uint32_t full);
// The close, in two steps. The first takes the table away, waits for every
// slot call in flight, and closes the instance (unless the open never had
// its mutex), which ends what the server driver still holds: the answers of
// the requests it ends leave through the relay, still up then. The second
// frees the server driver once no slot call and no delivery runs in it any
// more; a delivery that does not leave it keeps it, and the module, loaded.
void VkmCloseServerDriver();
void VkmFreeServerDriver();
// The module stays loaded in this process whatever frees it later: a thread
// of its own still runs in it.
void VkmKeepLoaded();

// A slot call that reaches the server driver counts itself in for its whole
// run (before it looks at the table): the close takes the table away, waits
// until every such call has returned, and only then closes the server
// driver's instance and frees it.
QelCallGate& VkmDriverGate();
class VkmDriverCall {
 public:
  VkmDriverCall();
  ~VkmDriverCall();
  VkmDriverCall(const VkmDriverCall&) = delete;
  VkmDriverCall& operator=(const VkmDriverCall&) = delete;

 private:
  QelGatedCall call_;
};

// A message the relay's board server hands to the server driver counts
// itself in for its whole delivery. A close first stops the deliveries of
// messages from the SDK (VkmStopSdkDeliveries, under the SDK's manager lock,
// which a relay's worker holds from before it looks until the server
// driver's handler gives it back: each such delivery then either reached a
// handler, which the server driver's close ends, or is refused); what the
// server driver sends to its own boards' servers is still delivered while
// its instance closes, and nothing once it closed.
class VkmDelivery {
 public:
  explicit VkmDelivery(bool fromSdk);
  ~VkmDelivery();
  bool Allowed() const { return allowed_; }
  VkmDelivery(const VkmDelivery&) = delete;
  VkmDelivery& operator=(const VkmDelivery&) = delete;

 private:
  QelGatedCall call_;
  bool allowed_ = false;
};
void VkmStopSdkDeliveries();

// Board servers in the SDK's database: board b is "Tramond-CL_RZ6_<b+1>".
std::uint32_t VkmRegisterBoard(std::uint32_t board, std::uint32_t mode);
// This process's published servers made not accessible (the messaging goes).
void VkmWithdrawBoards();
// Forgets which boards this process registered.
void VkmForgetBoards();
// The callback the server driver may be given for its board events.
std::uint32_t VkmBoardCallback(std::uint32_t board, std::uint32_t event, std::uint32_t argument);

// The error line of a slot that cannot reach the server driver (an empty
// slot, or the module closed), written whether or not the module is open.
void VkmLogMissing(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
#define VKM_LOG_MISSING(...) VkmLogMissing(__FILE__, __LINE__, __VA_ARGS__)

// The board-management table behind QelDevManCtrlGetInterface.
std::uint32_t VkmGetDevManInterface(void* table, std::uint32_t size);
