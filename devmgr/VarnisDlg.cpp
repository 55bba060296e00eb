/*
 * Builds and tears down the main dialog's core that needs no window. On quiet runs, construction
 * first takes the unattended-run mutex. It then loads the log and PCI libraries, the chosen device
 * modules (each loaded one setting the settings file) and, when the first module has boards, the
 * update page. Destruction undoes these in reverse and lets go of the mutex last. Output lines are
 * stamped with the time, the current device and the level's prefix before the interface gets them,
 * and errors and warnings are also kept. Start and RunAutomaticUpdate drive the update page by the
 * start flags. CloseResult picks the first non-zero result.
 */
#include "devmgr/VarnisDlg.h"

#include <strings.h>

#include <ctime>

#include "devmgr/deviceinfo/EEPromFlashPage.h"
#include "devmgr/Environment.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisStrings.h"
#include "driver/user/pci/QelPciBinding.h"
#include "platform/win/machine/errors.h"
#include "qellib/QelLog.h"
#include "qellib/QelSharedMutex.h"

namespace {

constexpr const char* kAllModules = "all";

// A module is chosen by its file name up to the first ".", case aside, or
// by "all".
bool Chosen(const std::string& fileName, const std::string& wanted) {
  // "all", in any case, chooses every file. Otherwise "Board.vkm" is chosen by "BOARD", and a name
  // without a dot is compared whole.
  if (strcasecmp(wanted.c_str(), kAllModules) == 0) return true;
  return strcasecmp(fileName.substr(0, fileName.find('.')).c_str(), wanted.c_str()) == 0;
}

}  // namespace

CVarnisDlg::CVarnisDlg(CVarnisApp& app, bool quiet, std::int32_t configurationId)
    : app_(app), configurationId_(configurationId) {
  if (quiet) {
    // Unattended runs follow one another.
    const SharedMutexRequest request{sizeof(SharedMutexRequest), kVarnisMutex, kVarnisLabel, kUnattendedRunWaitMs};
    mutex_ = SharedMutexCreate(&request);
    // Only a timed-out wait counts as another run holding the board. Any other failure leaves a
    // null handle and the run goes on without the mutex.
    boardHeldByAnotherRun_ = mutex_ == plat::kNullHandle && plat::last_error() == plat::kErrorTimeout;
    // Nothing is loaded, so ModuleCount is 0 and there is no update page; InitInstance checks this
    // flag before either.
    if (boardHeldByAnotherRun_) return;
  }
  LoadQelLog();
  QelPciLoad(kVarnisLabel);
  LoadModules();
  // Only the first module decides whether there is an update page.
  if (!modules_.empty() && modules_.front()->HasBoards())
    update_ = std::make_unique<UpdateFirmwareDlg>(*this, static_cast<std::uint32_t>(configurationId));
}

CVarnisDlg::~CVarnisDlg() {
  // The pages, made over this dialog, go before the modules and libraries are unloaded.
  eepromPage_.reset();
  update_.reset();
  // The next unattended run starts once this one has let go of its modules:
  // a module still open here would count as another process holding it.
  modules_.clear();
  QelPciUnload();
  UnloadQelLog();
  // Only a quiet run that got the mutex has a handle here.
  if (mutex_ != plat::kNullHandle) {
    plat::release_mutex(mutex_);
    plat::close_handle(mutex_);
  }
}

void CVarnisDlg::LoadModules() {
  moduleFileNames_ = FindDeviceModules(kMaxModuleFiles);
  const std::string wanted = app_.DeviceModuleName();
  for (const std::string& name : moduleFileNames_) {
    // Once 16 modules are loaded, the remaining names are passed over. The index given to Load is
    // the count loaded so far, so if the second file fails, the third loads as 1.
    if (modules_.size() == kMaxModules || !Chosen(name, wanted)) continue;
    auto module = std::make_unique<DeviceModule>();
    if (module->Load(name.c_str(), static_cast<std::uint32_t>(modules_.size())) == 0) {
      LogPutLog(kQelLogWarning, __FILE__, __LINE__, "Varnis, module %s not used", name.c_str());
      continue;
    }
    // The settings file of the last module loaded counts.
    app_.SetProfileFile(ProgramFolder(module->DriverDirectory()) + "\\Device Manager.ini");
    modules_.push_back(std::move(module));
  }
}

