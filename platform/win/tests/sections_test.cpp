/*
 * Checks named sections and module shared data across processes. Each test gets a fresh machine
 * from ScopedMachine, and Helper child processes act as further holders: each takes one text
 * command per line and answers with one line. Named sections and module data are shared by every
 * live holder. Once all holders have died they start afresh, from zeros or from the module's image
 * bytes, and the tests kill helpers hard so that death alone releases them. Further tests check
 * the files behind sections (their permission bits, the account-owned folder for module data, and
 * refusal to map a file replaced by a link), then bad arguments and views at granularity offsets.
 */
#include "platform/win/objects/sections.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/testing/other_account.h"
#include "platform/win/machine/errors.h"
#include "platform/win/objects/account_sections.h"
#include "platform/win/objects/security.h"

namespace plat {
namespace {

using testing::ChildProcess;
using testing::ScopedMachine;

// Drives one plat-helper-objects child whose requests and replies alternate: each ask writes one
// command line and reads the single reply line that answers it.
class Helper {
 public:
  // A process of the test's account, or of the account `user` names.
  explicit Helper(const char* user = nullptr)
      : process_("plat-helper-objects", user == nullptr ? std::vector<std::string>{} : std::vector<std::string>{"as", user}) {}
  std::string ask(const std::string& command) {
    process_.write_line(command);
    return process_.read_line();
  }
  // A hard kill, so the helper gives up what it holds only through its death; the tests rely on
  // this to show that a dead holder stops holding.
  void kill() { process_.kill_hard(); }

