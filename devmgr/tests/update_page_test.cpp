// The firmware update page in this process over the tests' own module: the
// configurations each board is offered and the one chosen, the shared mode,
// a configuration file saved and loaded, and the update run's cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "devmgr/boards/DeviceModule.h"
#include "devmgr/update/UpdateFirmwareDlg.h"
#include "devmgr/VarnisDlg.h"
#include "devmgr/tests/varnis_test_support.h"
#include "platform/support/machine_log.h"
#include "platform/win/accounts/administrator.h"
#include "platform/win/machine/paths.h"
#include "platform/win/machine/shutdown.h"
#include "tools/mkfirmware/firmware_file.h"

namespace {

namespace fs = std::filesystem;
using namespace varnis_test;

// Two boards of one section each whose state the module computes, with the
// EEPROM fields "CMI", "Board Model", "Serial Number" and "Revision"; more
// settings of the module and of each board after their own.
struct Boards {
  explicit Boards(std::string moduleSettings = "", std::string model = "4097", std::string first = "",
                  std::string second = "")
      : module(std::move(moduleSettings)),
        secondModel(std::move(model)),
        board0(std::move(first)),
        board1(std::move(second)) {}

  std::string module;
  std::string secondModel;
  std::string board0;
  std::string board1;

  // The module's own settings come first, so that they win over the defaults.
  std::string Settings() const {
    return module + "Boards=2\nSections=1\nFields=4\n[Field3]\nName=Revision\n" +
           "[Board0]\nCMI=0x0001\nBoard Model=4097\nRevision=2\nSerial Number=S0001\n" + board0 +
           "[Board1]\nCMI=0x0001\nBoard Model=" + secondModel + "\nRevision=2\nSerial Number=S0002\n" + board1;
  }
};

// A configuration file whose one section names `file` for firmware index 0.
std::string Cfc(const std::string& name, std::uint32_t id, bool isDefault, const std::string& file,
                const std::string& general = "", const std::string& keys = "") {
  return "[General]\nVersion=1\nName config=" + name + "\nID config=" + std::to_string(id) +
         "\ndefault=" + (isDefault ? "true" : "false") + "\nInformation=About " + name + "\n" + general +
         "[Firmware]\nModule Index=0\nFirmware Index=0\nFile=" + file + "\nRevision='Revision'1,UP_VER\nCMI=0x0001\n" +
         keys;
}

class UpdatePage : public ::testing::Test {
 protected:
  plat::testing::ScopedMachine machine_;

  void SetUp() override { LinkFakeModule(machine_, Boards().Settings()); }

  void Settings(const Boards& boards) {
    plat::testing::write_file(machine_.path("fake-module.ini"), "[Module]\n" + boards.Settings());
  }
  void WriteCfc(const std::string& name, const std::string& text) {
    plat::testing::write_file(machine_.path("fake/bin/" + name), text);
  }
  // A firmware file of the driver directory; its native path.
  std::string Firmware(const std::string& name, const std::string& comment = "") {
    mkfirmware::FirmwareRecipe recipe = mkfirmware::default_firmware_recipe(plat::board::FpgaKind::kXio);
    recipe.comment = comment;
    fs::create_directories(machine_.path("fake/firmware"));
    const std::string path = machine_.path("fake/firmware/" + name);
    std::string error;
    EXPECT_TRUE(mkfirmware::write_firmware_file(path, recipe, &error)) << error;
    return path;
  }
  std::string Report() const { return plat::testing::read_file(machine_.path("fake/bin/report.txt")); }

  // Starts the application on the command line; `work` runs on its page
  // while the main dialog is up. The interface's events.
  std::vector<std::string> Run(const std::string& commandLine, const std::function<void(UpdateFirmwareDlg&)>& work,
                               const std::vector<std::string>& answers = {}) {
    RecordedApp recorded("Varnis.exe " + commandLine, [&work](CVarnisDlg& dialog) {
      EXPECT_NE(dialog.UpdateObject(), nullptr);
      if (dialog.UpdateObject() != nullptr) work(*dialog.UpdateObject());
      return 0u;
    });
    for (const std::string& answer : answers) recorded.Answer(answer);
    recorded.App().InitInstance();
    return recorded.Events();
  }

