// Whether other accounts may change what a program started from a file held
// open runs: the file, what lies beside it, the folders above it.
#include "platform/win/loader/program_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/testing/machine_fixture.h"
#include "platform/win/objects/objects.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

// Used as the user and group id of another account in every case below.
constexpr uid_t kOther = 65534;

void give(const std::string& path, uid_t user, gid_t group) {
  // lchown changes a link itself rather than its target.
  ASSERT_EQ(::lchown(path.c_str(), user, group), 0) << path;
}

TEST(ProgramFileTest, OnlyAFileNoOtherAccountMayChangeNorWhatLiesBesideItNorAFolderAboveIsClosedToOthers) {
  // Giving files to another account needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another account";
  testing::ScopedMachine machine;
  struct Case {
    const char* name;
    std::function<void(const std::string& above, const std::string& folder, const std::string& file)> change;
    // Whether program_file_closed_to_others is expected to answer true after the change.
    bool closed;
  };
  // The baseline (root-owned file 0755 in folders 0755) is closed. Each case then changes one
  // thing: who owns or may write the file, its folder, a folder above it, or a library beside it.
  // A sticky folder, or a writable folder beside the program, still counts as closed.
  const Case cases[] = {
      {"the administrators' file and folders", [](auto&, auto&, auto&) {}, true},
      {"the file writable by everyone", [](auto&, auto&, auto& file) { ::chmod(file.c_str(), 0666); }, false},
      {"the file writable by another account's group",
       [](auto&, auto&, auto& file) { give(file, 0, kOther), ::chmod(file.c_str(), 0664); }, false},
      {"the file another account's", [](auto&, auto&, auto& file) { give(file, kOther, kOther); }, false},
      {"its folder another account's", [](auto&, auto& folder, auto&) { give(folder, kOther, kOther); }, false},
      {"its folder writable by everyone", [](auto&, auto& folder, auto&) { ::chmod(folder.c_str(), 0777); }, false},
      {"its folder writable by everyone but sticky",
       [](auto&, auto& folder, auto&) { ::chmod(folder.c_str(), 01777); }, true},
      {"a folder above writable by everyone", [](auto& above, auto&, auto&) { ::chmod(above.c_str(), 0777); }, false},
      {"a library beside it writable by everyone",
       [](auto&, auto& folder, auto&) {
         // The program file itself is untouched; only a library beside it becomes writable by all.
         testing::write_file(folder + "/QelLog.dll", "library");
         ::chmod((folder + "/QelLog.dll").c_str(), 0666);
       },
       false},
      {"a link beside it to another account's file",
       [](auto& above, auto& folder, auto&) {
         testing::write_file(above + "/theirs.dll", "library");
         give(above + "/theirs.dll", kOther, kOther);
         // The link itself belongs to root, yet the case is expected open because its target
         // belongs to another account.
         fs::create_symlink(above + "/theirs.dll", folder + "/QelLog.dll");
       },
       false},
      {"a folder beside it writable by everyone",
       [](auto&, auto& folder, auto&) {
         fs::create_directory(folder + "/data");
         ::chmod((folder + "/data").c_str(), 0777);
       },
       true},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Each case gets fresh folders, so one case's changes do not carry into the next.
    const std::string above = machine.path("case" + std::to_string(index++));
    const std::string folder = above + "/app";
    const std::string file = folder + "/app.exe";
    fs::create_directories(folder);
    ::chmod(above.c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    testing::write_file(file, "program");
    ::chmod(file.c_str(), 0755);
    // The change runs after the baseline permissions are set, so it alters just one part.
    c.change(above, folder, file);
    // The file is held open and judged through the handle, not by path.
    const Handle held = open_program_file(file.c_str());
    ASSERT_NE(held, kNullHandle) << c.name;
    EXPECT_EQ(program_file_closed_to_others(held), c.closed) << c.name;
    // A file that has no name any more is no file of a folder anyone can tell.
    if (c.closed) {
      // Removing the held file leaves a handle to a file with no name, which then does not count
      // as closed.
      fs::remove(file);
      EXPECT_FALSE(program_file_closed_to_others(held)) << c.name;
    }
    close_handle(held);
  }
}

}  // namespace
}  // namespace plat
