/*
 * Runs the information list's two button choosers: a bit-mask chooser whose confirmed ticks are
 * written back into the cell's editor, and a firmware file chooser whose path goes to the flash
 * section, its list rows and the stored FileName setting under "Flash\" plus the section's name.
 * The person answers through the app's Ui().
 */
#include "devmgr/infolist/CellChooser.h"

#include <cstdio>
#include <string>
#include <vector>

#include "devmgr/infolist/CellFormat.h"
#include "devmgr/boards/FlashComponent.h"
#include "devmgr/VarnisApp.h"
#include "driver/user/firmware/Cbh.h"
#include "platform/win/machine/paths.h"

namespace {

constexpr std::size_t kHeaderTextSize = 1024;
constexpr const char* kFileNameSetting = "FileName";

bool ChooseBits(CVarnisApp& app, CellEditor* editor) {
  std::vector<std::string> names;
  // A null name becomes an empty string, so no entry is skipped and the i-th entry stays the i-th
  // name.
  for (std::uint32_t i = 0; editor->names != nullptr && i < editor->nameCount; ++i)
    names.emplace_back(editor->names[i].name != nullptr ? editor->names[i].name : "");
  std::vector<bool> ticks = BitMaskTicks(*editor);
  // Cancelling leaves the editor's ticks untouched.
  if (!app.Ui().ChooseBitMask(editor->title, names, &ticks)) return false;
  ApplyBitMaskTicks(editor, ticks);
  return true;
}

bool Readable(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  std::FILE* file = std::fopen(plat::native_path(path).c_str(), "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

bool ChooseFirmwareFile(CVarnisApp& app, InfoListModel& list, FlashComponent& component) {
  // A file that has gone is no starting point.
  if (!Readable(component.GetFileName(kFileNameKindPath))) component.SetFirmwareFile("", kFileNameKindPath);
  std::string path;
  const FirmwareFileAnswer answer = app.Ui().ChooseFirmwareFile(component.GetFileName(kFileNameKindPath), &path);
  // Closing the chooser returns false with nothing more changed; "no file" goes on with an empty
  // path, so the rows, the section's file and the setting are all emptied.
  if (answer == FirmwareFileAnswer::kClosed) return false;
  if (answer == FirmwareFileAnswer::kNoFile) path.clear();
  // The file's header lines take the block's rows without a caption.
  list.AddTextRow(kFileHeaderFirstRow, nullptr, FirmwareHeaderText(path).c_str(), nullptr);
  list.SetText(kChosenFileRow, 1, path);
  component.SetFirmwareFile(path.c_str(), kFileNameKindPath);
  app.WriteDeviceManagerSetting((std::string("Flash\\") + component.Name()).c_str(), kFileNameSetting, path.c_str());
  return true;
}

}  // namespace

std::string FirmwareHeaderText(const std::string& path) {
  char text[kHeaderTextSize] = {};
  if (path.empty() || Cbh_FormatFileVersionInfo(path.c_str(), text, sizeof text) != QELHW_OK) return {};
  // Forcing the last byte keeps the text terminated whatever the formatter wrote.
  text[sizeof text - 1] = '\0';
  return text;
}

bool RunCellChooser(CVarnisApp& app, InfoListModel& list, std::uint32_t row, CellEditor* editor) {
  if (editor == nullptr) return false;
  // Flags are compared whole, so an editor with any other value runs no chooser and gives false.
  if (editor->flags == kEditorBitMask) return ChooseBits(app, editor);
  if (editor->flags == kEditorFirmwareFile && editor->owner != nullptr)
    return ChooseFirmwareFile(app, list, *static_cast<FlashComponent*>(editor->owner));
  return false;
}
