// The firmware update road over the real device-control module, a "Full"
// board with its I/O board and a "Dual" board: configuration files in the
// driver directory's "bin" folder naming firmware files made for the boards,
// and "Varnis.exe" run unattended, or "varnis-scripted" answering for a person.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "devmgr/tests/varnis_test_support.h"
#include "platform/board/flash/flash_factory.h"
#include "platform/support/machine_log.h"
#include "platform/testing/board_control.h"
#include "platform/win/machine/paths.h"
#include "platform/win/machine/shutdown.h"
#include "source/vkm/tests/devman_support.h"
#include "tools/mkfirmware/firmware_file.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plat::testing::ChildProcess;
using varnis_test::Command;
using varnis_test::Expect;

constexpr std::uint32_t kFpgaIdRegister = 0x400;
constexpr std::uint32_t kBoardFpgaId = 0x227;
constexpr std::uint32_t kNewFpgaId = 0x238;

// A configuration for both boards: the main board's section 1 (firmware
// index 1) and the I/O board's registry-only "XIO Firmware" (index 2).
std::string Configuration(const std::string& name, std::uint32_t id, const std::string& general,
                          const std::string& mainFile = "firmware\\main.cbf", const std::string& mainKeys = "") {
  return "[General]\nVersion=1\nName config=" + name + "\nID config=" + std::to_string(id) +
         "\nDefault Firmware Index=1\nInformation=Firmware " + name + "\n" + general +
         "[Main]\nModule Index=0\nFirmware Index=1\nFile=" + mainFile +
         "\nRegistry Key=Main\nRevision='Revision'1.0,UP_VER\nCMI=0x0001\nBoard Model=4097,4098\n" + mainKeys +
         "[XIO]\nModule Index=1\nFirmware Index=2\nFile=firmware\\xio.cbf\nRegistry Key=XIO\n"
         "Revision='Revision'1,UP_VER\nCMI=0x0001\n";
}

// A main-board section of a configuration for the boards of `model`; without
// a file when `file` is empty.
std::string MainSection(const std::string& section, const std::string& file, const std::string& model) {
  return "[" + section + "]\nModule Index=0\nFirmware Index=1\n" +
         (file.empty() ? std::string() : "File=firmware\\" + file + "\n") +
         "Registry Key=Main\nRevision='Revision'1.0,UP_VER\nCMI=0x0001\nBoard Model=" + model + "\n";
}

// A configuration whose main section differs between the "Full" (4097) and
// the "Dual" (4098) board, with the I/O board's section.
std::string SplitConfiguration(const std::string& name, std::uint32_t id, const std::string& general,
                               const std::string& fullFile, const std::string& dualFile) {
  return "[General]\nVersion=1\nName config=" + name + "\nID config=" + std::to_string(id) + "\n" + general +
         "Default Firmware Index=1\n" + MainSection("Full", fullFile, "4097") + MainSection("Dual", dualFile, "4098") +
         "[XIO]\nModule Index=1\nFirmware Index=2\nFile=firmware\\xio.cbf\nRegistry Key=XIO\n"
         "Revision='Revision'1,UP_VER\nCMI=0x0001\n";
}

class VarnisUpdate : public devman_test::DevManRoad {
 protected:
  // The driver directory a Windows path, as an installation names it (the
  // kernel driver opens the I/O board's file by the name the registry keeps).
  void SetUp() override {
    DevManRoad::SetUp();
    driver_ = machine_.path("drives/c/Driver");
    fs::create_directories(driver_ / "bin");
    plat::testing::write_file(driver_ / "Yat_Tramond-CL_RZ6_Config.ini", "");
    ::setenv("YATFOLVA4XDIR", "C:\\Driver", 1);
    fs::create_directories(driver_ / "firmware");
    MakeFirmware("main.cbf", plat::board::FpgaKind::kMain, kNewFpgaId);
    MakeFirmware("xio.cbf", plat::board::FpgaKind::kXio, 0);
  }