  static std::string Names(const BaseBoard& board) {
    std::string names;
    const BoardConfigurations& configurations = board.Configurations();
    for (std::uint32_t i = 0; i < configurations.count; ++i)
      names += (i == configurations.chosen ? "*" : "") + std::string(configurations.slots[i].name) + " ";
    return names;
  }

  static bool Has(const std::vector<std::string>& events, const std::string& text) {
    return std::any_of(events.begin(), events.end(),
                       [&](const std::string& event) { return event.find(text) != std::string::npos; });
  }
};

TEST_F(UpdatePage, EachBoardIsOfferedTheFilesThatSuitItAndTheChoiceFollowsIdThenDefault) {
  WriteCfc("a-standard.cfc", Cfc("Standard", 5, true, "firmware\\standard.cbf"));
  WriteCfc("b-special.cfc", Cfc("Special", 7, false, "firmware\\special.cbf", "Need restart=true\n"));
  // Refused: a partly matching file that asks for an exact match, a file of
  // version 0, a revision the boards have not, and a malformed file.
  WriteCfc("c-exact.cfc", Cfc("Exact", 9, false, "x.cbf", "Exact Match=1\n", "Board Model=4098\n"));
  WriteCfc("d-partly.cfc", Cfc("Partly", 11, false, "firmware\\partly.cbf", "", "Board Model=4098\n"));
  WriteCfc("e-old.cfc", "[General]\nVersion=0\nName config=Old\n[F]\nModule Index=0\nFirmware Index=0\nFile=x.cbf\n"
                       "Revision='Revision'1,UP_VER\n");
  WriteCfc("f-revision.cfc", "[General]\nVersion=1\nName config=Newer\n[F]\nModule Index=0\nFirmware Index=0\n"
                             "File=x.cbf\nRevision='Revision'3,UP_VER\n");
  // No section for the boards' component: nothing decides for it.
  WriteCfc("g-other.cfc", "[General]\nVersion=1\nName config=Other\n[F]\nModule Index=0\nFirmware Index=4\n"
                          "File=x.cbf\nRevision='Revision'1,UP_VER\n");
  WriteCfc("h-broken.cfc", "Version=1\n[General]\n");
  plat::testing::write_file(machine_.path("fake/bin/readme.txt"), "[General]\nVersion=1\n");
  const struct {
    std::string commandLine;
    const char* names;
    const char* file;
  } runs[] = {
      {"/bFake", "*Standard Special Partly ", "standard.cbf"},
      {"/bFake /i7", "Standard *Special Partly ", "special.cbf"},
      {"/bFake /i99", "*Standard Special Partly ", "standard.cbf"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.commandLine);
    Run(run.commandLine, [&](UpdateFirmwareDlg& page) {
      for (std::uint32_t b = 0; b < 2; ++b) {
        const BaseBoard& board = *page.Module(0)->GetBoard(b);
        EXPECT_EQ(Names(board), run.names);
        const std::string file = board.GetFlashComponent(0)->GetFileName(kFileNameKindConfiguration);
        EXPECT_EQ(file, machine_.path("fake") + "\\firmware\\" + run.file);
      }
      const CfcConfigEntry& partly = page.Module(0)->GetBoard(0)->Configurations().slots[2];
      EXPECT_EQ(partly.priority, kPriorityPartial);
      EXPECT_STREQ(partly.information, "About Partly");
      // The last file taken says "Need restart" = "false".
      EXPECT_FALSE(page.Module(0)->RestartFlag());
      // Each board's block of rows, the check box of its second row ticked.
      const std::uint32_t first = page.SelectionRow(0, 1) - 1;
      std::string fields;
      for (std::uint32_t row = first; row < page.List().RowCount(); ++row) fields += page.List().Text(row, 1) + ";";
      EXPECT_EQ(fields, "Serial Number;Device Version;Section 0;Configuration;Information;Firmware State;");
      EXPECT_EQ(page.List().Text(first, 0), "Fake_2");
      EXPECT_TRUE(page.List().Checked(first + 1));
      EXPECT_EQ(page.List().Text(page.StateRow(0, 1), 2), "Update Not Required");
    });
  }
  EXPECT_NE(plat::support::read_machine_log().find("configuration file h-broken.cfc skipped: a line stands outside any "
                                                   "section (line 1)"),
            std::string::npos);
}

TEST_F(UpdatePage, ABoardKeepsTwentyConfigurationsAndItsLastComponentDecidesAnExactMatch) {
  for (int i = 0; i < 21; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "C%02d", i);
    WriteCfc(std::string(name) + ".cfc", Cfc(name, static_cast<std::uint32_t>(i + 1), false, "firmware\\x.cbf"));
  }
  Run("/bFake", [&](UpdateFirmwareDlg& page) {
    const BoardConfigurations& configurations = page.Module(0)->GetBoard(0)->Configurations();
    ASSERT_EQ(configurations.count, kMaxConfigurations);
    EXPECT_STREQ(configurations.slots[19].name, "C19");
  });
  EXPECT_NE(plat::support::read_machine_log().find("C20.cfc left out, a board holds 20 configurations"),
            std::string::npos);
  for (int i = 0; i < 21; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "C%02d.cfc", i);
    fs::remove(machine_.path("fake/bin/") + name);
  }
  // Two components: with "Exact Match" a partial match of the first one does
  // not bar a file whose last component matches whole; one of the last does.
  const std::string partial = "Board Model=4098\n";
  auto twoSections = [](const std::string& name, const std::string& first, const std::string& last) {
    return "[General]\nVersion=1\nExact Match=1\nName config=" + name +
           "\n[S0]\nModule Index=0\nFirmware Index=0\nFile=a.cbf\nRevision='Revision'2\n" + first +
           "[S1]\nModule Index=0\nFirmware Index=1\nFile=b.cbf\nRevision='Revision'2\n" + last;
  };
  WriteCfc("first-partly.cfc", twoSections("First Partly", partial, ""));
  WriteCfc("last-partly.cfc", twoSections("Last Partly", "", partial));
  Settings(Boards("Sections=2\n"));
  Run("/bFake", [&](UpdateFirmwareDlg& page) { EXPECT_EQ(Names(*page.Module(0)->GetBoard(0)), "*First Partly "); });
}

