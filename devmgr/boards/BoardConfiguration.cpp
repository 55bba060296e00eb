// A board's entries in a configuration ini file: its configuration id, the
// EEPROM's "CMI" and "Board Model" that a section must match, and its serial
// ports' numbers, kept in the registry of the serial-port manager.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devmgr/boards/Board.h"
#include "devmgr/settings/RegistryKey.h"
#include "devmgr/UserInterface.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisStrings.h"
#include "platform/win/machine/errors.h"
#include "platform/win/registry/profile.h"
#include "platform/win/registry/registry.h"

namespace {

// Ends in a backslash so a subkey name can be appended directly.
constexpr const char* kSerialPortsKey = "SYSTEM\\CurrentControlSet\\Services\\QelSerial\\";
constexpr const char* kSerialPortsSection = "Serial Ports";
constexpr const char* kPortIndexValue = "ComPortIndex";
constexpr const char* kDefaultIdKey = "Default CFC file Id";
constexpr const char* kCmiKey = "CMI";
constexpr const char* kModelKey = "Board Model";
constexpr const char* kBoxCaption = "Firmware update Error";
// The enumeration buffer holds one byte more than this, for the terminator.
constexpr std::uint32_t kSubkeyNameSize = 1024;
// A "Serial Ports" section whose key list exceeds this many bytes is cut short.
constexpr std::uint32_t kSectionSize = 2048;

// The key names of a section, or every section's name with a null section.
std::vector<std::string> ProfileNames(const char* section, const char* file, std::uint32_t size = 32768) {
  // Zero-filled, so the walk below stops at the end of the buffer even if the returned list is
  // truncated.
  std::vector<char> list(size, '\0');
  plat::get_private_profile_string(section, nullptr, "", list.data(), size, file);
  std::vector<std::string> names;
  // The names come back separated by null characters and end with an empty name.
  for (const char* at = list.data(); *at != '\0' && at < list.data() + size; at += std::strlen(at) + 1)
    names.emplace_back(at);
  return names;
}

// Tells a key that is present with an empty value apart from an absent key, which ProfileText
// alone cannot do, since it returns "" for both. The comparison ignores case.
bool HasKey(const char* section, const char* key, const char* file) {
  for (const std::string& name : ProfileNames(section, file))
    if (strcasecmp(name.c_str(), key) == 0) return true;
  return false;
}

bool SectionExists(const char* section, const char* file) {
  for (const std::string& name : ProfileNames(nullptr, file))
    if (strcasecmp(name.c_str(), section) == 0) return true;
  return false;
}

std::string ProfileText(const char* section, const char* key, const char* file) {
  char text[1024] = {};
  // Values longer than 1023 characters are truncated.
  plat::get_private_profile_string(section, key, "", text, sizeof text, file);
  return text;
}

// A key below the device's name: longer than it and starting with it.
bool BelongsToDevice(const std::string& name, const char* device) {
  const std::size_t length = std::strlen(device);
  // The prefix comparison ignores case. For example, with device "Board_1", "board_1 Port2"
  // matches, but "Board_1" alone does not.
  return name.size() > length && strncasecmp(name.c_str(), device, length) == 0;
}

std::uint32_t RegistryFailure() {
  // Each registry failure is reported in the main dialog and answered with 128.
  OutputToMainDialog(kOutputError, kStrRegistryAccess);
  return kStatusRegistry;
}

}  // namespace

std::string Board::EepromText(const char* fieldName) const {
  if (!eeprom_) return {};
  const std::uint32_t field = eeprom_->FindField(fieldName);
  // Gives empty text when the board has no EEPROM or the EEPROM has no such field; both saving and
  // checking use it.
  return field == kNoField ? std::string() : std::string(eeprom_->GetValueText(field));
}

