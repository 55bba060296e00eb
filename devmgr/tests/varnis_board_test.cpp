// The device manager over the real device-control module, a "Full" board
// with its I/O board and a "Dual" board: firmware programmed and the board
// reset through the worker, a reset refused while another process holds the
// module, and "Save Device Info" against its golden file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "devmgr/tests/varnis_test_support.h"
#include "platform/testing/board_control.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/machine_records.h"
#include "platform/win/machine/paths.h"
#include "platform/win/registry/registry.h"
#include "source/vkm/tests/devman_support.h"
#include "tools/mkfirmware/firmware_file.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plat::testing::ChildProcess;
using varnis_test::Command;
using varnis_test::Expect;

class VarnisBoards : public devman_test::DevManRoad {
 protected:
  std::unique_ptr<ChildProcess> Varnis(const std::string& program = "varnis-scripted") {
    auto process = std::make_unique<ChildProcess>(
        program.find('/') == std::string::npos ? plat::testing::sibling_program(program) : program,
        std::vector<std::string>{"/bOrmel"});
    EXPECT_EQ(Expect(*process, "main"), "main 0");
    return process;
  }

  static void End(ChildProcess& process) {
    process.write_line("end 0");
    EXPECT_EQ(process.wait(120s), 0);
  }

  // A firmware file at "C:\Firmware\<name>".
  static std::string Firmware(const std::string& name, plat::board::FpgaKind kind, std::uint32_t firmwareId = 0,
                              const std::string& comment = "") {
    mkfirmware::FirmwareRecipe recipe = mkfirmware::default_firmware_recipe(kind);
    if (kind == plat::board::FpgaKind::kMain) {
      recipe.component_id = 1;
      recipe.firmware_id = firmwareId;
      recipe.version = CbhVersion{0, 7, 1, 2};
      recipe.comment = comment;
    }
    const std::string path = "C:\\Firmware\\" + name;
    fs::create_directories(fs::path(plat::native_path(path)).parent_path());
    std::string error;
    EXPECT_TRUE(mkfirmware::write_firmware_file(plat::native_path(path), recipe, &error)) << error;
    return path;
  }

  static std::uint32_t FpgaId() {
    std::uint32_t id = 0;
    EXPECT_EQ(plat::testing::board_control_register_read(0, 0x400, &id), 0);
    return id;
  }
};

TEST_F(VarnisBoards, ProgramAndResetRunOnTheWorkerAndTheResetWaitsForTheOtherProcess) {
  // Unattended on boards never configured: an update is required. The
  // driver directory has no "bin" folder, as a fresh installation leaves it:
  // the program makes it for its report, and no configuration file there
  // gives a firmware file.
  {
    ChildProcess console(plat::testing::sibling_program("Varnis.exe"), {"/bOrmel", "/s"});
    std::string printed;
    for (std::string line; !(line = console.read_line(120s)).empty();) printed += line + "\n";
    EXPECT_EQ(console.wait(120s), 61);
    EXPECT_EQ(printed.find("Unable to open report file"), std::string::npos) << printed;
    EXPECT_NE(printed.find("(Tramond-CL_RZ6_1)  Error: Update of ACU/DTE + PCIe x4 Interface cancelled. No Firmware "
                           "file available."),
              std::string::npos)
        << printed;
    const std::string report = plat::testing::read_file(fs::path(std::getenv("YATFOLVA4XDIR")) / "bin" / "report.txt");
    EXPECT_NE(report.find("Name: Tramond-CL_RZ6_2   "), std::string::npos) << report;
  }
  auto varnis = Varnis();
  EXPECT_EQ(Command(*varnis, "boards 0", "boards"),
            "boards Tramond-CL_RZ6_1(4,1)[Tramond-CL_RZ6_1 --> XIO Board];Tramond-CL_RZ6_2(4,0)");
  const std::string main = Firmware("main.cbf", plat::board::FpgaKind::kMain, 0x238);
  varnis->write_line("program 0 0 -1 1 1 " + main);
  EXPECT_EQ(varnis->read_line(120s), "step 0/2 main");
  EXPECT_EQ(varnis->read_line(120s), "step 1/1 main");
  EXPECT_EQ(varnis->read_line(120s), "program 0");
  // The registry keeps the header of the file programmed: that file in the
  // driver directory compares equal, one whose header says otherwise gives
  // 8, and a file that cannot be opened (-6003) gives 8 too.
  const fs::path driver = std::getenv("YATFOLVA4XDIR");
  fs::copy_file(plat::native_path(main), driver / "main.cbf");
  fs::copy_file(plat::native_path(Firmware("other.cbf", plat::board::FpgaKind::kMain, 0x238, "another comment")),
                driver / "other.cbf");
  EXPECT_EQ(Command(*varnis, "compare 0 0 -1 1 main.cbf", "compare"), "compare 0 0");
  EXPECT_EQ(Command(*varnis, "compare 0 0 -1 1 other.cbf", "compare"), "compare 0 8");
  EXPECT_EQ(Command(*varnis, "compare 0 0 -1 1 missing.cbf", "compare"), "compare -6003 8");
  EXPECT_EQ(Command(*varnis, "program 0 0 0 0 0 " + Firmware("xio.cbf", plat::board::FpgaKind::kXio), "program"),
            "program 0");
  // A section read to a file is the module's to refuse.
  EXPECT_EQ(Command(*varnis, "read 0 0 -1 1 C:\\Firmware\\read.bin", "read"), "read 70");

  EXPECT_EQ(Command(*varnis, "openers 0 0", "openers"), "openers 0 0");
  auto other = Varnis();
  EXPECT_EQ(Command(*varnis, "openers 0 0", "openers"), "openers 0 1");
  EXPECT_EQ(FpgaId(), 0x227u);
  EXPECT_EQ(Command(*varnis, "reset 0 0", "reset"), "reset 84");
  End(*other);
  EXPECT_EQ(Command(*varnis, "openers 0 0", "openers"), "openers 0 0");
  EXPECT_EQ(Command(*varnis, "reset 0 0", "reset"), "reset 0");
  EXPECT_EQ(FpgaId(), 0x238u);
  EXPECT_EQ(Command(*varnis, "state 0 0 -1 1 1", "state"), "state 1024");
  EXPECT_EQ(Command(*varnis, "check 0 0", "check"), "check 1 :Board has not been configured.");
  End(*varnis);
}