TEST_F(UpdatePage, BoardsShareAConfigurationUntilTheModuleOrTheirFilesSayOtherwise) {
  WriteCfc("a.cfc", Cfc("Standard", 5, true, "firmware\\a.cbf"));
  WriteCfc("b.cfc", Cfc("Special", 7, false, "firmware\\b.cbf"));
  auto chosen = [](UpdateFirmwareDlg& page, std::uint32_t b) {
    const BaseBoard& board = *page.Module(0)->GetBoard(b);
    return std::string(board.Configurations().Chosen().name) + "/" +
           page.List().Text(page.ConfigurationRow(0, b), 2) + "/" +
           page.List().Text(page.ConfigurationRow(0, b) + 1, 2) + "/" +
           std::to_string(page.List().Row(page.ConfigurationRow(0, b)).editable);
  };
  // The module's parameter 7 is 0: one configuration for all; only board
  // 0's drop-down is enabled, and a pick there is every board's.
  Settings(Boards("Param6=1\n"));
  Run("/bFake", [&](UpdateFirmwareDlg& page) {
    EXPECT_TRUE(page.SameConfigForAll());
    EXPECT_TRUE(page.CanShare());
    EXPECT_EQ(chosen(page, 0), "Standard/Standard/About Standard/1");
    EXPECT_EQ(chosen(page, 1), "Standard/Standard/About Standard/0");
    page.SelectConfiguration(1, 0, 0);
    EXPECT_EQ(chosen(page, 0), "Special/Special/About Special/1");
    EXPECT_EQ(chosen(page, 1), "Special/Special/About Special/0");
  });
  // Parameter 7 set: each board its own.
  Settings(Boards("Param6=1\nParam7=1\n"));
  Run("/bFake", [&](UpdateFirmwareDlg& page) {
    EXPECT_FALSE(page.SameConfigForAll());
    page.SelectConfiguration(1, 0, 0);
    EXPECT_EQ(chosen(page, 0), "Special/Special/About Special/1");
    EXPECT_EQ(chosen(page, 1), "Standard/Standard/About Standard/1");
  });
  // A board offered another number of configurations: neither shared nor shareable.
  WriteCfc("c.cfc", Cfc("Full Only", 9, false, "firmware\\c.cbf", "Exact Match=1\n", "Board Model=4097\n"));
  Settings(Boards("Param6=1\n", "4098"));
  Run("/bFake", [&](UpdateFirmwareDlg& page) {
    EXPECT_FALSE(page.SameConfigForAll());
    EXPECT_FALSE(page.CanShare());
    EXPECT_EQ(page.Module(0)->GetBoard(0)->Configurations().count, 3u);
    EXPECT_EQ(page.Module(0)->GetBoard(1)->Configurations().count, 2u);
  });
  // Two modules processed: no sharing, every drop-down with a choice enabled.
  Settings(Boards("Param6=1\n"));
  fs::copy_file(plat::testing::sibling_program("varnis-fake-module"), plat::system_dir() + "/Other.vkm");
  Run("/ball", [&](UpdateFirmwareDlg& page) {
    EXPECT_EQ(page.ModuleCount(), 2u);
    EXPECT_FALSE(page.SameConfigForAll());
    EXPECT_FALSE(page.CanShare());
    for (std::uint32_t m = 0; m < 2; ++m)
      for (std::uint32_t b = 0; b < 2; ++b) EXPECT_EQ(page.List().Row(page.ConfigurationRow(m, b)).editable, 1u);
  });
}

