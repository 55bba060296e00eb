// The firmware update page's list build: per processed module the
// configuration file of the command line, the scan of the configuration
// files, then per board its rows (serial number, device version, its
// components, the configuration chosen, its information and the firmware
// state) and, for unattended runs, its start-up row.
#include <strings.h>

#include <cstdio>
#include <filesystem>

#include "devmgr/boards/Board.h"
#include "devmgr/update/CfcFile.h"
#include "devmgr/boards/DeviceModule.h"
#include "devmgr/update/UpdateFirmwareDlg.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisDlg.h"
#include "platform/win/machine/paths.h"
#include "qellib/QelLog.h"

namespace {

// Field number handed to GetValueText for the serial number, in both the page row and the start-up
// row.
constexpr std::uint32_t kSerialNumberField = 11;
// Attribute number whose presence keeps a component out of the rows. UpdateFirmwareScan.cpp uses
// the same number.
constexpr std::uint32_t kHiddenAttribute = 0;
// AddRow stores this column in the row's flags, so the configuration row's editor works in the
// "Value" column.
constexpr std::uint32_t kValueColumn = 2;
// A command-line configuration file path is tried only if it has more than 3 characters. Shorter
// paths, including an empty one, are ignored without a log line.
constexpr std::size_t kShortestConfigurationPath = 3;

// Line bits of the rows.
constexpr std::uint32_t kLinesSerialNumber = 32;
constexpr std::uint32_t kLinesInformation = 12;
constexpr std::uint32_t kLinesComponent = 0;
constexpr std::uint32_t kLinesConfiguration = 384;
constexpr std::uint32_t kLinesState = 385;

template <std::size_t N>
void CopyRowText(char (&field)[N], const std::string& text) {
  // snprintf cuts the text to N-1 characters and always ends the field, so a long board name
  // cannot overrun the start-up row.
  std::snprintf(field, N, "%s", text.c_str());
}

// Groups are numbered from 1. For example, module 1, board 2 gives 1*16+2+1 = 19.
std::uint32_t GroupOf(std::uint32_t m, std::uint32_t b) { return m * kPageBoards + b + 1; }
// ValuePicked splits this word back into module and board.
std::uint32_t OwnerWordOf(std::uint32_t m, std::uint32_t b) { return m << 16 | b; }

}  // namespace

// The counters and the row cursor are reset, and rows are rewritten in place from row 0. The
// return value is 1 when any board needs an update and 0 otherwise.
std::uint32_t UpdateFirmwareDlg::BuildFirmwareList(bool keepFiles) {
  updateRequired_ = 0;
  moduleCount_ = 0;
  startupRows_.clear();
  nextRow_ = 0;
  rowsPerBoard_ = 0;
  // With slot 0 empty, the list is left as the earlier build made it.
  if (modules_[0] == nullptr) return 0;
  // With one named module, the loop stops after the first processed module.
  const bool all = strcasecmp(App().DeviceModuleName().c_str(), "all") == 0;
  for (std::uint32_t m = 0; m < kPageModules && modules_[m] != nullptr; ++m) {
    if (!Processed(*modules_[m])) continue;
    ++moduleCount_;
    BuildModule(m, keepFiles);
    if (!all) break;
  }
  // A second module processed ended the shared mode for the first ones too.
  if (moduleCount_ > 1)
    for (std::uint32_t m = 0; m < kPageModules && modules_[m] != nullptr; ++m)
      if (Processed(*modules_[m])) RefreshConfigurationRows(m);
  // Rows past the last one built were left by an earlier, longer build.
  while (list_.RowCount() > nextRow_) list_.DeleteRow(list_.RowCount() - 1);
  return updateRequired_;
}

