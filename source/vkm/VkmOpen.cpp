// The module's open and close in a process, serialised between processes by
// the module's named mutex: the SDK's version, the options, the server
// driver's binding and instance, the SDK's messaging (VkmRelay.cpp), the
// shared board count and the boards' servers; the close undoes them.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "firmware/win32/QelMemBinding.h"
#include "platform/win/machine/machine.h"
#include "qellib/QelLog.h"
#include "qellib/QelSharedMutex.h"
#include "qellib/QelWinOptions.h"
#include "qellib/QelWinProcess.h"
#include "source/QelHost/QelHost.h"
#include "source/vkm/QelBoardControl.h"
#include "source/vkm/VkmFileExports.h"
#include "source/vkm/VkmQelApi.h"
#include "source/vkm/VkmRelay.h"
#include "source/vkm/VkmShared.h"

namespace {

constexpr char kSdkLibraryFile[] = "QelAPI.DLL";
constexpr std::uint32_t kSdkMinimumVersion = 520;  // 5.20
constexpr std::uint32_t kMaxSystemPath = 260;

using ManBoardUnavailableFn = std::uint32_t (*)(std::uint32_t board, QelManagerInterface* face);
using VkmBoardCallbackFn = std::uint32_t (*)(std::uint32_t board, std::uint32_t event, std::uint32_t argument);
using ManSetBoardCallbackFn = std::uint32_t (*)(VkmBoardCallbackFn callback, std::uint32_t reserved);
constexpr QelManagerSlot kManBoardUnavailable = static_cast<QelManagerSlot>(6);
constexpr QelManagerSlot kManSetBoardCallback = static_cast<QelManagerSlot>(19);

struct ProcessState {
  plat::ModuleHandle module = nullptr;
  std::atomic<bool> open{false};
  std::atomic<bool> opening{false};
  std::atomic<std::uint32_t> mode{0};
  bool full = false;
  std::atomic<bool> instance{false};  // the SDK's messaging is bound (and set up)
  bool logLoaded = false;
  bool memoryLoaded = false;
  bool veliskKnown = false;
  std::uint32_t velisk[4] = {};
};

constinit ProcessState g_state{};

#define VKM_LOG(level, ...) LogPutLog(level, __FILE__, __LINE__, __VA_ARGS__)

void LogVersion(std::uint32_t level, const char* text, const std::uint32_t (&version)[4]) {
  VKM_LOG(level, text, kVkmLabel, static_cast<unsigned short>(version[0]), static_cast<unsigned short>(version[1]),
          static_cast<unsigned short>(version[2]), static_cast<unsigned short>(version[3]));
}

// The SDK's API library in the system directory must be 5.20 or later.
bool CheckVeliskVersion() {
  const std::string directory = plat::system_dir();
  if (directory.empty() || directory.size() >= kMaxSystemPath) {
    VKM_LOG(kQelLogError, "%s: VkmInit: Could not get system directory.", kVkmLabel);
    return false;
  }
  std::uint32_t (&v)[4] = g_state.velisk;
  if (QelWinGetFileVersion(VkmSystemFile(kSdkLibraryFile).c_str(), &v[0], &v[1], &v[2], &v[3]) != QELHW_OK) {
    VKM_LOG(kQelLogError, "%s: VkmInit: Could not get Velisk Version", kVkmLabel);
    return false;
  }
  if (v[0] * 100 + v[1] < kSdkMinimumVersion) {
    LogVersion(kQelLogError, "%s: VkmInit: Velisk version detected too old: %hu.%02hu.%02hu.%04hu", v);
    LogVersion(kQelLogError, "%s: VkmInit: Velisk version minimum required: %hu.%02hu.%02hu.%04hu", {5, 20, 0, 0});
    return false;
  }
  g_state.veliskKnown = true;
  return true;
}

// The shared board count (set by the first process, checked by the others),
// then the boards' servers.
bool SharedResources(std::int32_t others) {
  std::uint32_t boards = 0;
  const auto getBoards = VkmSlot<ManGetNBoardsFn>(kManGetNBoards);
  const bool counted = getBoards != nullptr && getBoards(&boards) == kVkmOk;
  VkmSharedData* shared = VkmGetSharedData();
  if (others == 0 && !counted) {
    VKM_LOG(kQelLogError, "%s: QelBrdCtrlInitSharedRessources Failed.", kVkmLabel);
    return false;
  }
  if (others != 0 && (!counted || shared->boardCount > boards)) {
    VKM_LOG(kQelLogError, "%s: QelBrdCtrlGetSharedRessources Failed.", kVkmLabel);
    return false;
  }
  shared->boardCount = std::min(boards, kVkmMaxBoards);
  if (const auto unavailable = VkmSlot<ManBoardUnavailableFn>(kManBoardUnavailable); unavailable != nullptr) {
    for (std::uint32_t board = 0; board < shared->boardCount; ++board)
      if (shared->boardAvailable[board] == 0) unavailable(board, VkmServerDriver());
  }
  if (g_state.instance)
    for (std::uint32_t board = 0; board < shared->boardCount; ++board) VkmRegisterBoard(board, 1);
  return true;
}

// The SDK's messaging: with the SDK in the process and a server driver that
// relays messages, its library and the memory library are bound and the
// relay set up.
bool InitMessaging() {
  for (QelManagerSlot slot : {kManDeliverMessage, kManSetServerAddress, kManSetAnswerCallback})
    if (VkmSlot<QelManagerEntry>(slot) == nullptr) return true;
  if (BindQelApi(kVkmLabel)) {
    g_state.memoryLoaded = LoadQelMem(kVkmLabel);
    g_state.instance = g_state.memoryLoaded;
  }
  // A set-up that fails fails the open; the close undoes what it did.
  return !g_state.instance || VkmInitInstance() == kVkmOk;
}

bool VkmInit(std::int32_t others, std::uint32_t full) {
  if (full != 0 && !CheckVeliskVersion()) return false;
  bool failed = false;
  // The module always brings the board library into the process, whose
  // configuration store is the options file: the firmware keys the module
  // writes are read there by the board library (the FPGA files of a reset).
  if (QelWinSetOptions(g_state.module, kVkmDriverDirVariable, kVkmOptionsFile, kVkmOptionsFileMode) != QELHW_OK) {
    VKM_LOG(kQelLogError, "%s: VkmInit: QelWinSetOptions", kVkmLabel);
    failed = true;
  }
  VkmFillBoardControl();
  if (const std::uint32_t status = QelBrdCtrlGetManagerInterface(1, full); status != kVkmOk) {
    if (status != kVkmBoardLibraryAbsent)
      VKM_LOG(kQelLogError, "%s: VkmInit: QelBrdCtrlGetManagerInterface Failed", kVkmLabel);
    failed = true;
  }
  if (full != 0 && !failed && !InitMessaging()) return false;
  if (failed || !SharedResources(others)) return false;
  if (full != 0) HostNewInstance();
  if (const auto setCallback = VkmSlot<ManSetBoardCallbackFn>(kManSetBoardCallback); setCallback != nullptr)
    if (setCallback(VkmBoardCallback, 0) != kVkmOk) return false;
  if (full != 0 && g_state.veliskKnown)
    LogVersion(kQelLogTrace, "%s: Velisk version detected: %hu.%02hu.%02hu.%04hu", g_state.velisk);
  return true;
}

// The server driver's close ends the requests it still holds; their answers
// leave through the relay, which goes after it. The server driver is freed
// once no delivery runs in it any more.
void VkmExitInstance(std::int32_t counter) {
  if (g_state.instance) VkmWithdrawMessaging();
  VkmCloseServerDriver();
  if (g_state.instance) {
    VkmExitInstanceMessaging();
    g_state.instance = false;
  }
  if (counter == 0 && g_state.full) HostCloseInstance();
  VkmFreeServerDriver();
}

// Under the module mutex.
void CloseLocked() {
  // The last living process closes the host messaging, whoever died open.
  VkmForgetDeadHolders();
  VkmExitInstance(VkmOpenCounter());
  UnloadQelApi();
  if (g_state.memoryLoaded) UnloadQelMem();
  if (g_state.logLoaded) UnloadQelLog();
  g_state.memoryLoaded = g_state.logLoaded = false;
  VkmLeaveOpenCounter();
  g_state.full = false;
  g_state.veliskKnown = false;
  g_state.open = false;
}

// A process that ends with the module open closes it before the statics of
// the server driver it loaded are destroyed: registered after each load of
// the server driver, the close runs before them.
void RegisterCloseAtExit(std::uint32_t mode) {
  if ((mode & kVkmCloseAtDetach) != 0) std::atexit(VkmCloseAtDetach);
}

// Under the module mutex, with the module closed in this process.
void RefuseHolder() {
  const bool bound = LoadQelLog();
  VKM_LOG(kQelLogError, "%s: VkmOpen: %u processes have the module open, no other can open it.", kVkmLabel,
          static_cast<unsigned>(kVkmMaxHolders));
  if (bound) UnloadQelLog();
}

void ReleaseMutex(plat::Handle mutex) {
  plat::release_mutex(mutex);
  plat::close_handle(mutex);
}

}  // namespace