std::uint32_t Board::SaveBoardConfiguration(const char* file, bool byName, bool serialPorts, bool ids) {
  // In file-name mode every board of a module shares the section named after the module file, so
  // only board 0 writes its ids there.
  if (ids && (byName || boardIndex_ == 0)) {
    const char* section = byName ? name_ : moduleFileName_;
    plat::write_private_profile_string(section, kDefaultIdKey, std::to_string(configurationId_).c_str(), file);
    if (eeprom_) {
      // These are the two values CheckBoardConfiguration later compares against the board's
      // EEPROM.
      plat::write_private_profile_string(section, kModelKey, EepromText(kModelKey).c_str(), file);
      plat::write_private_profile_string(section, kCmiKey, EepromText(kCmiKey).c_str(), file);
    }
  }
  if (!serialPorts) return 0;
  OpenRegistryKey ports;
  const std::uint32_t opened = plat::reg_open_key(plat::RegistryRoot::kLocalMachine, kSerialPortsKey, &ports.key);
  // Without the serial-port manager's key the computer has no ports to save.
  if (opened == plat::kErrorFileNotFound) return 0;
  if (opened != plat::kErrorSuccess) return RegistryFailure();
  // Enumerates until the registry reports no more items. Any other error ends the save with 128,
  // leaving entries already written in the file.
  for (std::uint32_t index = 0;; ++index) {
    char subkey[kSubkeyNameSize + 1] = {};
    // Set again on every pass, because the call receives the size by pointer.
    std::uint32_t size = kSubkeyNameSize;
    const std::uint32_t status = plat::reg_enum_key(ports.key, index, subkey, &size);
    if (status == plat::kErrorNoMoreItems) break;
    if (status != plat::kErrorSuccess) return RegistryFailure();
    if (!BelongsToDevice(subkey, name_)) continue;
    OpenRegistryKey port;
    std::uint32_t value = 0, type = 0, length = sizeof value;
    // A port whose value cannot be read, or is not a DWORD, fails the whole save with 128.
    if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, (std::string(kSerialPortsKey) + subkey).c_str(),
                           &port.key) != plat::kErrorSuccess ||
        plat::reg_query_value(port.key, kPortIndexValue, &type, &value, &length) != plat::kErrorSuccess ||
        type != plat::kRegDword)
      return RegistryFailure();
    // The full subkey name is used as the ini key, so ApplySerialPorts can recreate the same
    // subkey below kSerialPortsKey.
    plat::write_private_profile_string(kSerialPortsSection, subkey, std::to_string(value).c_str(), file);
  }
  return 0;
}

std::uint32_t Board::ShowCheckFailure(const char* boxFormat, const std::string& device, const std::string& expected,
                                      bool showBox) {
  // Logged whether or not a box is shown, and the answer is 130 either way.
  OutputToMainDialog(kOutputError, kStrFirmwareIncompatible);
  if (showBox && TheVarnisApp() != nullptr) {
    char text[1024];
    std::snprintf(text, sizeof text, boxFormat, static_cast<int>(boardIndex_), device.c_str(), expected.c_str());
    TheVarnisApp()->Ui().MessageBox(text, kBoxCaption, kBoxOk | kBoxIconError);
  }
  return kStatusConfigurationMismatch;
}

std::uint32_t Board::CheckBoardConfiguration(const char* section, const char* file, bool showBox, bool quiet) {
  static constexpr struct {
    const char* key;
    const char* box;
  } kMatches[] = {
      {kCmiKey, "Error: Board %d CMI number is %s\nConfiguration file expects CMI number %s"},
      {kModelKey, "Error Board %d Model is %s\nConfiguration file expects Board Model %s"},
  };
  // CMI is checked before Board Model. A key absent from the section is not checked, and a present
  // key must equal the EEPROM text, ignoring case. A board without EEPROM has empty text, so any
  // non-empty expected value fails.
  for (const auto& match : kMatches) {
    if (!HasKey(section, match.key, file)) continue;
    const std::string expected = ProfileText(section, match.key, file), device = EepromText(match.key);
    if (strcasecmp(expected.c_str(), device.c_str()) == 0) continue;
    // In quiet mode nothing is output. This lets ApplyBoardConfiguration probe many sections
    // silently.
    return quiet ? kStatusConfigurationMismatch : ShowCheckFailure(match.box, device, expected, showBox);
  }
  int id = 0;
  // Read only after both matches pass, so a failed check leaves defaultConfigurationId_ unchanged.
  // A non-numeric value also leaves it unchanged, and "-1" becomes 0xFFFFFFFF.
  if (std::sscanf(ProfileText(section, kDefaultIdKey, file).c_str(), "%d", &id) == 1)
    defaultConfigurationId_ = static_cast<std::uint32_t>(id);
  return 0;
}

