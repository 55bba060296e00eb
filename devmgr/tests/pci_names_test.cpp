// PCI functions the simulated bus has not, through a stand-in of the PCI
// access library that a device manager started beside it loads: the names
// each kind of function takes from "pci_id.ini", its BARs, and where that
// file is found.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "devmgr/tests/varnis_test_support.h"
#include "platform/win/machine/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace varnis_test;

class PciNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("VELISKDIR");
    LinkFakeModule(machine_, "Boards=1\n");
    plat::testing::write_file(machine_.path("pci-standin.ini"), kFunctions);
  }
  void TearDown() override { ::unsetenv("VELISKDIR"); }

  // "varnis-scripted" in a folder of its own beside the stand-in as
  // "QelPci.dll", with the build's "pci_id.ini" or without.
  std::string Isolated(bool withNames) {
    const fs::path folder = machine_.path(withNames ? "with-names" : "without-names");
    fs::create_directories(folder);
    fs::copy_file(plat::testing::sibling_program("varnis-scripted"), folder / "varnis-scripted");
    fs::create_symlink(plat::testing::sibling_program("varnis-pci-standin"), folder / "QelPci.dll");
    if (withNames) fs::create_symlink(plat::testing::sibling_program("pci_id.ini"), folder / "pci_id.ini");
    return (folder / "varnis-scripted").string();
  }

  // What the device manager makes of each function, one "pci" line each.
  static std::vector<std::string> Describe(const std::string& program, const std::vector<std::string>& functions) {
    ChildProcess varnis(program, {"/bFake"});
    EXPECT_EQ(Expect(varnis, "main"), "main 0");
    std::vector<std::string> lines;
    for (const std::string& function : functions) lines.push_back(Command(varnis, "pci " + function, "pci"));
    varnis.write_line("end 0");
    EXPECT_EQ(varnis.wait(60s), 0);
    return lines;
  }

  static constexpr const char* kFunctions =
      "[Bus]\nLast=1\n"
      // Vendor 0x112F, a device it has no name for, BARs of every kind.
      "[0:1.0]\n0x00=0x0001112f\n0x08=0x04800001\n"
      "0x10=0xf000000c\n0x14=0x00000001\n0x18=0x0000e005\n0x1c=0xe1000000\n0x24=0xe2000004\n"
      "Bar0Length=0x100000\nBar1Length=0x100000\nBar2Length=0x20\nBar3Length=0x1000\nBar5Length=0x1000\n"
      // Another vendor's function whose subsystem is the maker's.
      "[0:2.0]\n0x00=0x56781234\n0x08=0x02000000\n0x2c=0x100211ec\n"
      // Another vendor, a class and a vendor without a name.
      "[0:3.0]\n0x00=0x0001abcd\n0x08=0x0b400000\n"
      // Bridges: one with the maker's subsystem keeps its BARs and is named
      // as the maker's.
      "[0:4.0]\n0x00=0x00011ffe\n0x08=0x06040000\n0x10=0xe3000000\n0x2c=0x000111ec\nBar0Length=0x100\n"
      "[0:5.0]\n0x00=0x00011ffe\n0x08=0x06040000\n0x10=0xe4000000\n0x2c=0x00011ffe\nBar0Length=0x100\n"
      // The maker's device without a name of its own, on the last bus.
      "[1:0.0]\n0x00=0x999911ec\n0x08=0x04000000\n";

  plat::testing::ScopedMachine machine_;
};

TEST_F(PciNames, EachKindOfFunctionIsNamedFromItsSectionAndItsBarsAreRead) {
  const std::vector<std::string> lines =
      Describe(Isolated(true), {"0 1 0", "0 2 0", "0 3 0", "0 4 0", "0 5 0", "1 0 0", "0 6 0"});
  const std::vector<std::string> expected = {
      "pci 1 Habrix Pev|Habrix Pev Device|Multimedia Controller "
      "1f000000c/100000 0/0 e005/20 e1000000/1000 0/0 e2000004/1000",
      "pci 1 Habrix|Tramond-CL_RZ6 Dual/Medium|Ethernet Controller 0/0 0/0 0/0 0/0 0/0 0/0",
      "pci 1 Unknown Vendor|Unknown Class|Unknown Class 0/0 0/0 0/0 0/0 0/0 0/0",
      "pci 1 Habrix|Habrix Frame Grabber|PCI-to-PCI Bridge e3000000/100 0/0 0/0 0/0 0/0 0/0",
      "pci 1 Simulated PCI Bus|PCI-to-PCI Bridge|PCI-to-PCI Bridge 0/0 0/0 0/0 0/0 0/0 0/0",
      "pci 1 Habrix|Habrix Frame Grabber|Multimedia Video Controller 0/0 0/0 0/0 0/0 0/0 0/0",
  };
  ASSERT_EQ(lines.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 1), expected);
  EXPECT_EQ(lines.back().rfind("pci 0 ", 0), 0u) << lines.back();
}

TEST_F(PciNames, WithoutTheProgramsFileTheOneUnderVeliskdirNamesTheFunctions) {
  const std::string program = Isolated(false);
  const std::string velisk = plat::native_path("C:\\Velisk\\bin\\pci_id.ini");
  fs::create_directories(fs::path(velisk).parent_path());
  const std::string names = "[PCI Vendor ID]\n0x112f=Pev from Velisk\n";
  const struct {
    const char* variable;  // null: not set
    const char* file;      // "C:\Velisk\bin\pci_id.ini"
    const char* described;
  } cases[] = {
      {nullptr, "[General]\nVersion=1\n", "pci 0 ||"},
      {"C:\\Velisk", "[General]\nVersion=1\n", "pci 1 Pev from Velisk|"},
      {"C:\\Velisk\\", "[General]\nVersion=2\n", "pci 1 Pev from Velisk|"},
      {"C:\\Velisk", "[General]\nVersion=0\n", "pci 0 ||"},
  };
  for (const auto& c : cases) {
    if (c.variable != nullptr) ::setenv("VELISKDIR", c.variable, 1);
    else ::unsetenv("VELISKDIR");
    plat::testing::write_file(velisk, std::string(c.file) + names);
    const std::vector<std::string> lines = Describe(program, {"0 1 0"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(c.described, 0), 0u) << (c.variable ? c.variable : "unset") << c.file << lines[0];
  }
  // A file beside the program whose version is 0 counts as none.
  plat::testing::write_file(fs::path(program).parent_path() / "pci_id.ini", "[General]\nVersion=0\n" + names);
  ::setenv("VELISKDIR", "C:\\Velisk", 1);
  plat::testing::write_file(velisk, "[General]\nVersion=1\n[PCI Vendor ID]\n0x112f=Velisk\n");
  EXPECT_EQ(Describe(program, {"0 1 0"})[0].rfind("pci 1 Velisk|", 0), 0u);
}

}  // namespace