TEST_F(UpdatePage, AnUpdateRunSkipsBoardsNotTickedAndOffersTheRestartAConfigurationOrAResetAsksFor) {
  Firmware("main.cbf");
  auto untickBoth = [](UpdateFirmwareDlg& page) {
    page.SelectDevice(0, 0, -1, false);
    page.SelectDevice(0, 1, -1, false);
  };
  // No board ticked: the report holds its header alone.
  WriteCfc("a.cfc", Cfc("Standard", 5, true, "firmware\\main.cbf"));
  std::vector<std::string> events = Run("/bFake", [&](UpdateFirmwareDlg& page) {
    untickBoth(page);
    EXPECT_EQ(page.RunFirmwareUpdate(0), 0u);
  });
  EXPECT_TRUE(Has(events, "(Fake_2)  -- Device Fake_2 was not selected.\\nFirmware was not updated."));
  EXPECT_FALSE(Has(events, "restart "));
  const std::string header = Report();
  EXPECT_NE(header.find("System Information:"), std::string::npos);
  EXPECT_EQ(header.find("Device Information:"), std::string::npos);
  // The same with a configuration that asks for a restart: it is offered.
  WriteCfc("a.cfc", Cfc("Standard", 5, true, "firmware\\main.cbf", "Need restart=true\n"));
  events = Run(
      "/bFake",
      [&](UpdateFirmwareDlg& page) {
        EXPECT_TRUE(page.Module(0)->RestartFlag());
        untickBoth(page);
        EXPECT_EQ(page.RunFirmwareUpdate(0), kUpdateRestart);
      },
      {"no"});
  EXPECT_TRUE(Has(events, "(Fake_1)  -- Device Fake_1 was not selected.\\nFirmware was not updated."));
  EXPECT_TRUE(Has(events, "(Fake_2)  -- Device Fake_2 was not selected.\\nFirmware was not updated."));
  EXPECT_TRUE(Has(events, "restart Your hardware configuration has changed."));
  std::string report = Report();
  EXPECT_EQ(report.find("Device Information:"), std::string::npos);
  EXPECT_EQ(FakeLog(machine_).find("write "), std::string::npos);
  EXPECT_EQ(plat::read_shutdown_requests(), "");

  // A reset that answers 137: the restart is offered once the run is done.
  WriteCfc("a.cfc", Cfc("Standard", 5, true, "firmware\\main.cbf"));
  Settings(Boards("StateValue=8\nResetStatus=137\n"));
  events = Run("/bFake", [&](UpdateFirmwareDlg& page) { EXPECT_EQ(page.RunFirmwareUpdate(0), kUpdateRestart); },
               {"yes"});
  const std::string written = "write 0 0 0 " + machine_.path("fake") + "\\firmware\\main.cbf 24";
  const std::string log = FakeLog(machine_);
  EXPECT_NE(log.find(written), std::string::npos) << log;
  EXPECT_LT(log.find(written), log.find("reset 1"));
  EXPECT_NE(log.find("reset 2"), std::string::npos);
  EXPECT_TRUE(Has(events, "(Fake_1)  Warning: Computer reboot required to complete the reset of the board."));
  EXPECT_TRUE(Has(events, "restart Your hardware configuration has changed."));
  EXPECT_NE(plat::read_shutdown_requests().find("restart"), std::string::npos);
  report = Report();
  EXPECT_NE(report.find("RESET FAILED:"), std::string::npos);
  EXPECT_NE(report.find("0 error(s), 1 warning(s)"), std::string::npos);

  // Not an administrator: nothing is done.
  ASSERT_TRUE(plat::set_root_administrator(false));
  Run("/bFake", [&](UpdateFirmwareDlg& page) { EXPECT_EQ(page.RunFirmwareUpdate(0), kUpdateNotAdministrator); });
  EXPECT_EQ(Report(), report);
}

