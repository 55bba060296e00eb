/*
 * This is the window-free logic of the firmware update page. The constructor copies the module
 * pointers from the main dialog and sets up a three-column information list. Showing the page
 * rebuilds that list. "Start Update" rebuilds it again if any board was never visited, then runs
 * every module's update, guarded by updating_. The row helpers map a module and board to the rows
 * that the last build recorded in rows_. ValuePicked unpacks the owner word that AddRow stored in
 * each row.
 */
#include "devmgr/update/UpdateFirmwareDlg.h"

#include <strings.h>

#include <cstring>

#include "devmgr/boards/DeviceModule.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisDlg.h"
#include "devmgr/VarnisStrings.h"

namespace {

constexpr const char* kAllModules = "all";

}  // namespace

UpdateFirmwareDlg::UpdateFirmwareDlg(CVarnisDlg& dialog, std::uint32_t forcedConfigId)
    : dialog_(dialog), forcedConfigId_(forcedConfigId), list_(kInfoListFirmwareUpdate, this) {
  // A null slot ends every module loop, so only the modules before the first empty slot are used.
  for (std::uint32_t m = 0; m < kPageModules; ++m) modules_[m] = dialog_.Module(m);
  // "Device", "Field", "Value".
  for (int column = 0; column < 3; ++column) list_.InsertColumn();
}

UpdateFirmwareDlg::~UpdateFirmwareDlg() = default;

CVarnisApp& UpdateFirmwareDlg::App() const { return dialog_.App(); }

void UpdateFirmwareDlg::PageChanged() const {
  if (view_ != nullptr) view_->PageChanged();
}

void UpdateFirmwareDlg::OnInitDialog() {
  // Administrators leave the page unchanged. For anyone else "Start Update" stays disabled:
  // OnStartUpdate then returns result_ without running.
  if (App().IsUserAdministrator()) return;
  startUpdateEnabled_ = false;
  App().OutputToMainDialog(kOutputInformation, kStrNotAdministrator);
  PageChanged();
}

void UpdateFirmwareDlg::OnShowWindow() {
  windowShown_ = true;
  // needsRefresh_ starts true, so the first show rebuilds with keepFiles false and re-matches
  // components. Later shows keep the firmware files unless OnStartUpdate set needsRefresh_ again.
  BuildFirmwareList(!needsRefresh_);
  needsRefresh_ = false;
  PageChanged();
}

bool UpdateFirmwareDlg::Processed(const DeviceModule& module) const {
  const std::string wanted = App().DeviceModuleName();
  // A module is processed when the application's module name is "all" or equals the module's base
  // name, both compared case-insensitively.
  return strcasecmp(wanted.c_str(), kAllModules) == 0 || strcasecmp(module.BaseName(), wanted.c_str()) == 0;
}

bool UpdateFirmwareDlg::GetStartupInfo(std::uint32_t index, STARTUP_DLG_INFO* row) const {
  // A null row or an index past the last row returns false and leaves the row untouched.
  if (row == nullptr || index >= startupRows_.size()) return false;
  *row = startupRows_[index];
  return true;
}

void UpdateFirmwareDlg::ReportMessage(std::uint32_t kind, std::uint32_t stringId, const char* a, const char* b,
                                      const char* c) {
  // Only kinds 0 and 1 are counted; every kind is still sent to the main dialog.
  if (kind == kReportError) ++errorCount_;
  if (kind == kReportWarning) ++warningCount_;
  App().OutputToMainDialog(kind, stringId, a, b, c);
  // lastMessage_ keeps only the formatted text of the latest message.
  lastMessage_ = FormatVarnisString(stringId, a, b, c);
}

