// varnis-scripted's lines for the firmware update page (m module, b board,
// c sub-device: -1 for the board itself):
//   page                         -> "page same=<0|1> best=<0|1> share=<0|1> modules=<n> restart=<0|1 of module 0>"
//   configurations <m> <b>       -> "configurations <chosen> <name>|<name>|..." ("-" for none)
//   file <m> <b> <c> <s>         -> "file <configuration file of the section>|<registry key>"
//   tick <m> <b> <c> <0|1>       -> "tick" (the device's "Update Firmware" check box)
//   pick <m> <b> <index>         -> "pick" (a configuration picked in the board's drop-down)
//   same <0|1>                   -> "same" ("Same Configuration For All Devices" clicked)
//   startupdate                  -> "startupdate <result>" ("Start Update")
//   saveconfig | loadconfig      -> asks for the file, "saveconfig <result>" / "loadconfig <result>"
//   rows                         -> "row <i> <check> <editable> <col 0>|<col 1>|<col 2>" per row, then "rows <count>"
#include <sstream>
#include <string>

#include "devmgr/boards/Board.h"
#include "devmgr/boards/DeviceModule.h"
#include "devmgr/update/UpdateFirmwareDlg.h"
#include "devmgr/VarnisDlg.h"
#include "devmgr/tests/ScriptedInterface.h"
#include "devmgr/tests/helper_varnis_page.h"

namespace {

BaseBoard* PageBoard(CVarnisDlg& dialog, std::uint32_t m, std::uint32_t b) {
  DeviceModule* module = dialog.Module(m);
  return module != nullptr ? module->GetBoard(b) : nullptr;
}

std::string Page(UpdateFirmwareDlg& page, CVarnisDlg& dialog) {
  const DeviceModule* first = dialog.Module(0);
  return "page same=" + std::to_string(page.SameConfigForAll()) + " best=" + std::to_string(page.BestMatch()) +
         " share=" + std::to_string(page.CanShare()) + " modules=" + std::to_string(page.ModuleCount()) +
         " restart=" + std::to_string(first != nullptr && first->RestartFlag());
}

std::string Configurations(BaseBoard* board) {
  if (board == nullptr) return "configurations nodevice";
  const BoardConfigurations& configurations = board->Configurations();
  std::string names;
  for (std::uint32_t i = 0; i < configurations.count; ++i) names += (i == 0 ? "" : "|") + std::string(configurations.slots[i].name);
  return "configurations " + std::to_string(configurations.chosen) + " " + (names.empty() ? "-" : names);
}

std::string File(CVarnisDlg& dialog, std::istringstream& in) {
  std::uint32_t m = 0, b = 0, s = 0;
  int c = -1;
  in >> m >> b >> c >> s;
  BaseBoard* board = PageBoard(dialog, m, b);
  Board* device = board != nullptr && c >= 0 ? board->GetChild(static_cast<std::uint32_t>(c)) : board;
  FlashComponent* component = device != nullptr ? device->GetFlashComponent(s) : nullptr;
  if (component == nullptr) return "file nodevice";
  return "file " + std::string(component->GetFileName(kFileNameKindConfiguration)) + "|" + component->RegistryKey();
}

void Rows(UpdateFirmwareDlg& page, void (*say)(const std::string&)) {
  InfoListModel& list = page.List();
  for (std::uint32_t i = 0; i < list.RowCount(); ++i)
    say("row " + std::to_string(i) + " " + std::to_string(list.Checked(i)) + " " +
        std::to_string(list.Row(i).editable) + " " + ScriptedInterface::OneLine(list.Text(i, 0)) + "|" +
        ScriptedInterface::OneLine(list.Text(i, 1)) + "|" + ScriptedInterface::OneLine(list.Text(i, 2)));
}

}  // namespace

std::string ServePage(CVarnisDlg& dialog, const std::string& command, std::istringstream& in,
                      void (*say)(const std::string&)) {
  UpdateFirmwareDlg* page = dialog.UpdateObject();
  if (page == nullptr) return command + " nopage";
  std::uint32_t m = 0, b = 0, value = 0;
  int c = -1;
  if (command == "page") return Page(*page, dialog);
  if (command == "configurations") {
    in >> m >> b;
    return Configurations(PageBoard(dialog, m, b));
  }
  if (command == "file") return File(dialog, in);
  if (command == "tick") {
    in >> m >> b >> c >> value;
    page->SelectDevice(m, b, c, value != 0);
    return "tick";
  }
  if (command == "pick") {
    in >> m >> b >> value;
    page->SelectConfiguration(value, m, b);
    return "pick";
  }
  if (command == "same") {
    in >> value;
    page->OnSameConfigToggled(value != 0);
    return "same";
  }
  if (command == "startupdate") return "startupdate " + std::to_string(page->OnStartUpdate());
  if (command == "saveconfig") return "saveconfig " + std::to_string(page->OnSaveConfig());
  if (command == "loadconfig") return "loadconfig " + std::to_string(page->OnLoadConfig());
  if (command == "rows") {
    Rows(*page, say);
    return "rows " + std::to_string(page->List().RowCount());
  }
  return {};
}