TEST_F(UpdatePage, AReportThatCannotBeOpenedStopsTheRunBeforeAnyBoardIsTouched) {
  Firmware("main.cbf");
  WriteCfc("a.cfc", Cfc("Standard", 5, true, "firmware\\main.cbf"));
  Settings(Boards("StateValue=8\n"));
  // A folder where the report would be: no file of that name can be opened.
  fs::create_directories(machine_.path("fake/bin/report.txt"));
  const std::string path = machine_.path("fake") + "\\bin\\report.txt";
  const std::vector<std::string> events =
      Run("/bFake", [&](UpdateFirmwareDlg& page) { EXPECT_EQ(page.RunFirmwareUpdate(0), kUpdateNoReport); });
  EXPECT_TRUE(Has(events, "Unable to open report file \"" + path + "\".\\nDevice cannot be updated."));
  EXPECT_FALSE(Has(events, "box "));
  EXPECT_FALSE(Has(events, "Device Fake_1"));
  const std::string log = FakeLog(machine_);
  EXPECT_EQ(log.find("write "), std::string::npos) << log;
  EXPECT_EQ(log.find("reset "), std::string::npos) << log;
}

TEST_F(UpdatePage, AFailedRunAnswersItsStatusOr86WhenNoStepGaveOne) {
  Firmware("main.cbf");
  WriteCfc("a.cfc", Cfc("Standard", 5, true, "firmware\\main.cbf"));
  const struct {
    const char* what;
    const char* settings;
    std::uint32_t answer;
    bool reset;
    const char* said;
    const char* reported;
  } cases[] = {
      // Programmed and reset, yet the state still asks for an update.
      {"the verification fails", "StateValue=8\n", kUpdateFailedWithoutStatus, true,
       "Firmware update on device failed", "Device's firmware verification failed after udpate."},
      {"the module refuses the file", "StateValue=8\nWriteStatus=57\n", 57, false,
       "Firmware file is incompatible with device firmware.", "Firmware file is incompatible with device firmware."},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    fs::remove(machine_.path("fake/bin/report.txt"));
    fs::remove(machine_.path("fake-module.log"));
    Settings(Boards(test.settings));
    const std::vector<std::string> events =
        Run("/bFake", [&](UpdateFirmwareDlg& page) { EXPECT_EQ(page.RunFirmwareUpdate(0), test.answer); });
    EXPECT_TRUE(Has(events, test.said));
    EXPECT_TRUE(Has(events, "box 0x10 Varnis|Error encountered while upgrading.\\nSee output message or report."));
    const std::string log = FakeLog(machine_);
    EXPECT_NE(log.find("write 0 0 0 " + machine_.path("fake") + "\\firmware\\main.cbf 24"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("reset ") != std::string::npos, test.reset) << log;
    const std::string report = Report();
    EXPECT_NE(report.find(test.reported), std::string::npos) << report;
    EXPECT_EQ(report.find("Device firmware was updated successfully."), std::string::npos) << report;
  }
}

TEST_F(UpdatePage, ABoardThatFailsFailsTheRunThoughTheBoardAfterItIsUpdated) {
  const std::string file = Firmware("main.cbf");
  const std::string other = Firmware("other.cbf", "another build");
  // Board 0's section names a file that is not there; board 1's is good and
  // its registry keeps another file's header, so it is programmed.
  WriteCfc("a.cfc", "[General]\nVersion=1\nName config=Split\nID config=5\ndefault=true\n"
                    "[Full]\nModule Index=0\nFirmware Index=0\nFile=firmware\\missing.cbf\nRevision='Revision'1,UP_VER\n"
                    "Board Model=4097\n"
                    "[Dual]\nModule Index=0\nFirmware Index=0\nFile=firmware\\main.cbf\nRevision='Revision'1,UP_VER\n"
                    "Board Model=4098\n");
  Settings(Boards("Param7=1\n", "4098", "", "RegistryHeader=" + other + "\n"));
  const std::vector<std::string> events =
      Run("/bFake", [&](UpdateFirmwareDlg& page) { EXPECT_EQ(page.RunFirmwareUpdate(0), kUpdateFailedWithoutStatus); });
  EXPECT_TRUE(Has(events, "(Fake_1)  Error: Could not open file " + machine_.path("fake") + "\\firmware\\missing.cbf"));
  EXPECT_TRUE(Has(events, "(Fake_2)  -- Device's firmware has been updated successfully"));
  EXPECT_TRUE(Has(events, "box 0x10 Varnis|Error encountered while upgrading.\\nSee output message or report."));
  const std::string log = FakeLog(machine_);
  EXPECT_EQ(log.find("write 0 "), std::string::npos) << log;
  EXPECT_NE(log.find("write 1 0 0 " + machine_.path("fake") + "\\firmware\\main.cbf 24"), std::string::npos) << log;
  const std::string report = Report();
  EXPECT_NE(report.find("1 error(s), 0 warning(s)"), std::string::npos) << report;
  EXPECT_NE(report.find("0 error(s), 0 warning(s)"), std::string::npos) << report;
}

TEST_F(UpdatePage, InTheSharedModeASectionThatDifferedOnOneBoardIsProgrammedOnTheLaterOnesToo) {
  const std::string file = Firmware("main.cbf");
  const std::string other = Firmware("other.cbf", "another build");
  WriteCfc("a.cfc", Cfc("Standard", 5, true, "firmware\\main.cbf"));
  const std::string configuration = machine_.path("fake") + "\\bin\\a.cfc";
  const std::string written = " 0 0 " + machine_.path("fake") + "\\firmware\\main.cbf 24";
  // Board 0's registry keeps another file's header, board 1's this file's;
  // the module says both are in order.
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared);
    std::filesystem::remove(machine_.path("fake-module.log"));
    Settings(Boards(shared ? "" : "Param7=1\n", "4097", "RegistryHeader=" + other + "\n",
                    "RegistryHeader=" + file + "\n"));
    const std::vector<std::string> events =
        Run("/bFake", [&](UpdateFirmwareDlg& page) { EXPECT_EQ(page.RunFirmwareUpdate(0), 0u); });
    const std::string log = FakeLog(machine_);
    EXPECT_NE(log.find("write 0" + written), std::string::npos) << log;
    EXPECT_EQ(log.find("write 1" + written) != std::string::npos, shared) << log;
    EXPECT_EQ(Has(events, "(Fake_2)  -- Firmware is up to date."), !shared);
    // The module is told the mode, and each board's record keeps the
    // configuration chosen, not marked as loaded by hand.
    EXPECT_NE(log.find(std::string("setprm 0 2147483650 4 value=") + (shared ? "0" : "1")), std::string::npos);
    EXPECT_NE(log.find("setprm 0 2147483651 276 id=5 flags=0 name=" + configuration), std::string::npos) << log;
    EXPECT_NE(log.find("setprm 1 2147483651 276 id=5 flags=0 name=" + configuration), std::string::npos) << log;
  }
  const std::string report = Report();
  EXPECT_NE(report.find("Updated [YES]"), std::string::npos);
  EXPECT_NE(report.find("Updated [NO]"), std::string::npos);
  EXPECT_NE(report.find("Device firmware was updated successfully."), std::string::npos);
}

