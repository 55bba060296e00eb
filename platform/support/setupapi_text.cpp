// Names and paths as the stand-in handles them.
#include <strings.h>

#include <cstring>

#include "platform/support/setupapi_internal.h"
#include "platform/win/machine/errors.h"
#include "platform/win/registry/registry.h"

namespace plat::setup::detail {

// Comparison ignores case. The lengths must match first because strncasecmp compares exactly
// a.size() bytes: "INF" equals "inf", but "a" never equals "ab".
bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Needs room for the text plus its NUL: "abc" needs size 4. With size 3 or a null buffer it
// returns kErrorInsufficientBuffer and writes nothing.
std::uint32_t copy_text(std::string_view text, char* buffer, std::uint32_t size) {
  if (buffer == nullptr || text.size() + 1 > size) return kErrorInsufficientBuffer;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return kErrorSuccess;
}

// A name that passes can be joined to a folder only as a direct child of it.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string_view::npos;
}

// Takes everything before the last separator of either kind: "a\\b/c.inf" gives "a\\b", and a bare
// name gives "".
std::string folder_of(std::string_view path) {
  const std::size_t split = path.find_last_of("\\/");
  return split == std::string_view::npos ? std::string() : std::string(path.substr(0, split));
}

// Adds a backslash only when the folder doesn't already end in a separator: ("x\\", "y") and ("x",
// "y") both give "x\\y". An empty folder returns the name as is.
std::string join_path(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  const bool separated = folder.back() == '\\' || folder.back() == '/';
  return std::string(folder) + (separated ? "" : "\\") + std::string(name);
}

// Reads only REG_SZ values, through a 1024-byte buffer, and the result stops at the first NUL. A
// missing key or value, or any other type, reads as "".
std::string read_text(const std::string& key_path, const char* name) {
  RegistryKey* key = nullptr;
  if (reg_open_key(RegistryRoot::kLocalMachine, key_path.c_str(), &key) != kErrorSuccess) return {};
  std::string text(1024, '\0');
  std::uint32_t type = 0, size = static_cast<std::uint32_t>(text.size());
  const bool read = reg_query_value(key, name, &type, text.data(), &size) == kErrorSuccess && type == kRegSz;
  reg_close_key(key);
  return read ? std::string(text.c_str()) : std::string();
}

// Creates the key path when needed. The size passed to reg_set_value counts the terminating NUL.
bool write_text(const std::string& key_path, const char* name, std::string_view text) {
  RegistryKey* key = nullptr;
  if (reg_create_key(RegistryRoot::kLocalMachine, key_path.c_str(), &key) != kErrorSuccess) return false;
  const std::string value(text);
  const bool written =
      reg_set_value(key, name, kRegSz, value.c_str(), static_cast<std::uint32_t>(value.size() + 1)) == kErrorSuccess;
  reg_close_key(key);
  return written;
}

std::vector<std::string> subkeys_of(const std::string& key_path) {
  std::vector<std::string> names;
  RegistryKey* key = nullptr;
  if (reg_open_key(RegistryRoot::kLocalMachine, key_path.c_str(), &key) != kErrorSuccess) return names;
  char name[kMaxRegistryName + 1];
  // size is reset before every call because it goes in as the buffer size and comes back as the
  // name length used by emplace_back. Enumeration stops at the first index that doesn't return
  // success.
  for (std::uint32_t i = 0, size = sizeof name; reg_enum_key(key, i, name, &size) == kErrorSuccess;
       ++i, size = sizeof name)
    names.emplace_back(name, size);
  reg_close_key(key);
  return names;
}

void delete_key_tree(const std::string& key_path) {
  // Subkeys are deleted first, deepest first, so each key is empty when its parent deletes it. For
  // a path with no backslash, only the subkeys are removed and the key itself stays.
  for (const std::string& name : subkeys_of(key_path)) delete_key_tree(key_path + "\\" + name);
  const std::size_t split = key_path.rfind('\\');
  if (split == std::string::npos) return;
  RegistryKey* parent = nullptr;
  if (reg_open_key(RegistryRoot::kLocalMachine, key_path.substr(0, split).c_str(), &parent) != kErrorSuccess) return;
  reg_delete_key(parent, key_path.substr(split + 1).c_str());
  reg_close_key(parent);
}

}  // namespace plat::setup::detail
