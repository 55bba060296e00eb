/*
 * Stores each service's configuration as a registry key under kServicesKey in the local-machine
 * root. It reads, creates, edits, marks and removes that key, and lists the marked ones. Open keys
 * are held in Key so that every return path closes them. expand resolves %VAR% references in an
 * image path.
 */
#include "platform/win/services/service_database.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/win/machine/errors.h"
#include "platform/win/machine/paths.h"
#include "platform/win/registry/registry.h"
#include "platform/win/services/services.h"

namespace plat::service_database {
namespace {

struct KeyCloser {
  void operator()(RegistryKey* key) const { reg_close_key(key); }
};
using Key = std::unique_ptr<RegistryKey, KeyCloser>;

std::string key_path(std::string_view name) { return std::string(kServicesKey) + "\\" + std::string(name); }

// `out` is reset even on failure, and a missing key is reported as a missing service.
std::uint32_t open(std::string_view name, Key* out) {
  RegistryKey* key = nullptr;
  const std::uint32_t error = reg_open_key(RegistryRoot::kLocalMachine, key_path(name).c_str(), &key);
  out->reset(key);
  return error == kErrorFileNotFound ? kErrorServiceDoesNotExist : error;
}

// A value that exists but is not a 4-byte DWORD is reported as invalid data.
std::uint32_t read_dword(RegistryKey* key, const char* value_name, std::uint32_t* out) {
  std::uint32_t type = 0, size = sizeof *out;
  const std::uint32_t error = reg_query_value(key, value_name, &type, out, &size);
  return error == kErrorSuccess && (type != kRegDword || size != sizeof *out) ? kErrorInvalidData : error;
}

// The first query, with no buffer, gets the size, and the second fills a buffer of that size.
// Trimming at strlen drops the terminator, so 6 bytes of "hello\0" give "hello". A wrong type,
// zero size or any failure gives an empty string.
std::string read_string(RegistryKey* key, const char* value_name) {
  std::uint32_t type = 0, size = 0;
  if (reg_query_value(key, value_name, &type, nullptr, &size) != kErrorSuccess ||
      (type != kRegSz && type != kRegExpandSz) || size == 0)
    return {};
  std::string text(size, '\0');
  if (reg_query_value(key, value_name, &type, text.data(), &size) != kErrorSuccess) return {};
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::uint32_t write_dword(RegistryKey* key, const char* value_name, std::uint32_t value) {
  return reg_set_value(key, value_name, kRegDword, &value, sizeof value);
}

std::uint32_t write_string(RegistryKey* key, const char* value_name, std::uint32_t type, const char* text) {
  // The size counts the terminating NUL.
  return reg_set_value(key, value_name, type, text, static_cast<std::uint32_t>(std::strlen(text) + 1));
}

bool key_exists(const std::string& path) {
  RegistryKey* key = nullptr;
  if (reg_open_key(RegistryRoot::kLocalMachine, path.c_str(), &key) != kErrorSuccess) return false;
  reg_close_key(key);
  return true;
}

// Deletes the key `leaf` of `parent` (whose full path is `path`) and its subkeys.
void remove_tree(RegistryKey* parent, const std::string& path, const std::string& leaf) {
  RegistryKey* key = nullptr;
  if (reg_open_key(RegistryRoot::kLocalMachine, path.c_str(), &key) != kErrorSuccess) return;
  char name[kMaxRegistryName + 1];
  // Always takes index 0, because deleting the child shifts the next one into that place.
  for (std::uint32_t size = sizeof name; reg_enum_key(key, 0, name, &size) == kErrorSuccess; size = sizeof name) {
    const std::string child = path + "\\" + name;
    remove_tree(key, child, name);
    // Stops if a child survived its deletion; otherwise index 0 would return the same key on every
    // pass.
    if (key_exists(child)) break;  // one that will not go would come back forever
  }
  reg_close_key(key);
  // Deletes the key only after its handle is closed and its subkeys have been removed.
  reg_delete_key(parent, leaf.c_str());
}

}  // namespace

// Individual read errors are ignored: a missing or mistyped value leaves that field at its
// Config{} default.
std::uint32_t read(std::string_view name, Config* out) {
  Key key;
  if (const std::uint32_t error = open(name, &key); error != kErrorSuccess) return error;
  *out = Config{};
  read_dword(key.get(), "Type", &out->type);
  read_dword(key.get(), "Start", &out->start_type);
  read_dword(key.get(), "ErrorControl", &out->error_control);
  out->image_path = read_string(key.get(), "ImagePath");
  std::uint32_t flag = 0;
  // A DeleteFlag counts only when it reads as a DWORD and is nonzero.
  out->delete_marked = read_dword(key.get(), "DeleteFlag", &flag) == kErrorSuccess && flag != 0;
  return kErrorSuccess;
}

std::uint32_t create(const NewService& service) {
  Key existing;
  // An existing key refuses creation before anything is written.
  if (open(service.name, &existing) == kErrorSuccess) return kErrorServiceExists;
  RegistryKey* raw = nullptr;
  std::uint32_t error = reg_create_key(RegistryRoot::kLocalMachine, key_path(service.name).c_str(), &raw);
  Key key(raw);
  if (error != kErrorSuccess) return error;
  const std::string name(service.name);
  const bool program = (service.type & kServiceWin32) != 0;
  // Program services with no account get "LocalSystem"; other types with no account get no
  // ObjectName value.
  const char* account = service.account != nullptr ? service.account : (program ? "LocalSystem" : nullptr);
  // The writes stop at the first failure, and that error is returned.
  if (error == kErrorSuccess) error = write_dword(key.get(), "Type", service.type);
  if (error == kErrorSuccess) error = write_dword(key.get(), "Start", service.start_type);
  if (error == kErrorSuccess) error = write_dword(key.get(), "ErrorControl", service.error_control);
  if (error == kErrorSuccess) error = write_string(key.get(), "ImagePath", kRegExpandSz, service.image_path);
  if (error == kErrorSuccess)
    error = write_string(key.get(), "DisplayName", kRegSz,
                         service.display_name != nullptr ? service.display_name : name.c_str());
  if (error == kErrorSuccess && account != nullptr) error = write_string(key.get(), "ObjectName", kRegSz, account);
  if (error != kErrorSuccess) {
    // The key is closed before remove deletes the partly written service.
    key.reset();
    remove(service.name);
  }
  return error;
}

std::uint32_t set_string(std::string_view name, const char* value_name, const char* text) {
  Key key;
  if (const std::uint32_t error = open(name, &key); error != kErrorSuccess) return error;
  // A null text deletes the value, and a value already absent counts as success.
  if (text != nullptr) return write_string(key.get(), value_name, kRegSz, text);
  const std::uint32_t error = reg_delete_value(key.get(), value_name);
  return error == kErrorFileNotFound ? kErrorSuccess : error;
}

std::uint32_t mark_for_delete(std::string_view name) {
  Key key;
  if (const std::uint32_t error = open(name, &key); error != kErrorSuccess) return error;
  // Sets the flag that read() reports as delete_marked.
  return write_dword(key.get(), "DeleteFlag", 1);
}

void remove(std::string_view name) {
  RegistryKey* services = nullptr;
  if (reg_open_key(RegistryRoot::kLocalMachine, kServicesKey, &services) != kErrorSuccess) return;
  // The Services key is the parent from which remove_tree deletes the service's key.
  remove_tree(services, key_path(name), std::string(name));
  reg_close_key(services);
}

std::vector<std::string> marked_services() {
  std::vector<std::string> marked;
  RegistryKey* services = nullptr;
  if (reg_open_key(RegistryRoot::kLocalMachine, kServicesKey, &services) != kErrorSuccess) return marked;
  char name[kMaxRegistryName + 1];
  // Each subkey is reopened through read(), and one that cannot be read is skipped rather than
  // ending the listing.
  for (std::uint32_t index = 0;; ++index) {
    std::uint32_t size = sizeof name;
    if (reg_enum_key(services, index, name, &size) != kErrorSuccess) break;
    Config config;
    if (read(name, &config) == kErrorSuccess && config.delete_marked) marked.emplace_back(name);
  }
  reg_close_key(services);
  return marked;
}

std::string expand(std::string_view image_path) {
  std::string expanded;
  while (!image_path.empty()) {
    const std::size_t open_mark = image_path.find('%');
    const std::size_t close_mark = open_mark == std::string_view::npos ? open_mark : image_path.find('%', open_mark + 1);
    // An unpaired '%' ends the expansion, and the rest is appended unchanged.
    if (close_mark == std::string_view::npos) break;
    expanded.append(image_path.substr(0, open_mark));
    const std::string variable(image_path.substr(open_mark + 1, close_mark - open_mark - 1));
    // "%%" names an empty variable, which is never looked up, so it is kept as "%%".
    const char* value = variable.empty() ? nullptr : std::getenv(variable.c_str());
    // The environment wins. SystemRoot and windir, matched without regard to case, fall back to
    // kWindowsDirectory only when unset. For example, "%SystemRoot%\\x.sys" with no such variable
    // becomes kWindowsDirectory followed by "\\x.sys".
    if (value != nullptr)
      expanded.append(value);
    else if (strcasecmp(variable.c_str(), "SystemRoot") == 0 || strcasecmp(variable.c_str(), "windir") == 0)
      expanded.append(kWindowsDirectory);
    else
      expanded.append(image_path.substr(open_mark, close_mark - open_mark + 1));
    // Both marks are consumed. So "%A%B%" with A unset keeps "%A%", leaves "B%" unpaired and gives
    // back "%A%B%".
    image_path.remove_prefix(close_mark + 1);
  }
  expanded.append(image_path);
  return expanded;
}

}  // namespace plat::service_database