void UpdateFirmwareDlg::BuildModule(std::uint32_t m, bool keepFiles) {
  DeviceModule& module = *modules_[m];
  const std::string& path = App().Switches().configurationFile;
  if (path.size() > kShortestConfigurationPath) {
    std::error_code error;
    if (std::filesystem::exists(plat::native_path(path), error))
      LoadConfiguration(path, static_cast<std::int32_t>(m));
    else
      LogPutLog(kQelLogError, __FILE__, __LINE__, "The pathfile doesn't exist: %s", path.c_str());
  }
  ScanCfcFiles(m);
  // Boards past kPageBoards get no rows, since rows_ and read_ hold 16 boards per module.
  for (std::uint32_t b = 0; b < module.BoardCount() && b < kPageBoards; ++b) {
    rows_[m][b] = BoardRows{};
    if (BuildBoard(m, b, keepFiles)) updateRequired_ |= 1;
    // Records nextRow_ after the first board built, so it counts every row up to the end of that
    // board.
    if (rowsPerBoard_ == 0) rowsPerBoard_ = nextRow_;
  }
  // This runs after all of the module's rows exist, so shared mode can set the editable state of
  // each board's configuration row.
  RefreshConfigurationRows(m);
}

std::uint32_t UpdateFirmwareDlg::AddRow(std::uint32_t m, std::uint32_t b, const char* device, const char* field,
                                        const std::string& value, std::uint32_t lineBits, std::uint32_t editorColumn,
                                        const CellEditor* editor) {
  InfoRow row{};
  row.flags = editorColumn;
  row.editable = 1;
  row.group = GroupOf(m, b);
  row.ownerWord = OwnerWordOf(m, b);
  // Each call takes the next row number. Callers keep SetRow's return value as the row of that
  // field.
  const std::uint32_t index = nextRow_++;
  return list_.SetRow(index, index, lineBits, row, editor, {device, field, value.c_str(), nullptr, nullptr});
}

std::string UpdateFirmwareDlg::FirmwareStateText(BaseBoard& board) const {
  std::string text;
  const bool required = board.GetFirmwareStatus(&text);
  // For example, a required update with status text "x" gives "Update Required - x". Otherwise the
  // text follows "Update Not Required" directly.
  return (required ? "Update Required - " : "Update Not Required") + text;
}

bool UpdateFirmwareDlg::BuildBoard(std::uint32_t m, std::uint32_t b, bool keepFiles) {
  BaseBoard& board = *modules_[m]->GetBoard(b);
  // Marks the board as visited, so OnStartUpdate does not need to rebuild for it.
  read_[m][b] = true;
  bool checked = false, checkResult = false;
  // Firmware is checked only after the page has been shown, and only once per board. Before that,
  // the decision relies on `changed`.
  if (windowShown_ && !board.FirmwareChecked()) {
    checkResult = board.CheckFirmware(&App().Ui(), nullptr);
    checked = true;
  }
  rows_[m][b].first = nextRow_;
  board.CanConnect();
  if (EepromComponent* eeprom = board.GetEepromComponent(); eeprom != nullptr) {
    char version[256] = {};
    eeprom->GetVersionText(version, sizeof version, "");
    AddRow(m, b, board.Name(), "Serial Number", eeprom->GetValueText(kSerialNumberField), kLinesSerialNumber);
    AddRow(m, b, "", "Device Version", version, kLinesInformation);
  }
  // An update is needed when this build's check said so (or, with no check, when a loaded
  // configuration changed the board) or when the firmware status requires one.
  const bool update = (checked ? checkResult : board.Configurations().changed) || board.GetFirmwareStatus(nullptr);
  // Start-up rows are made only in unattended runs, and only on builds that re-match files.
  if (App().Unattended() && !keepFiles) AddStartupRow(board, update);
  AddConfigurationRows(m, b, keepFiles);
  return update;
}

