// Installing an INF's driver on a node: the model lines, the service of the
// install section's AddService line, the files of its CopyFiles sections,
// and the node bound to the service with a driver key naming the published
// INF. What a call did is kept so that a failure puts it back.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/support/setupapi_internal.h"
#include "platform/win/devices/device_nodes.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/file_operations.h"
#include "platform/win/machine/machine.h"
#include "platform/win/machine/paths.h"
#include "platform/win/objects/objects.h"
#include "platform/win/registry/profile.h"
#include "platform/win/services/service_database.h"
#include "platform/win/services/services.h"

namespace plat::setup::detail {

namespace {

namespace nodes = plat::device_nodes;

// Installs one model of an INF on a device node in a fixed order: the install section's AddService
// services, then its CopyFiles files taken from the store entry's source folder, then a snapshot
// of the node, then the binding with its node and driver-key values. Each step records in an Undo
// what it changed: services it created, files that did not exist before, files it overwrote
// (hard-linked beside them as ".previous") and the node's earlier values. On failure the caller
// hands the Undo to roll_back; on success keep_installation drops the kept copies.
constexpr const char* kNodeValues[] = {nodes::kServiceValue, nodes::kDriverValue, nodes::kDeviceDescValue,
                                       nodes::kClassValue, nodes::kClassGuidValue};
// These values are read from, and written back to, the driver key that the node's Driver value
// names. snapshot records "" for each of them when the node had no driver.
constexpr const char* kDriverValues[] = {nodes::kInfPathValue, nodes::kInfSectionValue,
                                         nodes::kMatchingDeviceIdValue, nodes::kDriverDescValue};

// The folder of a destination directory id.
std::string directory_of(std::string_view id) {
  // Only directory ids 10, 11, 12 and 17 are known. Any other gives an empty folder, which
  // add_file turns into kErrorInvalidParameter and image_path_of leaves as written.
  if (id == "10") return kWindowsDirectory;
  if (id == "11") return kSystemDirectory;
  if (id == "12") return std::string(kSystemDirectory) + "\\drivers";
  if (id == "17") return kInfFolder;
  return {};
}

// A relative folder below a destination, without ".." or a drive.
bool plain_subfolder(std::string_view folder) {
  // An empty subfolder means the destination itself. Each piece between separators is checked, so
  // "a\..\b" is refused while "a..b" passes. Once `at` reaches the size, the last, empty piece
  // ends the loop.
  if (folder.empty()) return true;
  if (folder.front() == '\\' || folder.front() == '/' || folder.find(':') != std::string_view::npos) return false;
  for (std::size_t at = 0; at <= folder.size();) {
    const std::size_t end = std::min(folder.find_first_of("\\/", at), folder.size());
    if (folder.substr(at, end - at) == "..") return false;
    at = end + 1;
  }
  return true;
}

// The destination folder of a file-list section.
std::string destination_of(const inf::File& inf, std::string_view list) {
  const inf::Line* line = nullptr;
  // The first DestinationDirs line keyed by the list wins, then the first DefaultDestDir line.
  // With neither, or with no fields, files go to the system directory. "12,sub" gives the system
  // directory's drivers\sub.
  for (const inf::Line* found : inf::lines_with_key(inf, "DestinationDirs", list)) line = line ? line : found;
  if (line == nullptr)
    for (const inf::Line* found : inf::lines_with_key(inf, "DestinationDirs", "DefaultDestDir"))
      line = line ? line : found;
  if (line == nullptr || line->fields.empty()) return kSystemDirectory;
  const std::string folder = directory_of(line->fields[0]);
  const std::string below = line->fields.size() > 1 ? line->fields[1] : std::string();
  // An unknown dirid, or a subfolder with "..", a drive or a leading separator, gives an empty
  // destination, which add_file reports as an error.
  if (folder.empty() || !plain_subfolder(below)) return {};
  return below.empty() ? folder : join_path(folder, below);
}

bool add_file(const inf::File& inf, std::string_view list, std::string_view target_name, std::string_view source_name,
              std::vector<DestinationFile>* files, std::uint32_t* error) {
  const std::string folder = destination_of(inf, list);
  if (folder.empty()) {
    *error = kErrorInvalidParameter;
    return false;
  }
  // The source name stays relative; copy_files joins it to the store entry's source folder.
  if (!plain_file_name(target_name) || !plain_file_name(source_name)) {
    *error = kErrorInvalidName;
    return false;
  }
  files->push_back({std::string(source_name), join_path(folder, target_name)});
  return true;
}

// "%<dirid>%\rest" as a path; the ImagePath form of a file under the Windows
// folder is relative to it.
std::string image_path_of(std::string_view binary) {
  std::string path(binary);
  // A leading "%<dirid>%" is replaced by its folder: "%10%\x\y.sys" becomes kWindowsDirectory plus
  // "\x\y.sys", and stripping the Windows prefix then leaves "x\y.sys". An unknown dirid keeps the
  // text, percent signs included.
  if (path.size() > 2 && path.front() == '%') {
    const std::size_t close = path.find('%', 1);
    const std::string folder = close == std::string::npos ? std::string() : directory_of(path.substr(1, close - 1));
    if (!folder.empty()) path = folder + path.substr(close + 1);
  }
  const std::string windows = std::string(kWindowsDirectory) + "\\";
  if (path.size() > windows.size() && same(std::string_view(path).substr(0, windows.size()), windows))
    return path.substr(windows.size());
  return path;
}

std::uint32_t number_of(const inf::File& inf, std::string_view section, std::string_view key) {
  // Base 0 reads "0x10" as hex and "16" as decimal. A missing or unreadable value gives 0.
  return static_cast<std::uint32_t>(std::strtoul(inf::value_of(inf, section, key).c_str(), nullptr, 0));
}

// Creates the service an AddService line names (an existing one is kept).
std::uint32_t add_service(const inf::File& inf, const inf::Line& line, Undo* undo) {
  // Field 0 is the service name and field 2 the section holding ServiceBinary, DisplayName, the
  // type numbers and LoadOrderGroup.
  if (line.fields.size() < 3 || line.fields[0].empty()) return kErrorBadInf;
  const std::string& name = line.fields[0];
  const std::string& section = line.fields[2];
  const std::string binary = image_path_of(inf::value_of(inf, section, "ServiceBinary"));
  const std::string display = inf::value_of(inf, section, "DisplayName");
  const Handle manager = open_sc_manager(nullptr, nullptr, kScManagerConnect | kScManagerCreateService);
  if (manager == kNullHandle) return last_error();
  const Handle service = create_service(manager, name.c_str(), display.empty() ? nullptr : display.c_str(),
                                        kServiceAllAccess, number_of(inf, section, "ServiceType"),
                                        number_of(inf, section, "StartType"), number_of(inf, section, "ErrorControl"),
                                        binary.c_str(), nullptr);
  const std::uint32_t error = service == kNullHandle ? last_error() : kErrorSuccess;
  close_service_handle(service);
  close_service_handle(manager);
  // A service that already exists counts as success but is not recorded, so roll_back deletes only
  // services this call created. Its Group is left unchanged.
  if (error == kErrorServiceExists) return kErrorSuccess;
  if (error != kErrorSuccess) return error;
  undo->services.push_back(name);
  const std::string group = inf::value_of(inf, section, "LoadOrderGroup");
  if (!group.empty()) service_database::set_string(name, "Group", group.c_str());
  return kErrorSuccess;
}

// The services of the install section; *bound the one the node is bound to.
std::uint32_t add_services(const inf::File& inf, const std::string& install, Undo* undo, std::string* bound) {
  for (const inf::Line* line : inf::lines_with_key(inf, install + ".Services", "AddService")) {
    if (const std::uint32_t error = add_service(inf, *line, undo); error != kErrorSuccess) return error;
    // Every AddService line creates a service, but the node is bound to the first one; with no
    // such line the answer is kErrorSectionNotFound. Services created before a failing line stay
    // in *undo.
    if (bound->empty()) *bound = line->fields[0];
  }
  return bound->empty() ? kErrorSectionNotFound : kErrorSuccess;
}

// Keeps the file a copy is about to replace, linked beside it, once per
// installation; a file the installation made needs none.
void keep_previous_file(const std::string& target, Undo* undo) {
  const std::string native = native_path(target);
  const auto named = [&](const std::string& known) { return same(known, target); };
  const auto kept = [&](const Undo::ReplacedFile& known) { return known.target == native; };
  // Skipped for a file this installation created (matched by Windows path) or already kept
  // (matched by native path). A second copy over the same target therefore still keeps the file
  // from before the installation.
  if (std::any_of(undo->files.begin(), undo->files.end(), named) ||
      std::any_of(undo->replaced.begin(), undo->replaced.end(), kept))
    return;
  // A stale ".previous" is removed first so that link can create it. Only a successful link is
  // recorded.
  const std::string previous = native + ".previous";
  ::unlink(previous.c_str());
  if (::link(native.c_str(), previous.c_str()) == 0) undo->replaced.push_back({native, previous});
}

std::uint32_t copy_files(const inf::File& inf, const std::string& install, const StoreEntry& entry, Undo* undo) {
  std::vector<DestinationFile> files;
  std::uint32_t error = kErrorSuccess;
  if (!files_of(inf, install, &files, &error)) return error;
  for (const DestinationFile& file : files) {
    // Existence is checked before the copy: new files go into undo->files for deletion, and
    // existing ones are kept through keep_previous_file. On an error, the files copied so far stay
    // recorded.
    const bool existed = file_exists(file.target);
    if (existed) keep_previous_file(file.target, undo);
    error = create_folders(folder_of(file.target));
    if (error == kErrorSuccess) error = copy_file(join_path(entry.source, file.source_name), file.target, false);
    if (error != kErrorSuccess) return error;
    if (!existed) undo->files.push_back(file.target);
  }
  return kErrorSuccess;
}

Undo::NodeState snapshot(std::string_view instance_id) {
  // Taken after the services and files, right before bind_node, so it holds the node as it was
  // before this binding; missing values are "".
  Undo::NodeState state{std::string(instance_id), {}, {}};
  for (const char* name : kNodeValues) state.node_values.emplace_back(name, nodes::node_text(instance_id, name));
  const std::string driver = nodes::node_text(instance_id, nodes::kDriverValue);
  for (const char* name : kDriverValues)
    state.driver_values.emplace_back(name, driver.empty() ? "" : read_text(nodes::driver_key(driver), name));
  return state;
}

void restore(const Undo::NodeState& state) {
  const std::string key = nodes::node_key(state.instance_id);
  const std::string driver = nodes::node_text(state.instance_id, nodes::kDriverValue);
  // node_values[1] is the Driver value by kNodeValues' order, so that order must stay. A node that
  // had no driver is unbound first, and only the values it had before are written back.
  const bool was_bound = !state.node_values[1].second.empty();
  if (!was_bound) nodes::unbind(state.instance_id);
  for (const auto& [name, text] : state.node_values)
    if (!text.empty()) write_text(key, name.c_str(), text);
  if (!was_bound) return;
  // The driver key is the one the node names now, read before the node values were written back.
  for (const auto& [name, text] : state.driver_values) write_text(nodes::driver_key(driver), name.c_str(), text);
}

std::uint32_t bind_node(const inf::File& inf, const StoreEntry& entry, const Model& model, std::string_view matched_id,
                        const std::string& install, const std::string& service, std::string_view instance_id) {
  std::string driver, class_guid, class_name;
  // bind hands back the driver key's name. A refused bind is answered kErrorAccessDenied.
  if (!nodes::bind(instance_id, service, &driver)) return kErrorAccessDenied;
  const std::string key = nodes::node_key(instance_id), driver_key = nodes::driver_key(driver);
  bool ok = write_text(key, nodes::kDeviceDescValue, model.description);
  if (inf::setup_class(inf, &class_guid, &class_name))
    ok &= write_text(key, nodes::kClassValue, class_name) && write_text(key, nodes::kClassGuidValue, class_guid);
  // The class values are written only when the INF names a setup class. InfPath holds the
  // published "oem<N>.inf". A failed write skips the rest of its group and makes the answer
  // kErrorAccessDenied.
  ok &= write_text(driver_key, nodes::kInfPathValue, entry.published) &&
        write_text(driver_key, nodes::kInfSectionValue, install) &&
        write_text(driver_key, nodes::kMatchingDeviceIdValue, matched_id) &&
        write_text(driver_key, nodes::kDriverDescValue, model.description);
  return ok ? kErrorSuccess : kErrorAccessDenied;
}

}  // namespace

std::vector<Model> models_of(const inf::File& inf) {
  std::vector<Model> models;
  const inf::Section* manufacturers = inf::find_section(inf, "Manufacturer");
  for (const inf::Line& maker : manufacturers ? manufacturers->lines : std::vector<inf::Line>{}) {
    if (maker.fields.empty()) continue;
    std::string section = maker.fields[0];
    for (std::size_t i = 1; i < maker.fields.size(); ++i) {
      const std::string decorated = maker.fields[0] + "." + maker.fields[i];
      // Each further Manufacturer field is a decoration. The first whose first seven characters
      // match kPlatformDecoration and whose decorated section exists is used; otherwise the
      // undecorated section is used.
      if (same(std::string_view(maker.fields[i]).substr(0, 7), inf::kPlatformDecoration) &&
          inf::find_section(inf, decorated) != nullptr) {
        section = decorated;
        break;
      }
    }
    const inf::Section* lines = inf::find_section(inf, section);
    for (const inf::Line& line : lines ? lines->lines : std::vector<inf::Line>{}) {
      // A model line needs its install section and at least one id after the description key; a
      // shorter one is skipped.
      if (line.fields.size() < 2) continue;
      models.push_back({line.key, line.fields[0], {line.fields.begin() + 1, line.fields.end()}});
    }
  }
  return models;
}

bool files_of(const inf::File& inf, std::string_view install_section, std::vector<DestinationFile>* files,
              std::uint32_t* error) {
  for (const inf::Line* line : inf::lines_with_key(inf, install_section, "CopyFiles")) {
    for (const std::string& list : line->fields) {
      // "@name" copies one file under the same name to the DefaultDestDir destination. Any other
      // field names a file-list section, and a missing section adds nothing.
      if (!list.empty() && list.front() == '@') {
        if (!add_file(inf, "DefaultDestDir", list.substr(1), list.substr(1), files, error)) return false;
        continue;
      }
      const inf::Section* section = inf::find_section(inf, list);
      for (const inf::Line& file : section ? section->lines : std::vector<inf::Line>{}) {
        if (file.fields.empty()) continue;
        const std::string& target = file.fields[0];
        // A file line gives the target name, then an optional source name that falls back to the
        // target's. The first bad entry stops the walk with *error set.
        const std::string& source = file.fields.size() > 1 && !file.fields[1].empty() ? file.fields[1] : target;
        if (!add_file(inf, list, target, source, files, error)) return false;
      }
    }
  }
  return true;
}

bool node_has_id(std::string_view instance_id, std::string_view hardware_id) {
  for (const char* list : {nodes::kHardwareIdValue, nodes::kCompatibleIdsValue})
    for (const std::string& id : nodes::node_strings(instance_id, list))
      if (same(id, hardware_id)) return true;
  return false;
}

std::vector<std::string> present_nodes_with(std::string_view hardware_id) {
  std::vector<std::string> found;
  for (const std::string& id : nodes::all_nodes())
    if (nodes::is_present(id) && node_has_id(id, hardware_id)) found.push_back(id);
  return found;
}

void roll_back(const Undo& undo) {
  // Nodes are restored newest first, so one snapshotted twice ends at its earliest state. Then new
  // files are deleted, replaced ones are renamed back, created services are deleted and a recorded
  // store entry is removed. Failures are not reported.
  for (auto node = undo.nodes.rbegin(); node != undo.nodes.rend(); ++node) restore(*node);
  for (const std::string& file : undo.files) delete_file(file);
  for (const Undo::ReplacedFile& file : undo.replaced) std::rename(file.previous.c_str(), file.target.c_str());
  if (!undo.services.empty()) {
    const Handle manager = open_sc_manager(nullptr, nullptr, kScManagerConnect);
    for (const std::string& name : undo.services) {
      const Handle service = open_service(manager, name.c_str(), kDeleteAccess);
      delete_service(service);
      close_service_handle(service);
    }
    close_service_handle(manager);
  }
  if (undo.store_entry) remove_from_store(*undo.store_entry);
}

std::uint32_t install_model(const inf::File& inf, const StoreEntry& entry, const Model& model,
                            std::string_view matched_id, std::string_view instance_id, Undo* undo) {
  const std::string install = inf::install_section(inf, model.section);
  if (install.empty()) return kErrorSectionNotFound;
  std::string service;
  std::uint32_t error = add_services(inf, install, undo, &service);
  if (error == kErrorSuccess) error = copy_files(inf, install, entry, undo);
  if (error != kErrorSuccess) return error;
  // The snapshot stays even when bind_node fails, so roll_back can put the node back.
  undo->nodes.push_back(snapshot(instance_id));
  return bind_node(inf, entry, model, matched_id, install, service, instance_id);
}

void keep_installation(const Undo& undo) {
  // The targets keep their new content; only the ".previous" links are removed.
  for (const Undo::ReplacedFile& file : undo.replaced) ::unlink(file.previous.c_str());
}

}  // namespace plat::setup::detail
