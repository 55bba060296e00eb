// What the main dialog's construction and its pages' configuration checks
// leave behind, the application started in this process over the tests' own
// module: the settings file, and the error lines of the output pane.
#include <gtest/gtest.h>

#include <filesystem>

#include "devmgr/VarnisDlg.h"
#include "devmgr/tests/varnis_test_support.h"
#include "platform/win/machine/paths.h"
#include "platform/win/registry/profile.h"

namespace {

using namespace varnis_test;

class MainDialog : public ::testing::Test {
 protected:
  plat::testing::ScopedMachine machine_;

  // Starts the application on `commandLine`; `work` runs while its main
  // dialog is up.
  std::vector<std::string> Run(const std::string& commandLine, const std::function<void(CVarnisDlg&)>& work) {
    RecordedApp recorded(commandLine, [&work](CVarnisDlg& dialog) {
      work(dialog);
      return 0u;
    });
    recorded.App().InitInstance();
    EXPECT_EQ(recorded.App().ExitInstance(), 0);
    return recorded.Events();
  }

  // The events that are output lines of an error, without their time and device.
  static std::vector<std::string> ErrorLines(const std::vector<std::string>& events) {
    std::vector<std::string> lines;
    for (const std::string& event : events) {
      const std::size_t error = event.find("Error: ");
      if (event.rfind("output 0 ", 0) == 0 && error != std::string::npos) lines.push_back(event.substr(error));
    }
    return lines;
  }
};

TEST_F(MainDialog, TheSettingsFileIsDeviceManagerIniInTheLastLoadedModulesDriverDirectory) {
  LinkFakeModule(machine_, "Boards=1\n[Variables]\nOther.vkm=OTHERVKMDIR\n");
  // A copy, not a link, so that it is a library of its own.
  std::filesystem::copy_file(plat::testing::sibling_program("varnis-fake-module"), plat::system_dir() + "/Other.vkm");
  ::setenv("FAKEVKMDIR", "C:\\Fake Driver", 1);
  ::setenv("OTHERVKMDIR", "C:\\Other Driver", 1);
  // The program's folder "bin", whatever the case an installation gave it.
  for (const char* folder : {"C:\\Fake Driver\\Bin", "C:\\Other Driver\\BIN"})
    std::filesystem::create_directories(plat::native_path(folder));
  const struct {
    const char* modules;
    const char* file;
  } runs[] = {
      {"/bFake", "C:\\Fake Driver\\bin\\Device Manager.ini"},
      {"/ball", "C:\\Other Driver\\bin\\Device Manager.ini"},
  };
  for (const auto& run : runs) {
    std::string file, readBack;
    Run(std::string("Varnis.exe ") + run.modules, [&](CVarnisDlg& dialog) {
      file = dialog.App().ProfileFile();
      EXPECT_TRUE(dialog.App().WriteProfileString("Varnis", "Modules", run.modules));
      readBack = dialog.App().GetProfileString("Varnis", "Modules", "");
    });
    EXPECT_EQ(file, run.file);
    EXPECT_EQ(readBack, run.modules);
    char written[64] = {};
    plat::get_private_profile_string("Varnis", "Modules", "", written, sizeof written, run.file);
    EXPECT_STREQ(written, run.modules);
  }
  // The driver directory counts up to 260 characters.
  const std::string longFolder = "C:\\" + std::string(300, 'd');
  ::setenv("FAKEVKMDIR", longFolder.c_str(), 1);
  std::string file;
  Run("Varnis.exe /bFake", [&file](CVarnisDlg& dialog) { file = dialog.App().ProfileFile(); });
  EXPECT_EQ(file, longFolder.substr(0, 260) + "\\bin\\Device Manager.ini");
}

TEST_F(MainDialog, ConfigurationChecksWriteTheirErrorLinesIntoTheOutputPane) {
  LinkFakeModule(machine_, "Boards=1\n[Board0]\nCMI=AB12\nBoard Model=Full\n");
  const std::string ini = machine_.path("config.ini");
  plat::write_private_profile_string("Fake_1", "CMI", "XX99", ini.c_str());
  std::vector<std::uint32_t> statuses;
  const std::vector<std::string> events = Run("Varnis.exe /bFake", [&](CVarnisDlg& dialog) {
    Board* board = dialog.Module(0)->GetBoard(0);
    statuses.push_back(board->CheckBoardConfiguration("Fake_1", ini.c_str(), false, true));
    statuses.push_back(board->CheckBoardConfiguration("Fake_1", ini.c_str(), false, false));
    statuses.push_back(board->ApplyBoardConfiguration(ini.c_str(), true, true, false, 1, "Fake"));
    // No serial-port manager in the registry: no port to save.
    statuses.push_back(board->SaveBoardConfiguration(ini.c_str(), true, true, false));
    plat::write_private_profile_string("Fake_1", "CMI", "ab12", ini.c_str());
    plat::write_private_profile_string("Serial Ports", "Fake_1 Port 0", "3", ini.c_str());
    statuses.push_back(board->ApplyBoardConfiguration(ini.c_str(), true, true, false, 1, "Fake"));
  });
  EXPECT_EQ(statuses, (std::vector<std::uint32_t>{130, 130, 130, 0, 128}));
  EXPECT_EQ(ErrorLines(events), (std::vector<std::string>{
                                    "Error: Firmware file is incompatible with device firmware.",
                                    "Error: Firmware file is incompatible with device firmware.",
                                    "Error: Unable to access registry.",
                                }));
}

}  // namespace
