// The internal programming command: with the device-control modules
// unloaded, the imaging SDK's client library opens the boards' servers in
// this process and the board whose server name the current device name
// holds loads a firmware file through the manager's internal command. Every
// failure is a message box; the modules are loaded again in every case.
#include <array>
#include <cstdio>
#include <string>

#include "devmgr/deviceinfo/EEPromFlashPage.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisDlg.h"
#include "platform/sdk/qelapi.h"
#include "platform/win/loader/library.h"

namespace {

using namespace qelapi;

constexpr std::uint32_t kLoadFpgaCommand = 0x80000010;
constexpr std::uint32_t kFileNameBytes = 260;
constexpr const char* kFirmwareFilter = "cbf Files (*.cbf)|*.cbf|All Files (*.*)|*.*||";

// The entries the command takes from the SDK's library, all or none.
struct SdkEntries {
  QelManOpenFn open = nullptr;
  QelManCloseFn close = nullptr;
  QelManGetServerCountFn serverCount = nullptr;
  QelManGetServerByIndexFn serverByIndex = nullptr;
  QelManReleaseServerFn releaseServer = nullptr;
  QelManInternalCmdFn internalCmd = nullptr;
  QelManConnectFn connect = nullptr;
  QelManDisconnectFn disconnect = nullptr;
  QelAcqDeviceGetHandleFn acquisitionHandle = nullptr;
  QelAcqDeviceReleaseFn acquisitionRelease = nullptr;

  bool Bind(plat::ModuleHandle library) {
    auto take = [library](auto& entry, const char* name) {
      entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(plat::get_proc_address(library, name));
      return entry != nullptr;
    };
    // Every entry is looked up, so that a missing one is told once.
    const std::array<bool, 10> found = {
        take(open, "QelManOpen"),           take(close, "QelManClose"),
        take(serverCount, "QelManGetServerCount"), take(serverByIndex, "QelManGetServerByIndex"),
        take(releaseServer, "QelManReleaseServer"), take(internalCmd, "QelManInternalCmd"),
        take(connect, "QelManConnect"),     take(disconnect, "QelManDisconnect"),
        take(acquisitionHandle, "QelAcqDeviceGetHandle"), take(acquisitionRelease, "QelAcqDeviceRelease")};
    for (const bool entry : found)
      if (!entry) return false;
    return true;
  }
};

std::string Formatted(const char* format, std::uint32_t a, std::uint32_t b = 0) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// One run of the command over a bound library; false after a failure (its
// box shown), true once the command went out and was answered 0.
class InternalCommand {
 public:
  InternalCommand(CVarnisApp& app, const SdkEntries& sdk, std::string device)
      : app_(app), sdk_(sdk), device_(std::move(device)) {}
  ~InternalCommand() { CleanUp(); }
  InternalCommand(const InternalCommand&) = delete;
  InternalCommand& operator=(const InternalCommand&) = delete;

  bool Run() { return Open() && FindServer() && Connect() && Send(); }

 private:
  bool Fail(const std::string& text, const char* caption) {
    app_.Ui().MessageBox(text, caption, kBoxOk | kBoxIconError);
    return false;
  }

  bool Open() {
    if (const std::uint32_t status = sdk_.open(); status != kSdkOk)
      return Fail(Formatted("QelManOpen Failed %d", status), "Error QelManOpen");
    opened_ = true;
    if (const std::uint32_t status = sdk_.serverCount(&count_); status != kSdkOk)
      return Fail(Formatted("_QelManGetServerCount Failed %d", status), "Error _QelManGetServerCount");
    return true;
  }

