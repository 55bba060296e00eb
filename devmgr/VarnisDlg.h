// The main dialog's part that needs no window: what its construction does
// (the unattended runs' mutex, the log and PCI libraries, the device-control
// modules and the settings file), the output pane's lines and the progress,
// its start flags and result. Windows show it; the console runs it bare.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devmgr/boards/DeviceModule.h"
#include "devmgr/update/UpdateFirmwareDlg.h"
#include "platform/win/objects/objects.h"

class CVarnisApp;
class EEPromFlashPage;

inline constexpr std::uint32_t kMaxModules = 16;
inline constexpr std::uint32_t kMaxModuleFiles = 30;
inline constexpr const char* kVarnisMutex = "Varnis_Mutex";
inline constexpr const char* kVarnisLabel = "Varnis";
// How long an unattended run waits for "Varnis_Mutex": any account's process
// may hold it, so the wait must end; an unattended run that takes longer
// than this keeps the next one from the board, which then says so and ends.
inline constexpr std::uint32_t kUnattendedRunWaitMs = 10000;

class CVarnisDlg {
 public:
  // Quiet runs take "Varnis_Mutex" (waiting kUnattendedRunWaitMs at most)
  // before any module is loaded, and hold it until every module is unloaded;
  // a run whose wait ran out loads nothing.
  CVarnisDlg(CVarnisApp& app, bool quiet, std::int32_t configurationId);
  ~CVarnisDlg();
  CVarnisDlg(const CVarnisDlg&) = delete;
  CVarnisDlg& operator=(const CVarnisDlg&) = delete;

  CVarnisApp& App() { return app_; }
  std::uint32_t ModuleCount() const { return static_cast<std::uint32_t>(modules_.size()); }
  DeviceModule* Module(std::uint32_t index) const {
    return index < modules_.size() ? modules_[index].get() : nullptr;
  }
  // The ".vkm" files found in the system directory.
  const std::vector<std::string>& ModuleFileNames() const { return moduleFileNames_; }
  // The firmware update page: made when the first module has a board with
  // flash.
  UpdateFirmwareDlg* UpdateObject() const { return update_.get(); }
  bool HoldsMutex() const { return mutex_ != plat::kNullHandle; }
  // A quiet run found "Varnis_Mutex" held past its wait.
  bool BoardHeldByAnotherRun() const { return boardHeldByAnotherRun_; }
  std::int32_t ConfigurationId() const { return configurationId_; }

  void SetStartFlags(std::uint32_t flags) { startFlags_ = flags; }
  std::uint32_t StartFlags() const { return startFlags_; }
  void SetResult(std::uint32_t result) { result_ = result; }
  std::uint32_t Result() const { return result_; }

  // One line of the output pane: "[%H:%M:%S] (<device>)  ", the level's
  // prefix, then string messageId with the three texts.
  void OutputMessage(std::uint32_t level, std::uint32_t messageId, const char* a1 = nullptr, const char* a2 = nullptr,
                     const char* a3 = nullptr);
  // The same line with a text of the program's own in place of a numbered string.
  void OutputText(std::uint32_t level, const std::string& text);
  // The last error or warning line, its prefix first.
  const std::string& LastMessage() const { return lastMessage_; }

  void SetProgressMode(bool on, std::uint32_t step);
  void SetProgress(std::uint32_t index, std::uint32_t count);

  // What showing the dialog starts, without a window: the firmware update
  // page shown when an update is requested, and with the automatic start
  // flag the automatic update. True when the dialog ends there, its result
  // set.
  bool Start();
  // The automatic update: module 0's update run, its answer the result;
  // true when the dialog ends with it ("p", or 0 when silent or once the
  // person agrees to close).
  bool RunAutomaticUpdate();

  // The "Device Info" page: made by the windows that show it, kept with the
  // dialog (its reset result counts when the dialog closes).
  EEPromFlashPage& MakeEepromPage();
  EEPromFlashPage* EepromPage() const { return eepromPage_.get(); }
  // What closing the dialog ends it with: its own result when one is set,
  // else the update page's, else the Device Info page's reset result.
  std::uint32_t CloseResult();

  // Every flash component of the first module's boards and their
  // sub-devices takes the state 156; with onlyFlagged only those whose
  // attribute bit 1 is set.
  void SetFirmwareStateAll(bool onlyFlagged);

  // The internal tests (InternalTests.cpp). One round of a test loop: false
  // when board 0 of the first module cannot be locked (the round skipped).
  bool RunTestRound(bool program);
  std::uint32_t TestLoopCount() const { return testLoopCount_; }
  void ResetTestLoopCount() { testLoopCount_ = 0; }
  // The reset round: every board of every module reset, with its output
  // and report lines.
  void ResetTestRound();
  // The programming command through the imaging SDK's client library, the
  // modules unloaded meanwhile (InternalProgramCommand.cpp).
  void ProgramFirmwareInternalCmd();

 private:
  void LoadModules();
  void ReloadModules();

  CVarnisApp& app_;
  std::int32_t configurationId_;
  plat::Handle mutex_ = plat::kNullHandle;
  bool boardHeldByAnotherRun_ = false;
  std::vector<std::string> moduleFileNames_;
  std::vector<std::unique_ptr<DeviceModule>> modules_;
  std::unique_ptr<UpdateFirmwareDlg> update_;
  std::uint32_t startFlags_ = 0;
  std::uint32_t result_ = 0;
  std::string lastMessage_;
  std::unique_ptr<EEPromFlashPage> eepromPage_;
  std::uint32_t testLoopCount_ = 0;
};
