// The configuration files of a module's driver directory
// ("<driver directory>\bin\*.cfc"): which of them suit each board, which one
// is chosen, the firmware file each component then gets, and whether boards
// share one configuration.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "devmgr/boards/Board.h"
#include "devmgr/update/CfcFile.h"
#include "devmgr/update/CfcMatching.h"
#include "devmgr/boards/DeviceModule.h"
#include "devmgr/Environment.h"
#include "devmgr/update/UpdateFirmwareDlg.h"
#include "devmgr/VarnisApp.h"
#include "platform/win/machine/paths.h"
#include "qellib/QelLog.h"

namespace {

// Section of a configuration file that holds its file-wide keys.
constexpr const char* kGeneral = "General";
constexpr std::uint32_t kDrawingExtensionField = 8;
constexpr std::uint32_t kHiddenAttribute = 0;
// Attribute under which a component is matched even when it is hidden.
constexpr std::uint32_t kMatchedByConfiguration = 1;

// Only "true" in any case counts; "1" or "yes" read as false.
bool IsTrue(const std::string& text) { return strcasecmp(text.c_str(), "true") == 0; }

bool HasCfcExtension(const std::string& name) {
  constexpr std::size_t kLength = 4;
  // At least one character must come before ".cfc". ".cfc" alone is rejected, while "A.CFC" is
  // accepted.
  return name.size() > kLength && strcasecmp(name.c_str() + name.size() - kLength, ".cfc") == 0;
}

// The configuration files of "<directory>\bin", in name order; malformed
// ones, those whose "Version" is 0 and those whose path does not fit a
// configuration's are left out.
std::vector<CfcFile> ReadCfcFiles(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  const std::string folder = ProgramFolder(directory);
  // With the error_code overload, a missing folder yields no entries instead of throwing, and the
  // module then has no configuration files.
  for (const auto& entry : std::filesystem::directory_iterator(plat::native_path(folder), error)) {
    const std::string name = entry.path().filename().string();
    if (HasCfcExtension(name) && entry.is_regular_file(error)) names.push_back(name);
  }
  // Case-insensitive order, for example "A.cfc" before "b.cfc". Slots are filled in this order.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  std::vector<CfcFile> files;
  for (const std::string& name : names) {
    // Backslash separator, matching the Windows path conversion below.
    const std::string path = folder + "\\" + name;
    // A configuration is kept by its full path: one cut short would name no file.
    if (path.size() >= sizeof(CfcConfigEntry::path)) {
      // The path last: a log line is cut at 255 characters.
      LogPutLog(kQelLogError, __FILE__, __LINE__,
                "Varnis: configuration file skipped, its path is longer than %zu characters: %s",
                sizeof(CfcConfigEntry::path) - 1, path.c_str());
      continue;
    }
    CfcFile file;
    std::string why;
    if (!file.Load(path, &why)) {
      LogPutLog(kQelLogError, __FILE__, __LINE__, "Varnis: configuration file %s skipped: %s", name.c_str(),
                why.c_str());
      continue;
    }
    // A file whose "Version" is 0 or missing is dropped without a log line.
    if (file.Integer(kGeneral, "Version", 0) != 0) files.push_back(std::move(file));
  }
  return files;
}

EepromValues ValuesOf(const Board& device) {
  const EepromComponent* eeprom = device.GetEepromComponent();
  EepromValues values;
  if (eeprom == nullptr) return values;
  // The lambda holds the EEPROM pointer, so these values are valid only while the board lives. A
  // board without an EEPROM gets empty values.
  values.byName = [eeprom](const std::string& name, std::string* value) {
    const std::uint32_t field = eeprom->FindField(name.c_str());
    if (field == kNoField) return false;
    *value = eeprom->GetValueText(field);
    return true;
  };
  values.field8 = eeprom->GetValueText(kDrawingExtensionField);
  return values;
}

// Whether the file suits the board: no component rejects it, and the last
// component it has a section for matched whole, or partly when the file
// allows that. *partial when a component matched only partly.
bool Suits(const CfcFile& file, const BaseBoard& board, bool* partial) {
  // A non-zero "Exact Match" makes a partial match of the deciding component unacceptable.
  const bool exact = file.Integer(kGeneral, "Exact Match", 0) != 0;
  const EepromValues values = ValuesOf(board);
  bool decided = false, acceptable = false;
  *partial = false;
  for (std::uint32_t i = 0; i < board.FlashComponentCount(); ++i) {
    const std::uint32_t result = MatchComponentSection(file, board.GetFlashComponent(i)->FirmwareIndex(), values).result;
    if (result == kMatchNoSection) continue;
    // Any result at or above kMatchNoRevision rejects the file at once.
    if (result >= kMatchNoRevision) return false;
    decided = true;
    *partial = *partial || result == kMatchPartial;
    // The last component with a section decides. For example, with Exact Match set, components
    // matching partial then whole suit, but whole then partial do not.
    acceptable = result != kMatchPartial || !exact;
  }
  // A file with no section for any of the board's components never suits.
  return decided && acceptable;
}

void FillEntry(const CfcFile& file, CfcConfigEntry* entry) {
  CopyCfcValue(entry->path, sizeof entry->path, file.Path(), "The path", file.Path());
  CopyCfcValue(entry->name, sizeof entry->name, file.Text(kGeneral, "Name config"), "Name config", file.Path());
  CopyCfcValue(entry->information, sizeof entry->information, file.Text(kGeneral, "Information"), "Information",
               file.Path());
  // Missing integer keys read as 0.
  entry->priority = static_cast<std::uint32_t>(file.Integer(kGeneral, "Priority", 0));
  entry->id = static_cast<std::uint32_t>(file.Integer(kGeneral, "ID config", 0));
  entry->defaultFirmwareIndex = static_cast<std::uint32_t>(file.Integer(kGeneral, "Default Firmware Index", 0));
}

}  // namespace

