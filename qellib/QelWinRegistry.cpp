// Registry access that the options file can stand in for: the board library
// and the server driver keep their settings beside the driver in options-file
// mode, and in the registry otherwise.
#include "qellib/QelWinRegistry.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win/machine/errors.h"
#include "platform/win/registry/profile.h"
#include "qellib/QelLog.h"
#include "qellib/QelWinOptions.h"
#include "qellib/QelWinOptionsState.h"

namespace {

// Prefix a stored string may begin with to stand for the driver directory; only a match at
// position 0 is replaced.
constexpr std::string_view kTargetDirMarker = "<TARGETDIR>";

// Unknown selectors fall to HKEY_LOCAL_MACHINE here and in RootName alike, so the file section and
// the registry root chosen from one selector agree.
plat::RegistryRoot RootOf(std::uint32_t selector) {
  switch (selector) {
    case kQelWinRootUsers: return plat::RegistryRoot::kUsers;
    case kQelWinRootCurrentUser: return plat::RegistryRoot::kCurrentUser;
    default: return plat::RegistryRoot::kLocalMachine;
  }
}

const char* RootName(std::uint32_t selector) {
  switch (selector) {
    case kQelWinRootUsers: return "HKEY_USERS";
    case kQelWinRootCurrentUser: return "HKEY_CURRENT_USER";
    default: return "HKEY_LOCAL_MACHINE";
  }
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The options file keeps one section per key: "<root name>\<key path>".
std::string SectionOf(std::uint32_t root, const char* key) {
  // Example: root 2 and key Software\Board give the section HKEY_CURRENT_USER\Software\Board; a
  // null key leaves the section ending in a backslash.
  return std::string(RootName(root)) + "\\" + OrEmpty(key);
}

// "<TARGETDIR>\sub" names a file below the driver directory, wherever it lies.
void ReplaceTargetDir(char* text, std::uint32_t capacity) {
  std::string_view read(text);
  if (read.substr(0, kTargetDirMarker.size()) != kTargetDirMarker) return;
  // Example: driver directory C:\drv and text <TARGETDIR>\fw.bin give C:\drv\fw.bin.
  std::string replaced = QelWinDriverDir() + std::string(read.substr(kTargetDirMarker.size()));
  // A result that does not fit with its terminator leaves the text untouched, marker included,
  // rather than cutting it.
  if (replaced.size() + 1 > capacity) return;
  std::memcpy(text, replaced.c_str(), replaced.size() + 1);
}

QelHwStatus ReadOptionsFile(std::uint32_t root, const char* key, const char* value,
                            std::uint32_t type, void* data, std::uint32_t* size) {
  std::string section = SectionOf(root, key);
  std::string file = QelWinOptionsPath();
  switch (type) {
    case kQelWinTypeDword: {
      // A missing entry reads as the default 0, and *size is left unchanged on success.
      if (*size < sizeof(std::uint32_t)) {
        LogPutLog(kQelLogError, __FILE__, __LINE__,
                  "%s, QelWinReadRegistry => output buffer too small", QelWinModuleLabel());
        return QELHW_ERROR_ARG_INVALID;
      }
      std::uint32_t number = plat::get_private_profile_int(section.c_str(), OrEmpty(value), 0,
                                                           file.c_str());
      std::memcpy(data, &number, sizeof number);
      return QELHW_OK;
    }
    case kQelWinTypeString: {
      // A zero-size buffer has no room even for a terminator, so nothing is read and *size stays
      // 0.
      if (*size == 0) return QELHW_OK;
      auto* text = static_cast<char*>(data);
      plat::get_private_profile_string(section.c_str(), OrEmpty(value), "", text, *size,
                                       file.c_str());
      // The terminator is written by hand, so the strlen below stays inside the buffer whatever
      // the profile call left there.
      text[*size - 1] = '\0';
      ReplaceTargetDir(text, *size);
      *size = static_cast<std::uint32_t>(std::strlen(text));
      return QELHW_OK;
    }
    default:
      LogPutLog(kQelLogError, __FILE__, __LINE__,
                "%s, QelWinReadRegistry => Key type not supported (%d)", QelWinModuleLabel(),
                static_cast<int>(type));
      return QELHW_ERROR_NOT_SUPPORTED;
  }
}

QelHwStatus ReadRegistry(std::uint32_t root, const char* key, const char* value,
                         std::uint32_t type, void* data, std::uint32_t* size) {
  switch (type) {
    case kQelWinTypeDword: {
      if (*size < sizeof(std::uint32_t)) {
        LogPutLog(kQelLogError, __FILE__, __LINE__,
                  "%s, QelWinReadRegistry => output buffer two small", QelWinModuleLabel());
        return QELHW_ERROR_ARG_INVALID;
      }
      std::uint32_t number = 0;
      // The number is copied into data whatever status the primitive returns; memcpy lets data be
      // unaligned.
      QelHwStatus status = ReadRegistryDword(RootOf(root), key, value, &number);
      std::memcpy(data, &number, sizeof number);
      return status;
    }
    case kQelWinTypeString:
      // String and binary reads pass *size by value, so it is not updated with the length read.
      return ReadRegistryString(RootOf(root), key, value, static_cast<char*>(data), *size);
    case kQelWinTypeBinary:
      return ReadRegistryBinary(RootOf(root), key, value, data, *size);
    default:
      LogPutLog(kQelLogError, __FILE__, __LINE__,
                "%s, QelWinReadRegistry => Key type not supported (%d)", QelWinModuleLabel(),
                static_cast<int>(type));
      return QELHW_ERROR_NOT_SUPPORTED;
  }
}

QelHwStatus WriteOptionsFile(std::uint32_t root, const char* key, const char* value,
                             std::uint32_t type, const void* data, std::uint32_t size) {
  std::string section = SectionOf(root, key);
  std::string file = QelWinOptionsPath();
  std::array<char, 16> number_text{};
  const char* text = nullptr;
  switch (type) {
    case kQelWinTypeDword: {
      if (size < sizeof(std::uint32_t)) {
        LogPutLog(kQelLogError, __FILE__, __LINE__,
                  "%s, QelWinWriteRegistry => output buffer two small", QelWinModuleLabel());
        return QELHW_ERROR_ARG_INVALID;
      }
      std::uint32_t number = 0;
      std::memcpy(&number, data, sizeof number);
      // A profile file holds only text, so the number is written in hex. Example: 4096 becomes
      // 0x00001000.
      std::snprintf(number_text.data(), number_text.size(), "0x%08x", number);
      text = number_text.data();
      break;
    }
    case kQelWinTypeString:
      // The string is written as given: no <TARGETDIR> substitution happens on write, and size is
      // not used.
      text = static_cast<const char*>(data);
      break;
    default:
      LogPutLog(kQelLogError, __FILE__, __LINE__,
                "%s, QelWinWriteRegistry => Key type not supported (%d)", QelWinModuleLabel(),
                static_cast<int>(type));
      return QELHW_ERROR_NOT_SUPPORTED;
  }
  // A null value name becomes an empty entry name, as it does on read.
  if (!plat::write_private_profile_string(section.c_str(), OrEmpty(value), text, file.c_str()))
    return QELHW_ERROR_REGISTRY_KEY_WRITE;
  return QELHW_OK;
}

QelHwStatus WriteRegistry(std::uint32_t root, const char* key, const char* value,
                          std::uint32_t type, const void* data, std::uint32_t size) {
  switch (type) {
    case kQelWinTypeDword: {
      if (size < sizeof(std::uint32_t)) {
        LogPutLog(kQelLogError, __FILE__, __LINE__,
                  "%s, QelWinWriteRegistry => output buffer two small", QelWinModuleLabel());
        return QELHW_ERROR_ARG_INVALID;
      }
      std::uint32_t number = 0;
      std::memcpy(&number, data, sizeof number);
      // Copied with memcpy so data need not be aligned for a 32-bit read.
      return WriteRegistryDword(RootOf(root), key, value, number);
    }
    case kQelWinTypeString:
      return WriteRegistryString(RootOf(root), key, value, static_cast<const char*>(data));
    case kQelWinTypeBinary:
      return WriteRegistryBinary(RootOf(root), key, value, data, size);
    default:
      LogPutLog(kQelLogError, __FILE__, __LINE__,
                "%s, QelWinWriteRegistry => Key type not supported (%d)", QelWinModuleLabel(),
                static_cast<int>(type));
      return QELHW_ERROR_NOT_SUPPORTED;
  }
}

// Appends a name and its terminator; false when the output is full.
bool AppendName(const char* name, std::uint32_t length, char* names, std::uint32_t size,
                std::uint32_t& used) {
  // used never exceeds size, so size - used cannot wrap; the check keeps room for the terminator.
  // Example: size 10 and used 6 leave room for a name of at most 3 characters.
  if (length + 1 > size - used) return false;
  std::memcpy(names + used, name, length);
  names[used + length] = '\0';
  used += length + 1;
  return true;
}

struct KeyCloser {
  void operator()(plat::RegistryKey* key) const { plat::reg_close_key(key); }
};

// One subkey (or value) name by index; a name longer than the first guess is
// read again with the room the store asks for.
std::uint32_t EnumName(plat::RegistryKey* key, bool subkeys, std::uint32_t index,
                       std::string& name) {
  // The first guess holds the longest name the store allows, plus a terminator.
  name.assign(plat::kMaxRegistryName + 1, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto length = static_cast<std::uint32_t>(name.size());
    std::uint32_t error =
        subkeys ? plat::reg_enum_key(key, index, name.data(), &length)
                : plat::reg_enum_value(key, index, name.data(), &length, nullptr, nullptr, nullptr);
    // The second read uses the size the store reported; lengths of 64 KiB or more are not retried,
    // and the error is returned.
    if (error == plat::kErrorMoreData && length > name.size() && length < 0x10000) {
      name.assign(length + 1, '\0');
      continue;
    }
    // On success length is the name's character count, so the buffer is shrunk to it; the min
    // keeps the string from growing past its buffer.
    if (error == plat::kErrorSuccess) name.resize(std::min<std::size_t>(length, name.size()));
    return error;
  }
  // Reached only when both attempts asked for more room.
  return plat::kErrorMoreData;
}

// Walks the subkeys (values: false) of a key into the list of names.
QelHwStatus EnumRegistry(std::uint32_t root, const char* key, bool subkeys, std::uint32_t* count,
                         char* names, std::uint32_t size) {
  plat::RegistryKey* raw_key = nullptr;
  if (plat::reg_open_key(RootOf(root), OrEmpty(key), &raw_key) != plat::kErrorSuccess)
    return QELHW_ERROR_REGISTRY_ACCESS;
  // The key is closed on every return path from here on, including the failures inside the loop.
  std::unique_ptr<plat::RegistryKey, KeyCloser> open_key(raw_key);
  std::uint32_t used = 0;
  std::string name;
  for (std::uint32_t index = 0;; ++index) {
    std::uint32_t error = EnumName(open_key.get(), subkeys, index, name);
    // Indices run from 0 until the store reports no more items, so count equals the number of
    // names written.
    if (error == plat::kErrorNoMoreItems) {
      *count = index;
      return QELHW_OK;
    }
    // A name that does not fit ends the walk with an error; names already written stay in the
    // buffer and *count stays 0.
    if (error != plat::kErrorSuccess ||
        !AppendName(name.data(), static_cast<std::uint32_t>(name.size()), names, size, used))
      return QELHW_ERROR_REGISTRY_ACCESS;
  }
}

// The options file's section lists its entries as the key's "subkeys".
QelHwStatus EnumOptionsSection(std::uint32_t root, const char* key, std::uint32_t* count,
                               char* names, std::uint32_t size) {
  std::string section = SectionOf(root, key);
  std::string file = QelWinOptionsPath();
  // At least two bytes are needed: one name terminator and the closing extra terminator.
  if (size < 2) return QELHW_ERROR_REGISTRY_ACCESS;
  std::uint32_t length =
      plat::get_private_profile_string(section.c_str(), nullptr, "", names, size, file.c_str());
  if (length > size - 2) return QELHW_ERROR_REGISTRY_ACCESS;
  std::uint32_t found = 0;
  // Each step skips one name and its terminator and stops at the reported length or at an empty
  // name. Example: a\0bc\0\0 with length 5 counts 2.
  for (std::uint32_t at = 0; at < length && names[at] != '\0'; ++found)
    at += static_cast<std::uint32_t>(std::strlen(names + at)) + 1;
  *count = found;
  return QELHW_OK;
}

}  // namespace

QelHwStatus QelWinReadRegistry(std::uint32_t root, const char* key, const char* value,
                               std::uint32_t type, void* data, std::uint32_t* size) {
  if (data == nullptr || size == nullptr) return QELHW_ERROR_NULL_PTR;
  // The mode is read once per call, so a concurrent SetConfigPathName affects only later calls.
  if (QelWinIniMode()) return ReadOptionsFile(root, key, value, type, data, size);
  return ReadRegistry(root, key, value, type, data, size);
}

QelHwStatus QelWinWriteRegistry(std::uint32_t root, const char* key, const char* value,
                                std::uint32_t type, const void* data, std::uint32_t size) {
  // size is not checked here; only the DWORD branches compare it with 4.
  if (data == nullptr) return QELHW_ERROR_NULL_PTR;
  if (QelWinIniMode()) return WriteOptionsFile(root, key, value, type, data, size);
  return WriteRegistry(root, key, value, type, data, size);
}

QelHwStatus QelWinEnumKeys(std::uint32_t root, const char* key, std::uint32_t* count, char* names,
                           std::uint32_t size) {
  if (count == nullptr || names == nullptr) return QELHW_ERROR_NULL_PTR;
  *count = 0;
  if (QelWinIniMode()) return EnumOptionsSection(root, key, count, names, size);
  return EnumRegistry(root, key, true, count, names, size);
}

QelHwStatus QelWinEnumValues(std::uint32_t root, const char* key, std::uint32_t* count,
                             char* names, std::uint32_t size) {
  if (count == nullptr || names == nullptr) return QELHW_ERROR_NULL_PTR;
  *count = 0;
  // The options file has no counterpart of a key's values, so this call fails whenever
  // options-file mode is on.
  if (QelWinIniMode()) return QELHW_ERROR_NOT_SUPPORTED;
  return EnumRegistry(root, key, false, count, names, size);
}
