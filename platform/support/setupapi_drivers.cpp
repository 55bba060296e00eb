// Driver lists of a device: the drivers of a folder's INF files for its ids,
// one of them selected and installed on it.
#include <dirent.h>

#include <algorithm>
#include <cstring>

#include "platform/support/setupapi_internal.h"
#include "platform/win/devices/device_nodes.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/paths.h"

namespace plat::setup {

namespace {

using detail::Element;
using detail::element_at;


// Gives each element of a device set a driver folder (kInfFolder while none is set), a driver list
// and an optional selection, used in the order build, select, install. build_driver_list empties
// the list and the selection first, then walks the folder's INF files in name order, so no index
// outlives a rebuild. select_driver stores an index into that list. install_device, for a
// registered element only, reloads the chosen INF, finds its model again, publishes the INF, binds
// the node and ends through end_installation.
std::string folder_or_default(const Element& element) {
  return element.driver_folder.empty() ? std::string(kInfFolder) : element.driver_folder;
}

// The ".inf" files of a folder, in name order.
std::vector<std::string> inf_files(const std::string& folder) {
  // An unreadable folder yields no names, so build_driver_list still succeeds with an empty list.
  // A name must be longer than its suffix, so a bare ".inf" is left out. std::sort orders by byte
  // value, so "B.inf" comes before "a.inf".
  std::vector<std::string> names;
  DIR* dir = ::opendir(native_path(folder).c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && detail::same(std::string_view(name).substr(name.size() - 4), ".inf")) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// A registered element is matched on its node's hardware and compatible ids. One only created in
// the set is matched on its pending kHardwareIds values alone, read as a multi-string.
bool element_has_id(const Element& element, std::string_view id) {
  if (element.registered) return detail::node_has_id(element.instance_id, id);
  for (const auto& [property, value] : element.pending) {
    if (property != Property::kHardwareIds) continue;
    for (const std::string& own : device_nodes::split_multi_string(value.bytes))
      if (detail::same(own, id)) return true;
  }
  return false;
}

// Each text is cut to its buffer's size less one, so copy_text always fits: a 300-character
// description keeps 255 characters and the NUL.
DriverInfo driver_info(const std::string& path, const detail::Model& model, const std::string& id) {
  DriverInfo info{};
  detail::copy_text(model.description.substr(0, sizeof info.description - 1), info.description, sizeof info.description);
  detail::copy_text(path.substr(0, sizeof info.inf_path - 1), info.inf_path, sizeof info.inf_path);
  detail::copy_text(model.section.substr(0, sizeof info.section - 1), info.section, sizeof info.section);
  detail::copy_text(id.substr(0, sizeof info.hardware_id - 1), info.hardware_id, sizeof info.hardware_id);
  return info;
}

// A list entry keeps only a section and an id, so the model is found again by both. The first
// model with that section naming that id wins, and the pointer is good only while `models` lives.
const detail::Model* model_named(const std::vector<detail::Model>& models, const DriverInfo& info) {
  for (const detail::Model& model : models) {
    if (!detail::same(model.section, info.section)) continue;
    for (const std::string& id : model.hardware_ids)
      if (detail::same(id, info.hardware_id)) return &model;
  }
  return nullptr;
}

}  // namespace

std::uint32_t driver_folder(const DeviceSet* set, std::uint32_t index, char* folder, std::uint32_t size) {
  const Element* element = element_at(set, index);
  return element != nullptr ? detail::copy_text(folder_or_default(*element), folder, size) : kErrorNoDeviceInstance;
}

std::uint32_t set_driver_folder(DeviceSet* set, std::uint32_t index, const char* folder) {
  Element* element = element_at(set, index);
  if (element == nullptr) return kErrorNoDeviceInstance;
  // A folder of 260 characters or more is refused, the same size as each DriverInfo's inf_path.
  if (folder == nullptr || std::strlen(folder) >= 260) return kErrorInvalidParameter;
  element->driver_folder = folder;
  return kErrorSuccess;
}

std::uint32_t build_driver_list(DeviceSet* set, std::uint32_t index) {
  Element* element = element_at(set, index);
  if (element == nullptr) return kErrorNoDeviceInstance;
  element->drivers.clear();
  element->selected.reset();
  const std::string folder = folder_or_default(*element);
  for (const std::string& name : inf_files(folder)) {
    const std::string path = detail::join_path(folder, name);
    inf::File inf;
    // An INF that does not load is passed over without an error.
    if (!inf::load(path, &inf).ok()) continue;
    // A model naming two of the element's ids gives two entries, ordered by file, then model, then
    // id.
    for (const detail::Model& model : detail::models_of(inf))
      for (const std::string& id : model.hardware_ids)
        if (element_has_id(*element, id)) element->drivers.push_back(driver_info(path, model, id));
  }
  return kErrorSuccess;
}

std::uint32_t driver_at(const DeviceSet* set, std::uint32_t index, std::uint32_t n, DriverInfo* out) {
  const Element* element = element_at(set, index);
  if (element == nullptr) return kErrorNoDeviceInstance;
  if (out == nullptr) return kErrorInvalidParameter;
  if (n >= element->drivers.size()) return kErrorNoMoreItems;
  *out = element->drivers[n];
  return kErrorSuccess;
}

std::uint32_t select_driver(DeviceSet* set, std::uint32_t index, std::uint32_t n) {
  Element* element = element_at(set, index);
  if (element == nullptr) return kErrorNoDeviceInstance;
  if (n >= element->drivers.size()) return kErrorNoMoreItems;
  element->selected = n;
  return kErrorSuccess;
}

std::uint32_t install_device(DeviceSet* set, std::uint32_t index, bool* restart) {
  bool ignored = false;
  // A null restart is allowed; the answer then goes to a local.
  if (restart == nullptr) restart = &ignored;
  Element* element = element_at(set, index);
  // An element only created in the set has no node to bind.
  if (element == nullptr || !element->registered) return kErrorNoDeviceInstance;
  if (!element->selected) return kErrorNoDriverSelected;
  const DriverInfo& chosen = element->drivers[*element->selected];
  inf::File inf;
  // The INF is read again from its path, so one edited since the list was built may no longer hold
  // the chosen model.
  if (!inf::load(chosen.inf_path, &inf).ok()) return kErrorBadInf;
  const std::vector<detail::Model> models = detail::models_of(inf);
  const detail::Model* model = model_named(models, chosen);
  if (model == nullptr) return kErrorNoDriverSelected;
  detail::StoreEntry entry;
  bool created = false;
  detail::Undo undo;
  std::uint32_t error = detail::publish(chosen.inf_path, detail::folder_of(chosen.inf_path), &entry, &created);
  if (error != kErrorSuccess) return error;
  // The INF's own folder becomes the package's source. Only an entry this call created goes into
  // the undo, so a failure never removes a package that was already in the store.
  if (created) undo.store_entry = entry;
  error = detail::install_on_node(inf, entry, *model, chosen.hardware_id, element->instance_id, &undo, restart);
  return detail::end_installation(error, undo, restart);
}

}  // namespace plat::setup
