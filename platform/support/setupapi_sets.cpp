// Device sets: the nodes of a class, their properties, and the root devices
// a set creates and registers.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/support/setupapi_internal.h"
#include "platform/win/devices/device_nodes.h"
#include "platform/win/machine/errors.h"
#include "platform/win/registry/registry.h"

namespace plat::setup {

namespace {

namespace nodes = plat::device_nodes;
using detail::Element;
using detail::element_at;

// Keeps the number within four digits, 0000 to 9999.
constexpr std::uint32_t kMaxRootInstances = 10000;

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
bool is_guid(std::string_view text) {
  // The text must be 38 characters inside braces, with dashes at 9, 14, 19 and 24 and hex digits
  // of either case everywhere else.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}


// Returns null for any property outside this switch; callers use that to refuse the property.
const char* value_name(Property property) {
  switch (property) {
    case Property::kDescription:
      return nodes::kDeviceDescValue;
    case Property::kHardwareIds:
      return nodes::kHardwareIdValue;
    case Property::kService:
      return nodes::kServiceValue;
    case Property::kClass:
      return nodes::kClassValue;
    case Property::kClassGuid:
      return nodes::kClassGuidValue;
    case Property::kDriver:
      return nodes::kDriverValue;
  }
  return nullptr;
}

// Hardware ids are stored as a string list; every other property is a single string.
std::uint32_t value_type(Property property) { return property == Property::kHardwareIds ? kRegMultiSz : kRegSz; }

// *required is set to the full size even when the copy fails, so a caller can size a buffer and
// ask again. A null or short buffer gets no partial copy.
std::uint32_t hand_out(std::string_view bytes, void* buffer, std::uint32_t size, std::uint32_t* required) {
  if (required != nullptr) *required = static_cast<std::uint32_t>(bytes.size());
  if (buffer == nullptr || bytes.size() > size) return kErrorInsufficientBuffer;
  std::memcpy(buffer, bytes.data(), bytes.size());
  return kErrorSuccess;
}

// A registered node's value as it is stored: strings with their NUL, lists
// with theirs and the closing one.
std::string stored_bytes(std::string_view instance_id, Property property) {
  // An empty stored value counts as absent, which device_property reports as invalid data.
  if (property == Property::kHardwareIds) {
    const std::vector<std::string> ids = nodes::node_hardware_ids(instance_id);
    return ids.empty() ? std::string() : nodes::multi_string(ids);
  }
  const std::string text = nodes::node_text(instance_id, value_name(property));
  return text.empty() ? std::string() : text + '\0';
}

std::uint32_t write_value(std::string_view instance_id, const char* name, std::uint32_t type, std::string_view bytes) {
  RegistryKey* key = nullptr;
  const std::string path = nodes::node_key(instance_id);
  if (reg_create_key(RegistryRoot::kLocalMachine, path.c_str(), &key) != kErrorSuccess) return kErrorAccessDenied;
  const std::uint32_t error = reg_set_value(key, name, type, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  reg_close_key(key);
  return error;
}

// "ROOT\<NAME>\<NNNN>" for the lowest number not taken.
std::string new_root_instance(std::string_view name, const DeviceSet& set) {
  // The name is upper-cased, and a number counts as taken if it is already a node or an
  // unregistered element of this set. Example: "Widget" with node ROOT\WIDGET\0000 and set element
  // ROOT\WIDGET\0001 gives ROOT\WIDGET\0002.
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  for (std::uint32_t n = 0; n < kMaxRootInstances; ++n) {
    char number[8];
    std::snprintf(number, sizeof number, "%04u", n);
    const std::string id = "ROOT\\" + upper + "\\" + number;
    const bool in_set = std::any_of(set.elements.begin(), set.elements.end(),
                                    [&id](const Element& e) { return detail::same(e.instance_id, id); });
    if (!in_set && !nodes::node_exists(id)) return id;
  }
  // Empty when all 10000 numbers are taken, which create_device reports as already existing.
  return {};
}

}  // namespace

// A null GUID selects nodes of every class and leaves the set's class empty; a malformed GUID
// returns null. The caller owns the set and frees it with destroy_device_set.
DeviceSet* class_devices(const char* class_guid, std::uint32_t flags) {
  if (class_guid != nullptr && !is_guid(class_guid)) return nullptr;
  auto* set = new DeviceSet{class_guid != nullptr ? class_guid : "", {}};
  for (const std::string& id : nodes::all_nodes()) {
    if (class_guid != nullptr && !detail::same(nodes::node_text(id, nodes::kClassGuidValue), class_guid)) continue;
    if ((flags & kPresentDevices) != 0 && !nodes::is_present(id)) continue;
    Element element;
    element.instance_id = id;
    set->elements.push_back(std::move(element));
  }
  return set;
}

DeviceSet* new_device_set(const char* class_guid) {
  // A new set needs a well-formed class GUID, because register_device writes it into each node it
  // registers.
  if (class_guid == nullptr || !is_guid(class_guid)) return nullptr;
  return new DeviceSet{class_guid, {}};
}

void destroy_device_set(DeviceSet* set) { delete set; }

std::uint32_t device_count(const DeviceSet* set) {
  return set != nullptr ? static_cast<std::uint32_t>(set->elements.size()) : 0;
}

std::uint32_t device_instance_id(const DeviceSet* set, std::uint32_t index, char* buffer, std::uint32_t size) {
  const Element* element = element_at(set, index);
  return element != nullptr ? detail::copy_text(element->instance_id, buffer, size) : kErrorNoDeviceInstance;
}

std::uint32_t device_property(const DeviceSet* set, std::uint32_t index, Property property, void* buffer,
                              std::uint32_t size, std::uint32_t* required) {
  const Element* element = element_at(set, index);
  if (element == nullptr) return kErrorNoDeviceInstance;
  if (value_name(property) == nullptr) return kErrorInvalidParameter;
  std::string bytes;
  // Registered elements are read from the registry; unregistered ones from their queued values,
  // where the last value set for a property wins.
  if (element->registered) {
    bytes = stored_bytes(element->instance_id, property);
  } else {
    for (const auto& [which, value] : element->pending)
      if (which == property) bytes = value.bytes;
  }
  if (bytes.empty()) return kErrorInvalidData;
  return hand_out(bytes, buffer, size, required);
}

std::uint32_t set_device_property(DeviceSet* set, std::uint32_t index, Property property, const void* data,
                                  std::uint32_t size) {
  Element* element = element_at(set, index);
  if (element == nullptr) return kErrorNoDeviceInstance;
  if (value_name(property) == nullptr || data == nullptr) return kErrorInvalidParameter;
  const std::string bytes(static_cast<const char*>(data), size);
  // A registered node is written at once; otherwise the value is queued until register_device.
  if (element->registered) return write_value(element->instance_id, value_name(property), value_type(property), bytes);
  element->pending.emplace_back(property, detail::PendingValue{value_type(property), bytes});
  return kErrorSuccess;
}

std::uint32_t driver_key_path(const DeviceSet* set, std::uint32_t index, char* path, std::uint32_t size) {
  const Element* element = element_at(set, index);
  if (element == nullptr) return kErrorNoDeviceInstance;
  const std::string driver = nodes::node_text(element->instance_id, nodes::kDriverValue);
  // An unregistered element reports invalid data even when the registry holds a driver value for
  // its id.
  if (!element->registered || driver.empty()) return kErrorInvalidData;
  return detail::copy_text(nodes::driver_key(driver), path, size);
}

std::uint32_t remove_device(DeviceSet* set, std::uint32_t index, bool* restart) {
  Element* element = element_at(set, index);
  if (element == nullptr) return kErrorNoDeviceInstance;
  // An unregistered element has nothing to remove and stays in the set.
  if (!element->registered) return kErrorSuccess;
  // When the host keeps the node until restart, its registry key is left in place and the call
  // still succeeds.
  if (!detail::kernel_release_node(element->instance_id)) {
    if (restart != nullptr) *restart = true;
    return kErrorSuccess;
  }
  nodes::remove_node(element->instance_id);
  return kErrorSuccess;
}

std::uint32_t create_device(DeviceSet* set, const char* name, std::uint32_t* index) {
  if (set == nullptr || name == nullptr || !detail::plain_file_name(name) || index == nullptr)
    return kErrorInvalidParameter;
  const std::string id = new_root_instance(name, *set);
  if (id.empty()) return kErrorAlreadyExists;
  Element element;
  element.instance_id = id;
  element.registered = false;
  set->elements.push_back(std::move(element));
  *index = static_cast<std::uint32_t>(set->elements.size() - 1);
  return kErrorSuccess;
}

std::uint32_t register_device(DeviceSet* set, std::uint32_t index) {
  Element* element = element_at(set, index);
  if (element == nullptr) return kErrorNoDeviceInstance;
  if (element->registered) return kErrorSuccess;
  // The class GUID is written first with its NUL, then each queued value in order; a failure skips
  // the writes that follow.
  std::uint32_t error = write_value(element->instance_id, nodes::kClassGuidValue, kRegSz, set->class_guid + '\0');
  for (const auto& [property, value] : element->pending) {
    if (error == kErrorSuccess) error = write_value(element->instance_id, value_name(property), value.type, value.bytes);
  }
  if (error != kErrorSuccess) {
    // On failure the node's key is removed, and the element stays unregistered with its queued
    // values.
    nodes::remove_node(element->instance_id);
    return error;
  }
  element->registered = true;
  element->pending.clear();
  return kErrorSuccess;
}

}  // namespace plat::setup
