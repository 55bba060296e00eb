// varnis-scripted: the device manager's core started with the command line
// it is given, speaking through a scripted interface on its standard input
// and output. Events come out one a line ("box", "output", "startup", ...;
// ScriptedInterface.h) and wait for their answer line. Once the main dialog
// runs ("main <start flags>"), it serves these lines until "end <code>"
// (m module, b board, c sub-device: -1 for the board itself, s section):
//   modules                      -> "modules <count> <base names>"
//   boards <m>                   -> "boards <name>(<flash>,<children>);..." children's names inside [...]
//   switches                     -> "switches b=<name> c=<configuration file> i=<id> <letters set>"
//   savedeviceinfo               -> asks for the file, "savedeviceinfo <0|1>"
//   reset <m> <b>                -> "reset <status>"
//   program <m> <b> <c> <s> <options> <file>  -> "step <i>/<n> <main|worker>" per step, "program <status>"
//   read <m> <b> <c> <s> <file>  -> the same steps, "read <status>"
//   state <m> <b> <c> <s> <0|1 window>        -> "state <value>"
//   check <m> <b>                -> "check <0|1> <text>"
//   device <name>                -> "device" (the current device name)
//   setting read <subkey> <value> | setting write <subkey> <value> <text>  -> "setting <0|1> <text>"
//   admin                        -> "admin <0|1>"
//   reboot                       -> "reboot <0|1>"
//   output <level> <id> [<text>] -> the output line, then "output done"
//   keepalive                    -> "keepalive <calls so far>"
//   parameters <m>               -> "parameters <6> <7>" (the module's device parameters of board 0)
//   enablemulti <m> <value>      -> "enablemulti <status>" (parameter 0x80000002)
//   openers <m> <b>              -> "openers <status> <count>"
//   initerror <m> <b>            -> "initerror <parameter 33, signed>"
//   configuration <m> <b>        -> "configuration <id> <value> <0|1 multi-firmware> <name>"
//   writeconfiguration <m> <b> <0|1 enable> <id> <value> <name>  -> "writeconfiguration <status>"
//   compare <m> <b> <c> <s> <name>  -> "compare <status> <result>" (against "<driver directory>\<name>")
//   pci <bus> <slot> <function>  -> "pci <present> <vendor>|<device>|<class> <base>/<length> ..." (six BARs, hex)
// and the firmware update page's lines (helper_varnis_page.cpp).
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "devmgr/report/DeviceInfoReport.h"
#include "devmgr/boards/PciDev.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisDlg.h"
#include "devmgr/tests/ScriptedInterface.h"
#include "devmgr/tests/helper_varnis_page.h"
#include "devmgr/tests/switch_letters.h"
#include "driver/user/pci/QelPciBinding.h"
#include "platform/win/processes/process.h"

