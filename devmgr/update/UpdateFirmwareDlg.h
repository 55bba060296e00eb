// The "Firmware Update" page without its window: for every module named on
// the command line, each board with its firmware components, the firmware
// configuration chosen for it from the configuration files (".cfc") of the
// module's driver directory, the firmware file each component gets from it,
// and whether the board needs an update; the start-up dialog's rows; saving
// and loading the chosen configurations; and the update run (AutomaticUpdate.cpp).
// Its rows are an information list in the firmware update mode.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "devmgr/update/CfcConfiguration.h"
#include "devmgr/infolist/InfoList.h"
#include "devmgr/UserInterface.h"

class BaseBoard;
class Board;
class CVarnisApp;
class CVarnisDlg;
class CfcFile;
class DeviceModule;
class FlashComponent;

// Results of an update run.
inline constexpr std::uint32_t kUpdateNotAdministrator = 128;
inline constexpr std::uint32_t kUpdateNoReport = 61;
inline constexpr std::uint32_t kUpdateCancelled = 84;
inline constexpr std::uint32_t kUpdateRestart = 137;
inline constexpr std::uint32_t kUpdateFailedWithoutStatus = 86;
// A write or the close of the report failed: the report is not whole.
inline constexpr std::uint32_t kUpdateReportNotWritten = 157;

// Kinds of ReportMessage: an error, a warning (each counted), information.
inline constexpr std::uint32_t kReportError = 0;
inline constexpr std::uint32_t kReportWarning = 1;
inline constexpr std::uint32_t kReportInformation = 2;

inline constexpr std::uint32_t kPageModules = 16;
inline constexpr std::uint32_t kPageBoards = 16;

// The profile section and entry that remember the configuration file.
inline constexpr const char* kConfigurationFileSection = "ConfigurationFile";
inline constexpr const char* kConfigurationFileEntry = "FileName";

// What the page's window hears.
class UpdatePageView {
 public:
  virtual ~UpdatePageView() = default;
  // Rows or the state of the page's controls changed.
  virtual void PageChanged() = 0;
  // The update run starts or ends: while it runs "Start Update" is disabled
  // and the cursor waits.
  virtual void Busy(bool busy) = 0;
};

class UpdateFirmwareDlg : public InfoListOwner {
 public:
  UpdateFirmwareDlg(CVarnisDlg& dialog, std::uint32_t forcedConfigId);
  ~UpdateFirmwareDlg() override;

  // The window-free part of showing the page: a person who is no
  // administrator is told so (33490) and "Start Update" is disabled.
  void OnInitDialog();
  // The page shown: the list built again (keeping the chosen files unless a
  // refresh is pending).
  void OnShowWindow();
  // The list build; the OR of the boards' update-required flags.
  std::uint32_t BuildFirmwareList(bool keepFiles);
  // The start-up decision: the list built afresh.
  bool IsUpdateRequired() { return BuildFirmwareList(false) != 0; }
  // Row `index` of the start-up dialog; false past the last.
  bool GetStartupInfo(std::uint32_t index, STARTUP_DLG_INFO* row) const;
  std::uint32_t StartupRowCount() const { return static_cast<std::uint32_t>(startupRows_.size()); }

  // "Start Update": the update run of every module processed, the first
  // non-zero result kept as the page's result.
  std::uint32_t OnStartUpdate();
  // The update run of one module (AutomaticUpdate.cpp).
  std::uint32_t RunFirmwareUpdate(std::uint32_t module);

  // "Same Configuration For All Devices" clicked to `same`.
  void OnSameConfigToggled(bool same);
  // A configuration picked for a board (and, in the shared mode, for every
  // board of its module).
  void SelectConfiguration(std::uint32_t index, std::uint32_t module, std::uint32_t board);
  // "Save Config file" and "Load Config File": 0 on success.
  std::uint32_t OnSaveConfig();
  std::uint32_t OnLoadConfig();
  // Loads a configuration file into the processed modules (all of them, or
  // only `onlyModule`); 0 on success.
  std::uint32_t LoadConfiguration(const std::string& path, std::int32_t onlyModule = -1);

  // A message line: kind 0 counts an error, 1 a warning, 2 informs.
  void ReportMessage(std::uint32_t kind, std::uint32_t stringId, const char* a = nullptr, const char* b = nullptr,
                     const char* c = nullptr);
  const std::string& LastMessage() const { return lastMessage_; }

  bool SameConfigForAll() const { return sameConfigForAll_; }
  bool BestMatch() const { return bestMatch_; }
  bool CanShare() const { return canShare_; }
  bool StartUpdateEnabled() const { return startUpdateEnabled_; }
  bool Updating() const { return updating_; }
  // The window that shows the page; null when none does.
  void SetView(UpdatePageView* view) { view_ = view; }
  std::uint32_t ModuleCount() const { return moduleCount_; }
  std::uint32_t Result() const { return result_; }
  DeviceModule* Module(std::uint32_t index) const { return index < kPageModules ? modules_[index] : nullptr; }
  InfoListModel& List() { return list_; }