 private:
  ChildProcess process_;
};

// The text's bytes without the terminator, so "FIRST" gives five bytes, used as a module's image
// data.
std::span<const std::byte> bytes_of(const char* text) {
  return std::as_bytes(std::span(text, std::strlen(text)));
}

TEST(SectionTest, NamedSectionIsSharedAndStartsAfreshOnceAllHoldersDied) {
  ScopedMachine machine;
  Helper first, second;
  // The middle number of the reply is the error code after creation: 0 for the first creator, so
  // the name was new.
  EXPECT_EQ(first.ask("section Transfer.Area 8192"), "section 0 1");
  EXPECT_EQ(first.ask("write HELLO"), "write 1");
  // With the same name and size, the second helper gets a different code than the first, so it
  // opened the existing section rather than a new one, and its read sees the first helper's bytes.
  EXPECT_EQ(second.ask("section Transfer.Area 8192"), "section 183 1");
  EXPECT_EQ(second.ask("read 5"), "read HELLO");
  EXPECT_EQ(second.ask("write howdy"), "write 1");
  EXPECT_EQ(first.ask("read 5"), "read howdy");
  first.kill();
  Helper third;
  EXPECT_EQ(third.ask("section Transfer.Area 8192"), "section 183 1") << "the second still holds it";
  EXPECT_EQ(third.ask("read 5"), "read howdy");
  second.kill();
  third.kill();
  // With all three helpers dead, creating the name from the test process succeeds with no error,
  // and its first five bytes are zero, so nothing of "howdy" survived.
  Handle section = create_file_mapping(nullptr, 8192, "Transfer.Area");
  ASSERT_NE(section, kNullHandle);
  EXPECT_EQ(last_error(), kErrorSuccess) << "made afresh";
  auto* view = static_cast<const char*>(map_view_of_file(section, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(view, 5), std::string(5, '\0'));
  EXPECT_TRUE(unmap_view_of_file(const_cast<char*>(view)));
  EXPECT_TRUE(close_handle(section));
}

TEST(SectionTest, ModuleSharedDataStartsFromItsImageOnceAllHoldersDied) {
  ScopedMachine machine;
  Helper first, second;
  // The command names the module, the data's size and the image bytes the data starts from when no
  // holder has it.
  EXPECT_EQ(first.ask("module Quill.DLL 100000 FIRST"), "module 1");
  // Seven bytes are read, two past the five image bytes; those two are the zeros that fill the
  // rest, which the helper prints as dots, the same zeros checked directly once all holders die.
  EXPECT_EQ(first.ask("read 7"), "read FIRST..");
  EXPECT_EQ(first.ask("write LATER"), "write 1");
  EXPECT_EQ(second.ask("module QUILL.dll 100000 FIRST"), "module 1") << "module names ignore case";
  // The second helper sees LATER, not its own image FIRST, because the first helper still held the
  // data.
  EXPECT_EQ(second.ask("read 5"), "read LATER");
  first.kill();
  second.kill();
  // With both holders gone, the test process maps the module afresh: the image bytes come back,
  // followed by zeros up to the last of the 100000 bytes.
  auto* data = static_cast<char*>(map_module_shared_data("Quill.DLL", 100000, bytes_of("FIRST")));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, 7), std::string("FIRST\0\0", 7));
  EXPECT_EQ(data[99999], '\0');
  release_module_shared_data(data);
}

// A deliverable's shared data is its account's own: a file no other account
// may open, in a folder of the account's own. Another account's process that
// loads the same deliverable has data of its own, and cannot cut root's short.
TEST(SectionTest, ADeliverablesSharedDataIsItsAccountsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ScopedMachine machine;
  // Lets the other account reach the machine's folder; without it the helper could not open
  // anything inside.
  ASSERT_EQ(::chmod(machine.dir().c_str(), 0755), 0);
  auto* data = static_cast<char*>(map_module_shared_data("Mod.DLL", 65536, bytes_of("ROOTS")));
  ASSERT_NE(data, nullptr);
  const std::string folder = account_sections_folder();
  struct stat status {};
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  // The account's folder is open to its owner only and must hold exactly one file, the one for
  // Mod.DLL, which is readable and writable by its owner only.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(::stat(files[0].c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  Helper other("65534");
  // The other account maps the same module name yet starts from its own image bytes, OTHER, so it
  // got data of its own rather than root's.
  EXPECT_EQ(other.ask("module Mod.DLL 65536 OTHER"), "module 1");
  EXPECT_EQ(other.ask("read 5"), "read OTHER");
  EXPECT_EQ(other.ask("write howdy"), "write 1");
  // An attempt to shorten root's file while acting as the other account fails, and root's mapped
  // bytes stay ROOTS.
  EXPECT_FALSE(testing::cut_short_as_other_account(files[0]));
  EXPECT_EQ(std::string(data, 5), "ROOTS");
  release_module_shared_data(data);
}

TEST(SectionTest, ViewKeepsSectionAfterItsHandleIsClosed) {
  ScopedMachine machine;
  Handle section = create_file_mapping(nullptr, 4096, "Kept.By.View");
  auto* view = static_cast<char*>(map_view_of_file(section, 0));
  ASSERT_NE(view, nullptr);
  std::memcpy(view, "kept", 4);
  // Only the view holds the section now, yet the helper still finds it by name and reads the bytes
  // written before the handle closed.
  ASSERT_TRUE(close_handle(section));
  Helper other;
  EXPECT_EQ(other.ask("section Kept.By.View 4096"), "section 183 1");
  EXPECT_EQ(other.ask("read 4"), "read kept");
  other.kill();
  // Unmapping the last view drops the last holder, so the name no longer opens and the error is
  // file not found.
  ASSERT_TRUE(unmap_view_of_file(view));
  EXPECT_EQ(open_file_mapping("Kept.By.View"), kNullHandle) << "the last view is gone";
  EXPECT_EQ(last_error(), kErrorFileNotFound);
}

TEST(SectionTest, BadRequestsFail) {
  ScopedMachine machine;
  // A zero size is refused; an unnamed section of 4096 bytes is not.
  EXPECT_EQ(create_file_mapping(nullptr, 0, "Empty"), kNullHandle);
  Handle section = create_file_mapping(nullptr, 4096, nullptr);
  ASSERT_NE(section, kNullHandle);
  // An offset of 8192 lies past the section's 4096 bytes and maps nothing.
  EXPECT_EQ(map_view_of_file(section, 8192), nullptr);
  EXPECT_EQ(map_view_of_file(kNullHandle, 0), nullptr);
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
  int local = 0;
  // A pointer that is not a view is not unmapped.
  EXPECT_FALSE(unmap_view_of_file(&local));
  // Module data needs a name and image bytes that fit its size, so seven bytes into a size of two
  // fails.
  EXPECT_EQ(map_module_shared_data(nullptr, 16), nullptr);
  EXPECT_EQ(map_module_shared_data("Small.DLL", 2, bytes_of("toolong")), nullptr);
  // An event holds the name, so opening that name as a section fails, and mapping the event's
  // handle fails too.
  Handle event = create_event(nullptr, true, false, "Not.A.Section");
  EXPECT_EQ(open_file_mapping("Not.A.Section"), kNullHandle);
  EXPECT_EQ(map_view_of_file(event, 0), nullptr);
  EXPECT_EQ(object_kind(section), ObjectKind::kSection);
}

// A section's file carries the section's access, in a folder where no
// account replaces another's file, and is mapped only as itself: never
// through a link, nor when it is named elsewhere too.
TEST(SectionTest, FilesCarryTheirSectionsAccessAndAreMappedOnlyAsThemselves) {
  ScopedMachine machine;
  // Null attributes give a file for the owner only and everyone_attributes one for all; the loop
  // tells them apart by size, expecting 0600 for 4096 bytes and 0666 otherwise.
  const Handle own = create_file_mapping(nullptr, 4096, "Own.Area");
  const Handle open = create_file_mapping(everyone_attributes(), 8192, "Open.Area");
  void* data = map_module_shared_data("Mod.DLL", 12288);
  ASSERT_NE(own, kNullHandle);
  ASSERT_NE(open, kNullHandle);
  ASSERT_NE(data, nullptr);
  struct stat folder {};
  ASSERT_EQ(::stat(machine.path("sections").c_str(), &folder), 0);
  // The folder is world-writable with the sticky bit, so one account cannot remove or replace
  // another's file; when the test runs as root, root must also own it.
  EXPECT_EQ(folder.st_mode & 07777, 01777u);
  if (::geteuid() == 0) {
    EXPECT_EQ(folder.st_uid, 0u);
  }
  std::string open_file;
  for (const auto& entry : std::filesystem::directory_iterator(machine.path("sections"))) {
    struct stat file {};
    // lstat, so a link placed in the folder shows up as itself rather than as its target.
    ASSERT_EQ(::lstat(entry.path().c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 07777, file.st_size == 4096 ? 0600u : 0666u) << file.st_size;
    if (file.st_size == 8192) open_file = entry.path();
  }
  ASSERT_FALSE(open_file.empty());
  const std::string elsewhere = machine.path("elsewhere");
  // A file outside the folder, 8192 bytes of 'e', becomes the target of both replacements below.
  testing::write_file(elsewhere, std::string(8192, 'e'));
  ASSERT_EQ(::unlink(open_file.c_str()), 0);
  // The section's file is replaced by a symbolic link to that outside file, and mapping is refused
  // with access denied.
  ASSERT_EQ(::symlink(elsewhere.c_str(), open_file.c_str()), 0);
  EXPECT_EQ(map_view_of_file(open, 0), nullptr);
  EXPECT_EQ(last_error(), kErrorAccessDenied);
  ASSERT_EQ(::unlink(open_file.c_str()), 0);
  // The file is then replaced by a second name of the outside file; mapping still fails, and the
  // outside file keeps its bytes.
  ASSERT_EQ(::link(elsewhere.c_str(), open_file.c_str()), 0);
  EXPECT_EQ(map_view_of_file(open, 0), nullptr);
  EXPECT_EQ(testing::read_file(elsewhere), std::string(8192, 'e'));
  release_module_shared_data(data);
  close_handle(open);
  close_handle(own);
}

}  // namespace
}  // namespace plat