std::uint32_t Board::ApplyBoardConfiguration(const char* file, bool byName, bool searchAll, bool showBox,
                                             std::uint32_t boardCount, const char* baseName) {
  std::string section;
  std::vector<std::string> counted;
  bool search = false;
  // File-name mode. If the section named after the module file has no keys, the name is retried
  // with its last character dropped; for example, "abc.vkm" becomes "abc.vk".
  if (!byName && !searchAll) {
    section = moduleFileName_;
    if (ProfileNames(section.c_str(), file).empty() && !section.empty()) section.pop_back();
  } else {
    // Counts sections "<base>_1", "<base>_2" and so on, stopping at the first missing one.
    for (int n = 1;; ++n) {
      const std::string name = std::string(baseName != nullptr ? baseName : "") + "_" + std::to_string(n);
      if (!SectionExists(name.c_str(), file)) break;
      counted.push_back(name);
    }
    // The search runs on request, or when sections exist but their number differs from boardCount.
    // For example, with 3 boards and sections X_1 and X_2 it searches; with no sections it uses
    // the board's own name.
    search = searchAll || (!counted.empty() && counted.size() != boardCount);
    if (!search) section = name_;
  }
  if (search) {
    // The first section whose quiet check passes wins. With no counted sections the search finds
    // nothing and ends in the error below.
    for (const std::string& candidate : counted) {
      if (CheckBoardConfiguration(candidate.c_str(), file, false, true) == 0) {
        section = candidate;
        break;
      }
    }
    if (section.empty()) {
      OutputToMainDialog(kOutputError, kStrFirmwareIncompatible);
      if (showBox && TheVarnisApp() != nullptr) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Error: Could not find a match between board %d and config(s) in the INI file.",
                      static_cast<int>(boardIndex_));
        TheVarnisApp()->Ui().MessageBox(text, kBoxCaption, kBoxOk | kBoxIconError);
      }
      return kStatusConfigurationMismatch;
    }
  }
  // The chosen section is checked again, now with output, and this check also reads its default
  // id.
  if (const std::uint32_t status = CheckBoardConfiguration(section.c_str(), file, showBox, false); status != 0)
    return status;
  // The default is taken only for a board that has no configuration id yet.
  if (configurationId_ == 0 && defaultConfigurationId_ != 0) TakeDefaultConfiguration();
  return ApplySerialPorts(file);
}

// The default configuration's id and its name. A board keeps a configuration
// by the path of its ".cfc" file (what the scan's choice compares), so the
// name is the path of the offered configuration of that id; none offered, no
// name (the one the board had belongs to another configuration).
void Board::TakeDefaultConfiguration() {
  configurationId_ = defaultConfigurationId_;
  const char* name = "";
  if (const BoardConfigurations* offered = OfferedConfigurations()) {
    // Bounded by both the offered count and the slot array, and the first slot with a matching id
    // wins. A sub-device is offered nothing, so its name ends empty.
    for (std::uint32_t i = 0; i < offered->count && i < kMaxConfigurations; ++i) {
      if (offered->slots[i].id != configurationId_) continue;
      name = offered->slots[i].path;
      break;
    }
  }
  // The precision caps the copy at 260 characters, so it fits the 261-byte array with its
  // terminator.
  std::snprintf(configurationName_, sizeof configurationName_, "%.*s", static_cast<int>(kMaxConfigurationName), name);
}

std::uint32_t Board::ApplySerialPorts(const char* file) {
  std::vector<char> entries(kSectionSize, '\0');
  plat::get_private_profile_string(kSerialPortsSection, nullptr, "", entries.data(), kSectionSize, file);
  // A file without serial-port entries returns 0 without touching the registry.
  if (entries[0] == '\0') return 0;
  OpenRegistryKey ports;
  if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, kSerialPortsKey, &ports.key) != plat::kErrorSuccess)
    return RegistryFailure();
  std::uint32_t status = 0;
  for (const char* key = entries.data(); *key != '\0' && key < entries.data() + kSectionSize;
       key += std::strlen(key) + 1) {
    int index = 0;
    // Skips entries of other devices, values that are not numeric, and port 0.
    if (!BelongsToDevice(key, name_) || std::sscanf(ProfileText(kSerialPortsSection, key, file).c_str(), "%d", &index) != 1 ||
        index == 0)
      continue;
    OpenRegistryKey port;
    const auto value = static_cast<std::uint32_t>(index);
    // Creating the key also covers a port subkey that does not exist yet.
    if (plat::reg_create_key(plat::RegistryRoot::kLocalMachine, (std::string(kSerialPortsKey) + key).c_str(),
                             &port.key) != plat::kErrorSuccess ||
        plat::reg_set_value(port.key, kPortIndexValue, plat::kRegDword, &value, sizeof value) != plat::kErrorSuccess)
      status = RegistryFailure();
  }
  return status;
}
