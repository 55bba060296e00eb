/*
 * Checks how Windows-style paths map to native paths inside a ScopedMachine's directory tree, one
 * table of cases per test, each failure tagged with its input. native_path sends drive letters to
 * drives/<letter>, UNC names to unc/, the Windows System32 folder to system/ and relative names to
 * the current directory. It matches each component against existing directories without regard to
 * case. windows_path maps native paths back, and path_file_name takes the last component.
 */
#include "platform/win/machine/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/testing/machine_fixture.h"

namespace plat {
namespace {

using testing::ScopedMachine;

TEST(Paths, WindowsStylePathsMapIntoTheMachine) {
  ScopedMachine machine;
  // These directories must exist, because matching takes their on-disk spelling: "PROGRAM
  // FILES\\maker" comes out as "Program Files/Maker", while a component with no directory behind
  // it keeps its own spelling from there on.
  std::filesystem::create_directories(machine.path("drives/c/Program Files/Maker"));
  std::filesystem::create_directories(machine.path("drives/d/Data"));
  const std::string c = machine.path("drives/c");
  // Either separator counts and repeats collapse, "." drops, and ".." removes the previous
  // component but never climbs above the drive root ("C:\\..\\..\\x" gives drives/c/x). A rooted
  // path with no drive goes to C, and empty input maps to empty.
  struct Case {
    const char* input;
    std::string expected;
  } cases[] = {
      {"C:\\a\\b", c + "/a/b"},
      {"c:/a/b", c + "/a/b"},
      {"C:", c},
      {"C:\\", c},
      {"C:\\PROGRAM FILES\\maker\\Cfg.ini", c + "/Program Files/Maker/Cfg.ini"},
      {"C:\\program files\\New\\maker", c + "/Program Files/New/maker"},  // matching stops at New
      {"c:\\\\Program Files//./Maker\\..\\x", c + "/Program Files/x"},
      {"C:\\..\\..\\x", c + "/x"},
      {"D:\\data\\f.bin", machine.path("drives/d/Data/f.bin")},
      {"\\Windows\\win.ini", c + "/Windows/win.ini"},
      {"\\\\server\\share\\f", machine.path("unc/server/share/f")},
      {"/tmp/Native\\Path", "/tmp/Native/Path"},  // both separators separate
      {"", ""},
  };
  for (const auto& k : cases) EXPECT_EQ(native_path(k.input), k.expected) << k.input;
}

// System32 under either spelling maps to the machine's system folder instead of
// drives/c/Windows/System32. ".." is resolved before that check, so Temp\\..\\System32 lands in
// system and System32\\..\\inf leaves it, while System32x is only a sibling under Windows.
TEST(Paths, TheWindowsFoldersSystemDirectoryIsTheMachines) {
  ScopedMachine machine;
  std::filesystem::create_directories(machine.path("system/drivers"));
  const std::string system = machine.path("system");
  const std::string windows = machine.path("drives/c/Windows");
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {std::string(kSystemDirectory) + "\\Pardow.DLL", system + "/Pardow.DLL"},
      {"c:\\WINDOWS\\system32\\DRIVERS\\Stavro.SYS", system + "/drivers/Stavro.SYS"},
      {"C:\\Windows\\System32", system},
      {"\\Windows\\System32\\x", system + "/x"},
      {"C:\\Windows\\Temp\\..\\System32\\x", system + "/x"},
      {"C:\\Windows\\System32\\..\\inf\\oem0.inf", windows + "/inf/oem0.inf"},
      {std::string(kWindowsDirectory) + "\\inf", windows + "/inf"},
      {"C:\\Windows\\System32x\\y", windows + "/System32x/y"},
  };
  for (const auto& k : cases) EXPECT_EQ(native_path(k.input), k.expected) << k.input;
}

// windows_path rewrites only paths that begin with a known machine root; "systemx" and "drives/cc"
// merely share a prefix and come back unchanged, as do paths outside the machine.
TEST(Paths, NativePathsInTheMachineReadWindowsStyle) {
  ScopedMachine machine;
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {machine.path("system/Pardow.DLL"), "C:\\Windows\\System32\\Pardow.DLL"},
      {machine.path("system/drivers/Stavro.SYS"), "C:\\Windows\\System32\\drivers\\Stavro.SYS"},
      {machine.path("system"), "C:\\Windows\\System32"},
      {machine.path("drives/c/Program Files/x.exe"), "C:\\Program Files\\x.exe"},
      {machine.path("drives/d"), "D:\\"},
      {machine.path("unc/server/share/f"), "\\\\server\\share\\f"},
      {machine.path("systemx/f"), machine.path("systemx/f")},
      {machine.path("drives/cc/f"), machine.path("drives/cc/f")},
      {"/usr/lib/x.so", "/usr/lib/x.so"},
      {"relative\\name", "relative\\name"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(windows_path(k.input), k.expected) << k.input;
    // Only rewritten paths must round-trip through native_path; an unchanged one like
    // "relative\\name" would resolve against the current directory instead.
    if (k.expected != k.input) {
      EXPECT_EQ(native_path(windows_path(k.input)), k.input) << k.input;
    }
  }
}

// Native paths already inside the machine are also matched by case and get their backslashes read
// as separators, but unlike Windows-style input their "." and ".." components stay as written.
TEST(Paths, NativePathsIntoTheMachineAreFoundWhateverTheirCase) {
  ScopedMachine machine;
  std::filesystem::create_directories(machine.path("driver/bin"));
  const std::string found = machine.path("driver/bin");
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {machine.path("Driver\\Bin\\Device Manager.ini"), found + "/Device Manager.ini"},
      {machine.path("DRIVER/BIN/"), found + "/"},
      {machine.path("driver/./Bin/../BIN"), machine.path("driver/./bin/../bin")},  // "." and ".." kept
      {machine.path("driver/New/Bin"), machine.path("driver/New/Bin")},            // matching stops at New
  };
  for (const auto& k : cases) EXPECT_EQ(native_path(k.input), k.expected) << k.input;
}

TEST(Paths, RelativePathsResolveAgainstTheCurrentDirectory) {
  ScopedMachine machine;
  std::filesystem::create_directories(machine.path("work/Sub"));
  // The working directory belongs to the whole process, so it is saved and put back at the end.
  const std::string previous = std::filesystem::current_path();
  ASSERT_EQ(::chdir(machine.path("work").c_str()), 0);
  const std::string here = std::filesystem::current_path();
  EXPECT_EQ(native_path("sub\\file.txt"), here + "/Sub/file.txt");
  EXPECT_EQ(native_path(".\\SUB/..\\other"), here + "/other");
  // here ends in work, so "..\\work" climbs out and back in, leaving x directly under it.
  EXPECT_EQ(native_path("..\\work\\x"), here + "/x");
  ASSERT_EQ(::chdir(previous.c_str()), 0);
}

// Either separator ends the directory part, and so does a drive colon ("C:name.ini" gives
// "name.ini"); a trailing separator leaves an empty name.
TEST(Paths, FileNameIsThePartAfterTheLastSeparator) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\Windows\\System32\\Pardow.DLL", "Pardow.DLL"},
      {"/usr/lib/x.so", "x.so"},
      {"a/b\\c", "c"},
      {"C:name.ini", "name.ini"},
      {"plain", "plain"},
      {"dir\\", ""},
  };
  for (const auto& k : cases) EXPECT_EQ(path_file_name(k.path), k.name) << k.path;
}

}  // namespace
}  // namespace plat