void CVarnisDlg::OutputMessage(std::uint32_t level, std::uint32_t messageId, const char* a1, const char* a2,
                               const char* a3) {
  // With messageId 0 the line has the stamp and prefix only.
  OutputText(level, messageId != 0 ? FormatVarnisString(messageId, a1, a2, a3) : std::string());
}

void CVarnisDlg::OutputText(std::uint32_t level, const std::string& text) {
  char stamp[32] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "[%H:%M:%S] ", &local);
  // For a warning "x" at 14:03:09 on device "Board0", the line reads "[14:03:09] (Board0)
  // Warning: x".
  std::string line = std::string(stamp) + "(" + app_.CurrentDeviceName() + ")  ";
  static constexpr const char* kPrefixes[] = {"Error: ", "Warning: ", "-- ", "."};
  if (level < 4) line += kPrefixes[level];
  // Only levels 0 and 1 are kept, each replacing the last. Levels past 3 get no prefix above.
  if (level <= kOutputWarning) lastMessage_ = kPrefixes[level] + text;
  line += text;
  app_.Ui().OutputLine(level, line);
}

bool CVarnisDlg::Start() {
  if (!update_) return false;
  update_->OnInitDialog();
  // The update page is always initialised, but it is shown only when an update was requested.
  if (!app_.UpdateRequested()) return false;
  update_->OnShowWindow();
  return (startFlags_ & kStartAutomatic) != 0 && RunAutomaticUpdate();
}

bool CVarnisDlg::RunAutomaticUpdate() {
  // Without an update page the result is 0.
  result_ = update_ ? update_->RunFirmwareUpdate(0) : 0;
  // With no prompts the dialog ends whatever the result. A non-zero result keeps it open, a silent
  // start ends it on success, and otherwise the person's Yes ends it.
  if (app_.NoPrompts()) return true;
  if (result_ != 0) return false;
  if ((startFlags_ & kStartSilent) != 0) return true;
  return app_.Ui().MessageBox(LoadVarnisString(kStrUpgradeDone), kVarnisLabel, kBoxYesNo | kBoxIconInformation) ==
         kAnswerYes;
}

void CVarnisDlg::SetProgressMode(bool on, std::uint32_t step) { app_.Ui().ProgressMode(on, step); }

void CVarnisDlg::SetProgress(std::uint32_t index, std::uint32_t count) {
  // Nothing to show of a count of 0.
  if (count != 0) app_.Ui().Progress(index, count);
}

EEPromFlashPage& CVarnisDlg::MakeEepromPage() {
  // Made once; later calls return the same page, kept until the dialog is destroyed.
  if (!eepromPage_) eepromPage_ = std::make_unique<EEPromFlashPage>(*this);
  return *eepromPage_;
}

std::uint32_t CVarnisDlg::CloseResult() {
  // With result_ 0 and an update page result of 3, 3 is stored and the Device Info page is not
  // asked; later calls return it directly.
  if (result_ == 0 && update_) result_ = update_->Result();
  if (result_ == 0 && eepromPage_) result_ = eepromPage_->ResetResult();
  return result_;
}

namespace {

void SetDeviceState(Board& device, bool onlyFlagged) {
  for (std::uint32_t i = 0; i < device.FlashComponentCount(); ++i) {
    FlashComponent* component = device.GetFlashComponent(i);
    // Without onlyFlagged every component takes the state.
    if (!onlyFlagged || component->HasAttribute(1)) component->SetFirmwareState(kStateUnreadable);
  }
}

}  // namespace

void CVarnisDlg::SetFirmwareStateAll(bool onlyFlagged) {
  DeviceModule* module = Module(0);
  // Only module 0 is walked; with no module nothing changes. Sub-devices one level below each
  // board are covered too.
  for (std::uint32_t b = 0; module != nullptr && b < module->BoardCount(); ++b) {
    BaseBoard* board = module->GetBoard(b);
    SetDeviceState(*board, onlyFlagged);
    for (std::uint32_t c = 0; c < board->ChildCount(); ++c) SetDeviceState(*board->GetChild(c), onlyFlagged);
  }
}
