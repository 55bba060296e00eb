// What the parts of the "setupapi.dll" stand-in share: device sets, the
// kernel host's Plug and Play requests, the driver store and the
// installation of an INF's driver on a node.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/support/setupapi.h"
#include "platform/win/devices/inf_file.h"

namespace plat::setup {

namespace detail {

struct PendingValue {
  std::uint32_t type;
  std::string bytes;
};

struct Element {
  std::string instance_id;
  bool registered = true;  // false: created in the set, not yet in the registry
  std::vector<std::pair<Property, PendingValue>> pending;  // values of an unregistered element
  std::string driver_folder;
  std::vector<DriverInfo> drivers;
  std::optional<std::uint32_t> selected;
};

}  // namespace detail

struct DeviceSet {
  std::string class_guid;
  std::vector<detail::Element> elements;
};

namespace detail {

inline Element* element_at(DeviceSet* set, std::uint32_t index) {
  return set != nullptr && index < set->elements.size() ? &set->elements[index] : nullptr;
}
inline const Element* element_at(const DeviceSet* set, std::uint32_t index) {
  return set != nullptr && index < set->elements.size() ? &set->elements[index] : nullptr;
}

// --- the kernel host's Plug and Play manager (false or kept: no host runs) ---
bool kernel_reenumerate();
// 0 once nothing is pending (or no host runs), 258 on time-out.
std::uint32_t kernel_wait_no_pending(std::uint32_t timeout_ms);
// Whether the host answered that nothing is pending, however long that took;
// false when no host answers (none runs, or it ended on the way).
bool kernel_settled();
// Whether the host let the node's board go (true also when it holds no such node).
bool kernel_release_node(std::string_view instance_id);
enum class NodeAnswer {
  kStatus,    // the node's NT status: 0 while a driver drives it
  kNotHeld,   // the host holds no such node (a root node)
  kNoAnswer,  // no host answers: none runs, or it ended on the way
};
NodeAnswer kernel_node_status(std::string_view instance_id, std::int32_t* status);

// --- strings ---
bool same(std::string_view a, std::string_view b);
// Copies text with its NUL; kErrorInsufficientBuffer when it does not fit.
std::uint32_t copy_text(std::string_view text, char* buffer, std::uint32_t size);
// A file name with no folder, drive or ".." in it.
bool plain_file_name(std::string_view name);
// The folder of a Windows-style path (before its last separator).
std::string folder_of(std::string_view path);
std::string join_path(std::string_view folder, std::string_view name);

// --- HKLM values by key path ---
std::string read_text(const std::string& key_path, const char* name);
bool write_text(const std::string& key_path, const char* name, std::string_view text);
std::vector<std::string> subkeys_of(const std::string& key_path);
// Deletes the key with everything below it.
void delete_key_tree(const std::string& key_path);

// --- the driver store ---
struct StoreEntry {
  std::string key_name;   // under kDriverPackagesKey
  std::string published;  // "oem<N>.inf"
  std::string original;   // the INF's own file name
  std::string source;     // the folder its files are taken from
};
// Every package of the store, as its entries name them.
std::vector<StoreEntry> store_entries();
// Where the entry's INF is published; empty for a name that is no plain file name.
std::string published_inf(const StoreEntry& entry);
// Whether the package's files were copied into the store's own repository
// (where only administrators write), not left in a folder of the installer's.
bool in_repository(const StoreEntry& entry);
// The entry of a package whose INF has these very bytes.
std::optional<StoreEntry> find_in_store(std::string_view inf_path);
// Publishes the INF and records it with `source` as its files' folder;
// *created tells whether this call made the entry.
std::uint32_t publish(std::string_view inf_path, std::string_view source, StoreEntry* out, bool* created);
// Copies the package (its INF and every file its CopyFiles sections name,
// taken from the INF's folder) into a repository folder and publishes it.
std::uint32_t add_to_store(std::string_view inf_path, const inf::File& inf, StoreEntry* out, bool* created);
void remove_from_store(const StoreEntry& entry);

// --- an INF's drivers ---
struct Model {
  std::string description;
  std::string section;  // as the model line names it
  std::vector<std::string> hardware_ids;
};
// Every model line of every manufacturer, its decorated models section first.
std::vector<Model> models_of(const inf::File& inf);
struct DestinationFile {
  std::string source_name;
  std::string target;  // Windows-style path
};
// The files of the install section's CopyFiles; false with *error when a
// name or a destination cannot be taken.
bool files_of(const inf::File& inf, std::string_view install_section, std::vector<DestinationFile>* files,
              std::uint32_t* error);
// Whether the node has that hardware or compatible id.
bool node_has_id(std::string_view instance_id, std::string_view hardware_id);
// Present PCI nodes and root nodes that have the id.
std::vector<std::string> present_nodes_with(std::string_view hardware_id);

// What an installation did, so that a failure can put it all back.
struct Undo {
  struct NodeState {
    std::string instance_id;
    std::vector<std::pair<std::string, std::string>> node_values;    // name, text ("" missing)
    std::vector<std::pair<std::string, std::string>> driver_values;  // of its driver key
  };
  struct ReplacedFile {
    std::string target;  // native paths
    std::string previous;  // the file it replaced, linked beside it until the end
  };
  std::vector<std::string> services;
  std::vector<std::string> files;
  std::vector<ReplacedFile> replaced;
  std::vector<NodeState> nodes;
  std::optional<StoreEntry> store_entry;
};
void roll_back(const Undo& undo);
// The end of an installation that bound the undo's nodes: the kernel host
// re-enumerates, and each node it holds must then be driven. On a failure
// (`error`, or a node left without a driver: kErrorBadExeFormat for a driver
// image it refused, kErrorFileNotFound for a file it did not find,
// kErrorGenFailure for anything else) the nodes are released and everything
// the call did is put back. The error.
std::uint32_t end_installation(std::uint32_t error, const Undo& undo, bool* restart);

// Installs one model of an INF from a store entry on a node: the service,
// the files, the binding, each kept in *undo.
std::uint32_t install_model(const inf::File& inf, const StoreEntry& entry, const Model& model,
                            std::string_view matched_id, std::string_view instance_id, Undo* undo);
// A successful installation's end: the files it replaced are let go.
void keep_installation(const Undo& undo);
// install_model on a node whose board the kernel host releases first; a
// driver that keeps it sets *restart.
std::uint32_t install_on_node(const inf::File& inf, const StoreEntry& entry, const Model& model,
                              std::string_view matched_id, std::string_view instance_id, Undo* undo,
                              bool* restart);
// The test switch's state.
bool restart_requested();

}  // namespace detail
}  // namespace plat::setup