  void MakeFirmware(const std::string& name, plat::board::FpgaKind kind, std::uint32_t firmwareId) {
    mkfirmware::FirmwareRecipe recipe = mkfirmware::default_firmware_recipe(kind);
    if (kind == plat::board::FpgaKind::kMain) {
      recipe.firmware_id = firmwareId;
      recipe.version = CbhVersion{0, 7, 1, 2};
      // Made a month after the boards' own firmware, as an update is: its
      // header differs from theirs in date and checksum.
      recipe.created = recipe.modified = CbhDate{0, 12, 1, 7, 2021};
    }
    std::string error;
    EXPECT_TRUE(mkfirmware::write_firmware_file(driver_ / "firmware" / name, recipe, &error)) << error;
  }

  void WriteCfc(const std::string& name, const std::string& text) const {
    plat::testing::write_file(driver_ / "bin" / name, text);
  }

  std::string Report() const { return plat::testing::read_file(driver_ / "bin" / "report.txt"); }

  // Everything a console run prints, and its exit code.
  static std::pair<std::string, int> Console(const std::vector<std::string>& args) {
    ChildProcess varnis(plat::testing::sibling_program("Varnis.exe"), args);
    std::string printed;
    for (std::string line; !(line = varnis.read_line(300s)).empty();) printed += line + "\n";
    return {printed, varnis.wait(300s)};
  }

  static std::unique_ptr<ChildProcess> Scripted(const std::vector<std::string>& args) {
    return std::make_unique<ChildProcess>(plat::testing::sibling_program("varnis-scripted"), args);
  }

  // The start-up dialog's rows of a scripted run, which Cancel then ends with 0.
  static std::vector<std::string> StartupRows(const std::vector<std::string>& args) {
    auto scripted = Scripted(args);
    EXPECT_EQ(Expect(*scripted, "startup"), "startup 2 show 1.0.0.100");
    std::vector<std::string> rows{scripted->read_line(120s)};
    rows.push_back(scripted->read_line(120s));
    scripted->write_line("1017");
    EXPECT_EQ(Expect(*scripted, "exit"), "exit 0");
    EXPECT_EQ(scripted->wait(120s), 0);
    return rows;
  }

  // Both boards' start-up rows with the configuration `name`, each requiring an update.
  static std::vector<std::string> BothRequired(const std::string& name) {
    return {"row Tramond-CL_RZ6_1|S000a028|" + name + "|Update Required",
            "row Tramond-CL_RZ6_2|S000a029|" + name + "|Update Required"};
  }

  // The next line that holds `text`, the lines before it skipped.
  static std::string ExpectHolding(ChildProcess& process, const std::string& text) {
    for (;;) {
      std::string line = process.read_line(300s);
      if (line.empty() || line.find(text) != std::string::npos) return line;
    }
  }

  // Whether board `board`'s section 1 (at flash offset 0) holds the new main firmware.
  bool HoldsNewFirmware(int board) const {
    const std::string file = plat::testing::read_file(driver_ / "firmware" / "main.cbf");
    const std::vector<std::uint8_t> image(file.begin() + kCbhHeaderSize, file.end());
    return Flash(0, static_cast<std::uint32_t>(image.size()), board) == image;
  }

  static std::uint32_t FpgaId(int board) {
    std::uint32_t id = 0;
    EXPECT_EQ(plat::testing::board_control_register_read(board, kFpgaIdRegister, &id), 0);
    return id & 0xFFFFF;
  }

  static std::size_t Count(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(piece, at)) != std::string::npos; at += piece.size()) ++count;
    return count;
  }

  fs::path driver_;
};

