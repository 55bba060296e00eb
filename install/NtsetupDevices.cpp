// The boards of the INF among the machine's devices: presence, the device to
// install on, removal with the files a device's driver left, and the
// deletions that go with it.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "install/MenskMessages.h"
#include "install/NtsetupDlg.h"
#include "install/NtsetupText.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/file_operations.h"
#include "platform/win/devices/inf_file.h"
#include "platform/win/machine/paths.h"
#include "platform/win/registry/registry.h"

namespace {

using plat::setup::DeviceSet;

// A property as a list of strings, its buffer grown as the platform asks.
std::uint32_t ReadStrings(const DeviceSet* devices, std::uint32_t index, plat::setup::Property property,
                          std::vector<std::string>* strings) {
  // Starts at 256 bytes. Each insufficient-buffer answer grows the buffer to the size the platform
  // asked for, or doubles it when that size is no larger; e.g. 256 with 700 required becomes 700.
  std::vector<char> buffer(256);
  std::uint32_t required = 0, error = plat::kErrorInsufficientBuffer;
  while (error == plat::kErrorInsufficientBuffer) {
    error = plat::setup::device_property(devices, index, property, buffer.data(),
                                         static_cast<std::uint32_t>(buffer.size()), &required);
    if (error == plat::kErrorInsufficientBuffer) buffer.resize(required > buffer.size() ? required : buffer.size() * 2);
  }
  // Any other error goes back to the caller unchanged, including the invalid-data answer for a
  // device without the property.
  if (error != plat::kErrorSuccess) return error;
  // Two extra zero bytes end the list even when the platform's data lacks its final double
  // terminator.
  buffer.push_back('\0');
  buffer.push_back('\0');
  // Walks the zero-separated strings and stops at the first empty one or at the byte count the
  // platform reported, so "a\0b\0\0" gives {"a", "b"}.
  for (const char* s = buffer.data(); *s != '\0' && s < buffer.data() + required; s += std::strlen(s) + 1)
    strings->emplace_back(s);
  return plat::kErrorSuccess;
}

// Clears the read-only flag before deleting; the results of both calls are ignored.
void DeleteWindowsFile(const std::string& path) {
  plat::set_read_only(path, false);
  plat::delete_file(path);
}

// A [RemoveFile] line stays within the Windows folder.
bool StaysInWindowsFolder(const std::string& line) {
  // Refuses empty lines, paths that start at a root, and any colon, which covers drive letters.
  if (line.empty() || line.front() == '\\' || line.front() == '/' || line.find(':') != std::string::npos) return false;
  // Checks each component between separators: "inf\\oem1.inf" passes, while "system32\\..\\x" or a
  // lone ".." is refused. The loop ends once at moves past the end, after the last component.
  for (std::size_t at = 0; at <= line.size();) {
    const std::size_t end = std::min(line.find_first_of("\\/", at), line.size());
    if (line.compare(at, end - at, "..") == 0) return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

// Searches only devices of the INF's class that are present now in the current hardware profile.
bool CNtsetupDlg::IsBoardPresent() {
  DeviceSetHandle devices(
      plat::setup::class_devices(m_classGuid, plat::setup::kPresentDevices | plat::setup::kCurrentProfile));
  return FindDeviceByHardwareId(devices.get(), kSearchPresence) == 1;
}

// A legacy class compares the device's service names instead of its hardware ids. Invalid data
// means the device lacks the property and counts as a plain mismatch; any other read error sets
// *failed.
bool CNtsetupDlg::DeviceMatches(const DeviceSet* devices, std::uint32_t index, bool* failed) {
  std::vector<std::string> ids;
  const auto property = m_legacyClass ? plat::setup::Property::kService : plat::setup::Property::kHardwareIds;
  const std::uint32_t error = ReadStrings(devices, index, property, &ids);
  if (error == plat::kErrorInvalidData) return false;
  if (error != plat::kErrorSuccess) {
    *failed = true;
    return false;
  }
  // A case-blind prefix comparison: an id of "PCI\\VEN_10AB&DEV_0C01" matches a device listing
  // "pci\\ven_10ab&dev_0c01&subsys_00011234".
  const std::size_t length = std::strlen(m_hardwareId);
  for (const std::string& id : ids)
    if (strncasecmp(id.c_str(), m_hardwareId, length) == 0) return true;
  return false;
}

// Returns 1 in three cases: on the first present match, on the first installable match (its index
// kept in m_foundDevice), or in remove mode when at least one removal succeeded. Otherwise it
// returns 0. A null set or a failed property read stops the search with 0 and a message.
int CNtsetupDlg::FindDeviceByHardwareId(DeviceSet* devices, SearchMode mode) {
  if (devices == nullptr) {
    PostSetupMessage("%s", kMsgSearchDevices);
    return 0;
  }
  bool removed = false;
  for (std::uint32_t i = 0; i < plat::setup::device_count(devices); ++i) {
    bool failed = false;
    const bool matches = DeviceMatches(devices, i, &failed);
    if (failed) {
      PostSetupMessage("%s", kMsgSearchRegistry);
      return 0;
    }
    if (!matches) continue;
    if (mode == kSearchPresence) return 1;
    if (mode == kSearchInstall) {
      char instance[512];
      // A match whose instance id cannot be read, or whose node cannot be located, is passed over
      // for the next one.
      if (plat::setup::device_instance_id(devices, i, instance, sizeof instance) != plat::kErrorSuccess ||
          plat::setup::locate_node(instance) != plat::setup::kCrSuccess)
        continue;
      m_foundDevice = i;
      return 1;
    }
    // Remove mode deletes the files before removing the device, because they are found through the
    // device's driver key and service property.
    DeleteDriverFiles(devices, i);
    bool restart = false;
    if (plat::setup::remove_device(devices, i, &restart) == plat::kErrorSuccess) removed = true;
    // Any single removal that asks for a restart marks the whole setup as needing a reboot.
    if (restart) m_rebootNeeded = 1;
  }
  return mode == kSearchRemove && removed ? 1 : 0;
}

// Makes three deletions, each only for a bare file name: the INF named by the driver key's InfPath
// under inf, the INF's own name under system32, and the service's .sys under system32\\drivers.
void CNtsetupDlg::DeleteDriverFiles(const DeviceSet* devices, std::uint32_t index) {
  const std::string windows = plat::kWindowsDirectory;
  char driverKey[512];
  if (plat::setup::driver_key_path(devices, index, driverKey, sizeof driverKey) == plat::kErrorSuccess) {
    plat::RegistryKey* key = nullptr;
    char infPath[260] = {};
    // Reads one byte less than the buffer, so the zeroed last byte always ends the string.
    std::uint32_t type = 0, size = sizeof infPath - 1;
    if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, driverKey, &key) == plat::kErrorSuccess) {
      if (plat::reg_query_value(key, "InfPath", &type, infPath, &size) == plat::kErrorSuccess && type == plat::kRegSz &&
          infPath[0] != '\0' && !HoldsSeparator(infPath) && std::strcmp(infPath, "..") != 0)
        DeleteWindowsFile(windows + "\\inf\\" + infPath);
      plat::reg_close_key(key);
    }
  }
  // m_infFileName keeps the leading backslash from the path split, so "\\x.inf" becomes
  // "<windows>\\system32\\x.inf"; the check therefore skips that first character.
  if (m_infFileName[0] != '\0' && !HoldsSeparator(m_infFileName + 1)) DeleteWindowsFile(windows + "\\system32" + m_infFileName);
  std::vector<std::string> service;
  if (ReadStrings(devices, index, plat::setup::Property::kService, &service) == plat::kErrorSuccess &&
      !service.empty() && !HoldsSeparator(service[0]) && service[0] != "..")
    DeleteWindowsFile(windows + "\\system32\\drivers\\" + service[0] + ".sys");
}

// Searches every device of the class in the current profile, not only present ones, and always
// returns 1. The service key tree is deleted for every class except the legacy one.
int CNtsetupDlg::RemoveDriver() {
  DeviceSetHandle devices(plat::setup::class_devices(m_classGuid, plat::setup::kCurrentProfile));
  if (FindDeviceByHardwareId(devices.get(), kSearchRemove) == 1) PostSetupMessage("%s", kMsgRemoved);
  if (!m_legacyClass) DeleteRegistryTree(m_serviceKey);
  return 1;
}

// An INF that fails to load or has no [RemoveFile] section deletes nothing. Each accepted line is
// taken relative to the Windows folder and deleted only if the file exists.
void CNtsetupDlg::DeleteInfRemoveFiles(const char* infPath) {
  plat::inf::File inf;
  if (!plat::inf::load(infPath, &inf).ok()) return;
  const plat::inf::Section* section = plat::inf::find_section(inf, "RemoveFile");
  if (section == nullptr) return;
  for (const plat::inf::Line& line : section->lines) {
    const std::string text = plat::inf::line_text(line);
    if (!StaysInWindowsFolder(text)) continue;
    const std::string path = std::string(plat::kWindowsDirectory) + "\\" + text;
    if (plat::file_exists(path)) plat::delete_file(path);
  }
}

// Deletes depth first. Subkey names are collected and the key closed before recursing, so the
// deletions never disturb the enumeration. A path without a backslash has its subkeys deleted but
// not itself.
void CNtsetupDlg::DeleteRegistryTree(const char* keyPath) {
  if (keyPath == nullptr || keyPath[0] == '\0') return;
  plat::RegistryKey* key = nullptr;
  if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, keyPath, &key) != plat::kErrorSuccess) return;
  std::vector<std::string> subkeys;
  char name[256];
  for (std::uint32_t i = 0, size = sizeof name; plat::reg_enum_key(key, i, name, &size) == plat::kErrorSuccess;
       ++i, size = sizeof name)
    subkeys.emplace_back(name, size);
  plat::reg_close_key(key);
  for (const std::string& subkey : subkeys) DeleteRegistryTree((std::string(keyPath) + "\\" + subkey).c_str());
  const std::string path = keyPath;
  const std::size_t split = path.rfind('\\');
  if (split == std::string::npos) return;
  plat::RegistryKey* parent = nullptr;
  if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, path.substr(0, split).c_str(), &parent) !=
      plat::kErrorSuccess)
    return;
  plat::reg_delete_key(parent, path.substr(split + 1).c_str());
  plat::reg_close_key(parent);
}