void UpdateFirmwareDlg::AddStartupRow(BaseBoard& board, bool update) {
  STARTUP_DLG_INFO row{};
  CopyRowText(row.name, board.Name());
  const EepromComponent* eeprom = board.GetEepromComponent();
  CopyRowText(row.serial, eeprom != nullptr ? eeprom->GetValueText(kSerialNumberField) : "");
  row.configurationFlag = board.FirmwareLoadedByHand() ? 1 : 0;
  row.updateRequiredFlags = update ? 1 : 0;
  // A board that cannot connect gets fixed texts and none of the configuration fields.
  if (!board.CanConnect()) {
    CopyRowText(row.configuration, "Not Available");
    CopyRowText(row.state, "Cannot Connect");
    CopyRowText(row.information, "Cannot Connect To Device\nClose All Velisk Applications");
    startupRows_.push_back(row);
    return;
  }
  const BoardConfigurations& configurations = board.Configurations();
  std::uint32_t id = 0;
  board.GetConfiguration(nullptr, &id, nullptr, 0, nullptr);
  row.moreThanOneConfiguration = configurations.count > 1 ? 1 : 0;
  row.boardStatusWord = configurations.applied ? 1 : 0;
  // 1 when the board's stored configuration id equals its default id.
  row.selectedIndexEqualsActive = id == board.DefaultConfigurationId() ? 1 : 0;
  // "Manual Configuration" is shown only when the firmware was loaded by hand and no update is
  // needed.
  CopyRowText(row.configuration,
              board.FirmwareLoadedByHand() && !update ? "Manual Configuration" : configurations.Chosen().name);
  CopyRowText(row.state, update ? "Update Required" : "Update Not Required");
  std::string text;
  board.GetFirmwareStatus(&text);
  CopyRowText(row.information, text);
  startupRows_.push_back(row);
}

void UpdateFirmwareDlg::AddComponentRows(std::uint32_t m, std::uint32_t b, Board& device) {
  for (std::uint32_t i = 0; i < device.FlashComponentCount(); ++i) {
    FlashComponent* component = device.GetFlashComponent(i);
    if (!component->HasAttribute(kHiddenAttribute))
      AddRow(m, b, "", component->Name(), component->Description(), kLinesComponent);
  }
}

void UpdateFirmwareDlg::AddConfigurationRows(std::uint32_t m, std::uint32_t b, bool keepFiles) {
  BaseBoard& board = *modules_[m]->GetBoard(b);
  BoardRows& rows = rows_[m][b];
  const BoardConfigurations& configurations = board.Configurations();
  // With no suitable configuration, the board gets just one non-editable "Configuration" row from
  // slot 0. It gets no component, information or state rows, and its information and state row
  // numbers stay kNoRow.
  if (configurations.count == 0) {
    rows.configuration = AddRow(m, b, "", "Configuration", configurations.slots[0].name, kLinesState);
    return;
  }
  // Fresh builds match the components against the chosen file again. If that file cannot be read,
  // every component's file and registry key are cleared.
  if (!keepFiles) {
    CfcFile file;
    std::string why;
    const bool read = file.Load(configurations.Chosen().path, &why);
    MatchComponents(board, read ? &file : nullptr);
    for (std::uint32_t c = 0; c < board.ChildCount(); ++c) MatchComponents(*board.GetChild(c), read ? &file : nullptr);
  }
  AddComponentRows(m, b, board);
  for (std::uint32_t c = 0; c < board.ChildCount(); ++c) {
    // Records each sub-device's first component row; DeviceSelected and SelectDevice use the row
    // after it.
    rows.childFirst.push_back(nextRow_);
    AddComponentRows(m, b, *board.GetChild(c));
  }
  const CellEditor editor = ConfigurationEditor(m, b);
  // A new editor shows the name of its chosen index; the editor a row keeps
  // looks the chosen name up.
  rows.configuration = AddRow(m, b, "", "Configuration", configurations.Chosen().name, kLinesConfiguration,
                              kValueColumn, keepFiles ? nullptr : &editor);
  rows.information = AddRow(m, b, "", "Information", configurations.Chosen().information, kLinesInformation);
  rows.state = AddRow(m, b, "", "Firmware State", FirmwareStateText(board), kLinesState);
  // Every slot records the configuration row, so it can be found later.
  for (std::uint32_t i = 0; i < configurations.count; ++i) board.Configurations().slots[i].row = rows.configuration;
}
