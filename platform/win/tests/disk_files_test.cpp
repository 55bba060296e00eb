/*
 * Tests that open_disk_file opens regular files for ordinary writes and blocking reads, and
 * refuses FIFOs, folders, a device file, a path under an absent folder and an unknown mode
 * straight away, each with a last error set.
 */
#include "platform/win/machine/disk_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/testing/machine_fixture.h"
#include "platform/win/machine/errors.h"

namespace plat {
namespace {

TEST(DiskFiles, RegularFilesOpenAndPipesDevicesAndFoldersAreRefusedAtOnce) {
  testing::ScopedMachine machine;
  const std::string file = machine.path("data.bin"), fifo = machine.path("data.fifo"), folder = machine.path("folder");
  // A FIFO with no writer would block a plain open for reading; the loop below expects nullptr at
  // once instead.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(folder);

  std::FILE* written = open_disk_file(file, "wb");
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(std::fputs("frame", written), 1);
  std::fclose(written);
  std::FILE* read = open_disk_file(file, "rb");
  ASSERT_NE(read, nullptr);
  char text[8] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, read), 5u);  // blocking reads once opened
  EXPECT_STREQ(text, "frame");
  std::fclose(read);

  struct Case {
    std::string path;
    const char* mode;
  } refused[] = {{fifo, "rb"}, {fifo, "wb"}, {folder, "rb"}, {folder, "wb"}, {"/dev/zero", "rb"},
                 {machine.path("missing/data.bin"), "wb"}, {file, "x"}};
  for (const Case& c : refused) {
    set_last_error(kErrorSuccess);
    EXPECT_EQ(open_disk_file(c.path, c.mode), nullptr) << c.path << " " << c.mode;
    // Any error code will do; only that one is set is checked.
    EXPECT_NE(last_error(), kErrorSuccess) << c.path << " " << c.mode;
  }
}

}  // namespace
}  // namespace plat
