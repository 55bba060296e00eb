/*
 * Keeps device nodes in the registry and records which PCI nodes the kernel host holds. Registry
 * keys are opened through Key, which closes them on scope exit. PCI instance ids and hardware ids
 * are built from hex renderings of the function's fields. write_pci_node creates a node and writes
 * only the values it lacks; bind and unbind set and clear the node's Service and Driver values and
 * the driver key under kClassKey. The presence record is a file in the machine directory: a first
 * line with the host's pid and start time, then one instance id per line, read back only while
 * that process lives.
 */
#include "platform/win/devices/device_nodes.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/win/machine/errors.h"
#include "platform/win/machine/fresh_file.h"
#include "platform/win/machine/machine.h"
#include "platform/win/processes/process.h"
#include "platform/win/registry/registry.h"

namespace plat::device_nodes {

namespace {

// File name inside the machine directory, resolved through machine_path.
constexpr const char* kPresenceRecord = "kernel-host.devices";
// Ids past this count in the presence record are not read.
constexpr std::size_t kMaxPresent = 256;
constexpr std::uint32_t kMultimediaBaseClass = 0x04;

// Closing through the deleter releases the key on every early return in this file.
struct KeyCloser {
  void operator()(RegistryKey* key) const { reg_close_key(key); }
};
using Key = std::unique_ptr<RegistryKey, KeyCloser>;

// Null on any open error, so callers cannot tell a missing key from other failures.
Key open_key(const std::string& path) {
  RegistryKey* key = nullptr;
  if (reg_open_key(RegistryRoot::kLocalMachine, path.c_str(), &key) != kErrorSuccess) return nullptr;
  return Key(key);
}

Key create_key(const std::string& path) {
  RegistryKey* key = nullptr;
  if (reg_create_key(RegistryRoot::kLocalMachine, path.c_str(), &key) != kErrorSuccess) return nullptr;
  return Key(key);
}

// The size passed includes the terminating NUL.
bool set_text(RegistryKey* key, const char* name, std::string_view text) {
  const std::string value(text);
  return reg_set_value(key, name, kRegSz, value.c_str(), static_cast<std::uint32_t>(value.size() + 1)) ==
         kErrorSuccess;
}

bool set_multi(RegistryKey* key, const char* name, const std::vector<std::string>& strings) {
  const std::string bytes = multi_string(strings);
  return reg_set_value(key, name, kRegMultiSz, bytes.data(), static_cast<std::uint32_t>(bytes.size())) ==
         kErrorSuccess;
}

// A value's bytes; empty when it is missing.
std::string value_bytes(RegistryKey* key, const char* name) {
  std::uint32_t type = 0, size = 0;
  // A first query with no buffer learns the size; a zero size counts as missing.
  if (reg_query_value(key, name, &type, nullptr, &size) != kErrorSuccess || size == 0) return {};
  std::string bytes(size, '\0');
  if (reg_query_value(key, name, &type, bytes.data(), &size) != kErrorSuccess) return {};
  // The second query may report fewer bytes than the first, so the string is trimmed to that.
  bytes.resize(size);
  return bytes;
}

// Only whether the query succeeds matters; type and size are ignored.
bool has_value(RegistryKey* key, const char* name) {
  std::uint32_t type = 0, size = 0;
  return reg_query_value(key, name, &type, nullptr, &size) == kErrorSuccess;
}

std::vector<std::string> subkeys(RegistryKey* key) {
  std::vector<std::string> names;
  char name[kMaxRegistryName + 1];
  // size is reset before each call because reg_enum_key sets it to the name's length, which
  // emplace_back uses. The first non-success result ends the list.
  for (std::uint32_t i = 0, size = sizeof name; reg_enum_key(key, i, name, &size) == kErrorSuccess;
       ++i, size = sizeof name)
    names.emplace_back(name, size);
  return names;
}

// Zero-padded uppercase hex, for example hex(0x1A, 4) gives "001A"; longer values are not cut.
std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string vendor_and_device(const PciFunction& f) {
  return "PCI\\VEN_" + hex(f.vendor_id, 4) + "&DEV_" + hex(f.device_id, 4);
}

std::string subsystem_text(const PciFunction& f) {
  // Subsystem id in the high 16 bits, subsystem vendor in the low: 0x1001 and 0x11EC give
  // "&SUBSYS_100111EC".
  return "&SUBSYS_" + hex(static_cast<unsigned>(f.subsystem_id) << 16 | f.subsystem_vendor_id, 8);
}

std::vector<std::string> compatible_ids(const PciFunction& f) {
  const std::string base = vendor_and_device(f);
  // For class_code 0x040000 the last two are "PCI\CC_040000" and "PCI\CC_0400".
  return {base + "&REV_" + hex(f.revision, 2), base, "PCI\\CC_" + hex(f.class_code, 6),
          "PCI\\CC_" + hex(f.class_code >> 8, 4)};
}

// The base class is the top byte of the 24-bit class code.
bool multimedia(const PciFunction& f) { return (f.class_code >> 16) == kMultimediaBaseClass; }

// Writes each value the node lacks.
bool fill_pci_node(RegistryKey* node, const PciFunction& f) {
  // Each value is written only when missing, so values set later survive the host's restarts; a
  // failed write clears ok but the rest are still tried.
  const bool media = multimedia(f);
  char location[80];
  std::snprintf(location, sizeof location, "PCI bus %u, device %u, function %u", f.bus, f.device, f.function);
  bool ok = true;
  if (!has_value(node, kHardwareIdValue)) ok &= set_multi(node, kHardwareIdValue, pci_hardware_ids(f));
  if (!has_value(node, kCompatibleIdsValue)) ok &= set_multi(node, kCompatibleIdsValue, compatible_ids(f));
  if (!has_value(node, kClassValue)) ok &= set_text(node, kClassValue, media ? kMediaClassName : kUnknownClassName);
  if (!has_value(node, kClassGuidValue))
    ok &= set_text(node, kClassGuidValue, media ? kMediaClassGuid : kUnknownClassGuid);
  if (!has_value(node, kDeviceDescValue))
    ok &= set_text(node, kDeviceDescValue, media ? "Multimedia Video Controller" : "PCI Device");
  if (!has_value(node, kLocationValue)) ok &= set_text(node, kLocationValue, location);
  return ok;
}

// Children go first, then the key itself is deleted from its parent. A path with no backslash is
// never deleted.
void delete_tree(const std::string& path) {
  if (Key key = open_key(path)) {
    for (const std::string& name : subkeys(key.get())) delete_tree(path + "\\" + name);
  }
  const std::size_t split = path.rfind('\\');
  if (split == std::string::npos) return;
  if (Key parent = open_key(path.substr(0, split))) reg_delete_key(parent.get(), path.substr(split + 1).c_str());
}

// The lowest free "NNNN" under the class's key.
std::string free_driver_index(const std::string& class_guid) {
  Key key = open_key(std::string(kClassKey) + "\\" + class_guid);
  const std::vector<std::string> used = key ? subkeys(key.get()) : std::vector<std::string>{};
  // Scans upward from 0000, comparing case-insensitively: with 0000 and 0002 taken the answer is
  // 0001.
  for (unsigned n = 0;; ++n) {
    const std::string name = hex(n, 4);
    if (std::none_of(used.begin(), used.end(), [&](const std::string& u) { return strcasecmp(u.c_str(), name.c_str()) == 0; }))
      return name;
  }
}

std::vector<std::string> read_presence() {
  std::vector<std::string> ids;
  // With no machine directory there is no record to read.
  if (machine_dir().empty()) return ids;
  std::ifstream in(machine_path(kPresenceRecord));
  std::string line;
  if (!in || !std::getline(in, line)) return ids;
  ProcessIdentity host{};
  std::istringstream identity(line);
  // A record whose host has died names nothing, so a stale file needs no cleanup.
  if (!(identity >> host.pid >> host.start_time) || !is_process_alive(host)) return ids;
  while (ids.size() < kMaxPresent && std::getline(in, line))
    if (!line.empty() && line.size() <= kMaxRegistryName * 2) ids.push_back(line);
  return ids;
}

}  // namespace

std::string multi_string(const std::vector<std::string>& strings) {
  std::string bytes;
  // {"a", "b"} gives "a\0b\0\0"; an empty list gives a single NUL.
  for (const std::string& s : strings) bytes.append(s).push_back('\0');
  bytes.push_back('\0');
  return bytes;
}

std::vector<std::string> split_multi_string(std::string_view bytes) {
  std::vector<std::string> strings;
  while (!bytes.empty()) {
    // find returns npos for a last string without its NUL, which min turns into the remaining
    // length. An empty string ends the list.
    const std::size_t end = std::min(bytes.find('\0'), bytes.size());
    if (end == 0) break;
    strings.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(std::min(end + 1, bytes.size()));
  }
  return strings;
}

std::string pci_instance_id(const PciFunction& f) {
  // Bus 0, device 2, function 1 gives "\3&00&0&11", since 2 << 3 | 1 is 0x11.
  return vendor_and_device(f) + subsystem_text(f) + "&REV_" + hex(f.revision, 2) + "\\3&" + hex(f.bus, 2) + "&0&" +
         hex(static_cast<unsigned>(f.device) << 3 | f.function, 2);
}

std::vector<std::string> pci_hardware_ids(const PciFunction& f) {
  const std::string base = vendor_and_device(f);
  return {base + subsystem_text(f) + "&REV_" + hex(f.revision, 2), base + subsystem_text(f),
          base + "&CC_" + hex(f.class_code, 6), base + "&CC_" + hex(f.class_code >> 8, 4)};
}

bool write_pci_node(const PciFunction& function) {
  // create_key also opens a node that exists, and fill_pci_node leaves its values as they are.
  Key node = create_key(node_key(pci_instance_id(function)));
  return node != nullptr && fill_pci_node(node.get(), function);
}

std::string node_key(std::string_view instance_id) { return std::string(kEnumKey) + "\\" + std::string(instance_id); }

std::string driver_key(std::string_view driver_value) {
  return std::string(kClassKey) + "\\" + std::string(driver_value);
}

// Walks three key levels, enumerator, device and instance, and joins them into instance ids.
std::vector<std::string> all_nodes() {
  std::vector<std::string> nodes;
  Key enumerators = open_key(kEnumKey);
  if (!enumerators) return nodes;
  for (const std::string& enumerator : subkeys(enumerators.get())) {
    Key devices = open_key(std::string(kEnumKey) + "\\" + enumerator);
    for (const std::string& device : devices ? subkeys(devices.get()) : std::vector<std::string>{}) {
      const std::string device_path = enumerator + "\\" + device;
      Key instances = open_key(node_key(device_path));
      for (const std::string& instance : instances ? subkeys(instances.get()) : std::vector<std::string>{})
        nodes.push_back(device_path + "\\" + instance);
    }
  }
  return nodes;
}

bool node_exists(std::string_view instance_id) {
  // Exactly two backslashes, so enumerator or device keys never count as nodes.
  return std::count(instance_id.begin(), instance_id.end(), '\\') == 2 && open_key(node_key(instance_id)) != nullptr;
}

std::string node_text(std::string_view instance_id, const char* name) {
  Key node = open_key(node_key(instance_id));
  if (!node) return {};
  std::string bytes = value_bytes(node.get(), name);
  // Cut at the first NUL; for a multi-string value this gives its first string.
  return bytes.substr(0, bytes.find('\0'));
}

std::vector<std::string> node_hardware_ids(std::string_view instance_id) {
  return node_strings(instance_id, kHardwareIdValue);
}

std::vector<std::string> node_strings(std::string_view instance_id, const char* name) {
  Key node = open_key(node_key(instance_id));
  return node ? split_multi_string(value_bytes(node.get(), name)) : std::vector<std::string>{};
}

bool is_root_node(std::string_view instance_id) {
  // The prefix alone, with nothing after it, is not a root node.
  return instance_id.size() > 5 && strncasecmp(instance_id.data(), "ROOT\\", 5) == 0;
}

bool bind(std::string_view instance_id, std::string_view service, std::string* driver_value) {
  Key node = open_key(node_key(instance_id));
  if (!node) return false;
  // A node without a class GUID gets the unknown class's driver key.
  std::string class_guid = node_text(instance_id, kClassGuidValue);
  if (class_guid.empty()) class_guid = kUnknownClassGuid;
  // An existing Driver value is reused, so binding again keeps the same driver key.
  std::string existing = node_text(instance_id, kDriverValue);
  *driver_value = !existing.empty() ? existing : class_guid + "\\" + free_driver_index(class_guid);
  // The driver key is created before either value is written; if that fails the node is left
  // unchanged.
  return create_key(driver_key(*driver_value)) != nullptr && set_text(node.get(), kServiceValue, service) &&
         set_text(node.get(), kDriverValue, *driver_value);
}

void unbind(std::string_view instance_id) {
  const std::string driver = node_text(instance_id, kDriverValue);
  // The driver key's path comes from the Driver value, so the tree is deleted before that value is
  // removed.
  if (!driver.empty()) delete_tree(driver_key(driver));
  if (Key node = open_key(node_key(instance_id))) {
    reg_delete_value(node.get(), kServiceValue);
    reg_delete_value(node.get(), kDriverValue);
  }
}

void remove_node(std::string_view instance_id) {
  // The check keeps delete_tree from removing an enumerator or device key when given a shorter
  // path.
  if (!node_exists(instance_id)) return;
  unbind(instance_id);
  delete_tree(node_key(instance_id));
}

bool record_present(const std::vector<std::string>& instance_ids) {
  const ProcessIdentity self = current_process();
  // The identity line comes first; read_presence checks it against the living processes.
  std::string text = std::to_string(self.pid) + ' ' + std::to_string(self.start_time) + '\n';
  for (const std::string& id : instance_ids) text += id + '\n';
  return replace_file_contents(machine_path(kPresenceRecord), 0644, text) == 0;
}

void clear_present() { ::unlink(machine_path(kPresenceRecord).c_str()); }

std::vector<std::string> present_pci_nodes() { return read_presence(); }

bool is_present(std::string_view instance_id) {
  // Root nodes are present by existing; other nodes only when a living host lists them, compared
  // case-insensitively and at equal length.
  if (is_root_node(instance_id)) return node_exists(instance_id);
  for (const std::string& id : read_presence())
    if (id.size() == instance_id.size() && strncasecmp(id.c_str(), instance_id.data(), id.size()) == 0) return true;
  return false;
}

}  // namespace plat::device_nodes
