// Driver packages and driver updates: what "DIFxApi.dll" and "newdev.dll"
// answer with.
#include "platform/support/setupapi_internal.h"
#include "platform/win/devices/device_nodes.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/file_operations.h"

namespace plat::setup {

namespace {

namespace nodes = plat::device_nodes;
using detail::Model;
using detail::StoreEntry;
using detail::Undo;

// Maps the outcome of loading an INF to an installation error: a null or empty path is refused
// before any load, an unreadable file is reported as not found, and any other parse failure as a
// bad INF.
std::uint32_t load_inf(const char* inf_path, inf::File* inf) {
  if (inf_path == nullptr || *inf_path == '\0') return kErrorInvalidParameter;
  const inf::ParseResult parsed = inf::load(inf_path, inf);
  if (parsed.error == inf::ParseError::kUnreadable) return kErrorFileNotFound;
  return parsed.ok() ? kErrorSuccess : kErrorBadInf;
}

// Installs every model on the present devices it names; *installed counts them.
std::uint32_t install_models(const inf::File& inf, const StoreEntry& entry, const char* only_id, Undo* undo,
                             bool* restart, int* installed) {
  // Visits each model, then each of its hardware ids, then each present node carrying that id. It
  // stops at the first node that fails, and *installed keeps the count of nodes done before it.
  for (const Model& model : detail::models_of(inf)) {
    for (const std::string& id : model.hardware_ids) {
      if (only_id != nullptr && !detail::same(id, only_id)) continue;
      for (const std::string& node : detail::present_nodes_with(id)) {
        const std::uint32_t error = detail::install_on_node(inf, entry, model, id, node, undo, restart);
        if (error != kErrorSuccess) return error;
        ++*installed;
      }
    }
  }
  return kErrorSuccess;
}

// Without a device to install on, the package stays in the store.
std::uint32_t finish(std::uint32_t error, int installed, const Undo& undo, bool* restart) {
  // An error or at least one installed node goes to end_installation, which settles or rolls back
  // the installation. With nothing installed and no error, the restart switch is still honoured
  // before NoSuchDevinst is returned.
  if (error != kErrorSuccess || installed > 0) return detail::end_installation(error, undo, restart);
  if (detail::restart_requested()) *restart = true;
  return kErrorNoSuchDevinst;
}

// Resolves each model's install section and its destination files. A model without an install
// section, or whose file list cannot be read, is skipped, and the error files_of reports is not
// used. Read-only is cleared first so that the delete can succeed.
void delete_package_files(const inf::File& inf) {
  for (const Model& model : detail::models_of(inf)) {
    std::vector<detail::DestinationFile> files;
    std::uint32_t error = kErrorSuccess;
    const std::string section = inf::install_section(inf, model.section);
    if (section.empty() || !detail::files_of(inf, section, &files, &error)) continue;
    for (const detail::DestinationFile& file : files) {
      set_read_only(file.target, false);
      delete_file(file.target);
    }
  }
}

}  // namespace

// Every driver of the store is taken as it comes: there is no better one to
// be forced over, so the force flag changes nothing.
std::uint32_t install_package(const char* inf_path, bool /*force*/, bool* restart) {
  // Lets the rest of the call write *restart without checking for null.
  bool ignored = false;
  if (restart == nullptr) restart = &ignored;
  inf::File inf;
  if (const std::uint32_t error = load_inf(inf_path, &inf); error != kErrorSuccess) return error;
  StoreEntry entry;
  bool created = false;
  Undo undo;
  if (const std::uint32_t error = detail::add_to_store(inf_path, inf, &entry, &created); error != kErrorSuccess)
    return error;
  // Only a store entry this call created is recorded for undo, so a rollback never removes a
  // package that was already in the store.
  if (created) undo.store_entry = entry;
  int installed = 0;
  // A null only_id matches every hardware id of every model.
  const std::uint32_t error = install_models(inf, entry, nullptr, &undo, restart, &installed);
  return finish(error, installed, undo, restart);
}

std::uint32_t copy_oem_inf(const char* inf_path, const char* source_folder, char* published, std::uint32_t size) {
  // Only null is refused here; an empty path is left to inf::load.
  if (inf_path == nullptr) return kErrorInvalidParameter;
  inf::File inf;
  const inf::ParseResult parsed = inf::load(inf_path, &inf);
  if (parsed.error == inf::ParseError::kUnreadable) return kErrorFileNotFound;
  if (!parsed.ok()) return kErrorBadInf;
  detail::StoreEntry entry;
  bool created = false;
  // Without a source folder, the folder of the INF itself is used.
  const std::string source = source_folder != nullptr ? source_folder : detail::folder_of(inf_path);
  const std::uint32_t error = detail::publish(inf_path, source, &entry, &created);
  if (error != kErrorSuccess) return error;
  return published != nullptr ? detail::copy_text(entry.published, published, size) : kErrorSuccess;
}

std::uint32_t uninstall_package(const char* inf_path, bool delete_files, bool* restart) {
  bool ignored = false;
  if (restart == nullptr) restart = &ignored;
  inf::File inf;
  if (const std::uint32_t error = load_inf(inf_path, &inf); error != kErrorSuccess) return error;
  const std::optional<StoreEntry> entry = detail::find_in_store(inf_path);
  if (!entry) return kErrorDriverPackageNotInStore;
  // Unbinds each node whose driver key names this package's published INF. A node the host keeps
  // until restart sets *restart but is still unbound.
  for (const std::string& node : nodes::all_nodes()) {
    const std::string driver = nodes::node_text(node, nodes::kDriverValue);
    if (driver.empty() || !detail::same(detail::read_text(nodes::driver_key(driver), nodes::kInfPathValue),
                                        entry->published))
      continue;
    if (!detail::kernel_release_node(node)) *restart = true;
    nodes::unbind(node);
  }
  // The files are deleted while the store entry still exists; the entry is removed afterwards.
  if (delete_files) delete_package_files(inf);
  detail::remove_from_store(*entry);
  if (detail::restart_requested()) *restart = true;
  return kErrorSuccess;
}

std::uint32_t update_driver(const char* hardware_id, const char* inf_path, bool /*force*/, bool* restart) {
  bool ignored = false;
  if (restart == nullptr) restart = &ignored;
  if (hardware_id == nullptr || *hardware_id == '\0') return kErrorInvalidParameter;
  inf::File inf;
  if (const std::uint32_t error = load_inf(inf_path, &inf); error != kErrorSuccess) return error;
  // Fails before publishing when no present node has the id, so the store is left untouched.
  if (detail::present_nodes_with(hardware_id).empty()) return kErrorNoSuchDevinst;
  StoreEntry entry;
  bool created = false;
  Undo undo;
  if (const std::uint32_t error = detail::publish(inf_path, detail::folder_of(inf_path), &entry, &created);
      error != kErrorSuccess)
    return error;
  if (created) undo.store_entry = entry;
  int installed = 0;
  const std::uint32_t error = install_models(inf, entry, hardware_id, &undo, restart, &installed);
  // Unlike install_package, an update that matches no node is undone, which also removes a store
  // entry this call created.
  if (error == kErrorSuccess && installed == 0) {
    detail::roll_back(undo);
    return kErrorNoSuchDevinst;
  }
  return finish(error, installed, undo, restart);
}

}  // namespace plat::setup