TEST_F(VarnisUpdate, AnUnattendedRunProgramsResetsAndVerifiesBothBoardsAndTheNextFindsNothingToDo) {
  WriteCfc("standard.cfc", Configuration("Standard", 5, "default=true\n"));
  // Another process holds the module: the update is cancelled before anything is programmed.
  auto holder = Scripted({"/bOrmel"});
  ASSERT_EQ(Expect(*holder, "main"), "main 0");
  auto [cancelled, cancelledCode] = Console({"/bOrmel", "/s"});
  EXPECT_EQ(cancelledCode, 84);
  EXPECT_NE(cancelled.find("Varnis: All Velisk applications must be closed in order to do a firmware update"),
            std::string::npos)
      << cancelled;
  EXPECT_NE(cancelled.find("(Tramond-CL_RZ6_1)  Error: Firmware update was cancelled."), std::string::npos);
  EXPECT_NE(cancelled.find("Varnis: Error encountered while upgrading.\nSee output message or report."),
            std::string::npos);
  std::string report = Report();
  EXPECT_NE(report.find("\r\n\r\n    " + std::string(76, '-') + "   \r\n\r\n    UPDATE CANCELLED:   \r\n\r\n    "
                        "Update was cancelled because Velisk applications were open   "),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("Device Information:"), std::string::npos);
  EXPECT_EQ(FpgaId(0), kBoardFpgaId);
  EXPECT_FALSE(HoldsNewFirmware(0));
  holder->write_line("end 0");
  EXPECT_EQ(holder->wait(120s), 0);

  // Alone: each board's section 1 programmed, the file's data written whole
  // over the boards' older firmware (and the I/O board's file registered),
  // the boards reset, their state verified.
  auto [updated, updatedCode] = Console({"/bOrmel", "/s"});
  EXPECT_EQ(updatedCode, 0) << updated;
  EXPECT_EQ(updated.find("Error: "), std::string::npos) << updated;
  EXPECT_EQ(updated.find("Warning: "), std::string::npos) << updated;
  EXPECT_EQ(Count(updated, "-- Successfully updated ACU/DTE + PCIe x4 Interface."), 2u) << updated;
  EXPECT_NE(updated.find("(Tramond-CL_RZ6_1 - XIO Board)  -- Successfully updated XIO Firmware."), std::string::npos);
  EXPECT_EQ(Count(updated, "-- Device reset complete."), 2u);
  EXPECT_EQ(Count(updated, "-- Device's firmware has been updated successfully"), 2u);
  EXPECT_EQ(FpgaId(0), kNewFpgaId);
  EXPECT_TRUE(HoldsNewFirmware(0));
  EXPECT_TRUE(HoldsNewFirmware(1));
  const std::string before = report;
  report = Report();
  ASSERT_EQ(report.substr(0, before.size()), before);
  const std::string run = report.substr(before.size());
  for (const char* piece : {"System Information:", "Device Information:", "Name: Tramond-CL_RZ6_1   ",
                            "Name: Tramond-CL_RZ6_1 --> XIO Board   ", "Name: XIO Firmware   ",
                            "Name: Tramond-CL_RZ6_2   "})
    EXPECT_EQ(Count(run, piece), 1u) << piece << "\n" << run;
  EXPECT_EQ(Count(run, "\r\n\r\n    Update Required - :Board has not been configured.   "), 2u) << run;
  EXPECT_EQ(Count(run, "Firmware:"), 3u);
  EXPECT_EQ(Count(run, "Current   "), 3u);
  EXPECT_EQ(Count(run, "Updated [YES]"), 3u);
  EXPECT_EQ(Count(run, "Device firmware was updated successfully."), 2u);
  EXPECT_EQ(Count(run, "0 error(s), 0 warning(s)"), 2u);
  EXPECT_LT(run.find("Name: XIO Firmware"), run.find("Name: Tramond-CL_RZ6_2"));

  // Nothing left to do: the quiet check ends the run, nothing is written.
  EXPECT_EQ(Console({"/bOrmel", "/s"}), std::make_pair(std::string(), 0));
  EXPECT_EQ(Report(), report);

  // The I/O board's FPGA came up from its file, so the Full board's
  // initialisation no longer fails; the start-up dialog lists both boards,
  // and its automatic answer finds them up to date.
  auto scripted = Scripted({"/bOrmel", "/u"});
  EXPECT_EQ(Expect(*scripted, "startup"), "startup 2 show 1.0.0.100");
  EXPECT_EQ(scripted->read_line(120s), "row Tramond-CL_RZ6_1|S000a028|Standard|Update Not Required");
  EXPECT_EQ(scripted->read_line(120s), "row Tramond-CL_RZ6_2|S000a029|Standard|Update Not Required");
  scripted->write_line("1016");
  EXPECT_EQ(Expect(*scripted, "main"), "main 1");
  EXPECT_NE(Expect(*scripted, "output 2").find("-- Update of ACU/DTE + PCIe x4 Interface in progress..."),
            std::string::npos);
  EXPECT_NE(Expect(*scripted, "output 2").find("-- Firmware is up to date."), std::string::npos);
  EXPECT_EQ(Expect(*scripted, "box"), "box 0x44 Varnis|Upgrade successfully completed.\\nDo you want to close this "
                                      "application?");
  scripted->write_line("7");
  EXPECT_EQ(Command(*scripted, "initerror 0 0", "initerror"), "initerror 0");
  scripted->write_line("end 0");
  EXPECT_EQ(Expect(*scripted, "exit"), "exit 0");
  EXPECT_EQ(scripted->wait(120s), 0);
  EXPECT_NE(Report().substr(report.size()).find("Device's firmware is already up to date."), std::string::npos);
}

