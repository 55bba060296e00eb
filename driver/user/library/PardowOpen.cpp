// Open and close of the board library: once per process, under one named
// mutex shared by every process, with the boards initialised by the first.
// A failed open undoes what it did, so the next open tries again; what a
// process that ended without closing left in the shared table is reclaimed
// by the next open or close of any process (or by a request that finds its
// table full).
//
// Locks, in this order: the process's own open lock (its threads open and
// close one at a time), then the library's named mutex. The control device
// is opened, and the driver's slot waited for, under the first alone.
#include <chrono>
#include <mutex>
#include <thread>

#include "driver/kernel/records/YatIoctl.h"
#include "driver/user/library/Pardow.h"
#include "driver/user/pci/QelPciBinding.h"
#include "driver/user/library/YatBoardInit.h"
#include "driver/user/library/YatLibrary.h"
#include "driver/user/requests/YatManRequests.h"
#include "driver/user/messages/YatMsgClient.h"
#include "driver/user/library/YatProcessTable.h"
#include "platform/win/devices/device.h"
#include "qellib/QelLog.h"
#include "qellib/QelSharedMutex.h"
#include "qellib/QelWinOptions.h"

namespace {

constexpr const char* kDriverDirVariable = "YATFOLVA4XDIR";
constexpr const char* kOptionsFileName = "Yat_Tramond-CL_RZ6_Config.ini";
constexpr const char* kControlDeviceName = "\\\\.\\STAVRO";
constexpr const char* kBoardFamilyName = "Tramond-CL_RZ6";
constexpr std::uint32_t kOptionsFileMode = 1;
constexpr std::uint32_t kNoDriverSlot = 0xFFFFFFFF;
// Beyond the longest teardown of a killed client. Waited outside the library's
// mutex, so no other process waits for it.
constexpr auto kDriverSlotWait = std::chrono::seconds(5);
constexpr auto kDriverSlotPoll = std::chrono::milliseconds(50);

// The log binding for lines written before the open binds it (or in a
// process that is not open); one the process holds already stays.
class LogForNow {
 public:
  LogForNow() : bound_(LoadQelLog()) {}
  ~LogForNow() {
    if (bound_) UnloadQelLog();
  }
  LogForNow(const LogForNow&) = delete;
  LogForNow& operator=(const LogForNow&) = delete;

 private:
  bool bound_;
};

// Close step 1, and the undo of a failed open: what the device open and the
// message registration took. An event that was never registered is only closed.
void CloseDevice(bool registered) {
  YatProcessState& state = Yat_GetProcessState();
  if (state.device == kYatInvalidDevice) return;
  if (registered && !Yat_MsgClient_Unregister())
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s,IOCTL_UNREGISTER_MSGEVENT Failed", kPardowLabel);
  Yat_MsgClient_CloseEvent();
  Yat_GiveBackProcessSlot();
  if (state.device != 0) plat::close_device(state.device);
  state.device = kYatInvalidDevice;
}

QelHwStatus CheckDriverAbi() {
  std::uint32_t version = 0;
  const QelHwStatus status = Yat_Man_GetKernelAbiVersion(&version);
  if (status != QELHW_OK) return status;
  if (version == YAT_DRIVER_ABI_VERSION) return QELHW_OK;
  LogPutLog(kQelLogError, __FILE__, __LINE__,
            "%s, Incompatible Driver ABI Version: Kernel Driver = %d, Low-Level Driver = %d", kPardowLabel,
            static_cast<int>(version), static_cast<int>(YAT_DRIVER_ABI_VERSION));
  return QELHW_ERROR_INCOMPATIBLE_VERSION;
}

bool CountedByDriver() {
  std::uint32_t slot = kNoDriverSlot;
  return Yat_Man_GetProcessID(&slot) == QELHW_OK && slot != kNoDriverSlot;
}

// The driver counts a process at its first device open, in a table of its
// own. A process killed a moment ago keeps its entry there until the kernel
// has run its close, after the requests it left running; a library slot
// reclaimed from it does not free that entry. So an open the driver did not
// count opens the device again until it is, for a bounded time; past that it
// goes on, and the message registration reports the lack. The uncounted
// handle is closed before the next open: closed after a counted one, it
// would end this process's entry.
QelHwStatus AwaitDriverSlot() {
  YatProcessState& state = Yat_GetProcessState();
  if (CountedByDriver()) return QELHW_OK;
  LogPutLog(kQelLogWarning, __FILE__, __LINE__, "%s: QelHw_Open: the driver's process table is full: waiting",
            kPardowLabel);
  const auto deadline = std::chrono::steady_clock::now() + kDriverSlotWait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kDriverSlotPoll);
    plat::close_device(state.device);
    state.device = plat::open_device(kControlDeviceName);
    if (state.device == plat::kNullHandle) return QELHW_ERROR_NO_BOARD_FOUND;
    if (CountedByDriver()) return QELHW_OK;
  }
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: QelHw_Open: no room in the driver's process table", kPardowLabel);
  return QELHW_OK;
}

