/*
 * Tests the loader, file version records and string tables against a scoped machine. Each
 * ScopedMachine gives a test its own machine folder. In that folder, system stands for
 * C:\Windows\System32 and drives/c for drive C:, and testmod-events.txt collects the attach and
 * detach lines that TestMod.DLL writes. Deliverables such as TestMod.DLL, QelLog.dll and
 * TestLinked.DLL sit next to the test program, so paths are built from /proc/self/exe. Loads and
 * frees must pair up, because load_library counts references and a module detaches only on the
 * last free_library.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/machine_fixture.h"
#include "platform/win/machine/errors.h"
#include "platform/win/loader/library.h"
#include "platform/win/loader/string_table.h"
#include "platform/win/loader/version.h"

// These are exported by TestLinked.DLL, which is linked into the test program, so they resolve at
// start without load_library.
extern "C" int TestLinkedAttachCount();
extern "C" void* TestLinkedSelf();

namespace {

namespace fs = std::filesystem;
using plat::testing::ScopedMachine;

// The loader searches the program's own folder first, and the expected file names are built from
// it.
fs::path program_folder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

std::vector<std::string> module_events(const ScopedMachine& machine) {
  std::istringstream lines(plat::testing::read_file(machine.path("testmod-events.txt")));
  std::vector<std::string> events;
  for (std::string line; std::getline(lines, line);) events.push_back(line);
  return events;
}

// Builds an expected event line: the word, a space, then the handle as operator<< prints it.
std::string event(const char* what, plat::ModuleHandle module) {
  std::ostringstream text;
  text << what << ' ' << module;
  return text.str();
}

TEST(Library, FindsModuleInProgramFolderIgnoringCase) {
  ScopedMachine machine;
  // Each spelling, including the bare qellog with no extension, must resolve to the one file, and
  // the reported name keeps the file's own case.
  for (const char* name : {"QELLOG.DLL", "qellog.dll", "QelLog.dll", "qellog"}) {
    SCOPED_TRACE(name);
    plat::ModuleHandle module = plat::load_library(name);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(plat::module_file_name(module), (program_folder() / "QelLog.dll").string());
    EXPECT_TRUE(plat::free_library(module));
  }
}

TEST(Library, FindsModuleInSystemDirectory) {
  ScopedMachine machine;
  // The system folder does not exist yet, so the same name fails before the copy and succeeds
  // after it.
  EXPECT_EQ(plat::load_library("SYSONLY.DLL"), nullptr);
  EXPECT_EQ(plat::last_error(), plat::kErrorModNotFound);

  fs::create_directories(machine.path("system"));
  fs::copy_file(program_folder() / "sysonly" / "SysOnly.Dll", machine.path("system/SysOnly.Dll"));
  plat::ModuleHandle module = plat::load_library("SYSONLY.DLL");
  ASSERT_NE(module, nullptr);
  // A file of the machine reads as the system's code names it.
  EXPECT_EQ(plat::module_file_name(module), "C:\\Windows\\System32\\SysOnly.Dll");
  // The full Windows path finds the already loaded module and adds a reference. The count is now
  // 2, so the free below leaves it loaded for get_proc_address, and the second free releases it.
  EXPECT_EQ(plat::load_library("c:\\windows\\system32\\sysonly.dll"), module);
  EXPECT_TRUE(plat::free_library(module));
  auto answer = reinterpret_cast<int (*)()>(plat::get_proc_address(module, "SysOnlyAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 7);
  EXPECT_TRUE(plat::free_library(module));
}

TEST(Library, TakesAbsolutePathAsItIs) {
  ScopedMachine machine;
  const std::string path = (program_folder() / "TestMod.DLL").string();
  plat::ModuleHandle module = plat::load_library(path.c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(plat::module_file_name(module), path);
  EXPECT_TRUE(plat::free_library(module));

  // An absolute path is not searched elsewhere, so a missing file fails with kErrorModNotFound.
  EXPECT_EQ(plat::load_library((program_folder() / "NoSuch.DLL").c_str()), nullptr);
  EXPECT_EQ(plat::last_error(), plat::kErrorModNotFound);
}

TEST(Library, TakesWindowsStylePathOnTheMachine) {
  ScopedMachine machine;
  // drives/c under the machine folder stands for C:, so C:\MODS\testmod.dll finds it regardless of
  // case. The reported name keeps the on-disk case.
  fs::create_directories(machine.path("drives/c/Mods"));
  fs::copy_file(program_folder() / "TestMod.DLL", machine.path("drives/c/Mods/TestMod.DLL"));
  plat::ModuleHandle module = plat::load_library("C:\\MODS\\testmod.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(plat::module_file_name(module), "C:\\Mods\\TestMod.DLL");
  // Forward slashes and any case name the same loaded module.
  EXPECT_EQ(plat::find_loaded_library("c:/mods/TESTMOD.DLL"), module);
  EXPECT_TRUE(plat::free_library(module));

  plat::VersionRecord record{};
  // After the free, the version record is still read by path from the file itself.
  EXPECT_TRUE(plat::read_file_version("c:\\Mods\\TESTMOD.DLL", &record));
  EXPECT_STREQ(record.original_file_name, "TestMod.DLL");
}

TEST(Library, RejectsFileThatIsNoLibrary) {
  ScopedMachine machine;
  fs::create_directories(machine.path("system"));
  // The file starts like a Windows image but is no loadable library, so the load fails with
  // kErrorBadFormat rather than kErrorModNotFound.
  plat::testing::write_file(machine.path("system/Broken.dll"), "MZ not a library");
  EXPECT_EQ(plat::load_library("BROKEN.DLL"), nullptr);
  EXPECT_EQ(plat::last_error(), plat::kErrorBadFormat);
}

TEST(Library, MissingEntryPointIsNullAndModuleStaysUsable) {
  ScopedMachine machine;
  plat::ModuleHandle module = plat::load_library("testmod.dll");
  ASSERT_NE(module, nullptr);
  // The error is cleared first so that the check below proves get_proc_address set
  // kErrorProcNotFound itself.
  plat::set_last_error(0);
  EXPECT_EQ(plat::get_proc_address(module, "TestModMissing"), nullptr);
  EXPECT_EQ(plat::last_error(), plat::kErrorProcNotFound);
  // A symbol of a library the module uses is not the module's entry point.
  EXPECT_EQ(plat::get_proc_address(module, "fopen"), nullptr);

  auto answer = reinterpret_cast<int (*)()>(plat::get_proc_address(module, "TestModAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_TRUE(plat::free_library(module));
}

// Both spellings return one handle, and the attach hook runs only on the first load. The first
// free leaves the module found and adds no event; the second free writes detach.
TEST(Library, CountsReferencesAndDetachesOnLastFree) {
  ScopedMachine machine;
  plat::ModuleHandle first = plat::load_library("TestMod.DLL");
  plat::ModuleHandle second = plat::load_library("TESTMOD.dll");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(second, first);
  EXPECT_EQ(module_events(machine), std::vector<std::string>{event("attach", first)});

  EXPECT_TRUE(plat::free_library(second));
  EXPECT_EQ(plat::find_loaded_library("testmod.dll"), first);
  EXPECT_EQ(module_events(machine).size(), 1u);

  EXPECT_TRUE(plat::free_library(first));
  EXPECT_EQ(plat::find_loaded_library("testmod.dll"), nullptr);
  EXPECT_EQ(module_events(machine),
            (std::vector<std::string>{event("attach", first), event("detach", first)}));
}

// Before any load, the lookup fails without writing an attach event. After the load, both the bare
// name and the full path find the module.
TEST(Library, FindLoadedLibraryDoesNotLoad) {
  ScopedMachine machine;
  EXPECT_EQ(plat::find_loaded_library("TestMod.DLL"), nullptr);
  EXPECT_EQ(plat::last_error(), plat::kErrorModNotFound);
  EXPECT_TRUE(module_events(machine).empty());

  plat::ModuleHandle module = plat::load_library("TestMod.DLL");
  EXPECT_EQ(plat::find_loaded_library("TESTMOD.DLL"), module);
  EXPECT_EQ(plat::find_loaded_library((program_folder() / "TestMod.DLL").c_str()), module);
  EXPECT_TRUE(plat::free_library(module));
}

// There is no ScopedMachine here, because the linked module was attached once at program start.
// Its own idea of itself, the module owning its code address, and the found handle must all agree.
TEST(Library, ModuleLinkedAtStartRanItsLoadHook) {
  EXPECT_EQ(TestLinkedAttachCount(), 1);
  plat::ModuleHandle module = plat::find_loaded_library("testlinked.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(TestLinkedSelf(), module);
  EXPECT_EQ(plat::module_from_address(reinterpret_cast<const void*>(&TestLinkedAttachCount)), module);
  EXPECT_EQ(plat::module_file_name(module), (program_folder() / "TestLinked.DLL").string());
}

// A null handle means the program itself. A heap address belongs to no module, and a pointer that
// is not a module handle makes each call fail with kErrorInvalidHandle.
TEST(Library, KnowsTheProgramAndRejectsUnknownHandles) {
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(plat::module_file_name(nullptr), program);
  plat::ModuleHandle self = plat::module_from_address(reinterpret_cast<const void*>(&program_folder));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(plat::module_file_name(self), program);
  EXPECT_EQ(plat::find_loaded_library(fs::path(program).filename().c_str()), self);

  const auto heap = std::make_unique<int>(0);
  EXPECT_EQ(plat::module_from_address(heap.get()), nullptr);
  void* bogus = heap.get();
  EXPECT_EQ(plat::module_file_name(bogus), "");
  EXPECT_EQ(plat::last_error(), plat::kErrorInvalidHandle);
  EXPECT_FALSE(plat::free_library(bogus));
  EXPECT_EQ(plat::get_proc_address(bogus, "TestModAnswer"), nullptr);
  EXPECT_EQ(plat::last_error(), plat::kErrorInvalidHandle);
}

// Reading the record by full path needs no machine folder. The four version numbers come back in
// their written order, 2.3.4.5.
TEST(FileVersion, ReadsRecordOfDeliverable) {
  plat::VersionRecord record{};
  ASSERT_TRUE(plat::read_file_version((program_folder() / "TestMod.DLL").c_str(), &record));
  EXPECT_EQ(record.file_version[0], 2);
  EXPECT_EQ(record.file_version[1], 3);
  EXPECT_EQ(record.file_version[2], 4);
  EXPECT_EQ(record.file_version[3], 5);
  EXPECT_STREQ(record.original_file_name, "TestMod.DLL");
  EXPECT_STREQ(record.file_description, "Loader test module");
  EXPECT_STREQ(record.company_name, "Habrix");

  ASSERT_TRUE(plat::read_file_version((program_folder() / "QelLog.dll").c_str(), &record));
  EXPECT_STREQ(record.original_file_name, "QelLog.dll");
}

TEST(FileVersion, ABareNameIsFoundWhereTheLoaderLooksAndItsTextsByTheirTranslation) {
  ScopedMachine machine;
  plat::VersionRecord record{};
  ASSERT_TRUE(plat::read_file_version("testmod.dll", &record));
  EXPECT_STREQ(record.original_file_name, "TestMod.DLL");
  const void* value = nullptr;
  std::uint32_t length = 0;
  // The translation value is two 16-bit words, 4 bytes in all. The StringFileInfo block names
  // below are these words written as hex, and they are matched in either case.
  ASSERT_TRUE(plat::query_version_value(record, "\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  std::uint16_t translation[2] = {};
  std::memcpy(translation, value, sizeof translation);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 0x04B0);
  const struct {
    const char* path;
    const char* text;
  } texts[] = {
      {"\\StringFileInfo\\040904b0\\CompanyName", "Habrix"},
      {"\\StringFileInfo\\040904B0\\productname", "Tramond-CL_RZ6"},
      {"\\StringFileInfo\\040904b0\\ProductVersion", "2.3.4.5"},
      {"\\StringFileInfo\\040904b0\\LegalCopyright", "Copyright (C) Habrix"},
      {"\\StringFileInfo\\040904b0\\FileDescription", "Loader test module"},
  };
  // Key names match regardless of case, as productname shows. The length counts the terminating
  // zero, so Loader test module, 18 characters, gives 19.
  for (const auto& text : texts) {
    SCOPED_TRACE(text.path);
    ASSERT_TRUE(plat::query_version_value(record, text.path, &value, &length));
    EXPECT_STREQ(static_cast<const char*>(value), text.text);
    EXPECT_EQ(length, std::strlen(text.text) + 1);
  }
  // This covers another language block, a key that is absent, the block itself rather than a
  // value, and malformed or empty paths. Each fails with kErrorResourceTypeNotFound.
  for (const char* path : {"\\StringFileInfo\\040704b0\\CompanyName", "\\StringFileInfo\\040904b0\\Comments",
                           "\\StringFileInfo\\040904b0", "\\\\", ""}) {
    EXPECT_FALSE(plat::query_version_value(record, path, &value, &length)) << path;
    EXPECT_EQ(plat::last_error(), plat::kErrorResourceTypeNotFound);
  }
  EXPECT_FALSE(plat::read_file_version("NoSuchModule.dll", &record));
  EXPECT_EQ(plat::last_error(), plat::kErrorFileNotFound);
}

// The bytes are overwritten in place, so the image keeps its size and only the named header field
// changes.
std::string with_bytes(std::string image, std::size_t offset, std::string_view bytes) {
  image.replace(offset, bytes.size(), bytes);
  return image;
}

TEST(FileVersion, RejectsFilesWithoutSoundRecord) {
  ScopedMachine machine;
  const std::string image = plat::testing::read_file((program_folder() / "TestMod.DLL").string());
  ASSERT_GT(image.size(), 4096u);
  // Eight 0xff bytes at 0x28 put the section header table far past the end of the file.
  const std::string all_ones(8, '\xff');
  // Offsets in the ELF64 file header: section header table at 0x28, entry
  // size at 0x3a, entry count at 0x3c, name table index at 0x3e.
  const struct {
    const char* name;
    std::string contents;
  } cases[] = {
      {"empty", ""},
      {"text", "just some text, certainly no version"},
      {"header only", image.substr(0, 64)},
      {"sections beyond end", with_bytes(image, 0x28, all_ones)},
      {"odd entry size", with_bytes(image, 0x3a, std::string("\x10\x00", 2))},
      {"name table out of range", with_bytes(image, 0x3e, std::string("\xff\x7f", 2))},
      {"32-bit class", with_bytes(image, 4, "\x01")},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.name);
    const std::string path = machine.path("bad.dll");
    plat::testing::write_file(path, bad.contents);
    plat::VersionRecord record{};
    plat::set_last_error(0);
    EXPECT_FALSE(plat::read_file_version(path.c_str(), &record));
    EXPECT_EQ(plat::last_error(), plat::kErrorInvalidData);
  }

  // Cut anywhere, the file loses its section headers at the end.
  for (std::size_t cut = 0; cut < image.size(); cut += image.size() / 61 + 1) {
    const std::string path = machine.path("cut.dll");
    plat::testing::write_file(path, image.substr(0, cut));
    plat::VersionRecord record{};
    EXPECT_FALSE(plat::read_file_version(path.c_str(), &record)) << "cut at " << cut;
  }

  plat::VersionRecord record{};
  // The test program is a valid ELF file that carries no version record, so it fails with
  // kErrorInvalidData rather than kErrorFileNotFound.
  EXPECT_FALSE(plat::read_file_version(fs::read_symlink("/proc/self/exe").c_str(), &record));
  EXPECT_EQ(plat::last_error(), plat::kErrorInvalidData);
  EXPECT_FALSE(plat::read_file_version(machine.path("missing.dll").c_str(), &record));
  EXPECT_EQ(plat::last_error(), plat::kErrorFileNotFound);
}

}  // namespace

namespace {

TEST(StringTable, AModulesStringsReadBackById) {
  ScopedMachine machine;
  plat::ModuleHandle module = plat::load_library("TestMod.DLL");
  ASSERT_NE(module, nullptr);
  struct Case {
    std::uint32_t id;
    int size;
    const char* text;
    std::uint32_t error;
  };
  // Id 103 and id 109 are distinct entries. With a buffer of 4, three characters fit before the
  // terminator and 3 is returned. A missing id returns 0 and leaves the buffer empty.
  const Case cases[] = {
      {103, 64, "Keldon", plat::kErrorSuccess},
      {109, 64, "KELDON", plat::kErrorSuccess},
      {7, 64, "C:\\Program Files\\Yat \"Tramond\"\\tramond.inf", plat::kErrorSuccess},
      {103, 4, "Kel", plat::kErrorSuccess},  // cut to the buffer
      {104, 64, "", plat::kErrorResourceNameNotFound},
  };
  for (const Case& c : cases) {
    char buffer[64] = "untouched";
    // A nonzero error is planted first, so a success must reset it to kErrorSuccess.
    plat::set_last_error(12345);
    EXPECT_EQ(plat::load_string(module, c.id, buffer, c.size), static_cast<int>(std::strlen(c.text))) << c.id;
    EXPECT_STREQ(buffer, c.text) << c.id;
    EXPECT_EQ(plat::last_error(), c.error) << c.id;
  }
  char buffer[16];
  EXPECT_EQ(plat::load_string(nullptr, 103, buffer, sizeof buffer), 0);  // the test program has none
  EXPECT_EQ(plat::last_error(), plat::kErrorResourceDataNotFound);
  EXPECT_EQ(plat::load_string(reinterpret_cast<plat::ModuleHandle>(0x1234), 103, buffer, sizeof buffer), 0);
  EXPECT_EQ(plat::last_error(), plat::kErrorInvalidHandle);
  // A zero-sized buffer cannot hold even the terminator and is refused with
  // kErrorInvalidParameter.
  EXPECT_EQ(plat::load_string(module, 103, buffer, 0), 0);
  EXPECT_EQ(plat::last_error(), plat::kErrorInvalidParameter);
  plat::free_library(module);
}

}  // namespace
