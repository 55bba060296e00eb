// The report's layout and its description of the computer: lines, the
// operating system, processor, memory and installed products from the
// machine's records, and the program's version texts.
#include <gtest/gtest.h>

#include <filesystem>

#include "devmgr/report/SysInfo.h"
#include "devmgr/tests/varnis_test_support.h"
#include "driver/user/pci/QelPciBinding.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/machine_records.h"
#include "platform/win/registry/registry.h"
#include "platform/win/machine/system_info.h"

namespace {

using namespace varnis_test;

class Report : public ::testing::Test {
 protected:
  plat::testing::ScopedMachine machine_;

  // What `write` puts into a fresh file.
  template <class Write>
  std::string Written(Write write) {
    // The file is opened in binary mode so "\r\n" is written unchanged, and "wb" empties it on
    // each call. Closing it before the read flushes the buffered text.
    const std::string path = machine_.path("report.txt");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    write(file);
    std::fclose(file);
    return plat::testing::read_file(path);
  }
};

TEST_F(Report, ALineIsItsBreaksThenItsIndentThenFourColumns) {
  // WriteLine takes the count of line breaks, then the indent at four spaces per level, then up to
  // four columns joined by single spaces. With (1, 2, "abc"), that is one break, 8 spaces, "abc"
  // and three separators before the empty columns. A null column counts as empty.
  EXPECT_EQ(Written([](std::FILE* f) { SysInfo::WriteLine(f, 1, 2, "abc"); }), "\r\n        abc   ");
  EXPECT_EQ(Written([](std::FILE* f) { SysInfo::WriteLine(f, 0, 0, "a", "b", "c", "d"); }), "a b c d");
  EXPECT_EQ(Written([](std::FILE* f) { SysInfo::WriteLine(f, 2, 0, nullptr, "x", nullptr, nullptr); }), "\r\n\r\n x  ");
  // The first count is shown as warnings and the second as errors, after two breaks and one indent
  // level.
  EXPECT_EQ(Written([](std::FILE* f) { SysInfo::WriteSummary(f, 3, 1); }), "\r\n\r\n    1 error(s), 3 warning(s)   ");
}

TEST_F(Report, TheOperatingSystemIsNamedFromTheMachinesVersionRecord) {
  const struct {
    std::uint32_t major, minor;
    const char* type;
    const char* pack;
    const char* line;
  } cases[] = {
      {6, 1, "WinNT", "Service Pack 1", "Windows Windows 7, Version 6.1, Build 7601 Service Pack 1"},
      {6, 1, "ServerNT", "", "Windows Server 2008 SP2, Version 6.1, Build 7601 "},
      {6, 0, "WinNT", "", "Windows Vista, Version 6.0, Build 7601 "},
      {6, 2, "WinNT", "", "Windows dwMajorVersion = 6 and Minor Version > 1, Version 6.2, Build 7601 "},
      {5, 1, "WinNT", "Service Pack 3", "Windows XP, Version 5.1, Build 7601 Service Pack 3"},
      {5, 3, "WinNT", "", "Windows wMajorVersion = 5 and Minor Version > 2, Version 5.3, Build 7601 "},
      {4, 0, "WinNT", "", "Windows NT, Version 4.0, Build 7601 "},
      {10, 0, "WinNT", "", "Windows Major Version > 6, Version 10.0, Build 7601 "},
  };
  // Each case sets all four values, so nothing carries over from the case before it. The build
  // number is not set and stays 7601 in every line. The service pack follows after a space even
  // when empty, hence the trailing space.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SetRegistryDword(plat::kCurrentVersionKey, "CurrentMajorVersionNumber", c.major);
    SetRegistryDword(plat::kCurrentVersionKey, "CurrentMinorVersionNumber", c.minor);
    SetRegistryText(plat::kCurrentVersionKey, "CSDVersion", c.pack);
    SetRegistryText(plat::kProductOptionsKey, "ProductType", c.type);
    // The report writers take only the FILE*, so they are passed to Written directly.
    EXPECT_EQ(Written(SysInfo::WriteOperatingSystem),
              "\r\n\r\n    Operating System 64-Bit:   \r\n        " + std::string(c.line) + "   ");
  }
}

