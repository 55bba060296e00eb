// The chosen configurations saved to a configuration ini file and loaded
// from one: the shared mode and "Best Match" in section "options", each
// board's configuration id, "CMI", "Board Model" and serial ports in the
// board's own section.
#include <filesystem>

#include "devmgr/boards/Board.h"
#include "devmgr/boards/DeviceModule.h"
#include "devmgr/Environment.h"
#include "devmgr/update/UpdateFirmwareDlg.h"
#include "devmgr/VarnisApp.h"
#include "platform/win/machine/paths.h"
#include "platform/win/registry/profile.h"

namespace {

constexpr const char* kOptions = "options";
constexpr const char* kMultipleKey = "Mulitiple Firmware Configuration";
constexpr const char* kBestMatchKey = "Best Match";
// Returned by OnSaveConfig when the old file cannot be removed or the options key cannot be
// written. Once set, the board loop does not start.
constexpr std::uint32_t kNotWritten = 64;

// The value comes back through a 64-byte buffer, so a longer value arrives cut short. The callers
// only compare the result with "0" or "1".
std::string ProfileText(const char* section, const char* key, const char* fallback, const std::string& file) {
  char text[64] = {};
  plat::get_private_profile_string(section, key, fallback, text, sizeof text, file.c_str());
  return text;
}

}  // namespace

// The save runs in this order: ask for a path, delete any file already there, write the
// shared-mode flag, then have every board of each processed module write its own part. A cancelled
// dialog returns 0, writes nothing and shows no message.
std::uint32_t UpdateFirmwareDlg::OnSaveConfig() {
  FileChoice choice;
  choice.save = true;
  choice.defaultName = App().GetProfileString(kConfigurationFileSection, kConfigurationFileEntry, "");
  choice.defaultExtension = ".cbf";
  choice.filter = "ini Files (.ini)|*.ini|| ";
  choice.overwritePrompt = true;
  // The dialog starts in the program folder of module 0's driver directory. When slot 0 is empty,
  // no initial directory is set.
  if (DeviceModule* first = Module(0); first != nullptr) choice.initialDirectory = ProgramFolder(first->DriverDirectory());
  std::string path;
  if (!App().Ui().ChooseFile(choice, &path)) return 0;
  std::uint32_t result = 0;
  std::error_code error;
  const std::string native = plat::native_path(path);
  // Removing the file first means it holds only what this save writes, because profile writes
  // update keys in place and would otherwise keep old boards' sections. If the existence check
  // itself fails, exists returns false and nothing is removed.
  if (std::filesystem::exists(native, error) && !std::filesystem::remove(native, error)) result = kNotWritten;
  // The value written is the inverse of sameConfigForAll_: "0" means one configuration shared by
  // all boards and "1" means one per board. LoadConfiguration reads it back with the same
  // encoding.
  if (result == 0 && !plat::write_private_profile_string(kOptions, kMultipleKey, sameConfigForAll_ ? "0" : "1",
                                                         path.c_str()))
    result = kNotWritten;
  // After a board fails, the next module is not started. The boards of the current module still
  // all save, and the last failing status is the one kept.
  for (std::uint32_t m = 0; result == 0 && m < kPageModules && modules_[m] != nullptr; ++m) {
    if (!Processed(*modules_[m])) continue;
    for (std::uint32_t b = 0; b < modules_[m]->BoardCount(); ++b) {
      const std::uint32_t status =
          modules_[m]->GetBoard(b)->SaveBoardConfiguration(path.c_str(), !sameConfigForAll_, true, true);
      if (status != 0) result = status;
    }
  }
  // The path is remembered even after a failed save, so both file dialogs offer it next time.
  App().WriteProfileString(kConfigurationFileSection, kConfigurationFileEntry, path.c_str());
  if (result != 0)
    App().Ui().MessageBox("Error Saving Configuration File", "Error", kBoxOk | kBoxIconError);
  else
    App().Ui().MessageBox("Configuration file was saved successfully", "Configuration Saved",
                          kBoxOk | kBoxIconInformation);
  return result;
}

