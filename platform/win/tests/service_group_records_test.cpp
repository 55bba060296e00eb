// The load-order groups of a fresh machine: the group order list with
// "Filter" among the usual names, and tag vectors of some groups, each kept
// when the machine has its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/machine_fixture.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/machine_records.h"
#include "platform/win/registry/registry.h"
#include "platform/win/services/service_group_records.h"

namespace plat {
namespace {

// One registry value as type and raw bytes; it stays at type 0 with empty data when the value
// could not be read.
struct Value {
  std::uint32_t type = 0;
  std::string data;
};

Value read_value(const char* path, const char* name) {
  RegistryKey* key = nullptr;
  Value value;
  if (reg_open_key(RegistryRoot::kLocalMachine, path, &key) != kErrorSuccess) return value;
  // Queries into an 8192-byte buffer, then cuts it to the size returned; a failed query resets the
  // whole value, type included.
  value.data.resize(8192);
  auto size = static_cast<std::uint32_t>(value.data.size());
  if (reg_query_value(key, name, &value.type, value.data.data(), &size) == kErrorSuccess)
    value.data.resize(size);
  else
    value = {};
  reg_close_key(key);
  return value;
}

// Splits a multi-string into names. Each name runs to its terminator and the next one starts one
// byte past it, and the loop stops once fewer than two bytes remain, so the closing empty string
// is not taken as a name. For "Base\0Filter\0\0" (13 bytes) it yields Base at 0 and Filter at 5,
// then stops at 12.
std::vector<std::string> names_of(const std::string& list) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at + 1 < list.size(); at += names.back().size() + 1) names.emplace_back(list.c_str() + at);
  return names;
}

// Returns names.size() for an absent name, so the tests compare against that to mean not found.
std::size_t index_of(const std::vector<std::string>& names, const char* name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return names.size();
}

TEST(ServiceGroupRecords, AFreshMachineHasTheGroupOrderWithFilterAndTagVectors) {
  testing::ScopedMachine machine;
  ASSERT_TRUE(write_machine_records());
  const Value list = read_value(kServiceGroupOrderKey, "List");
  ASSERT_EQ(list.type, kRegMultiSz);
  ASSERT_GE(list.data.size(), 2u);
  // A multi-string ends with two zero bytes: the last name's terminator and the list's own.
  EXPECT_EQ(list.data.substr(list.data.size() - 2), std::string(2, '\0'));
  const std::vector<std::string> names = names_of(list.data);
  EXPECT_EQ(names.front(), "System Reserved");
  const std::size_t filter = index_of(names, "Filter");
  ASSERT_LT(filter, names.size());
  EXPECT_LT(index_of(names, "FSFilter Top"), filter);
  EXPECT_EQ(index_of(names, "Boot File System"), filter + 1);
  EXPECT_EQ(index_of(names, "Habrix drivers"), names.size());

  for (const char* group : {"Base", "Filter", "SCSI miniport", "Video"}) {
    const Value vector = read_value(kGroupOrderListKey, group);
    EXPECT_EQ(vector.type, kRegBinary) << group;
    ASSERT_GE(vector.data.size(), 4u) << group;
    std::uint32_t count = 0;
    std::memcpy(&count, vector.data.data(), sizeof count);
    // A tag vector is a 4-byte count followed by that many 4-byte tags, so a count of 2 needs 12
    // bytes.
    EXPECT_EQ(vector.data.size(), 4 * (count + 1)) << group;
  }
}

TEST(ServiceGroupRecords, AMachineThatHasItsOwnListKeepsIt) {
  testing::ScopedMachine machine;
  RegistryKey* key = nullptr;
  ASSERT_EQ(reg_create_key(RegistryRoot::kLocalMachine, kServiceGroupOrderKey, &key), kErrorSuccess);
  const char own[] = "Base\0Filter\0";
  ASSERT_EQ(reg_set_value(key, "List", kRegMultiSz, own, sizeof own), kErrorSuccess);
  reg_close_key(key);
  // sizeof own also counts the literal's terminator, so the stored list is 13 bytes ending in two
  // zeros. It must come back unchanged, while the Filter tag vector is still written.
  ASSERT_TRUE(write_service_group_records());
  EXPECT_EQ(read_value(kServiceGroupOrderKey, "List").data, std::string(own, sizeof own));
  EXPECT_EQ(read_value(kGroupOrderListKey, "Filter").type, kRegBinary);
}

}  // namespace
}  // namespace plat
