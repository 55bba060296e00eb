/*
 * Runs the device manager's start-up sequence and keeps the process-wide application object. The
 * constructor registers the object in g_app, which is how TheVarnisApp and the free
 * OutputToMainDialog reach it. The destructor drops the main dialog first and clears g_app only if
 * it still points here. InitInstance reads the switches and builds the main dialog. A missing
 * device name, a board held by another run, or no loaded module each ends the run with its exit
 * code. Otherwise it may show the start-up dialog, then runs the main dialog and keeps that result
 * as the exit code. Profile reads and writes go to the settings file the main dialog sets.
 */
#include "devmgr/VarnisApp.h"

#include <cstring>
#include <new>
#include <vector>

#include "devmgr/Environment.h"
#include "devmgr/update/UpdateFirmwareDlg.h"
#include "devmgr/report/SysInfo.h"
#include "devmgr/VarnisDlg.h"
#include "devmgr/VarnisStrings.h"
#include "platform/win/objects/objects.h"
#include "platform/win/processes/process.h"
#include "platform/win/registry/profile.h"
#include "qellib/QelWinProcess.h"

namespace {

CVarnisApp* g_app = nullptr;

constexpr const char* kBoxCaption = "Varnis";

// Asks the update page for rows 0, 1, 2 and so on until GetStartupInfo returns false. Each
// push_back copies the current row. A null update page gives no rows, so the start-up dialog gets
// an empty span.
std::vector<STARTUP_DLG_INFO> StartupRows(const UpdateFirmwareDlg* update) {
  std::vector<STARTUP_DLG_INFO> rows;
  STARTUP_DLG_INFO row{};
  for (std::uint32_t index = 0; update != nullptr && update->GetStartupInfo(index, &row); ++index) rows.push_back(row);
  return rows;
}

}  // namespace

CVarnisApp* TheVarnisApp() { return g_app; }

void OutputToMainDialog(std::uint32_t level, std::uint32_t messageId, const char* a1, const char* a2,
                        const char* a3) {
  // Lines sent while no application object lives are dropped.
  if (g_app != nullptr) g_app->OutputToMainDialog(level, messageId, a1, a2, a3);
}

CVarnisApp::CVarnisApp(UserInterface& ui, std::string commandLine, std::string exeName)
    : ui_(ui), commandLine_(std::move(commandLine)), exeName_(std::move(exeName)) {
  // Registering here makes this object the one the other parts reach; a later instance would
  // replace it.
  g_app = this;
}

CVarnisApp::~CVarnisApp() {
  // The dialog goes while the application object it refers to is still whole.
  dialog_.reset();
  // Clears only its own registration, so a replaced object leaves the newer one registered.
  if (g_app == this) g_app = nullptr;
}

bool CVarnisApp::InitInstance() {
  // Installation of a device still going on would change what the modules
  // find; its outcome does not matter here.
  QelWinWaitNoPendingInstall(plat::kInfinite);
  switches_ = ParseCommandLine(ArgumentsOfCommandLine(commandLine_), ProgramDirectory());
  exitCode_ = 0;
  // A missing device name ends the run before any module is loaded, and its message box is shown
  // even on quiet runs.
  if (switches_.deviceModuleName.empty()) {
    ui_.MessageBox(LoadVarnisString(kStrNoDeviceName), kBoxCaption, kBoxOk | kBoxIconError);
    exitCode_ = kExitNoDeviceName;
    return false;
  }
  std::unique_ptr<CVarnisDlg> dialog(new (std::nothrow)
                                         CVarnisDlg(*this, switches_.quiet, switches_.configurationId));
  if (!dialog) {
    exitCode_ = kExitNoDeviceName;
    return false;
  }
  dialog_ = std::move(dialog);
  // The quiet run's wait for the mutex ran out in the dialog's constructor, so the dialog loaded
  // nothing and is dropped at once.
  if (dialog_->BoardHeldByAnotherRun()) {
    ui_.MessageBox(LoadVarnisString(kStrBoardHeldByAnotherRun), kBoxCaption, kBoxOk | kBoxIconError);
    exitCode_ = kExitBoardHeld;
    dialog_.reset();
    return false;
  }
  if (dialog_->ModuleCount() == 0) {
    if (!switches_.quiet) ui_.MessageBox(LoadVarnisString(kStrNoModule), kBoxCaption, kBoxOk | kBoxIconError);
    exitCode_ = kExitNoModule;
    dialog_.reset();
    return false;
  }
  UpdateFirmwareDlg* update = dialog_->UpdateObject();
  const bool updateRequired = update != nullptr && update->IsUpdateRequired();
  // A quiet run with nothing to update ends here with the exit code 0 set above. When an update is
  // due, the run goes on as if one had been requested.
  if (switches_.quiet) {
    if (!updateRequired) {
      dialog_.reset();
      return false;
    }
    switches_.updateRequested = true;
  }
  std::uint32_t startFlags = switches_.startFlags;
  // Silent runs skip the start-up dialog and start automatically. The start-up dialog is shown
  // only when an update is requested. A Manual answer leaves the flags as the switches gave them.
  if (switches_.silent) {
    startFlags |= kStartAutomatic;
  } else if (switches_.updateRequested) {
    std::string version;
    SysInfo::GetVersionString((exeName_ + ".exe").c_str(), "ProductVersion", &version);
    const std::vector<STARTUP_DLG_INFO> rows = StartupRows(update);
    const int answer = ui_.StartupDialog(rows, switches_.hideStartupButtons, version);
    if (answer == kStartupCancel) {
      dialog_.reset();
      return false;
    }
    if (answer == kStartupAutomatic) startFlags |= kStartAutomatic;
  }
  dialog_->SetStartFlags(startFlags);
  // Every path through InitInstance returns false; only this path takes its exit code from the
  // main dialog.
  exitCode_ = ui_.RunMainDialog(*dialog_);
  dialog_.reset();
  return false;
}

void CVarnisApp::SetCurrentDeviceName(const char* name) {
  if (name == nullptr) return;
  // Copies at most 255 characters and terminates at index 255, so a 300-character name keeps its
  // first 255.
  std::strncpy(currentDeviceName_, name, kMaxDeviceName);
  currentDeviceName_[kMaxDeviceName] = '\0';
}

void CVarnisApp::OutputToMainDialog(std::uint32_t level, std::uint32_t messageId, const char* a1, const char* a2,
                                    const char* a3) {
  if (dialog_) dialog_->OutputMessage(level, messageId, a1, a2, a3);
}

std::string CVarnisApp::GetProfileString(const char* section, const char* entry, const char* defaultValue) const {
  // The zero-filled buffer means the returned text is read up to the first NUL.
  std::vector<char> text(4096, '\0');
  plat::get_private_profile_string(section, entry, defaultValue, text.data(), static_cast<std::uint32_t>(text.size()),
                                   profileFile_.c_str());
  return text.data();
}

bool CVarnisApp::WriteProfileString(const char* section, const char* entry, const char* value) const {
  MakeFolderOf(profileFile_);
  return plat::write_private_profile_string(section, entry, value, profileFile_.c_str());
}