TEST_F(UpdatePage, AConfigurationFileSavedAndLoadedAgainGivesTheSameSelection) {
  WriteCfc("a.cfc", Cfc("Standard", 5, true, "firmware\\a.cbf"));
  WriteCfc("b.cfc", Cfc("Special", 7, false, "firmware\\b.cbf"));
  // The serial-port manager is installed, with no port of these boards.
  plat::RegistryKey* key = nullptr;
  ASSERT_EQ(plat::reg_create_key(plat::RegistryRoot::kLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\QelSerial",
                                 &key),
            0u);
  plat::reg_close_key(key);
  fs::create_directories(machine_.path("drives/c/Configs"));
  const std::string ini = "C:\\Configs\\boards.ini";
  std::vector<std::string> events = Run(
      "/bFake",
      [&](UpdateFirmwareDlg& page) {
        page.SelectConfiguration(1, 0, 0);
        EXPECT_EQ(page.OnSaveConfig(), 0u);
      },
      {ini});
  EXPECT_TRUE(Has(events, "file save |.cbf|ini Files (.ini)|*.ini|| |overwrite"));
  EXPECT_TRUE(Has(events, "box 0x40 Configuration Saved|Configuration file was saved successfully"));
  const std::string saved = plat::testing::read_file(machine_.path("drives/c/Configs/boards.ini"));
  EXPECT_NE(saved.find("[options]\r\nMulitiple Firmware Configuration=0"), std::string::npos) << saved;
  EXPECT_NE(saved.find("[Fake.VKM]\r\nDefault CFC file Id=7"), std::string::npos) << saved;

  // Loaded again through the command line: the saved choice over "default".
  for (const char* commandLine : {"/bFake", "/bFake /c"}) {
    const bool loads = std::string(commandLine).find("/c") != std::string::npos;
    Run(
        std::string(commandLine) + (loads ? ini : ""),
        [&](UpdateFirmwareDlg& page) {
          for (std::uint32_t b = 0; b < 2; ++b) {
            const BaseBoard& board = *page.Module(0)->GetBoard(b);
            EXPECT_EQ(Names(board), loads ? "Standard *Special " : "*Standard Special ");
            EXPECT_EQ(board.Configurations().changed, loads);
            EXPECT_EQ(board.Configurations().applied, loads);
          }
        });
  }
  // "Best Match" loaded: boards keep their own choice though they share.
  plat::testing::write_file(machine_.path("drives/c/Configs/best.ini"), "[options]\nBest Match=1\n");
  Run("/bFake /cC:\\Configs\\best.ini", [&](UpdateFirmwareDlg& page) {
    EXPECT_TRUE(page.BestMatch());
    EXPECT_EQ(page.List().Row(page.ConfigurationRow(0, 1)).editable, 1u);
  });
  // A board the file does not suit: the load fails and the report says so.
  Settings(Boards("", "4098"));
  events = Run("/bFake", [&](UpdateFirmwareDlg& page) { EXPECT_EQ(page.OnLoadConfig(), 130u); }, {ini});
  EXPECT_TRUE(Has(events, "file open C:\\Configs\\boards.ini|ini|Firmware Configuration Files (*.ini)|*.ini|All "
                          "Files|*.*|||-"));
  EXPECT_TRUE(Has(events, "Error Board 1 Model is 4098\\nConfiguration file expects Board Model 4097"));
  EXPECT_TRUE(Has(events, "box 0x10 Error|Error loading configuration file"));
  EXPECT_NE(Report().find("\r\n\r\n    Loading Configuration File failed."), std::string::npos);
  // A missing file named on the command line is only logged.
  Run("/bFake /cC:\\Configs\\missing.ini", [](UpdateFirmwareDlg&) {});
  EXPECT_NE(plat::support::read_machine_log().find("The pathfile doesn't exist: C:\\Configs\\missing.ini"),
            std::string::npos);
}