TEST_F(VarnisUpdate, ConfigurationsAreChosenByIdOverDefaultABoardNotTickedIsSkippedAndARestartIsOffered) {
  WriteCfc("a-standard.cfc", Configuration("Standard", 5, "default=true\nNeed restart=true\n"));
  WriteCfc("b-special.cfc", Configuration("Special", 7, "Need restart=true\n"));
  // Exact match asked for, and the boards' drawing number is another.
  WriteCfc("c-exact.cfc", Configuration("Exact", 9, "Exact Match=1\n", "firmware\\main.cbf", "Drawing Number=1\n"));
  // The start-up rows ("/u" always, "/f" as an update is required):
  // "default" unless "/i" names another configuration.
  for (const auto& [args, name] : {std::pair<std::vector<std::string>, std::string>{{"/bOrmel", "/u"}, "Standard"},
                                   {{"/bOrmel", "/f", "/i7"}, "Special"}}) {
    EXPECT_EQ(StartupRows(args), BothRequired(name));
  }
  // "Start Update" with the Dual board not ticked: it is skipped, the Full
  // board updated, and the configuration's restart offered (a Yes is
  // recorded, never carried out).
  auto scripted = Scripted({"/bOrmel"});
  EXPECT_EQ(Expect(*scripted, "main"), "main 0");
  EXPECT_EQ(Command(*scripted, "configurations 0 0", "configurations"), "configurations 0 Standard|Special");
  EXPECT_EQ(Command(*scripted, "tick 0 1 -1 0", "tick"), "tick");
  scripted->write_line("startupdate");
  EXPECT_NE(ExpectHolding(*scripted, "(Tramond-CL_RZ6_1)  -- Successfully updated ACU/DTE"), "");
  EXPECT_NE(ExpectHolding(*scripted, "(Tramond-CL_RZ6_2)  -- Device Tramond-CL_RZ6_2 was not selected.\\nFirmware was "
                                     "not updated."),
            "");
  EXPECT_EQ(Expect(*scripted, "restart"),
            "restart Your hardware configuration has changed. You must restart your computer for these changes to take "
            "effect.\\n\\nDo you want to restart your computer now?");
  scripted->write_line("yes");
  EXPECT_EQ(Expect(*scripted, "startupdate"), "startupdate 137");
  // The component's row shows the firmware now in its section.
  scripted->write_line("rows");
  const std::string componentRow = ExpectHolding(*scripted, "|ACU/DTE + PCIe x4 Interface|");
  EXPECT_NE(componentRow.find("Firmware ID: 0x238"), std::string::npos) << componentRow;
  EXPECT_NE(Expect(*scripted, "rows "), "");
  scripted->write_line("end 0");
  EXPECT_EQ(scripted->wait(120s), 0);
  EXPECT_EQ(FpgaId(0), kNewFpgaId);
  EXPECT_FALSE(HoldsNewFirmware(1));
  const std::string restarts = plat::read_shutdown_requests();
  EXPECT_EQ(Count(restarts, "restart "), 1u) << restarts;

  // Unattended with "/p": the Dual board still needs its update; no question, 137.
  auto [printed, code] = Console({"/bOrmel", "/s", "/p"});
  EXPECT_EQ(code, 137) << printed;
  EXPECT_EQ(printed.find("restart your computer"), std::string::npos) << printed;
  EXPECT_NE(printed.find("(Tramond-CL_RZ6_1)  -- Firmware is up to date."), std::string::npos) << printed;
  EXPECT_TRUE(HoldsNewFirmware(1));
  EXPECT_EQ(plat::read_shutdown_requests(), restarts);
}

