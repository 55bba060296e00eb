// The start-up entries over the machine's registry: a value of the Run key
// that is no text holds no command, so it is neither listed nor written back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devmgr/settings/RunEntryList.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/registry/registry.h"

namespace {

// A registry value as its type and raw bytes. The defaulted == compares both, so a round trip must
// match byte for byte.
struct Value {
  std::uint32_t type;
  std::vector<std::uint8_t> data;
  bool operator==(const Value&) const = default;
};

// Creates or opens the Run key under the local machine and writes one value. Failing to create the
// key fails the test.
void SetValue(const char* name, const Value& value) {
  plat::RegistryKey* key = nullptr;
  ASSERT_EQ(plat::reg_create_key(plat::RegistryRoot::kLocalMachine, kRunKeyPath, &key), 0u);
  plat::reg_set_value(key, name, value.type, value.data.data(), static_cast<std::uint32_t>(value.data.size()));
  plat::reg_close_key(key);
}

// Reads into a 512-byte buffer and trims it to the size returned. A missing key gives an empty
// Value with type 0, and a failed query leaves no bytes.
Value GetValue(const char* name) {
  plat::RegistryKey* key = nullptr;
  Value value{0, std::vector<std::uint8_t>(512)};
  if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, kRunKeyPath, &key) != 0) return {};
  auto size = static_cast<std::uint32_t>(value.data.size());
  if (plat::reg_query_value(key, name, &value.type, value.data.data(), &size) != 0) size = 0;
  value.data.resize(size);
  plat::reg_close_key(key);
  return value;
}

// A REG_SZ value with its terminating zero.
Value Text(const std::string& text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.c_str());
  // The +1 keeps the zero that c_str() ends with, so "ab" becomes 3 bytes.
  return {plat::kRegSz, std::vector<std::uint8_t>(bytes, bytes + text.size() + 1)};
}

// A DWORD, a binary and a multi-string value sit beside one text entry. Only the text is listed,
// and saving must leave the other three unchanged.
TEST(RunEntryList, AValueThatIsNoTextIsNeitherListedNorWrittenBack) {
  plat::testing::ScopedMachine machine;
  const struct {
    const char* name;
    Value value;
  } others[] = {
      {"Device Manager Number", {plat::kRegDword, {0x78, 0x56, 0x34, 0x12}}},
      {"Device Manager Bytes", {plat::kRegBinary, {0xDE, 0xAD, 0x00, 0xBE, 0xEF}}},
      {"Device Manager Texts", {plat::kRegMultiSz, {'a', 0, 'b', 0, 0}}},
  };
  for (const auto& other : others) SetValue(other.name, other.value);
  SetValue("Device Manager Ormel", Text("DISABLED C:\\Varnis.exe /bOrmel /f"));
  {
    RunEntryList list(plat::RegistryRoot::kLocalMachine, kRunKeyPath, kRunEntryFilter);
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.Get(0)->GetName(), "Device Manager Ormel");
    list.Get(0)->SetEnabled(true);
    list.Save();
  }
  // Enabling the entry drops the leading "DISABLED " from its command.
  EXPECT_EQ(GetValue("Device Manager Ormel"), Text("C:\\Varnis.exe /bOrmel /f"));
  for (const auto& other : others) EXPECT_EQ(GetValue(other.name), other.value) << other.name;
}

}  // namespace