namespace plat {
namespace {

TEST(SectionTest, ViewsAtAnOffsetSeeTheSameBytes) {
  testing::ScopedMachine machine;
  // Three granules plus 100 bytes, so the section ends inside the fourth granule; section_size
  // reports that exact size, not one rounded up.
  const Handle section = create_file_mapping(nullptr, 3 * kAllocationGranularity + 100, "Offset.Area");
  ASSERT_NE(section, kNullHandle);
  EXPECT_EQ(section_size(section), 3 * kAllocationGranularity + 100);
  auto* whole = static_cast<char*>(map_view_of_file(section, 0));
  ASSERT_NE(whole, nullptr);
  // Written through the whole view at offset 2G+7, the bytes show up 7 bytes into a view that
  // starts at 2G.
  std::memcpy(whole + 2 * kAllocationGranularity + 7, "granule", 7);
  auto* tail = static_cast<char*>(map_view_of_file_at(section, 2 * kAllocationGranularity, 0));
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(std::string(tail + 7, 7), "granule");
  std::memcpy(tail + kAllocationGranularity + 99, "!", 1);  // the section's last byte
  EXPECT_EQ(whole[3 * kAllocationGranularity + 99], '!');
  EXPECT_TRUE(unmap_view_of_file(tail));

  // Offsets off the granularity, past the end, or sizes that run over it.
  EXPECT_EQ(map_view_of_file_at(section, 4096, 16), nullptr);
  EXPECT_EQ(last_error(), kErrorInvalidParameter);
  // An offset of 4G lies past the section's end at 3G+100.
  EXPECT_EQ(map_view_of_file_at(section, 4 * kAllocationGranularity, 0), nullptr);
  // From 3G only 100 bytes remain, so a size of 101 runs one byte over, while 100 fits exactly.
  EXPECT_EQ(map_view_of_file_at(section, 3 * kAllocationGranularity, 101), nullptr);
  EXPECT_NE(tail = static_cast<char*>(map_view_of_file_at(section, 3 * kAllocationGranularity, 100)), nullptr);
  EXPECT_TRUE(unmap_view_of_file(tail));
  EXPECT_TRUE(unmap_view_of_file(whole));

  // An event is not a section: its size reads 0 and the error is invalid handle.
  const Handle event = create_event(nullptr, true, false, nullptr);
  EXPECT_EQ(section_size(event), 0u);
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
  close_handle(event);
  close_handle(section);
}

}  // namespace
}  // namespace plat