TEST_F(VarnisUpdate, ABoardThatFailsFailsTheUnattendedRunThoughTheBoardAfterItIsUpdated) {
  // The Full board's section names a firmware file that is not there, the
  // Dual board's a good one.
  WriteCfc("split.cfc", SplitConfiguration("Split", 5, "default=true\n", "missing.cbf", "main.cbf"));
  auto [printed, code] = Console({"/bOrmel", "/s"});
  EXPECT_EQ(code, 86) << printed;
  EXPECT_NE(printed.find("(Tramond-CL_RZ6_1)  Error: Could not open file C:\\Driver\\firmware\\missing.cbf"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("(Tramond-CL_RZ6_2)  -- Device's firmware has been updated successfully"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Varnis: Error encountered while upgrading.\nSee output message or report."),
            std::string::npos)
      << printed;
  EXPECT_FALSE(HoldsNewFirmware(0));
  EXPECT_TRUE(HoldsNewFirmware(1));
}

// A board after a failed one is decided on its own: the Full board's update
// is attempted and fails (its section names no file), the Dual board is
// already up to date. The Dual board's record names the run's configuration,
// its report says it is up to date, and the run fails.
TEST_F(VarnisUpdate, ABoardUpToDateAfterAFailedOneGetsTheRunsRecordAndIsReportedUpToDate) {
  WriteCfc("standard.cfc", Configuration("Standard", 5, "default=true\n"));
  const auto [first, firstCode] = Console({"/bOrmel", "/s"});
  ASSERT_EQ(firstCode, 0) << first;
  WriteCfc("special.cfc", SplitConfiguration("Special", 7, "", "", "main.cbf"));
  // The comment of the Full board's main header in its flash changed: the
  // header no longer matches the registry's, so the section needs an update.
  const std::uint32_t comment = plat::board::kFlashHeaderArea + plat::board::kFlashHeaderSlotSize + 12 +
                                offsetof(CbhHeader, comment);
  const std::uint8_t changed[] = {'X'};
  ASSERT_EQ(plat::testing::board_control_flash_program(0, comment, changed), 0);
  const std::string before = Report();

  auto [printed, code] = Console({"/bOrmel", "/s", "/i7"});
  EXPECT_EQ(code, 86) << printed;  // failed, though the last board ended well
  EXPECT_NE(printed.find("(Tramond-CL_RZ6_1)  Error: Update of ACU/DTE + PCIe x4 Interface cancelled. No Firmware "
                         "file available."),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("(Tramond-CL_RZ6_2)  -- Device's firmware is already up to date."), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Varnis: Error encountered while upgrading.\nSee output message or report."),
            std::string::npos)
      << printed;
  const std::string run = Report().substr(before.size());
  const std::size_t dual = run.find("Name: Tramond-CL_RZ6_2   ");
  ASSERT_NE(dual, std::string::npos) << run;
  EXPECT_EQ(Count(run.substr(0, dual), "Device's firmware is already up to date."), 0u) << run;
  EXPECT_EQ(Count(run.substr(dual), "Device's firmware is already up to date."), 1u) << run;
  EXPECT_EQ(Count(run, "Device firmware was updated successfully."), 0u) << run;

  // The next run reads the Dual board's record: the run's configuration.
  auto scripted = Scripted({"/bOrmel"});
  ASSERT_EQ(Expect(*scripted, "main"), "main 0");
  EXPECT_EQ(Command(*scripted, "configuration 0 1", "configuration"), "configuration 7 1 0 C:\\Driver\\bin\\special.cfc");
  scripted->write_line("end 0");
  EXPECT_EQ(scripted->wait(120s), 0);
}

// The report's folder on a full file system (8 KiB): the boards are
// updated, but the report cannot be written whole, which fails the run with
// its own code, and the output says so.
TEST_F(VarnisUpdate, AReportCutShortByAFullDiskFailsTheUnattendedRun) {
  const std::string bin = (driver_ / "bin").string();
  if (::mount("tmpfs", bin.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8k") != 0)
    GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
  const struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{bin};
  WriteCfc("standard.cfc", Configuration("Standard", 5, "default=true\n"));
  auto [printed, code] = Console({"/bOrmel", "/s"});
  EXPECT_EQ(code, 157) << printed;
  EXPECT_EQ(Count(printed, "-- Device's firmware has been updated successfully"), 2u) << printed;
  EXPECT_NE(printed.find("Error: Unable to write report file \"C:\\Driver\\bin\\report.txt\".\nThe report of this "
                         "update is not complete."),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Varnis: Error encountered while upgrading.\nSee output message or report."),
            std::string::npos)
      << printed;
  EXPECT_TRUE(HoldsNewFirmware(0));
  EXPECT_EQ(Report().find("error(s)"), std::string::npos);
}

TEST_F(VarnisUpdate, AConfigurationFileWhosePathDoesNotFitIsSkippedNeverCut) {
  WriteCfc("standard.cfc", Configuration("Standard", 5, ""));
  // "C:\Driver\bin\" and a name of 250 characters: a path longer than a
  // configuration holds. It would be the default.
  const std::string name = std::string(246, 'l') + ".cfc";
  WriteCfc(name, Configuration("Long", 9, "default=true\n"));
  EXPECT_EQ(StartupRows({"/bOrmel", "/u"}), BothRequired("Standard"));
  EXPECT_NE(plat::support::read_machine_log().find(
                "Varnis: configuration file skipped, its path is longer than 259 characters: C:\\Driver\\bin\\lll"),
            std::string::npos);
}

}  // namespace

namespace {

// A main firmware file whose header gives a data size of 0 (the data cut
// off, the checksum 0) is refused by the module as damaged (57): the
// unattended run reports no board updated, fails, and the flash and the
// boards' registry keys stay as they were.
TEST_F(VarnisUpdate, AFirmwareFileWithADataSizeOf0IsRefusedAndNotReportedUpdated) {
  MakeFirmware("empty.cbf", plat::board::FpgaKind::kMain, kNewFpgaId);
  const fs::path empty = driver_ / "firmware" / "empty.cbf";
  std::string bytes = plat::testing::read_file(empty);
  CbhHeader header{};
  std::memcpy(&header, bytes.data(), sizeof header);
  header.firmwareSize = 0;
  header.firmwareChecksum = 0;
  std::memcpy(bytes.data(), &header, sizeof header);
  plat::testing::write_file(empty, bytes.substr(0, header.headerSize));
  WriteCfc("standard.cfc", Configuration("Standard", 5, "default=true\n", "firmware\\empty.cbf"));
  constexpr std::uint32_t kHeaderAreas = 0x3FB000;
  const std::vector<std::uint8_t> areas[] = {Flash(kHeaderAreas, 0x800, 0), Flash(kHeaderAreas, 0x800, 1)};
  auto [printed, code] = Console({"/bOrmel", "/s"});
  EXPECT_EQ(code, 57) << printed;
  EXPECT_EQ(Count(printed, "Error: Firmware file is incompatible with device firmware."), 2u) << printed;
  EXPECT_EQ(Count(printed, "-- Successfully updated ACU/DTE + PCIe x4 Interface."), 0u) << printed;
  EXPECT_EQ(printed.find("updated successfully"), std::string::npos) << printed;
  const std::string report = Report();
  EXPECT_EQ(Count(report, "Updated [YES]"), 1u) << report;  // the I/O board's file only
  EXPECT_EQ(Count(report, "Updated [Firmware file is incompatible with device firmware.]"), 2u) << report;
  EXPECT_EQ(report.find("Device firmware was updated successfully."), std::string::npos) << report;
  EXPECT_EQ(Flash(kHeaderAreas, 0x800, 0), areas[0]);
  EXPECT_EQ(Flash(kHeaderAreas, 0x800, 1), areas[1]);
  EXPECT_EQ(plat::testing::read_file(driver_ / "Yat_Tramond-CL_RZ6_Config.ini").find("empty.cbf"), std::string::npos);
  EXPECT_EQ(FpgaId(0), kBoardFpgaId);
}

}  // namespace
