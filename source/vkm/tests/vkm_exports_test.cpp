// The export test of a library file over the build's own ELF files and damaged
// copies of them: each answers its status and reads nothing outside the file.
#include <gtest/gtest.h>

#include "platform/testing/machine_fixture.h"
#include "source/vkm/VkmFileExports.h"
#include "source/vkm/tests/vkm_test_files.h"

namespace {

using namespace vkm_test;

struct ExportCase {
  const char* what;
  std::string bytes;
  const char* name;
  std::int32_t status;
  std::uint32_t found;
};

class FileExports : public ::testing::Test {
 protected:
  // Writes the bytes to "file.bin" under the fixture's machine, replacing the previous case's
  // file, then passes that path to FileExportsName and returns its status; `found` is left as the
  // call set it.
  std::int32_t Test(const std::string& bytes, const char* name, std::uint32_t* found) {
    const std::string path = machine_.path("file.bin");
    plat::testing::write_file(path, bytes);
    return FileExportsName(path.c_str(), name, found);
  }

  plat::testing::ScopedMachine machine_;
};

TEST_F(FileExports, EachFileOfTheTableAnswersItsStatus) {
  const std::string sdk = BuildFile("QelApi.dll");
  const std::string module = BuildFile("Ormel.VKM");
  // The SDK must be larger than 4096 bytes so that the first-page copy below really is cut short
  // and `size() - 8` stays a real offset.
  ASSERT_GT(sdk.size(), 4096u);
  Elf64_Ehdr header = Header(sdk);
  Elf64_Ehdr wide = header;
  wide.e_ident[EI_CLASS] = ELFCLASS32;
  Elf64_Ehdr bigEndian = header;
  bigEndian.e_ident[EI_DATA] = ELFDATA2MSB;
  Elf64_Ehdr sectionsPastEnd = header;
  // The section header table starts 8 bytes before the end, so any entry runs past the file.
  sectionsPastEnd.e_shoff = sdk.size() - 8;
  Elf64_Ehdr manySections = header;
  // With 0xFFFF entries at 0xFFFFFFFFFFFF0000, the end of the table (start plus count times entry
  // size) goes past 2^64 and wraps to a small number, so a check that only compares that sum
  // against the file size would wrongly pass.
  manySections.e_shnum = 0xFFFF;
  manySections.e_shoff = 0xFFFFFFFFFFFF0000ull;
  Elf64_Ehdr otherEntrySize = header;
  // 32 is not the 64-byte size of an Elf64_Shdr.
  otherEntrySize.e_shentsize = 32;
  // Only an exact match of an exported name gives status 0 with found 1; near misses, prefixes,
  // imported and hidden names give 0 with found 0; each damaged or non-ELF file gives -6006 and
  // found 0.
  const ExportCase cases[] = {
      {"the SDK's open entry", sdk, "QelManOpen", 0, 1},
      {"a name that differs in its last letter", sdk, "QelManOpeN", 0, 0},
      {"the start of a name", sdk, "QelManOpe", 0, 0},
      {"a name the library imports", sdk, "malloc", 0, 0},
      {"the module's export", module, "QelGetControl", 0, 1},
      {"a function the module keeps hidden", module, "VkmOpen", 0, 0},
      {"a copy without the name", WithoutName(sdk, "QelManOpen"), "QelManOpen", 0, 0},
      {"a 32-bit ELF file", WithHeader(sdk, wide), "QelManOpen", -6006, 0},
      {"a big-endian ELF file", WithHeader(sdk, bigEndian), "QelManOpen", -6006, 0},
      {"a file cut after its first page", sdk.substr(0, 4096), "QelManOpen", -6006, 0},
      {"a file shorter than its header", sdk.substr(0, 20), "QelManOpen", -6006, 0},
      {"section headers past the end", WithHeader(sdk, sectionsPastEnd), "QelManOpen", -6006, 0},
      {"section headers at an address that wraps", WithHeader(sdk, manySections), "QelManOpen", -6006, 0},
      {"section headers of another size", WithHeader(sdk, otherEntrySize), "QelManOpen", -6006, 0},
      {"a symbol table past the end",
       WithDynamicSymbolSection(sdk, [&](Elf64_Shdr& s) { s.sh_offset = sdk.size(); }), "QelManOpen", -6006, 0},
      {"a symbol table longer than the file",
       WithDynamicSymbolSection(sdk, [](Elf64_Shdr& s) { s.sh_size = ~0ull - 8; }), "QelManOpen", -6006, 0},
      {"a symbol table whose names are no section",
       WithDynamicSymbolSection(sdk, [](Elf64_Shdr& s) { s.sh_link = 0xFFFF; }), "QelManOpen", -6006, 0},
      {"symbols of another size", WithDynamicSymbolSection(sdk, [](Elf64_Shdr& s) { s.sh_entsize = 16; }),
       "QelManOpen", -6006, 0},
      {"no ELF file", std::string("MZ this is not a library\n"), "QelManOpen", -6006, 0},
      {"an empty file", std::string(), "QelManOpen", -6006, 0},
  };
  for (const ExportCase& c : cases) {
    // Starting `found` at 7 shows that every call writes it, including the failing ones, which
    // must leave 0.
    std::uint32_t found = 7;
    EXPECT_EQ(Test(c.bytes, c.name, &found), c.status) << c.what;
    EXPECT_EQ(found, c.found) << c.what;
  }
}

TEST_F(FileExports, AMissingFileOrArgumentIsRefused) {
  std::uint32_t found = 7;
  // A missing file gives -6003, which is kept apart from the -6006 of a file that is present but
  // unreadable as ELF.
  EXPECT_EQ(FileExportsName(machine_.path("absent.dll").c_str(), "QelManOpen", &found), -6003);
  EXPECT_EQ(FileExportsName(nullptr, "QelManOpen", &found), -3);
  EXPECT_EQ(FileExportsName(machine_.path("absent.dll").c_str(), nullptr, &found), -3);
  // A null path, name or output pointer gives -3 even though the path names no file, so the
  // arguments are checked before the file is opened.
  EXPECT_EQ(FileExportsName(machine_.path("absent.dll").c_str(), "QelManOpen", nullptr), -3);
}

TEST_F(FileExports, ASystemFileIsFoundWhateverTheCaseOfItsName) {
  std::filesystem::create_directories(machine_.path("system"));
  plat::testing::write_file(machine_.path("system/QelApi.dll"), "x");
  // The name is matched against the "system" directory without regard to case, and the file's own
  // spelling is returned; when nothing matches, the path is built from the name exactly as it was
  // asked.
  EXPECT_EQ(VkmSystemFile("QelAPI.DLL"), machine_.path("system/QelApi.dll"));
  EXPECT_EQ(VkmSystemFile("Absent.DLL"), machine_.path("system/Absent.DLL"));
}

}  // namespace
