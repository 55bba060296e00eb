// The root block of a version record: the file and product versions as a
// program asks them with "\".
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/testing/child_process.h"
#include "platform/win/loader/version.h"

namespace plat {
namespace {

TEST(VersionRootBlock, TheRootBlockHoldsTheFileAndProductVersions) {
  VersionRecord record{};
  ASSERT_TRUE(read_file_version(testing::sibling_program("TestMod.DLL").c_str(), &record));
  const void* value = nullptr;
  std::uint32_t length = 0;
  ASSERT_TRUE(query_version_value(record, "\\", &value, &length));
  ASSERT_EQ(length, 16u);
  std::uint16_t words[8];
  std::memcpy(words, value, sizeof words);
  EXPECT_EQ(words[0], 2);
  EXPECT_EQ(words[1], 3);
  EXPECT_EQ(words[2], 4);
  EXPECT_EQ(words[3], 5);
  EXPECT_EQ(words[4], record.product_version[0]);
}

}  // namespace
}  // namespace plat