TEST_F(VarnisBoards, DeviceParametersAndTheMultiFirmwareRecordAreTheModules) {
  auto varnis = Varnis();
  // 6: the board has an FPGA; 7: one configuration for every board until
  // told otherwise; nothing configured yet.
  EXPECT_EQ(Command(*varnis, "parameters 0", "parameters"), "parameters 1 0");
  EXPECT_EQ(Command(*varnis, "configuration 0 0", "configuration"), "configuration 0 0 0 ");
  // 33, each board's initialisation error: the Full board's I/O board found
  // no firmware file to load (-6003, the file-open status).
  EXPECT_EQ(Command(*varnis, "initerror 0 0", "initerror"), "initerror -6003");
  EXPECT_EQ(Command(*varnis, "initerror 0 1", "initerror"), "initerror 0");
  EXPECT_EQ(Command(*varnis, "enablemulti 0 1", "enablemulti"), "enablemulti 0");
  EXPECT_EQ(Command(*varnis, "parameters 0", "parameters"), "parameters 1 1");
  EXPECT_EQ(Command(*varnis, "writeconfiguration 0 0 0 7 3 all.cfc", "writeconfiguration"), "writeconfiguration 0");
  EXPECT_EQ(Command(*varnis, "writeconfiguration 0 1 0 9 4 dual.cfc", "writeconfiguration"), "writeconfiguration 0");
  End(*varnis);
  // The next run reads each board's own record back.
  varnis = Varnis();
  EXPECT_EQ(Command(*varnis, "configuration 0 0", "configuration"), "configuration 7 3 0 all.cfc");
  EXPECT_EQ(Command(*varnis, "configuration 0 1", "configuration"), "configuration 9 4 0 dual.cfc");
  // With bit 3 the module records the firmware as loaded by hand and keeps
  // the configuration file it had.
  EXPECT_EQ(Command(*varnis, "writeconfiguration 0 0 1 11 5 manual.cfc", "writeconfiguration"),
            "writeconfiguration 0");
  End(*varnis);
  varnis = Varnis();
  EXPECT_EQ(Command(*varnis, "configuration 0 0", "configuration"), "configuration 7 5 1 all.cfc");
  End(*varnis);
}

