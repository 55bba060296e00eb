// An INF section's registry lines (its AddReg sections) run into a key:
// "HKR" is the key given, "HKLM" and "HKCU" the machine's and the user's
// roots; the flags choose the value's type (0x00010001 a number, 0x00010000
// a list of strings, 0x00020000 an expandable string, 0x00000001 bytes in
// hexadecimal, otherwise a string).
#include <algorithm>
#include <cstdlib>

#include "platform/support/setupapi_internal.h"
#include "platform/win/devices/device_nodes.h"
#include "platform/win/machine/errors.h"
#include "platform/win/registry/registry.h"

namespace plat::setup {

namespace {

constexpr std::uint32_t kFlagDword = 0x00010001;
constexpr std::uint32_t kFlagMultiString = 0x00010000;
constexpr std::uint32_t kFlagExpandString = 0x00020000;
constexpr std::uint32_t kFlagBinary = 0x00000001;

struct Value {
  std::uint32_t type;
  std::string bytes;
};

// The flags come from the fourth field and are parsed with base 0, so "0x…" is read as hex and
// other text as decimal; a missing field gives 0, which means a string. The data is every field
// from the fifth onward. Example: "HKR,,Count,0x00010001,5" gives flags 0x00010001 and data {"5"},
// stored as a 4-byte number 5.
Value value_of(const inf::Line& line) {
  const std::uint32_t flags =
      line.fields.size() > 3 ? static_cast<std::uint32_t>(std::strtoul(line.fields[3].c_str(), nullptr, 0)) : 0;
  const std::vector<std::string> data(line.fields.begin() + std::min<std::size_t>(4, line.fields.size()),
                                      line.fields.end());
  const std::string first = data.empty() ? std::string() : data.front();
  // This test must come first, because 0x00010001 also has the multi-string bit and the binary bit
  // set and would otherwise match either of them.
  if ((flags & kFlagDword) == kFlagDword) {
    const auto number = static_cast<std::uint32_t>(std::strtoul(first.c_str(), nullptr, 0));
    return {kRegDword, std::string(reinterpret_cast<const char*>(&number), sizeof number)};
  }
  if ((flags & kFlagMultiString) != 0) return {kRegMultiSz, device_nodes::multi_string(data)};
  if ((flags & kFlagBinary) != 0) {
    std::string bytes;
    // Each field is one byte written in hex; "ff" becomes 0xff, and any larger value keeps only
    // what fits in a char.
    for (const std::string& byte : data) bytes.push_back(static_cast<char>(std::strtoul(byte.c_str(), nullptr, 16)));
    return {kRegBinary, bytes};
  }
  // Only the first data field is used, with a NUL added, so an empty data list stores a single
  // NUL.
  return {(flags & kFlagExpandString) != 0 ? kRegExpandSz : kRegSz, first + '\0'};
}

std::uint32_t run_line(const inf::Line& line, const std::string& relative_root) {
  // A line needs at least a root, a subkey and a value name.
  if (line.fields.size() < 3) return kErrorBadInf;
  const std::string& root = line.fields[0];
  const std::string& subkey = line.fields[1];
  RegistryRoot hive = RegistryRoot::kLocalMachine;
  std::string path;
  if (detail::same(root, "HKR")) {
    // HKR with an empty subkey writes into the given key itself; otherwise the subkey is appended
    // under it.
    path = subkey.empty() ? relative_root : relative_root + "\\" + subkey;
  } else if (detail::same(root, "HKLM")) {
    path = subkey;
  } else if (detail::same(root, "HKCU")) {
    hive = RegistryRoot::kCurrentUser;
    path = subkey;
  } else {
    return kErrorBadInf;
  }
  RegistryKey* key = nullptr;
  // Any failure to open or create the key is reported as access denied.
  if (reg_create_key(hive, path.c_str(), &key) != kErrorSuccess) return kErrorAccessDenied;
  const Value value = value_of(line);
  const std::uint32_t error = reg_set_value(key, line.fields[2].c_str(), value.type, value.bytes.data(),
                                            static_cast<std::uint32_t>(value.bytes.size()));
  reg_close_key(key);
  return error;
}

}  // namespace

std::uint32_t install_inf_registry(const char* inf_path, const char* section, const char* hklm_key_path) {
  if (inf_path == nullptr || section == nullptr || hklm_key_path == nullptr) return kErrorInvalidParameter;
  inf::File inf;
  if (!inf::load(inf_path, &inf).ok()) return kErrorBadInf;
  if (inf::find_section(inf, section) == nullptr) return kErrorSectionNotFound;
  // Each field of an AddReg line names a section. A missing section or a failing line stops the
  // run, and lines already written stay in the registry.
  for (const inf::Line* add : inf::lines_with_key(inf, section, "AddReg")) {
    for (const std::string& name : add->fields) {
      const inf::Section* lines = inf::find_section(inf, name);
      if (lines == nullptr) return kErrorSectionNotFound;
      for (const inf::Line& line : lines->lines)
        if (const std::uint32_t error = run_line(line, hklm_key_path); error != kErrorSuccess) return error;
    }
  }
  return kErrorSuccess;
}

}  // namespace plat::setup
