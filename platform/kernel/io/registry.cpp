/*
 * Reads driver registry values by kernel path. The wide path is converted to UTF-8 and split into
 * a root and a subkey by matching "\REGISTRY\MACHINE" or "\REGISTRY\USER" without regard to case.
 * The value is then read through the machine registry's open, query and close calls, and their
 * error codes become NT statuses. The DWORD reader builds on the general reader and adds a check
 * of type and size.
 */
#include "platform/kernel/io/registry.h"

#include <cctype>
#include <string>

#include "platform/kernel/io/kstring.h"
#include "platform/win/machine/errors.h"
#include "platform/win/registry/registry.h"

namespace plat::kernel {

namespace {

// Compares byte by byte, folding ASCII case only.
bool starts_with_folded(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// Splits a kernel registry path into a root and the key path under it.
bool split_path(const std::string& path, RegistryRoot* root, std::string* rest) {
  struct Prefix {
    const char* text;
    RegistryRoot root;
  };
  for (auto p : {Prefix{"\\REGISTRY\\MACHINE", RegistryRoot::kLocalMachine},
                 Prefix{"\\REGISTRY\\USER", RegistryRoot::kUsers}}) {
    std::string prefix = p.text;
    if (!starts_with_folded(path, prefix)) continue;
    std::string tail = path.substr(prefix.size());
    // The root must end the path or be followed by a backslash, so "\REGISTRY\MACHINEX" does not
    // match. For example, "\REGISTRY\Machine\\Software" gives the local machine with rest
    // "Software", because every leading backslash is dropped; a bare root gives an empty rest.
    if (!tail.empty() && tail[0] != '\\') continue;
    while (!tail.empty() && tail[0] == '\\') tail.erase(0, 1);
    *root = p.root;
    *rest = tail;
    return true;
  }
  return false;
}

// Only these errors get statuses of their own; every other error becomes kStatusUnsuccessful.
NtStatus status_of(std::uint32_t error) {
  switch (error) {
    case kErrorSuccess: return kStatusSuccess;
    case kErrorFileNotFound:
    case kErrorPathNotFound: return kStatusObjectNameNotFound;
    case kErrorMoreData: return kStatusBufferOverflow;
    case kErrorInvalidParameter: return kStatusInvalidParameter;
    default: return kStatusUnsuccessful;
  }
}

}  // namespace

NtStatus query_registry_value(const wchar_t* key_path, const wchar_t* value_name,
                              std::uint32_t* type, void* data, std::uint32_t* size) {
  if (key_path == nullptr || size == nullptr) return kStatusInvalidParameter;
  RegistryRoot root;
  std::string rest;
  // A path outside both roots is reported as not found, the same as a missing key.
  if (!split_path(to_utf8(std::wstring_view(key_path)), &root, &rest)) return kStatusObjectNameNotFound;
  RegistryKey* key = nullptr;
  std::uint32_t error = reg_open_key(root, rest.c_str(), &key);
  if (error != kErrorSuccess) return status_of(error);
  // A null value name is passed on as an empty name.
  std::string name = value_name ? to_utf8(std::wstring_view(value_name)) : std::string();
  std::uint32_t value_type = 0;
  error = reg_query_value(key, name.c_str(), &value_type, data, size);
  // The key is closed on every path after a successful open, before the result is examined.
  reg_close_key(key);
  // The type is written even on failure; it stays 0 unless the query set it.
  if (type) *type = value_type;
  return status_of(error);
}

NtStatus query_registry_dword(const wchar_t* key_path, const wchar_t* value_name,
                              std::uint32_t* value) {
  if (value == nullptr) return kStatusInvalidParameter;
  std::uint32_t type = 0;
  std::uint32_t data = 0;
  // size starts at 4 bytes, so a longer value comes back as kStatusBufferOverflow from the query
  // and is returned as is.
  std::uint32_t size = sizeof data;
  NtStatus status = query_registry_value(key_path, value_name, &type, &data, &size);
  if (!nt_success(status)) return status;
  // A value of another type, or a REG_DWORD that is not exactly four bytes, is answered as not
  // found, just like a missing value.
  if (type != kRegDword || size != sizeof data) return kStatusObjectNameNotFound;
  *value = data;
  return kStatusSuccess;
}

}  // namespace plat::kernel