// The open's device step, before the library's mutex: this process's own
// control device, checked and counted by the driver. On failure nothing of
// it stays open.
QelHwStatus OpenCountedDevice() {
  YatProcessState& state = Yat_GetProcessState();
  const plat::Handle device = plat::open_device(kControlDeviceName);
  if (device == plat::kNullHandle) return QELHW_ERROR_NO_BOARD_FOUND;
  state.device = device;
  LogForNow log;
  QelHwStatus status = CheckDriverAbi();
  if (status == QELHW_OK) status = AwaitDriverSlot();
  if (status != QELHW_OK) CloseDevice(false);
  return status;
}

// The device step's slot, taken under the mutex; the device was opened
// before it, and a failure of its open gives the slot back at once.
QelHwStatus TakeSlotForDevice(QelHwStatus deviceStatus) {
  const QelHwStatus status = Yat_TakeProcessSlot();
  if (status != QELHW_OK || deviceStatus == QELHW_OK) return status;
  Yat_GiveBackProcessSlot();
  return deviceStatus;
}

QelHwStatus FindBoards() {
  YatSharedBoardInfo* info = Yat_GetSharedBoardInfo();
  info->boardCount = 1;
  const QelHwStatus status = Yat_Man_GetNbBoard(&info->boardCount);
  if (status != QELHW_OK) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: Yat_InitOnce: Yat_FindBoards - Failed(0x%x)", kPardowLabel,
              static_cast<unsigned>(status));
    return status;
  }
  LogPutLog(kQelLogTrace, __FILE__, __LINE__, "%s: Found %d %s Board(s)", kPardowLabel,
            static_cast<int>(info->boardCount), kBoardFamilyName);
  return QELHW_OK;
}

// Run by the first process of all. A board whose initialisation fails (its
// firmware section cut mid-programming, say) keeps the failure in its own
// entry and stays listed, uninitialised, whatever its position: failing the
// open for it would leave every board, that one too, out of reach of the
// programming that mends it.
QelHwStatus InitializeOnce() {
  Yat_GetSharedData()->debugLevel = 0;
  const QelHwStatus status = FindBoards();
  if (status != QELHW_OK) return status;
  const std::uint32_t count = Yat_GetSharedBoardInfo()->boardCount;
  if (count == 0) return QELHW_ERROR_NO_BOARD_FOUND;
  for (std::uint32_t board = 0; board < count && board < YAT_MAX_BOARD; ++board) Yat_InitBoardOnce(board);
  return QELHW_OK;
}

// The library bindings and the load count, taken first by every open and
// given back last by every close.
void ReleaseBindings() {
  UnloadQelLog();
  QelPciUnload();
  Yat_DecrementLoadCount();
}

// Without the one section every process shares, this process would
// initialise boards that others are grabbing from.
QelHwStatus CheckSharedSection() {
  if (Yat_IsSharedDataMapped()) return QELHW_OK;
  LogForNow log;
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: QelHw_Open: the shared data section %s cannot be mapped",
            kPardowLabel, YAT_SHARED_DATA_NAME);
  return QELHW_ERROR_SYSTEM_RESOURCE;
}