void UpdateFirmwareDlg::ScanCfcFiles(std::uint32_t m) {
  DeviceModule& module = *modules_[m];
  // The module's parameter sets the shared mode, unless the user has toggled it.
  if (!userToggledSame_) sameConfigForAll_ = module.GetParameter7() == 0;
  canShare_ = module.GetParameter6() != 0;
  // moduleCount_ counts only the modules built so far. So the first module is scanned while the
  // count is 1, and sharing is ended for it later.
  if (moduleCount_ > 1) sameConfigForAll_ = canShare_ = false;
  const char* variable = module.GetEnvVarName(0);
  const std::string directory = EnvironmentValue(variable);
  // A missing variable is logged, and the module is scanned with no files. Every board then ends
  // with zero configurations.
  if (directory.empty())
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: Environnement Variable Not Found (%s)",
              App().DeviceModuleName().c_str(), variable);
  const std::vector<CfcFile> files = directory.empty() ? std::vector<CfcFile>{} : ReadCfcFiles(directory);
  // Starts from the module's flag. Each suitable file within the slot limit overwrites it, so the
  // last such file decides. If none suits, the flag stays as it was.
  bool restart = module.RestartFlag();
  for (std::uint32_t b = 0; b < module.BoardCount(); ++b) ScanBoard(module, *module.GetBoard(b), files, &restart);
  module.SetRestartFlag(restart);
  const BaseBoard* first = module.GetBoard(0);
  // The consistency check is skipped under Best Match and when the module has no boards.
  if (first == nullptr || bestMatch_) return;
  for (std::uint32_t b = 1; b < module.BoardCount(); ++b) {
    const BoardConfigurations& configurations = module.GetBoard(b)->Configurations();
    // Different chosen paths end shared mode. Different counts also end sharing: for example,
    // boards with 3 and 2 configurations set both flags false.
    if (std::strcmp(configurations.Chosen().path, first->Configurations().Chosen().path) != 0)
      sameConfigForAll_ = false;
    if (configurations.count != first->Configurations().count) sameConfigForAll_ = canShare_ = false;
  }
}

void UpdateFirmwareDlg::ScanBoard(DeviceModule& module, BaseBoard& board, const std::vector<CfcFile>& files,
                                  bool* restart) {
  BoardConfigurations& configurations = board.Configurations();
  // The list is cleared first, so a board without flash components keeps no configurations.
  configurations.Clear();
  if (board.FlashComponentCount() == 0) return;
  std::uint32_t storedId = 0;
  char storedPath[kMaxConfigurationName + 1] = {};
  // The board's stored id and path, with forcedConfigId_, are what the chooser weighs each offered
  // entry against.
  board.GetConfiguration(nullptr, &storedId, storedPath, sizeof storedPath, nullptr);
  ConfigurationChooser chooser(forcedConfigId_, storedId, storedPath);
  for (const CfcFile& file : files) {
    bool partial = false;
    if (!Suits(file, board, &partial)) continue;
    // Suitable files past the slot limit are logged and dropped.
    if (configurations.count == kMaxConfigurations) {
      LogPutLog(kQelLogWarning, __FILE__, __LINE__, "Varnis: %s: %s left out, a board holds %u configurations",
                module.BaseName(), file.Path().c_str(), kMaxConfigurations);
      continue;
    }
    CfcConfigEntry& entry = configurations.slots[configurations.count];
    FillEntry(file, &entry);
    // Offer sees the entry with the file's own "Priority". A partial match then replaces that
    // value with kPriorityPartial.
    chooser.Offer(configurations.count, &entry, IsTrue(file.Text(kGeneral, "default")));
    if (partial) entry.priority = kPriorityPartial;
    *restart = IsTrue(file.Text(kGeneral, "Need restart"));
    ++configurations.count;
  }
  // If the chooser picked nothing, `chosen` keeps whatever Clear left.
  if (chooser.Chose()) configurations.chosen = chooser.Index();
  if (configurations.count == 0) return;
  const CfcConfigEntry& chosen = configurations.Chosen();
  board.SetConfiguration(configurations.chosen, chosen.id, chosen.path, chosen.defaultFirmwareIndex);
}