TEST_F(VarnisBoards, AConfigurationFileIsSavedWithoutSerialPortsAndRememberedInTheProgramsFolder) {
  // The driver directory is a native path, as the main job's installation
  // names it; its program folder is "bin". No serial-port manager's key is
  // on this machine.
  fs::create_directories(fs::path(std::getenv("YATFOLVA4XDIR")) / "bin");
  fs::create_directories(machine_.path("drives/c/Configs"));
  auto varnis = Varnis();
  varnis->write_line("saveconfig");
  EXPECT_EQ(Expect(*varnis, "file"), "file save |.cbf|ini Files (.ini)|*.ini|| |overwrite");
  varnis->write_line("C:\\Configs\\boards.ini");
  EXPECT_EQ(Expect(*varnis, "box"), "box 0x40 Configuration Saved|Configuration file was saved successfully");
  varnis->write_line("1");
  EXPECT_EQ(Expect(*varnis, "saveconfig"), "saveconfig 0");
  End(*varnis);
  const std::string saved = plat::testing::read_file(machine_.path("drives/c/Configs/boards.ini"));
  EXPECT_NE(saved.find("[options]\r\nMulitiple Firmware Configuration=0"), std::string::npos) << saved;
  // The next run offers the file saved last.
  varnis = Varnis();
  varnis->write_line("loadconfig");
  EXPECT_EQ(Expect(*varnis, "file"),
            "file open C:\\Configs\\boards.ini|ini|Firmware Configuration Files (*.ini)|*.ini|All Files|*.*|||-");
  varnis->write_line("cancel");
  EXPECT_EQ(Expect(*varnis, "loadconfig"), "loadconfig 0");
  End(*varnis);
}

class DeviceInfo : public VarnisBoards {
 protected:
  // A machine whose description does not depend on the computer it runs on.
  void SetUp() override {
    for (const char* n : {"0", "1"}) {
      const std::string path = std::string(plat::kCentralProcessorKey) + "\\" + n;
      varnis_test::SetRegistryText(path, "Identifier", "Intel64 Family 6 Model 85 Stepping 4");
      varnis_test::SetRegistryText(path, "VendorIdentifier", "GenuineIntel");
      varnis_test::SetRegistryText(path, "ProcessorNameString", "Simulated Processor @ 2.00GHz");
      varnis_test::SetRegistryDword(path, "~MHz", 2000);
    }
    varnis_test::SetRegistryText("SOFTWARE\\Marvanti Brenk\\Velisk LT", "Current Version", "5.20");
    plat::testing::write_file(machine_.path("machine.ini"), "[Memory]\nTotal=17179869184\nAvailable=8589934592\n");
    ::unsetenv("VELISKDIR");
    VarnisBoards::SetUp();
  }

  // The report "Save Device Info" writes at "C:\Reports\BoardInfo.txt".
  std::string Save(ChildProcess& varnis) {
    fs::create_directories(machine_.path("drives/c/Reports"));
    varnis.write_line("savedeviceinfo");
    EXPECT_EQ(Expect(varnis, "file"), "file save BoardInfo.txt|.txt|Text Files (.txt)|*.txt|| |overwrite");
    varnis.write_line("C:\\Reports\\BoardInfo.txt");
    EXPECT_EQ(Expect(varnis, "savedeviceinfo"), "savedeviceinfo 1");
    return plat::testing::read_file(machine_.path("drives/c/Reports/BoardInfo.txt"));
  }

  // The report with its date line replaced.
  static std::string WithoutDate(std::string report) {
    const std::size_t start = report.find("\r\n\r\n");
    const std::size_t end = report.find("\r\n", start + 4);
    if (start != std::string::npos && end != std::string::npos) report.replace(start + 4, end - start - 4, "<date>");
    return report;
  }
};

TEST_F(DeviceInfo, TheReportHoldsTheMachineEveryPciFunctionAndEveryDeviceOfBothBoards) {
  auto varnis = Varnis();
  const std::string report = WithoutDate(Save(*varnis));
  End(*varnis);
  const std::string golden = plat::testing::read_file(std::string(VARNIS_GOLDEN_DIR) + "/BoardInfo.txt");
  if (report != golden) {
    const std::string written = fs::current_path() / "BoardInfo.actual.txt";
    plat::testing::write_file(written, report);
    ADD_FAILURE() << "the report differs from the golden file; it is written to " << written;
  }
  // The I/O board's section comes between the two boards'.
  EXPECT_LT(report.find("Name: Tramond-CL_RZ6_1 --> XIO Board"), report.find("Name: Tramond-CL_RZ6_2"));
}

TEST_F(DeviceInfo, WithoutPciNamesNoFunctionIsReportedAndTheReportSaysSo) {
  auto varnis = Varnis(Isolated("varnis-scripted", "pci_id.ini"));
  const std::string report = Save(*varnis);
  End(*varnis);
  EXPECT_NE(report.find("\r\n    Could not find configuration file:  pci_id.ini\r\n   "), std::string::npos);
  EXPECT_EQ(report.find("(bus "), std::string::npos);
  EXPECT_NE(report.find("Name: Tramond-CL_RZ6_2"), std::string::npos);
}

}  // namespace
