// The file every account may write, cut short by another account around
// root's grab: the shared object table, in which the kernel host finds each
// grab's events. (The board library's shared data is root's own, which no
// other account may open.) The kernel host lives on, the grab ends with its
// exit code (no signal), and the machine grabs again.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/user/tests/pardow_test_support.h"
#include "platform/testing/other_account.h"

namespace pardow_test {
namespace {

class CutShort : public PardowMachine {};

TEST_F(CutShort, TheKernelHostAndRootsGrabLiveOn) {
  ASSERT_EQ(::chmod(machine_.dir().c_str(), 0755), 0);
  start_host({"FolvantX4Full"});
  const std::string images = machine_.path("images");
  std::filesystem::create_directories(images);
  struct Cut {
    const char* name;
    const char* file;  // in the machine folder; a folder: its files every account may write
    bool during;       // once the grab has opened the library, else before the grab starts
  };
  // The first grab leaves the kernel host with the shared table mapped.
  const Cut cuts[] = {
      {"the shared object table, during a grab", "objects.table", true},
      {"the shared object table, before a grab", "objects.table", false},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.name);
    if (!c.during) {
      ASSERT_TRUE(plat::testing::cut_short_as_other_account(machine_.path(c.file)));
    }
    ChildProcess sample("pardow-grab", {images, "64"});
    if (c.during) {
      EXPECT_EQ(sample.read_line(60s), "QelHw_Open: 0 (QELHW_OK)");
      ASSERT_TRUE(plat::testing::cut_short_as_other_account(machine_.path(c.file)));
    }
    const int exit_code = sample.wait(60s);
    EXPECT_TRUE(exit_code == 0 || exit_code == 1) << exit_code;
  }
  EXPECT_EQ(ChildProcess("pardow-grab", {images, "1"}).wait(60s), 0) << "the kernel host lives and grabs again";
}

}  // namespace
}  // namespace pardow_test