void UpdateFirmwareDlg::MatchComponents(Board& device, const CfcFile* file) {
  const EepromValues values = ValuesOf(device);
  for (std::uint32_t i = 0; i < device.FlashComponentCount(); ++i) {
    FlashComponent& component = *device.GetFlashComponent(i);
    if (!component.HasAttribute(kMatchedByConfiguration) && component.HasAttribute(kHiddenAttribute)) continue;
    // The old file and key are cleared before matching, so nothing stale survives. With no
    // readable file, every component stays cleared.
    component.ClearConfigurationFile();
    component.SetRegistryKey("");
    if (file == nullptr) continue;
    const ComponentMatch match = MatchComponentSection(*file, component.FirmwareIndex(), values);
    // A result worse than partial leaves the component cleared; a partial match still gets its
    // file and key.
    if (match.result > kMatchPartial) continue;
    // An empty file name keeps the cleared file, but the registry key is still set.
    if (!match.file.empty()) component.SetFirmwareFile(match.file.c_str(), kFileNameKindConfiguration);
    component.SetRegistryKey(match.registryKey.c_str());
  }
}

void UpdateFirmwareDlg::ApplyConfiguration(std::uint32_t m, std::uint32_t b, std::uint32_t index) {
  BaseBoard& board = *modules_[m]->GetBoard(b);
  BoardConfigurations& configurations = board.Configurations();
  // An index outside this board's slots is ignored. For example, shared index 2 changes a board
  // with 3 slots but not one with 2.
  if (index >= configurations.count) return;
  configurations.chosen = index;
  const CfcConfigEntry& chosen = configurations.Chosen();
  board.SetConfiguration(index, chosen.id, chosen.path, chosen.defaultFirmwareIndex);
  CfcFile file;
  std::string why;
  const bool read = file.Load(chosen.path, &why);
  MatchComponents(board, read ? &file : nullptr);
  for (std::uint32_t c = 0; c < board.ChildCount(); ++c) MatchComponents(*board.GetChild(c), read ? &file : nullptr);
}

void UpdateFirmwareDlg::ShowConfigurationInfo(std::uint32_t m, std::uint32_t b) {
  const BoardConfigurations& configurations = modules_[m]->GetBoard(b)->Configurations();
  const BoardRows& rows = rows_[m][b];
  if (rows.configuration != kNoRow && configurations.count > 0)
    list_.SelectValue(rows.configuration, configurations.chosen);
  // The information text goes into column 2, the "Value" column.
  if (rows.information != kNoRow) list_.SetText(rows.information, 2, configurations.Chosen().information);
}

void UpdateFirmwareDlg::SelectConfiguration(std::uint32_t index, std::uint32_t m, std::uint32_t b) {
  DeviceModule* module = Module(m);
  if (module == nullptr || b >= module->BoardCount()) return;
  // In shared mode without Best Match, every board of the module gets the picked index.
  const bool everyBoard = sameConfigForAll_ && !bestMatch_;
  for (std::uint32_t board = 0; board < module->BoardCount(); ++board) {
    if (!everyBoard && board != b) continue;
    ApplyConfiguration(m, board, index);
    ShowConfigurationInfo(m, board);
  }
}

void UpdateFirmwareDlg::RefreshConfigurationRows(std::uint32_t m) {
  DeviceModule* module = Module(m);
  if (module == nullptr) return;
  if (moduleCount_ >= 2) sameConfigForAll_ = false;
  for (std::uint32_t b = 0; b < module->BoardCount() && b < kPageBoards; ++b) {
    const std::uint32_t row = rows_[m][b].configuration;
    // The row is editable only with more than one configuration and when boards choose separately,
    // it is board 0, or Best Match is on. For example, in shared mode with 3 boards only board 0's
    // row is editable.
    const bool editable = module->GetBoard(b)->Configurations().count > 1 && (!sameConfigForAll_ || b == 0 || bestMatch_);
    if (row != kNoRow) list_.SetEditable(row, editable);
  }
  // In shared mode, board 0's choice is pushed to every board of the module.
  if (!sameConfigForAll_ || bestMatch_ || module->GetBoard(0) == nullptr) return;
  const std::uint32_t index = module->GetBoard(0)->Configurations().chosen;
  for (std::uint32_t b = 0; b < module->BoardCount(); ++b) {
    ApplyConfiguration(m, b, index);
    ShowConfigurationInfo(m, b);
  }
}

CellEditor UpdateFirmwareDlg::ConfigurationEditor(std::uint32_t m, std::uint32_t b) {
  const BoardConfigurations& configurations = modules_[m]->GetBoard(b)->Configurations();
  std::array<ValueName, kMaxConfigurations>& names = names_[m][b];
  // editor.names points into names_, which is why the names live in a member and outlive this
  // call. nameCount limits how many are offered.
  for (std::uint32_t i = 0; i < kMaxConfigurations; ++i) names[i] = ValueName{configurations.slots[i].name, i};
  CellEditor editor{};
  editor.flags = kEditorDropDown;
  editor.nameCount = configurations.count;
  // The editor's text holds the chosen index as a decimal number, read back with the "%u" format.
  std::snprintf(editor.text, sizeof editor.text, "%u", configurations.chosen);
  std::snprintf(editor.format, sizeof editor.format, "%%u");
  editor.names = names.data();
  return editor;
}