  // A board's row that carries its "Update Firmware" check box, and its
  // "Configuration", "Information" and "Firmware State" rows; kNoRow when the
  // last build made none.
  static constexpr std::uint32_t kNoRow = 0xFFFFFFFFu;
  std::uint32_t SelectionRow(std::uint32_t module, std::uint32_t board) const;
  std::uint32_t ConfigurationRow(std::uint32_t module, std::uint32_t board) const;
  std::uint32_t StateRow(std::uint32_t module, std::uint32_t board) const;
  // Ticks or unticks a board (its sub-devices with `child` 0, 1, ...).
  void SelectDevice(std::uint32_t module, std::uint32_t board, std::int32_t child, bool selected);

  // InfoListOwner.
  bool ValidateCell(std::uint32_t, const std::string&) override { return true; }
  void ValuePicked(std::uint32_t ownerWord, std::uint32_t group, std::uint32_t value) override;
  bool RunChooser(std::uint32_t, CellEditor*) override { return false; }

 private:
  // The rows the last build made for one board.
  struct BoardRows {
    std::uint32_t first = kNoRow;
    std::uint32_t configuration = kNoRow;
    std::uint32_t information = kNoRow;
    std::uint32_t state = kNoRow;
    std::vector<std::uint32_t> childFirst;
  };
  // One update run's state.
  struct Run;

  CVarnisApp& App() const;
  void PageChanged() const;
  bool Processed(const DeviceModule& module) const;
  // UpdateFirmwareList.cpp
  void BuildModule(std::uint32_t m, bool keepFiles);
  bool BuildBoard(std::uint32_t m, std::uint32_t b, bool keepFiles);
  std::uint32_t AddRow(std::uint32_t m, std::uint32_t b, const char* device, const char* field,
                       const std::string& value, std::uint32_t lineBits, std::uint32_t editorColumn = kInfoRowNoEditor,
                       const CellEditor* editor = nullptr);
  void AddComponentRows(std::uint32_t m, std::uint32_t b, Board& device);
  void AddStartupRow(BaseBoard& board, bool update);
  void AddConfigurationRows(std::uint32_t m, std::uint32_t b, bool keepFiles);
  std::string FirmwareStateText(BaseBoard& board) const;
  // UpdateFirmwareScan.cpp
  void ScanCfcFiles(std::uint32_t m);
  void ScanBoard(DeviceModule& module, BaseBoard& board, const std::vector<CfcFile>& files, bool* restart);
  void ApplyConfiguration(std::uint32_t m, std::uint32_t b, std::uint32_t index);
  void MatchComponents(Board& device, const CfcFile* file);
  void RefreshConfigurationRows(std::uint32_t m);
  void ShowConfigurationInfo(std::uint32_t m, std::uint32_t b);
  CellEditor ConfigurationEditor(std::uint32_t m, std::uint32_t b);
  // UpdateFirmwareConfigFile.cpp
  std::uint32_t LoadModule(std::uint32_t m, const std::string& path, bool multi);
  // AutomaticUpdate.cpp
  std::uint32_t WaitForOtherOpeners(Board& board);
  bool DeviceSelected(std::uint32_t m, std::uint32_t b, std::int32_t child) const;
  bool UpdateBoard(Run& run, std::uint32_t m, std::uint32_t b);
  void UpdateChildren(Run& run, std::uint32_t m, std::uint32_t b);
  std::int64_t RegistryDifference(Run& run, FlashComponent& component);
  void UpdateComponent(Run& run, FlashComponent& component, bool ownComponent);
  void ProgramComponent(Run& run, FlashComponent& component, bool ownComponent, std::uint32_t difference);
  void ResetAfterUpdate(Run& run, DeviceModule& module, BaseBoard& board);
  void VerifyAfterUpdate(Run& run, std::uint32_t m, std::uint32_t b);
  std::uint32_t EndRun(Run& run, DeviceModule& module);

  CVarnisDlg& dialog_;
  std::array<DeviceModule*, kPageModules> modules_{};
  std::uint32_t forcedConfigId_;
  std::uint32_t moduleCount_ = 0;
  bool sameConfigForAll_ = true;
  bool bestMatch_ = false;
  bool canShare_ = false;
  bool userToggledSame_ = false;
  bool needsRefresh_ = true;
  bool windowShown_ = false;
  bool startUpdateEnabled_ = true;
  bool updating_ = false;
  UpdatePageView* view_ = nullptr;
  std::uint32_t rowsPerBoard_ = 0;
  std::uint32_t updateRequired_ = 0;
  std::uint32_t errorCount_ = 0;
  std::uint32_t warningCount_ = 0;
  std::uint32_t result_ = 0;
  std::string lastMessage_;
  std::vector<STARTUP_DLG_INFO> startupRows_;
  InfoListModel list_;
  std::uint32_t nextRow_ = 0;
  std::array<std::array<BoardRows, kPageBoards>, kPageModules> rows_;
  std::array<std::array<bool, kPageBoards>, kPageModules> read_{};
  std::array<std::array<std::array<ValueName, kMaxConfigurations>, kPageBoards>, kPageModules> names_{};
};