  // The first server whose name the device name holds is kept.
  bool FindServer() {
    for (std::uint32_t index = 0; index < count_; ++index) {
      char name[kServerNameSize] = {};
      QelServerHandle server{};
      if (const std::uint32_t status = sdk_.serverByIndex(index, name, &server); status != kSdkOk) {
        Fail(Formatted("_QelManGetServerByIndex Failed index=%d, status=%d", index, status),
             "Error _QelManGetServerCount");
        continue;
      }
      name[sizeof name - 1] = '\0';
      if (!haveServer_ && name[0] != '\0' && device_.find(name) != std::string::npos) {
        server_ = server;
        haveServer_ = true;
      } else {
        sdk_.releaseServer(&server);
      }
    }
    return haveServer_;
  }

  bool Connect() {
    if (const std::uint32_t status = sdk_.connect(&server_); status != kSdkOk)
      return Fail(Formatted("_QelManConnect Failed index=%d, status=%d", 0, status), "Error _QelManConnect");
    connected_ = true;
    if (const std::uint32_t status = sdk_.acquisitionHandle(&server_, 0, handle_.data()); status != kSdkOk)
      return Fail(Formatted("_QelAcqDeviceGetHandle Failed index=%d, status=%d", 0, status),
                  "Error _QelAcqDeviceGetHandle");
    haveHandle_ = true;
    return true;
  }

  bool Send() {
    FileChoice choice;
    choice.filter = kFirmwareFilter;
    choice.mustExist = true;
    std::string path;
    if (!app_.Ui().ChooseFile(choice, &path) || path.empty()) return false;
    std::array<char, kFileNameBytes> file{};
    std::snprintf(file.data(), file.size(), "%s", path.c_str());
    if (const std::uint32_t status = sdk_.internalCmd(&server_, kLoadFpgaCommand, file.data(), kFileNameBytes, nullptr, 0);
        status != kSdkOk)
      return Fail(Formatted("_QelManInternalCmd Failed index=%d, status=%d", 0, status), "Error _QelManInternalCmd");
    return true;
  }

  void CleanUp() {
    if (haveHandle_) sdk_.acquisitionRelease(handle_.data());
    if (connected_) sdk_.disconnect(&server_);
    if (haveServer_) sdk_.releaseServer(&server_);
    if (opened_) sdk_.close();
  }

  CVarnisApp& app_;
  const SdkEntries& sdk_;
  std::string device_;
  std::uint32_t count_ = 0;
  QelServerHandle server_{};
  std::array<std::uint8_t, kObjectHandleSize> handle_{};
  bool opened_ = false;
  bool haveServer_ = false;
  bool connected_ = false;
  bool haveHandle_ = false;
};

// Loads the library and runs the command; true when it went through.
bool RunWithSdk(CVarnisApp& app, const std::string& device) {
  plat::ModuleHandle library = plat::load_library(kLibraryName);
  if (library == nullptr) {
    app.Ui().MessageBox("Could not load QelApi.dll", "Error LoadLibrary", kBoxOk | kBoxIconError);
    return false;
  }
  SdkEntries sdk;
  bool done = false;
  if (!sdk.Bind(library)) {
    app.Ui().MessageBox("Some QelApi function pointers are NULL", "Error GetProcAddress", kBoxOk | kBoxIconError);
  } else {
    done = InternalCommand(app, sdk, device).Run();
  }
  plat::free_library(library);
  return done;
}

}  // namespace

void CVarnisDlg::ProgramFirmwareInternalCmd() {
  const std::string device = app_.CurrentDeviceName();
  for (const auto& module : modules_) module->Unload();
  if (RunWithSdk(app_, device))
    app_.Ui().MessageBox("Operation Finished, Varnis may be unstable now. You should restart the application",
                         "Warning", kBoxOk | kBoxIconWarning);
  ReloadModules();
}

// The modules come back from their file names. The boards are new objects,
// so both pages build their rows again rather than keep the old ones.
void CVarnisDlg::ReloadModules() {
  for (std::uint32_t m = 0; m < modules_.size(); ++m) {
    const std::string file = modules_[m]->FileName();
    modules_[m]->Load(file.c_str(), m);
  }
  if (update_) update_->BuildFirmwareList(false);
  if (eepromPage_) eepromPage_->OnInitDialog();
}
