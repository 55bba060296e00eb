/*
 * Writes the device report. SaveDeviceInfo asks the interface for a target file and opens it in
 * binary mode, so the CR-LF pairs the lines carry are written unchanged. It then hands the file to
 * WriteDeviceInfo, which writes the system header and walks each module's boards and their
 * sub-devices through WriteDevice.
 */
#include "devmgr/report/DeviceInfoReport.h"

#include <cstdio>

#include "devmgr/report/SysInfo.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisDlg.h"
#include "platform/win/machine/paths.h"

namespace {

// One device's sections; false when it has no EEPROM component, which ends
// the report.
bool WriteDevice(std::FILE* file, Board& device, bool* firstBoard) {
  EepromComponent* eeprom = device.GetEepromComponent();
  if (eeprom == nullptr) return false;
  // Only the first device written gets the "Device Information:" heading; later devices get a
  // separator instead.
  SysInfo::WriteBoardSection(file, eeprom, device.Name(), *firstBoard);
  *firstBoard = false;
  for (std::uint32_t i = 0; i < device.FlashComponentCount(); ++i)
    SysInfo::WriteComponentSection(file, device.GetFlashComponent(i), i == 0, kComponentPlain, nullptr);
  return true;
}

}  // namespace

void WriteDeviceInfo(std::FILE* file, CVarnisDlg& dialog, const std::string& exeName) {
  SysInfo::WriteHeader(file, (exeName + ".exe").c_str());
  bool firstBoard = true;
  for (std::uint32_t m = 0; m < dialog.ModuleCount() && m < kMaxModules; ++m) {
    DeviceModule* module = dialog.Module(m);
    for (std::uint32_t b = 0; b < module->BoardCount(); ++b) {
      BaseBoard* board = module->GetBoard(b);
      // A null board, or a device without an EEPROM component, stops the whole report, including
      // any modules not yet written.
      if (board == nullptr || !WriteDevice(file, *board, &firstBoard)) return;
      // Every sub-device follows its board.
      for (std::uint32_t c = 0; c < board->ChildCount(); ++c)
        if (!WriteDevice(file, *board->GetChild(c), &firstBoard)) return;
    }
  }
}

bool SaveDeviceInfo(CVarnisDlg& dialog) {
  FileChoice choice;
  choice.save = true;
  choice.defaultExtension = ".txt";
  choice.defaultName = "BoardInfo.txt";
  choice.filter = "Text Files (.txt)|*.txt|| ";
  choice.overwritePrompt = true;
  std::string path;
  if (!dialog.App().Ui().ChooseFile(choice, &path) || path.empty()) return false;
  std::FILE* file = std::fopen(plat::native_path(path).c_str(), "wb");
  if (file == nullptr) return false;
  WriteDeviceInfo(file, dialog, dialog.App().ExeName());
  // Reports failure when the stream had an error or fclose failed.
  return SysInfo::Close(file);
}