std::uint32_t UpdateFirmwareDlg::OnStartUpdate() {
  // The run waits for its worker with the windows alive: a key pressed on
  // "Start Update" meanwhile must not start a second run inside the first.
  if (!startUpdateEnabled_ || updating_) return result_;
  updating_ = true;
  if (view_ != nullptr) view_->Busy(true);
  // read_ is set by BuildBoard. If any board of a filled slot was never visited, the list is
  // rebuilt with fresh files first, and needsRefresh_ makes the next show rebuild as well.
  bool unread = false;
  for (std::uint32_t m = 0; m < kPageModules && modules_[m] != nullptr; ++m)
    for (std::uint32_t b = 0; b < modules_[m]->BoardCount(); ++b) unread = unread || !read_[m][b];
  if (unread) {
    needsRefresh_ = true;
    BuildFirmwareList(false);
    PageChanged();
  }
  std::uint32_t first = 0;
  // Every module runs even after a failure, and the first non-zero answer is kept. For example,
  // answers 0, 86, 84 give 86.
  for (std::uint32_t m = 0; m < moduleCount_; ++m) {
    const std::uint32_t answer = RunFirmwareUpdate(m);
    if (first == 0) first = answer;
  }
  result_ = first;
  updating_ = false;
  if (view_ != nullptr) view_->Busy(false);
  PageChanged();
  return result_;
}

void UpdateFirmwareDlg::OnSameConfigToggled(bool same) {
  sameConfigForAll_ = same;
  RefreshConfigurationRows(0);
  // This flag stops ScanCfcFiles from resetting the mode from the module's parameter on later
  // builds.
  userToggledSame_ = true;
  PageChanged();
}

void UpdateFirmwareDlg::ValuePicked(std::uint32_t ownerWord, std::uint32_t, std::uint32_t value) {
  // Module number in the high 16 bits, board in the low 16, as OwnerWordOf packs them. For
  // example, 0x00020003 gives module 2, board 3. The group argument is not used.
  const std::uint32_t m = ownerWord >> 16, b = ownerWord & 0xFFFF;
  SelectConfiguration(value, m, b);
  PageChanged();
}

std::uint32_t UpdateFirmwareDlg::SelectionRow(std::uint32_t module, std::uint32_t board) const {
  if (module >= kPageModules || board >= kPageBoards || rows_[module][board].first == kNoRow) return kNoRow;
  // The selection row is the one after the board's first row, which BuildBoard recorded before
  // adding any rows.
  return rows_[module][board].first + 1;
}

std::uint32_t UpdateFirmwareDlg::ConfigurationRow(std::uint32_t module, std::uint32_t board) const {
  return module < kPageModules && board < kPageBoards ? rows_[module][board].configuration : kNoRow;
}

std::uint32_t UpdateFirmwareDlg::StateRow(std::uint32_t module, std::uint32_t board) const {
  return module < kPageModules && board < kPageBoards ? rows_[module][board].state : kNoRow;
}

// The check box of the row after the device's first row.
bool UpdateFirmwareDlg::DeviceSelected(std::uint32_t m, std::uint32_t b, std::int32_t child) const {
  const BoardRows& rows = rows_[m][b];
  std::uint32_t first = rows.first;
  // A child of 0 or more selects the first component row of that sub-device. A child past the
  // recorded ones gives kNoRow, so the result is false.
  if (child >= 0) first = static_cast<std::size_t>(child) < rows.childFirst.size() ? rows.childFirst[child] : kNoRow;
  // With no row after the first, the result is just whether a first row exists. For example, first
  // 9 in a 10-row list gives true without reading any check box.
  if (first == kNoRow || first + 1 >= list_.RowCount()) return first != kNoRow;
  return list_.Checked(first + 1);
}

void UpdateFirmwareDlg::SelectDevice(std::uint32_t module, std::uint32_t board, std::int32_t child, bool selected) {
  if (module >= kPageModules || board >= kPageBoards) return;
  const BoardRows& rows = rows_[module][board];
  std::uint32_t first = rows.first;
  if (child >= 0) first = static_cast<std::size_t>(child) < rows.childFirst.size() ? rows.childFirst[child] : kNoRow;
  // Nothing changes when the board or child has no row.
  if (first != kNoRow) list_.SetChecked(first + 1, selected);
}