TEST_F(Report, TheProcessorIsDescribedByItsRegistryValues) {
  // An empty processor line is a break plus 11 spaces: the 8-space indent and the three separators
  // after an empty first column.
  const std::string empty = "\r\n" + std::string(11, ' ');
  EXPECT_EQ(Written(SysInfo::WriteProcessor), "\r\n\r\n    CPU:   " + empty + empty + empty);
  // Each numbered subkey of the processor key is one processor. Subkeys "0" and "1" give "Number
  // of CPU: 2", and only subkey "0" supplies the description.
  const std::string first = std::string(plat::kCentralProcessorKey) + "\\0";
  SetRegistryText(first, "Identifier", "Intel64 Family 6 Model 85 Stepping 4");
  SetRegistryText(first, "ProcessorNameString", "Simulated CPU @ 2.00GHz");
  SetRegistryText(std::string(plat::kCentralProcessorKey) + "\\1", "Identifier", "Intel64 Family 6 Model 85 Stepping 4");
  EXPECT_EQ(Written(SysInfo::WriteProcessor),
            "\r\n\r\n    CPU:   "
            "\r\n        Intel64 Family 6 Model 85 Stepping 4 Simulated CPU @ 2.00GHz   "
            "\r\n        Number of CPU: 2   " +
                empty);
  SetRegistryText(first, "VendorIdentifier", "GenuineIntel");
  // The vendor goes between identifier and name. The "~MHz" DWORD 1995 fills the third line as
  // "CPU speed: 1995 MHz".
  SetRegistryDword(first, "~MHz", 1995);
  EXPECT_EQ(Written(SysInfo::WriteProcessor),
            "\r\n\r\n    CPU:   "
            "\r\n        Intel64 Family 6 Model 85 Stepping 4 GenuineIntel Simulated CPU @ 2.00GHz   "
            "\r\n        Number of CPU: 2   "
            "\r\n        CPU speed: 1995 MHz   ");
}

TEST_F(Report, MemoryIsCountedInMillionsOfBytes) {
  // Megabytes here are millions of bytes, by integer division. 8589934592 gives 8589 and
  // 4294967296 gives 4294.
  plat::testing::write_file(machine_.path("machine.ini"), "[Memory]\nTotal=8589934592\nAvailable=4294967296\n");
  EXPECT_EQ(Written(SysInfo::WriteMemory),
            "\r\n\r\n    Memory:   \r\n        Total: 8589 MB   \r\n        Available: 4294 MB   ");
}

TEST_F(Report, InstalledProductsAreTheirCurrentVersionsOrTheirBuilds) {
  // With no product keys nothing at all is written, not even a heading.
  EXPECT_EQ(Written(SysInfo::WriteInstalledProducts), "");
  SetRegistryText("SOFTWARE\\Marvanti Brenk\\Velisk LT", "Current Version", "5.20");
  SetRegistryText("SOFTWARE\\Marvanti Brenk\\Device Manager\\Build 1234", "x", "");
  SetRegistryText("SOFTWARE\\Marvanti Brenk\\Device Manager\\Settings", "x", "");
  SetRegistryText("SOFTWARE\\Marvanti Brenk\\Other\\Nothing", "x", "");
  // Velisk LT shows its "Current Version" value. Device Manager has no such value, so it shows its
  // "Build 1234" subkey and its "Settings" subkey does not count. "Other", with neither, gives no
  // line. Names are padded to 31 characters.
  EXPECT_EQ(Written(SysInfo::WriteInstalledProducts),
            "\r\n        " + Padded("Device Manager", 31) + " : Build 1234   " + "\r\n        " +
                Padded("Velisk LT", 31) + " : 5.20   ");
}

TEST_F(Report, TheProgramsVersionTextsComeFromItsRecordBesideThisProgram) {
  std::string text;
  ASSERT_TRUE(SysInfo::GetVersionString("Varnis.exe", "ProductVersion", &text));
  EXPECT_EQ(text, "1.0.0.100");
  // The program name is matched regardless of case.
  ASSERT_TRUE(SysInfo::GetVersionString("varnis.EXE", "CompanyName", &text));
  EXPECT_EQ(text, "Habrix");
  ASSERT_TRUE(SysInfo::GetVersionString("Varnis.exe", "ProductName", &text));
  EXPECT_EQ(text, "Marvanti Brenk Device Manager");
  EXPECT_FALSE(SysInfo::GetVersionString("Varnis.exe", "Comments", &text));
  EXPECT_FALSE(SysInfo::GetVersionString("NoSuchProgram.exe", "ProductVersion", &text));
  // An unknown program fails and leaves the text empty.
  EXPECT_EQ(text, "");
  char small[4];
  // The 4-byte buffer takes "1.0" and its NUL, and this overload answers 1.
  EXPECT_EQ(SysInfo::GetVersionString("Varnis.exe", "ProductVersion", small, sizeof small), 1);
  EXPECT_STREQ(small, "1.0");
}

TEST_F(Report, WithoutThePciLibraryOnlyBus0IsScannedAndNothingIsFound) {
  QelPciUnload();
  // Without the PCI library the bus count falls back to 1, so only bus 0 is scanned.
  EXPECT_EQ(SysInfo::PciBusCount(), 1u);
  EXPECT_EQ(Written(SysInfo::WritePciConfiguration),
            "\r\n    Could not find configuration file:  pci_id.ini\r\n   ");
}

}  // namespace