std::uint32_t UpdateFirmwareDlg::OnLoadConfig() {
  FileChoice choice;
  choice.defaultName = App().GetProfileString(kConfigurationFileSection, kConfigurationFileEntry, "");
  choice.defaultExtension = "ini";
  choice.filter = "Firmware Configuration Files (*.ini)|*.ini|All Files|*.*||";
  choice.mustExist = true;
  std::string path;
  if (!App().Ui().ChooseFile(choice, &path)) return 0;
  // The load goes into every processed module. A cancelled dialog returned 0 above without loading
  // anything or showing a message.
  const std::uint32_t result = LoadConfiguration(path);
  if (result != 0)
    App().Ui().MessageBox("Error loading configuration file", "Error", kBoxOk | kBoxIconError);
  else
    App().Ui().MessageBox("Configuration file was loaded successfully", "Configuration Loaded",
                          kBoxOk | kBoxIconInformation);
  App().WriteProfileString(kConfigurationFileSection, kConfigurationFileEntry, path.c_str());
  return result;
}

std::uint32_t UpdateFirmwareDlg::LoadConfiguration(const std::string& path, std::int32_t onlyModule) {
  // The file's flag overrides the page's mode. When the key is missing, the fallback is the
  // current mode's own encoding, so the mode stays as it is. For example, with sameConfigForAll_
  // true the fallback is "0", which reads back as true.
  sameConfigForAll_ = ProfileText(kOptions, kMultipleKey, sameConfigForAll_ ? "0" : "1", path) == "0";
  // OnSaveConfig never writes this key. A missing key means off.
  bestMatch_ = ProfileText(kOptions, kBestMatchKey, "0", path) == "1";
  std::uint32_t result = 0;
  for (std::uint32_t m = 0; m < kPageModules && modules_[m] != nullptr; ++m) {
    // With onlyModule -1 the file goes into every processed module. BuildModule passes its own
    // index, so a command-line file is applied to each module as that module is built.
    if (!Processed(*modules_[m]) || (onlyModule >= 0 && m != static_cast<std::uint32_t>(onlyModule))) continue;
    // A failing module does not stop the rest: the last non-zero status is kept, and every
    // module's rows are still refreshed.
    if (const std::uint32_t status = LoadModule(m, path, !sameConfigForAll_); status != 0) result = status;
    RefreshConfigurationRows(m);
  }
  return result;
}

std::uint32_t UpdateFirmwareDlg::LoadModule(std::uint32_t m, const std::string& path, bool multi) {
  DeviceModule& module = *modules_[m];
  std::uint32_t result = 0;
  for (std::uint32_t b = 0; b < module.BoardCount(); ++b) {
    BaseBoard& board = *module.GetBoard(b);
    std::uint32_t before = 0, now = 0;
    // The board's configuration id before loading, compared below with the id the file leaves.
    board.GetConfiguration(nullptr, &before, nullptr, 0, nullptr);
    const char* baseName = module.GetName(b);
    const std::string base = baseName != nullptr ? baseName : "";
    const std::uint32_t status =
        board.ApplyBoardConfiguration(path.c_str(), multi, bestMatch_, true, module.BoardCount(), base.c_str());
    // A failing board is reported and skipped; the remaining boards still load.
    if (status != 0) {
      module.WriteReport(2, 1, "Loading Configuration File failed.");
      result = status;
      continue;
    }
    BoardConfigurations& configurations = board.Configurations();
    configurations.applied = true;
    board.GetConfiguration(nullptr, &now, nullptr, 0, nullptr);
    // Only a move from id 0 to a non-zero id marks the board changed; switching from one id to
    // another does not. BuildBoard uses `changed` when it did not check the firmware itself.
    if (before == 0 && now != 0) configurations.changed = true;
    // The first slot holding the loaded id is chosen and shown. If no slot has that id, the page's
    // choice stays as it was, though `applied` is already set.
    for (std::uint32_t i = 0; i < configurations.count; ++i) {
      if (configurations.slots[i].id != now) continue;
      ApplyConfiguration(m, b, i);
      configurations.slots[i].priority = kPriorityLoaded;
      ShowConfigurationInfo(m, b);
      break;
    }
  }
  return result;
}
