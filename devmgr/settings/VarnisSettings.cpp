// The application object's registry settings, administrator test and
// restart road.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "devmgr/settings/RegistryKey.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisStrings.h"
#include "platform/win/accounts/administrator.h"
#include "platform/win/machine/errors.h"
#include "platform/win/accounts/privileges.h"
#include "platform/win/registry/registry.h"
#include "platform/win/machine/shutdown.h"
#include "platform/win/machine/system_info.h"
#include "platform/win/accounts/tokens.h"
#include "qellib/QelLog.h"

namespace {

constexpr const char* kProduct = "Device Manager";
constexpr const char* kOlderProduct = "Brenk Device Manager";
// kSettingArea sizes the area that ReadSettingValue reads into. CopySetting copies nothing for
// sizes above kLargestCopy.
constexpr std::uint32_t kSettingArea = 256;
constexpr std::uint32_t kLargestCopy = 2147483647u;

// The value when the key holds it as a string of at most 256 bytes.
bool ReadSettingValue(plat::RegistryKey* key, const char* valueName, std::vector<char>* area, std::uint32_t* length) {
  // One zero byte beyond the length the query may fill keeps the string terminated.
  area->assign(kSettingArea + 1, '\0');
  std::uint32_t type = 0;
  *length = kSettingArea;
  return plat::reg_query_value(key, valueName, &type, area->data(), length) == plat::kErrorSuccess;
}

// Copies the value found into the caller's buffer; false when it is longer
// than the buffer.
bool CopySetting(const std::vector<char>& area, std::uint32_t length, char* buffer, std::uint32_t size) {
  // A size of zero or above kLargestCopy copies nothing and still counts as success. This is why
  // ReadDeviceManagerSetting accepts a null buffer for such sizes.
  if (size == 0 || size > kLargestCopy) return true;
  // length is the byte count the query returned, so a 9-byte value is refused for a size of 8.
  if (length > size) return false;
  // At most size - 1 bytes are copied, leaving room for the terminator written next.
  const std::size_t count = strnlen(area.data(), std::min<std::size_t>(size - 1, area.size()));
  std::memcpy(buffer, area.data(), count);
  buffer[count] = '\0';
  return true;
}

// Moves every value of the older key to the new one.
bool MoveValues(plat::RegistryKey* from, plat::RegistryKey* to) {
  for (std::uint32_t index = 0;; ++index) {
    char name[plat::kMaxRegistryName + 1];
    std::uint32_t nameSize = sizeof name, type = 0, dataSize = 0;
    // The first call only learns the name and the data size; the data is then read by name with
    // that size.
    std::uint32_t status = plat::reg_enum_value(from, index, name, &nameSize, &type, nullptr, &dataSize);
    // Reaching the end counts as success. Any other failure, including a failed query or write,
    // returns false, so the caller keeps the older key.
    if (status == plat::kErrorNoMoreItems) return true;
    if (status != plat::kErrorSuccess) return false;
    std::vector<char> data(dataSize);
    status = plat::reg_query_value(from, name, &type, data.data(), &dataSize);
    if (status != plat::kErrorSuccess ||
        plat::reg_set_value(to, name, type, data.data(), dataSize) != plat::kErrorSuccess)
      return false;
  }
}

}  // namespace

bool CVarnisApp::ReadDeviceManagerSetting(const char* subkey, const char* valueName, char* buffer,
                                          std::uint32_t size) {
  if (subkey == nullptr || valueName == nullptr || (buffer == nullptr && size != 0 && size <= kLargestCopy))
    return false;
  // The older location is tried first, so a value still held there wins over the new key.
  const std::string older = FormatVarnisString(kStrOlderSettingsKey, kOlderProduct, currentDeviceName_, subkey);
  const std::string newer = FormatVarnisString(kStrSettingsKey, kProduct, currentDeviceName_, subkey);
  std::vector<char> area;
  std::uint32_t length = 0;
  OpenRegistryKey olderKey;
  // reg_create_key makes the older key when it is missing. A value that is missing there, or too
  // long for the buffer, falls through to the new key.
  if (plat::reg_create_key(plat::RegistryRoot::kLocalMachine, older.c_str(), &olderKey.key) == plat::kErrorSuccess &&
      ReadSettingValue(olderKey.key, valueName, &area, &length) && CopySetting(area, length, buffer, size))
    return true;
  OpenRegistryKey newerKey;
  if (plat::reg_create_key(plat::RegistryRoot::kLocalMachine, newer.c_str(), &newerKey.key) != plat::kErrorSuccess)
    return false;
  return ReadSettingValue(newerKey.key, valueName, &area, &length) && CopySetting(area, length, buffer, size);
}

