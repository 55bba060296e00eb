// The per-process open and close of the instance, serialised between all
// processes by the VELISK named mutex. The open remembers which of its steps
// completed, so that the close undoes exactly those; a failed open is
// remembered until the close.
#include <atomic>

#include "driver/user/library/Pardow.h"
#include "firmware/win32/QelExtInterface.h"
#include "firmware/win32/QelMemBinding.h"
#include "firmware/win32/QelVkmLoader.h"
#include "firmware/win32/QuilletModule.h"
#include "firmware/win32/QuilletShared.h"
#include "qellib/QelLog.h"
#include "qellib/QelSharedMutex.h"
#include "qellib/QelWinOptions.h"
#include "source/QelAPI/QelClients.h"
#include "source/firmware/HostFirmware.h"
#include "source/firmware/HostFirmwareInternal.h"
#include "source/firmware/HostFirmwareModules.h"

namespace {

constexpr std::uint32_t kHostPorts = 256;
// The common library's registry reads in this library come from the options file.
constexpr std::uint32_t kOptionsFileMode = 1;

struct InstanceState {
  bool open;  // set by every open that had the mutex, cleared by the close
  QelStatus openResult;
  std::uint32_t serverMode;  // the last open's
  // The steps the open completed.
  bool serverSetUp;  // the server-mode steps ran (API lock, events, modules, port server)
  bool counterRaised;
  bool logLoadedHere;
  bool memoryLoaded;
  bool moduleLoadTried;
  bool boardLibraryOpened;
  bool eventsCreated;
  bool extendedBound;
  bool portServerRegistered;
  bool hostInstance;
};

constinit InstanceState g_instance{};
// Set with the host entries' tear-down, under the API lock that a delivery
// takes first; cleared by the next open.
constinit std::atomic<bool> g_closed{false};

std::atomic<std::int32_t>& OpenCounter() {
  static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t));
  return *reinterpret_cast<std::atomic<std::int32_t>*>(&QuilletGetSharedData()->HostOpenCounter);
}

std::uint32_t BoardCount() {
  const auto getBoards = ManagerSlotAs<ManGetNBoardsFn>(QuilletManagerInterface(), kManGetNBoards);
  std::uint32_t count = 0;
  if (getBoards == nullptr || getBoards(&count) != QEL_OK) return 0;
  return count;
}

// The board library must have initialised without error and speak ABI 100.
QelStatus CheckLowLevelDriver(std::uint32_t serverMode, std::uint32_t boardCount) {
  bool passed = Yat_Man_GetInitializationError() == QELHW_OK;
  std::uint32_t version = 0;
  if (passed && Yat_Man_GetDriverABI_Version(&version) == QELHW_OK && version != kManDriverAbiVersion) {
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "%s, Incompatible Driver ABI Version: Low-Level Driver = %d, Velisk Driver = %d", kQuilletLabel,
              static_cast<int>(version), static_cast<int>(kManDriverAbiVersion));
    passed = false;
  }
  g_instance.extendedBound = BindExtendedInterface();
  if (!passed) return kInstanceFailed;
  if (serverMode != 0 && InstallFunctions(boardCount) != QEL_OK) return kInstanceFailed;
  return QEL_OK;
}

// Port server 62 with ports 0 to 255: where this server's answers and
// requests for others leave, through the answer callback.
QelStatus HostFirmwareRegisterServer() {
  if (!ApiLock()) return kQelApiLockTimeout;
  QelStatus status = HOSTINSTALLPORTSERVER(kOnboardHostServer, HostFirmwareSendAnswer, 0);
  if (status == QEL_OK) {
    g_instance.portServerRegistered = true;
    for (std::uint32_t port = 0; port < kHostPorts; ++port) HOSTNEWPORT(port, kOnboardHostServer);
  }
  ApiUnlock();
  if (status != QEL_OK)
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "%s: INITINSTANCE => Cannot register onboard host server (status= 0x%08lx)", kQuilletLabel,
              static_cast<unsigned long>(status));
  return status;
}

// The board library's part and what follows from it (steps 7a to 7e).
QelStatus OpenWithBoardLibrary(std::uint32_t serverMode) {
  const QelStatus opened = TranslateStatus(QelHw_Open());
  g_instance.boardLibraryOpened = true;
  const std::uint32_t boardCount = BoardCount();
  if (opened == kInstanceBoardLibraryAbsent) return opened;
  if (opened != QEL_OK && boardCount == 0) return opened;
  QelStatus result = QEL_OK;
  if (serverMode != 0) {
    g_instance.serverSetUp = true;
    BindApiLocker();
    g_instance.eventsCreated = QELMANINITEVENTS() == QEL_OK;
    if (!g_instance.eventsCreated) result = kInstanceFailed;
    LoadSettings();
  }
  if (result == QEL_OK) result = CheckLowLevelDriver(serverMode, boardCount);
  if (result == QEL_OK && serverMode != 0) result = HostFirmwareRegisterServer();
  if (result != QEL_OK && result != kInstanceBoardLibraryAbsent)
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: HostFirmwareInitInstance => Cannot initialize: 0x%x",
              kQuilletLabel, static_cast<unsigned>(result));
  if (result == QEL_OK && serverMode != 0) BindApiLocker();
  return result;
}