void ReclaimDeadHolders() {
  if (!Yat_IsSharedDataMapped()) return;
  LogForNow log;
  Yat_ReclaimDeadHolders();
}

// Whatever step fails, the device opened before them is closed again.
QelHwStatus RunOpenSteps(QelHwStatus deviceStatus) {
  if (const QelHwStatus status = CheckSharedSection(); status != QELHW_OK) {
    CloseDevice(false);
    return status;
  }
  const std::uint32_t loadCount = Yat_IncrementLoadCount();
  LoadQelLog();
  QelPciLoad(kPardowLabel);
  QelHwStatus status = SetConfigPathName(Yat_GetProcessState().module, kDriverDirVariable, kOptionsFileName,
                                         kOptionsFileMode);
  if (status != QELHW_OK) LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: VkmInit: QelWinSetModuleOptions", kPardowLabel);
  if (status == QELHW_OK) status = TakeSlotForDevice(deviceStatus);
  if (status == QELHW_OK && loadCount == 1) status = InitializeOnce();
  if (status == QELHW_OK) status = Yat_MsgClient_Init();
  const QelHwStatus previous = Yat_GetSharedBoardInfo()->initError;
  if (status == QELHW_OK && previous != QELHW_OK)
    LogPutLog(kQelLogNotice, __FILE__, __LINE__, "%s, Loaded (#%d), status = %d", kPardowLabel,
              static_cast<int>(Yat_GetSharedBoardInfo()->loadCount), static_cast<int>(previous));
  if (status != QELHW_OK) {
    CloseDevice(false);
    ReleaseBindings();
  }
  return status;
}

void ReleaseMutex(plat::Handle mutex) {
  plat::release_mutex(mutex);
  plat::close_handle(mutex);
}

// Bounded as the library's mutex is: a child forked while another thread of
// its parent held it finds it held for good.
std::timed_mutex g_openLock;

std::unique_lock<std::timed_mutex> LockOpen() {
  return std::unique_lock<std::timed_mutex>(g_openLock, std::chrono::milliseconds(kSharedMutexWaitMs));
}

}  // namespace

// A repeated open in a process that is open does nothing and stores nothing,
// so the stored error stays that of the last open that ran its steps.
PARDOW_API QelHwStatus QelHw_Open() {
  const std::unique_lock<std::timed_mutex> processLock = LockOpen();
  YatProcessState& state = Yat_GetProcessState();
  const bool opening = processLock.owns_lock() && state.opened == 0;
  if (opening) Yat_ClaimProcessState();
  const QelHwStatus deviceStatus = opening ? OpenCountedDevice() : QELHW_OK;
  const plat::Handle mutex = processLock.owns_lock() ? SharedMutexLock(kYatDllMutexName, kPardowLabel) : plat::kNullHandle;
  if (mutex == plat::kNullHandle) {
    if (opening) CloseDevice(false);
    Yat_GetSharedBoardInfo()->initError = QELHW_ERROR_ACQUIRE_MUTEX;
    return QELHW_ERROR_ACQUIRE_MUTEX;
  }
  ReclaimDeadHolders();
  QelHwStatus status = QELHW_OK;
  if (opening) {
    status = RunOpenSteps(deviceStatus);
    Yat_GetSharedBoardInfo()->initError = status;
    state.opened = status == QELHW_OK ? 1 : 0;
  }
  ReleaseMutex(mutex);
  return status;
}

PARDOW_API QelHwStatus QelHw_Close() {
  const std::unique_lock<std::timed_mutex> processLock = LockOpen();
  if (!processLock.owns_lock()) return QELHW_ERROR_ACQUIRE_MUTEX;
  const plat::Handle mutex = SharedMutexLock(kYatDllMutexName, kPardowLabel);
  if (mutex == plat::kNullHandle) return QELHW_ERROR_ACQUIRE_MUTEX;
  ReclaimDeadHolders();
  YatProcessState& state = Yat_GetProcessState();
  if (state.opened != 0) {
    CloseDevice(true);
    ReleaseBindings();
    state.opened = 0;
  }
  ReleaseMutex(mutex);
  return QELHW_OK;
}