namespace {

std::thread::id g_main;
ScriptedInterface* g_ui = nullptr;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string Listen() {
  std::string line;
  if (!std::getline(std::cin, line)) return "end";
  return line;
}

void PrintStep(std::uint64_t step, std::uint64_t total, std::uint64_t) {
  Say("step " + std::to_string(step) + "/" + std::to_string(total) +
      (std::this_thread::get_id() == g_main ? " main" : " worker"));
}

Board* Device(CVarnisDlg& dialog, std::istringstream& in) {
  std::uint32_t m = 0, b = 0;
  int c = -1;
  in >> m >> b >> c;
  DeviceModule* module = dialog.Module(m);
  BaseBoard* board = module != nullptr ? module->GetBoard(b) : nullptr;
  if (board == nullptr || c < 0) return board;
  return board->GetChild(static_cast<std::uint32_t>(c));
}

std::string Rest(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  return rest.empty() ? rest : rest.substr(1);
}

std::string Modules(CVarnisDlg& dialog) {
  std::string names;
  for (std::uint32_t m = 0; m < dialog.ModuleCount(); ++m) names += (m == 0 ? "" : ",") + std::string(dialog.Module(m)->BaseName());
  return "modules " + std::to_string(dialog.ModuleCount()) + " " + (names.empty() ? "-" : names);
}

std::string Boards(CVarnisDlg& dialog, std::uint32_t m) {
  DeviceModule* module = dialog.Module(m);
  std::string text = "boards";
  for (std::uint32_t b = 0; module != nullptr && b < module->BoardCount(); ++b) {
    BaseBoard* board = module->GetBoard(b);
    text += std::string(b == 0 ? " " : ";") + board->Name() + "(" + std::to_string(board->FlashComponentCount()) + "," +
            std::to_string(board->ChildCount()) + ")";
    for (std::uint32_t c = 0; c < board->ChildCount(); ++c) text += std::string("[") + board->GetChild(c)->Name() + "]";
  }
  return text;
}

std::string Switches(CVarnisApp& app) {
  const VarnisCommandLine& s = app.Switches();
  const std::string letters = SwitchLetters(s);
  return "switches b=" + s.deviceModuleName + " c=" + s.configurationFile + " i=" + std::to_string(s.configurationId) +
         " " + (letters.empty() ? "-" : letters);
}

std::string Firmware(CVarnisDlg& dialog, const std::string& command, std::istringstream& in) {
  Board* device = Device(dialog, in);
  std::uint32_t section = 0, options = 0;
  in >> section;
  if (command == "program") in >> options;
  const std::string file = Rest(in);
  FlashComponent* component = device != nullptr ? device->GetFlashComponent(section) : nullptr;
  if (component == nullptr) return command + " nodevice";
  const std::uint32_t status = command == "program"
                                   ? component->Program(file.c_str(), options, &PrintStep, nullptr, g_ui)
                                   : component->ReadToFile(file.c_str(), section, &PrintStep, nullptr, g_ui);
  return command + " " + std::to_string(status);
}

std::string Setting(CVarnisApp& app, std::istringstream& in) {
  std::string how, subkey, value;
  in >> how >> subkey >> value;
  if (how == "write") return "setting " + std::to_string(app.WriteDeviceManagerSetting(subkey.c_str(), value.c_str(), Rest(in).c_str()));
  char text[256] = {};
  const bool read = app.ReadDeviceManagerSetting(subkey.c_str(), value.c_str(), text, sizeof text);
  return "setting " + std::to_string(read) + " " + text;
}

BaseBoard* BoardOf(CVarnisDlg& dialog, std::istringstream& in) {
  std::uint32_t m = 0, b = 0;
  in >> m >> b;
  DeviceModule* module = dialog.Module(m);
  return module != nullptr ? module->GetBoard(b) : nullptr;
}

std::string Configuration(CVarnisDlg& dialog, std::istringstream& in) {
  BaseBoard* board = BoardOf(dialog, in);
  if (board == nullptr) return "configuration nodevice";
  std::uint32_t id = 0, value = 0;
  char name[261] = {};
  board->GetConfiguration(nullptr, &id, name, sizeof name, &value);
  return "configuration " + std::to_string(id) + " " + std::to_string(value) + " " +
         std::to_string(board->FirmwareLoadedByHand()) + " " + name;
}

std::string WriteConfiguration(CVarnisDlg& dialog, std::istringstream& in) {
  BaseBoard* board = BoardOf(dialog, in);
  std::uint32_t enable = 0, id = 0, value = 0;
  in >> enable >> id >> value;
  if (board == nullptr) return "writeconfiguration nodevice";
  board->SetConfiguration(0, id, Rest(in).c_str(), value);
  return "writeconfiguration " + std::to_string(board->WriteMultiFirmwareConfig(enable != 0));
}

std::string Compare(CVarnisDlg& dialog, std::istringstream& in) {
  Board* device = Device(dialog, in);
  std::uint32_t section = 0;
  in >> section;
  FlashComponent* component = device != nullptr ? device->GetFlashComponent(section) : nullptr;
  if (component == nullptr || !component->SetFirmwareFile(Rest(in).c_str(), kFileNameKindConfiguration))
    return "compare nodevice";
  std::uint32_t result = 0xFFFFFFFF;
  const std::int32_t status = component->CompareRegistryHeader(&result);
  return "compare " + std::to_string(status) + " " + std::to_string(result);
}

std::string Pci(std::istringstream& in) {
  std::uint32_t bus = 0, slot = 0, function = 0;
  in >> bus >> slot >> function;
  CPciDev device(static_cast<std::uint16_t>(QelPciAddress(bus, slot, function)), 64, true);
  char vendor[256] = {}, name[256] = {}, kind[256] = {};
  device.GetVendorName(vendor, sizeof vendor);
  device.GetDeviceName(name, sizeof name);
  device.GetClassName(kind, sizeof kind);
  std::string text = "pci " + std::to_string(device.IsPresent()) + " " + vendor + "|" + name + "|" + kind;
  for (std::uint32_t bar = 0; bar < 6; ++bar) {
    char word[48];
    std::snprintf(word, sizeof word, " %llx/%llx", static_cast<unsigned long long>(device.BarBase(bar)),
                  static_cast<unsigned long long>(device.BarLength(bar)));
    text += word;
  }
  return text;
}

// The device parameters and the multi-firmware record.
std::string ServeParameters(CVarnisDlg& dialog, const std::string& command, std::istringstream& in) {
  if (command == "parameters" || command == "enablemulti") {
    std::uint32_t m = 0, value = 0;
    in >> m >> value;
    DeviceModule* module = dialog.Module(m);
    if (module == nullptr) return command + " nodevice";
    if (command == "enablemulti") return "enablemulti " + std::to_string(module->SetParameter0x80000002(value));
    return "parameters " + std::to_string(module->GetParameter6()) + " " + std::to_string(module->GetParameter7());
  }
  if (command == "openers" || command == "initerror") {
    BaseBoard* board = BoardOf(dialog, in);
    if (board == nullptr) return command + " nodevice";
    if (command == "initerror") return "initerror " + std::to_string(static_cast<std::int32_t>(board->GetParameter33()));
    std::uint32_t count = 0xFFFFFFFF;
    const std::uint32_t status = board->GetOtherOpeners(&count);
    return "openers " + std::to_string(status) + " " + std::to_string(count);
  }
  if (command == "configuration") return Configuration(dialog, in);
  if (command == "writeconfiguration") return WriteConfiguration(dialog, in);
  return {};
}

std::string Serve(CVarnisDlg& dialog, const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  CVarnisApp& app = dialog.App();
  if (command == "modules") return Modules(dialog);
  if (command == "boards") {
    std::uint32_t m = 0;
    in >> m;
    return Boards(dialog, m);
  }
  if (command == "switches") return Switches(app);
  if (command == "savedeviceinfo") return "savedeviceinfo " + std::to_string(SaveDeviceInfo(dialog));
  if (command == "reset") {
    std::uint32_t m = 0, b = 0;
    in >> m >> b;
    DeviceModule* module = dialog.Module(m);
    BaseBoard* board = module != nullptr ? module->GetBoard(b) : nullptr;
    return board == nullptr ? "reset nodevice" : "reset " + std::to_string(board->Reset(g_ui));
  }
  if (command == "program" || command == "read") return Firmware(dialog, command, in);
  if (command == "state") {
    Board* device = Device(dialog, in);
    std::uint32_t section = 0, window = 0;
    in >> section >> window;
    FlashComponent* component = device != nullptr ? device->GetFlashComponent(section) : nullptr;
    if (component == nullptr) return "state nodevice";
    return "state " + std::to_string(component->GetFirmwareState(window != 0 ? g_ui : nullptr, true));
  }
  if (command == "check") {
    std::uint32_t m = 0, b = 0;
    in >> m >> b;
    BaseBoard* board = dialog.Module(m) != nullptr ? dialog.Module(m)->GetBoard(b) : nullptr;
    if (board == nullptr) return "check nodevice";
    std::string text;
    const bool needed = board->CheckFirmware(g_ui, &text);
    return "check " + std::to_string(needed) + " " + text;
  }
  if (command == "device") {
    app.SetCurrentDeviceName(Rest(in).c_str());
    return "device";
  }
  if (command == "setting") return Setting(app, in);
  if (command == "admin") return "admin " + std::to_string(app.IsUserAdministrator());
  if (command == "reboot") return "reboot " + std::to_string(app.ConfirmAndReboot());
  if (command == "output") {
    std::uint32_t level = 0, id = 0;
    in >> level >> id;
    const std::string text = Rest(in);
    app.OutputToMainDialog(level, id, text.c_str());
    return "output done";
  }
  if (command == "keepalive") return "keepalive " + std::to_string(g_ui->KeepAlives());
  if (command == "compare") return Compare(dialog, in);
  if (command == "pci") return Pci(in);
  if (std::string answer = ServeParameters(dialog, command, in); !answer.empty()) return answer;
  if (std::string answer = ServePage(dialog, command, in, &Say); !answer.empty()) return answer;
  return "unknown " + line;
}

std::uint32_t MainLoop(CVarnisDlg& dialog) {
  for (;;) {
    const std::string line = Listen();
    if (line.rfind("end", 0) == 0) return static_cast<std::uint32_t>(std::strtoul(line.c_str() + 3, nullptr, 0));
    Say(Serve(dialog, line));
  }
}

}  // namespace

int main() {
  g_main = std::this_thread::get_id();
  ScriptedInterface ui(&Say, &Listen, &MainLoop);
  g_ui = &ui;
  CVarnisApp app(ui, plat::command_line());
  app.InitInstance();
  Say("exit " + std::to_string(app.ExitInstance()));
  return plat::record_exit_code(static_cast<std::uint32_t>(app.ExitInstance()));
}