QelStatus RunOpenSteps(std::uint32_t serverMode) {
  OpenCounter().fetch_add(1);
  g_instance.counterRaised = true;
  g_instance.logLoadedHere = LoadQelLog();
  if (!IsQelLogBound()) return kInstanceLibraryMissing;
  g_instance.memoryLoaded = LoadQelMem(kQuilletLabel);
  if (!g_instance.memoryLoaded) return kInstanceLibraryMissing;
  // A missing driver directory answers the board status as it is.
  const QelHwStatus options = SetConfigPathName(QuilletGetModuleHandle(), kDriverDirVariable, kOptionsFileName, kOptionsFileMode);
  if (options != QELHW_OK) return static_cast<QelStatus>(options);
  g_instance.moduleLoadTried = true;
  if (!LoadVkmModule()) return kInstanceLibraryMissing;
  return OpenWithBoardLibrary(serverMode);
}

constexpr std::uint32_t kCloseLockTries = 3;  // each waits for the lock's own time-out

void ReleaseMutex(plat::Handle mutex) {
  plat::release_mutex(mutex);
  plat::close_handle(mutex);
}

void TearDownHostEntries() {
  g_closed = true;
  if (g_instance.portServerRegistered) {
    HOSTUNINSTALLPORTSERVER(kOnboardHostServer);
    for (std::uint32_t port = 0; port < kHostPorts; ++port) HOSTFREEPORT(port);
  }
  if (g_instance.hostInstance) HostCloseInstance();
}

// Step a of the close: what server mode set up, whatever mode the last open
// named (a later open of another mode changes only the mode and the host
// layer's record of this process).
// The host tables are shared and have no lock of their own: the close tears
// its entries down under the API lock only. One that cannot have the lock
// leaves them (logged); they go with the process when it ends.
void HostFirmwareUninstall() {
  if (!g_instance.serverSetUp && !g_instance.hostInstance) return;
  bool locked = false;
  for (std::uint32_t tries = 0; !locked && tries < kCloseLockTries; ++tries) locked = ApiLock();
  if (!locked)
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "%s: CloseInstance => API lock not had, the host tables' entries are left", kQuilletLabel);
  if (g_instance.serverSetUp) {
    // The monitor goes before the modules: its threads serve requests and
    // deliver callbacks with what the modules hold. It stops them with the API
    // lock given back.
    AcqMonitorFree();
    // Each module's end takes the API lock where it needs it, and gives it
    // back while it waits for a thread of its own.
    UninstallFunctions();
    // A wait that could not take the lock back left it to another holder:
    // the host tables are not ours to touch, nor the lock to release.
    if (locked && ApiLockIsBound() && !ApiCallerHoldsLock()) {
      LogPutLog(kQelLogError, __FILE__, __LINE__,
                "%s: CloseInstance => API lock lost while the modules ended, the host tables' entries are left",
                kQuilletLabel);
      locked = false;
    }
  }
  // The answers of the requests the modules still served leave through the
  // ports: they go last, with the host layer's record of this instance, in
  // one hold of the lock.
  if (locked) TearDownHostEntries();
  if (!g_instance.serverSetUp) {
    if (locked) ApiUnlock();
    return;
  }
  if (g_instance.eventsCreated) QelManFreeEvents();
  if (locked) ApiUnlock();
  ForgetApiLocker();
}

}  // namespace

QelStatus HostFirmwareInitInstance(std::uint32_t serverMode) {
  const plat::Handle mutex = SharedMutexLock(kVeliskMutexName, kQuilletLabel);
  // Without the mutex nothing is touched: no flag, no counter.
  if (mutex == plat::kNullHandle) return kInstanceMutexNotHad;
  // A second open of the process does not run the steps again; it answers
  // the first one's result.
  if (!g_instance.open) {
    g_closed = false;
    g_instance.openResult = RunOpenSteps(serverMode);
  }
  // Every open: a process that relays SDK messages from now on, having not
  // before, is recorded in the host layer; the mode is the last open's.
  if (serverMode != 0 && g_instance.serverMode == 0) {
    HostNewInstance();
    g_instance.hostInstance = true;
  }
  g_instance.serverMode = serverMode;
  g_instance.open = true;
  const QelStatus result = g_instance.openResult;
  ReleaseMutex(mutex);
  return result;
}

QelStatus HostFirmwareCloseInstance() {
  // Nothing an ended client left is given back from now on (the modules' ends
  // release everything): a give-back under way ends first, since it may
  // connect or disconnect a transfer under the mutex taken next.
  const bool gaveBack = QelClientsEnd();
  const plat::Handle mutex = SharedMutexLock(kVeliskMutexName, kQuilletLabel);
  if (mutex == plat::kNullHandle) {
    if (gaveBack) QelClientsResume();
    return kInstanceMutexNotHad;
  }
  QelClientsForget();
  if (g_instance.open) {
    HostFirmwareUninstall();
    if (g_instance.boardLibraryOpened) QelHw_Close();
    if (g_instance.extendedBound) UnbindExtendedInterface();
    if (g_instance.moduleLoadTried) UnloadVkmModule();
    if (g_instance.memoryLoaded) UnloadQelMem();
    if (g_instance.logLoadedHere) UnloadQelLog();
    if (g_instance.counterRaised) OpenCounter().fetch_sub(1);
    // The module that set the callback may be unloaded once it closed us.
    Man_SetAnswerCallback(nullptr);
    g_instance = {};
  }
  ReleaseMutex(mutex);
  return QEL_OK;
}

bool HostFirmwareClosed() { return g_closed.load(); }

InstanceView HostFirmwareInstanceView() {
  return {g_instance.open,          g_instance.openResult,    g_instance.serverMode,
          g_instance.portServerRegistered, g_instance.eventsCreated, g_instance.hostInstance};
}
