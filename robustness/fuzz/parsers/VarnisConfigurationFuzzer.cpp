// The device manager's configuration files: any bytes as a firmware
// configuration file (".cfc") of the driver directory's "bin" folder, and
// (after a "\n====\n", else the same bytes) as a saved configuration file
// named with "/c". Each input is one start of the device manager's core over
// the tests' own module ("Fake.VKM", two boards with a sub-device, each with
// two sections and the EEPROM fields the files match): the list build with
// its scan, component matching and the file loaded, the start-up rows, then
// every configuration picked in turn, the file loaded again through "Load
// Config File" and saved through "Save Config file". No board is programmed.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devmgr/boards/DeviceModule.h"
#include "devmgr/update/UpdateFirmwareDlg.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisDlg.h"
#include "platform/support/machine_log.h"
#include "platform/win/loader/library.h"
#include "platform/win/machine/machine.h"
#include "robustness/fuzz/FuzzSupport.h"

namespace {

namespace fs = std::filesystem;
using fuzz_support::SeedFile;

constexpr std::string_view kSplit = "\n====\n";

constexpr const char* kModuleSettings =
    "[Module]\nBoards=2\nSubDevices=2\nSections=2\nFields=4\nParam6=1\n[Field3]\nName=Revision\n"
    "[Board0]\nCMI=0x0001\nBoard Model=4097\nRevision=2\nSerial Number=S0001\n"
    "[Board1]\nCMI=0x0001\nBoard Model=4098\nRevision=2\nSerial Number=S0002\n";

constexpr const char* kConfiguration =
    "[General]\nVersion=1\nName config=Standard\ndefault=true\nID config=5\nInformation=Both boards\n"
    "Need restart=false\nExact Match=0\nPriority=3\nDefault Firmware Index=1\n"
    "[Main]\nModule Index=0\nFirmware Index=1\nFile=firmware\\main.cbf\nRegistry Key=Main\n"
    "Revision='Revision'1.0,UP_VER,3.0\nCMI=0x0001\nBoard Model=4097,4098\nDrawing Extension=0\n"
    "[Other]\nModule Index=0\nFirmware Index=0\nFile=firmware\\other.cbf\nRevision='Revision'2\n";

constexpr const char* kSaved =
    "[options]\nMulitiple Firmware Configuration=1\nBest Match=1\n"
    "[Fake_1]\nDefault CFC file Id=5\nBoard Model=4097\nCMI=0x0001\n"
    "[Fake_2]\nDefault CFC file Id=5\nBoard Model=4098\nCMI=0x0001\n[Serial Ports]\nFake_1 Port 0=3\n";

std::string Driver() { return fuzz_support::Machine() + "/fake"; }
// The saved file by its name on the command line (which is cut at every "/")
// and where it lies.
constexpr const char* kSavedName = "C:\\saved.ini";
std::string SavedPath() { return fuzz_support::Machine() + "/drives/c/saved.ini"; }

// The person: picks nothing, answers every question the way that changes
// nothing, chooses the saved file to load and another file to save into.
class Person : public UserInterface {
 public:
  int MessageBox(const std::string&, const std::string&, std::uint32_t type) override {
    return (type & kBoxButtons) == kBoxOk ? kAnswerOk : kAnswerCancel;
  }
  bool ConfirmRestart(const std::string&) override { return false; }
  bool ChooseFile(const FileChoice& choice, std::string* path) override {
    *path = choice.save ? "C:\\saved-again.ini" : kSavedName;
    return true;
  }
  void OutputLine(std::uint32_t, const std::string&) override {}
  void ProgressMode(bool, std::uint32_t) override {}
  void Progress(std::uint32_t, std::uint32_t) override {}
  int StartupDialog(std::span<const STARTUP_DLG_INFO>, bool, const std::string&) override { return kStartupManual; }
  std::uint32_t RunMainDialog(CVarnisDlg& dialog) override {
    dialog.Start();
    UpdateFirmwareDlg* page = dialog.UpdateObject();
    if (page == nullptr) return 0;
    for (std::uint32_t m = 0; m < page->ModuleCount(); ++m)
      for (std::uint32_t b = 0; page->Module(m) != nullptr && b < page->Module(m)->BoardCount(); ++b)
        for (std::uint32_t i = 0; i < page->Module(m)->GetBoard(b)->Configurations().count; ++i)
          page->SelectConfiguration(i, m, b);
    page->OnSameConfigToggled(!page->SameConfigForAll());
    page->OnLoadConfig();
    page->OnSaveConfig();
    return 0;
  }
  void KeepAlive() override {}
};

void PrepareMachine() {
  const std::string& machine = fuzz_support::Machine();
  fs::create_directories(machine + "/system");
  fs::create_directories(Driver() + "/bin");
  fs::create_directories(Driver() + "/Bin");
  fs::create_directories(machine + "/drives/c");
  char self[4096] = {};
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  const fs::path module = fs::path(std::string(self, length > 0 ? static_cast<std::size_t>(length) : 0))
                              .parent_path() / "varnis-fake-module";
  std::error_code error;
  fs::create_symlink(module, machine + "/system/Fake.VKM", error);
  fuzz_support::WriteMachineFile("fake-module.ini",
                                 std::span(reinterpret_cast<const std::uint8_t*>(kModuleSettings), std::strlen(kModuleSettings)));
  ::setenv("FAKEVKMDIR", Driver().c_str(), 1);
  // Each start loads and frees the module, the log and PCI libraries and the
  // device-installation library (the PCI information's device names); one
  // reference held for the whole run keeps them mapped, so that their
  // coverage counters are registered once and never outlive their pages.
  for (const char* library : {"Fake.VKM", "QelLog.dll", "QelPci.dll", "setupapi.dll"}) plat::load_library(library);
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<SeedFile> Seeds() {
  return {{"configuration", Bytes(kConfiguration)},
          {"saved", Bytes(std::string("[General]\nVersion=0\n") + std::string(kSplit) + kSaved)},
          {"both", Bytes(kConfiguration + std::string(kSplit) + kSaved)}};
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::Machine();
  fuzz_support::WriteSeedsIfAsked(Seeds);
  PrepareMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find(kSplit);
  WriteFile(Driver() + "/bin/fuzz.cfc", input.substr(0, split));
  WriteFile(SavedPath(), split == std::string_view::npos ? input : input.substr(split + kSplit.size()));
  Person person;
  CVarnisApp app(person, std::string("Varnis.exe /bFake /u /c") + kSavedName);
  app.InitInstance();
  // What a run leaves behind that would grow from one input to the next.
  std::error_code error;
  fs::remove(plat::support::machine_log_path(), error);
  fs::remove(plat::machine_path("fake-module.log"), error);
  fs::remove(Driver() + "/bin/report.txt", error);
  return 0;
}