void VkmSetModuleHandle(plat::ModuleHandle module) { g_state.module = module; }
plat::ModuleHandle VkmModuleHandle() { return g_state.module; }
std::uint32_t VkmOpenMode() { return g_state.open ? g_state.mode.load() : 0; }
bool VkmIsOpen() { return g_state.open; }
bool VkmInstanceIsUp() { return g_state.instance; }

void VkmCloseAtDetach() {
  if ((VkmOpenMode() & kVkmCloseAtDetach) != 0) VkmClose();
}

std::uint32_t VkmOpen(std::uint32_t full, std::uint32_t mode) {
  // An open inside an open of this process (the server driver opens the
  // module for board management while it serves a request, under the SDK's
  // manager lock, which the module mutex is never taken inside) is settled
  // here: its mode joins the first open's, which closes once.
  if (g_state.open || g_state.opening) {
    if ((g_state.mode.fetch_or(mode) & kVkmCloseAtDetach) == 0) RegisterCloseAtExit(mode);
    return kVkmOk;
  }
  const plat::Handle mutex = SharedMutexLock(kVkmMutexName, kVkmLabel);
  if (mutex == plat::kNullHandle) return kVkmMutexNotHad;
  std::uint32_t result = kVkmOk;
  if (g_state.open || g_state.opening) {
    if ((g_state.mode.fetch_or(mode) & kVkmCloseAtDetach) == 0) RegisterCloseAtExit(mode);
  } else if (std::int32_t before = 0; !VkmJoinOpenCounter(&before)) {
    RefuseHolder();
    result = kVkmOpenFailed;
  } else {
    g_state.opening = true;
    g_state.mode = mode;
    g_state.logLoaded = LoadQelLog();
    g_state.full = full != 0;
    const bool initialised = VkmInit(before + 1, full);
    g_state.open = true;
    g_state.opening = false;
    if (!initialised) {
      CloseLocked();
      result = kVkmOpenFailed;
    } else {
      RegisterCloseAtExit(mode);
    }
  }
  ReleaseMutex(mutex);
  return result;
}