// A board whose configuration has no id takes the loaded file's default
// configuration: its id and its name, which a board keeps as the path of the
// configuration's file; an id no file of the driver directory offers names
// none.
TEST_F(UpdatePage, ABoardWithoutAConfigurationIdTakesTheDefaultOneWithItsName) {
  WriteCfc("a.cfc", Cfc("Standard", 0, true, "firmware\\a.cbf"));
  WriteCfc("b.cfc", Cfc("Special", 7, false, "firmware\\b.cbf"));
  fs::create_directories(machine_.path("drives/c/Configs"));
  for (const std::uint32_t id : {7u, 9u}) {
    plat::testing::write_file(machine_.path("drives/c/Configs/default.ini"),
                              "[options]\nMulitiple Firmware Configuration=1\n[Fake_1]\nDefault CFC file Id=" +
                                  std::to_string(id) + "\n[Fake_2]\nDefault CFC file Id=" + std::to_string(id) + "\n");
    Run(
        "/bFake",
        [&](UpdateFirmwareDlg& page) {
          for (std::uint32_t b = 0; b < 2; ++b)  // "Standard", the default
            ASSERT_EQ(page.Module(0)->GetBoard(b)->Configurations().Chosen().id, 0u);
          EXPECT_EQ(page.OnLoadConfig(), 0u);
          for (std::uint32_t b = 0; b < 2; ++b) {
            const BaseBoard& board = *page.Module(0)->GetBoard(b);
            std::uint32_t taken = 0;
            char name[kMaxConfigurationName + 1] = {};
            board.GetConfiguration(nullptr, &taken, name, sizeof name, nullptr);
            EXPECT_EQ(taken, id);
            const BoardConfigurations& offered = board.Configurations();
            ASSERT_EQ(offered.count, 2u);
            EXPECT_EQ(std::string(name), id == 7 ? std::string(offered.slots[1].path) : std::string()) << id;
          }
        },
        {"C:\\Configs\\default.ini"});
  }
}

}  // namespace