bool CVarnisApp::WriteDeviceManagerSetting(const char* subkey, const char* valueName, const char* text) {
  // Null arguments, a failed key creation and a failed final write all still return true.
  if (subkey == nullptr || valueName == nullptr || text == nullptr) return true;
  const std::string older = FormatVarnisString(kStrOlderSettingsKey, kOlderProduct, currentDeviceName_, subkey);
  const std::string newer = FormatVarnisString(kStrSettingsKey, kProduct, currentDeviceName_, subkey);
  OpenRegistryKey newerKey;
  if (plat::reg_create_key(plat::RegistryRoot::kLocalMachine, newer.c_str(), &newerKey.key) != plat::kErrorSuccess) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Varnis, cannot create the settings key %s", newer.c_str());
    return true;
  }
  // The older subkey goes once the new key holds everything it held.
  OpenRegistryKey olderKey;
  std::uint32_t type = 0, length = 0;
  // Values are moved only when the older key exists and holds this value name. This query passes
  // no buffer and only asks for the length.
  if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, older.c_str(), &olderKey.key) == plat::kErrorSuccess &&
      plat::reg_query_value(olderKey.key, valueName, &type, nullptr, &length) == plat::kErrorSuccess &&
      MoveValues(olderKey.key, newerKey.key)) {
    // The key is closed by hand before the deletion and set to null, so the destructor does not
    // close it again.
    plat::reg_close_key(olderKey.key);
    olderKey.key = nullptr;
    // The parent path is the older format with an empty subkey, and the subkey is deleted from
    // that parent.
    const std::string parent = FormatVarnisString(kStrOlderSettingsKey, kOlderProduct, currentDeviceName_, "");
    OpenRegistryKey parentKey;
    if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, parent.c_str(), &parentKey.key) == plat::kErrorSuccess)
      plat::reg_delete_key(parentKey.key, subkey);
  }
  // Stored with its terminator, as every reader of a string value expects.
  plat::reg_set_value(newerKey.key, valueName, plat::kRegSz, text, static_cast<std::uint32_t>(std::strlen(text) + 1));
  return true;
}

bool CVarnisApp::IsUserAdministrator() {
  // Below major version 6, the method writes an empty Access setting and counts the user as
  // administrator without any test.
  if (plat::os_version().major < 6) {
    WriteDeviceManagerSetting("Parameters", "Access", "");
    return true;
  }
  return plat::is_administrator();
}

bool CVarnisApp::ConfirmAndReboot() {
  // With prompts switched off, the method never restarts.
  if (switches_.noPrompts) return false;
  if (!ui_.ConfirmRestart(LoadVarnisString(kStrRestartQuestion))) return false;
  plat::Handle token = plat::kNullHandle;
  if (!plat::open_process_token(plat::kCurrentProcessPseudoHandle, plat::kTokenAdjustPrivileges | plat::kTokenQuery,
                                &token))
    return false;
  plat::LuidAndAttributes privilege{};
  bool restarted = false;
  // The shutdown privilege is switched on only for the request, and is switched off again after it
  // whatever the request's result.
  if (plat::lookup_privilege_value(nullptr, plat::kSeShutdownPrivilege, &privilege.luid)) {
    privilege.attributes = plat::kSePrivilegeEnabled;
    plat::adjust_token_privileges(token, false, std::span(&privilege, 1));
    // Here the last error, not a return value, decides whether the restart is requested.
    if (plat::last_error() == plat::kErrorSuccess) {
      restarted = plat::initiate_system_shutdown(nullptr, nullptr, 0, false, true);
      privilege.attributes = 0;
      plat::adjust_token_privileges(token, false, std::span(&privilege, 1));
    }
  }
  // The token is closed on every path after it was opened.
  plat::close_handle(token);
  return restarted;
}