// A close that cannot have the module mutex (another account holds it, or
// cut the shared object table short under it) leaves the module open, and
// the close comes again later, at the process's end at the latest. The
// module stays loaded for it: the SDK frees the module all the same, and the
// server driver's close, run then from inside the module, would otherwise
// unload the module under itself as it gives its own reference back.
std::uint32_t VkmClose() {
  const plat::Handle mutex = SharedMutexLock(kVkmMutexName, kVkmLabel);
  if (mutex == plat::kNullHandle) {
    if (g_state.open) VkmKeepLoaded();
    return kVkmMutexNotHad;
  }
  if (g_state.open) CloseLocked();
  ReleaseMutex(mutex);
  return kVkmOk;
}

// A closed module has given its log library back: the line is written with
// the library bound for it alone, under the module mutex so that no open or
// close of this process binds or frees the library meanwhile.
void VkmLogMissing(const char* file, int line, const char* format, ...) {
  char text[kQelLogMaxText + 1];
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (g_state.open || g_state.opening) {
    LogPutLog(kQelLogError, file, line, "%s", text);
    return;
  }
  const plat::Handle mutex = SharedMutexLock(kVkmMutexName, kVkmLabel);
  if (mutex == plat::kNullHandle) return;
  const bool bound = !g_state.open && LoadQelLog();
  LogPutLog(kQelLogError, file, line, "%s", text);
  if (bound) UnloadQelLog();
  ReleaseMutex(mutex);
}
