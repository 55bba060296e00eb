// The driver store: packages copied into the repository, INF files
// published as "oem<N>.inf" in the Windows folder's "inf", one registry
// entry for each.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "platform/support/setupapi_internal.h"
#include "platform/win/machine/disk_files.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/file_operations.h"
#include "platform/win/machine/paths.h"

namespace plat::setup::detail {

namespace {

// Upper bound on N in "oem<N>.inf": free_published_name tries 0 through 9999 and gives up after
// that.
constexpr std::uint32_t kMaxPublished = 10000;

// Reads the whole file in 4096-byte pieces. The result is empty both when the file can't be opened
// and when it has no bytes, and callers treat either case as a missing INF.
std::string file_bytes(std::string_view path) {
  std::string bytes;
  std::FILE* in = open_disk_file(native_path(path), "rb");
  if (in == nullptr) return bytes;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, got);
  std::fclose(in);
  return bytes;
}

// The store's name of a package: its INF's name in small letters and a hash
// of its bytes.
std::string entry_name(std::string_view inf_path, std::string_view bytes) {
  // Each byte is xored into a 64-bit value that is then multiplied by a fixed constant, so
  // identical bytes always give the same name. For "Net.INF" the result is "net.inf_amd64_"
  // followed by 16 hex digits; the 24-byte suffix buffer holds exactly the 7 characters of
  // "_amd64_", 16 digits and the NUL.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
  std::string name(path_file_name(inf_path));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, "_amd64_%016llx", static_cast<unsigned long long>(hash));
  return name + suffix;
}

// Each package's values live in a subkey of the driver-packages key, named by entry_name.
std::string entry_key(std::string_view name) { return std::string(kDriverPackagesKey) + "\\" + std::string(name); }

// Missing values read as empty strings; store_entries then drops an entry whose Published value is
// empty.
StoreEntry read_entry(const std::string& name) {
  const std::string key = entry_key(name);
  return {name, read_text(key, "Published"), read_text(key, "OriginalName"), read_text(key, "Source")};
}

std::string published_path(std::string_view published) { return join_path(kInfFolder, published); }

// The lowest "oem<N>.inf" the Windows folder does not have.
std::string free_published_name() {
  for (std::uint32_t n = 0; n < kMaxPublished; ++n) {
    const std::string name = "oem" + std::to_string(n) + ".inf";
    // Only the INF folder is checked, not the registry. With oem0.inf and oem1.inf present the
    // result is "oem2.inf"; an empty result means all 10000 names are taken.
    if (!file_exists(published_path(name))) return name;
  }
  return {};
}

// Errors are ignored, so rollback paths can call this whether or not the folder exists.
void remove_folder(std::string_view path) {
  std::error_code ignored;
  std::filesystem::remove_all(native_path(path), ignored);
}

// For each model, copies every file its install section lists from `from` to `to` under the same
// source name and stops at the first error. A model whose install section can't be resolved fails
// with kErrorSectionNotFound. Files copied before a failure stay, and the caller removes the
// folder.
std::uint32_t copy_package_files(const inf::File& inf, std::string_view from, std::string_view to) {
  for (const Model& model : models_of(inf)) {
    std::vector<DestinationFile> files;
    std::uint32_t error = kErrorSuccess;
    const std::string section = inf::install_section(inf, model.section);
    if (section.empty()) return kErrorSectionNotFound;
    if (!files_of(inf, section, &files, &error)) return error;
    for (const DestinationFile& file : files) {
      error = copy_file(join_path(from, file.source_name), join_path(to, file.source_name), false);
      if (error != kErrorSuccess) return error;
    }
  }
  return kErrorSuccess;
}

}  // namespace

// Order follows the registry's subkey enumeration.
std::vector<StoreEntry> store_entries() {
  std::vector<StoreEntry> entries;
  for (const std::string& name : subkeys_of(kDriverPackagesKey)) {
    StoreEntry entry = read_entry(name);
    if (!entry.published.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

// A Published value with a separator, ":" or ".." gives an empty path, so a registry value never
// leads outside the INF folder.
std::string published_inf(const StoreEntry& entry) {
  return plain_file_name(entry.published) ? published_path(entry.published) : std::string();
}

// True only when Source is exactly the repository folder named after the key (compared without
// case), so remove_from_store deletes only folders laid out this way.
bool in_repository(const StoreEntry& entry) {
  return plain_file_name(entry.key_name) && same(entry.source, join_path(kRepository, entry.key_name));
}

// Matches by content: the INF's bytes are compared with each published copy's bytes. An unreadable
// or empty INF never matches, and every published INF is read on each call.
std::optional<StoreEntry> find_in_store(std::string_view inf_path) {
  const std::string bytes = file_bytes(inf_path);
  if (bytes.empty()) return std::nullopt;
  for (StoreEntry& entry : store_entries())
    if (file_bytes(published_path(entry.published)) == bytes) return std::move(entry);
  return std::nullopt;
}

std::uint32_t publish(std::string_view inf_path, std::string_view source, StoreEntry* out, bool* created) {
  *created = false;
  // An INF whose bytes are already published gives back the existing entry, with *created left
  // false.
  if (std::optional<StoreEntry> found = find_in_store(inf_path)) {
    *out = *found;
    return kErrorSuccess;
  }
  const std::string bytes = file_bytes(inf_path);
  if (bytes.empty()) return kErrorFileNotFound;
  StoreEntry entry{entry_name(inf_path, bytes), free_published_name(), std::string(path_file_name(inf_path)),
                   std::string(source)};
  // An empty name means free_published_name found every "oem<N>.inf" taken.
  if (entry.published.empty()) return kErrorAlreadyExists;
  // The INF is copied before any registry value is written, so a failed write can undo the file,
  // the key and an in-repository source through remove_from_store.
  std::uint32_t error = create_folders(kInfFolder);
  if (error == kErrorSuccess) error = copy_file(inf_path, published_path(entry.published), true);
  if (error != kErrorSuccess) return error;
  const std::string key = entry_key(entry.key_name);
  if (!write_text(key, "Published", entry.published) || !write_text(key, "OriginalName", entry.original) ||
      !write_text(key, "Source", entry.source)) {
    remove_from_store(entry);
    return kErrorAccessDenied;
  }
  *out = entry;
  *created = true;
  return kErrorSuccess;
}

std::uint32_t add_to_store(std::string_view inf_path, const inf::File& inf, StoreEntry* out, bool* created) {
  *created = false;
  if (std::optional<StoreEntry> found = find_in_store(inf_path)) {
    *out = *found;
    return kErrorSuccess;
  }
  // The folder takes the store name, so the same bytes always map to the same repository folder.
  const std::string repository = join_path(kRepository, entry_name(inf_path, file_bytes(inf_path)));
  std::uint32_t error = create_folders(repository);
  if (error == kErrorSuccess) error = copy_file(inf_path, join_path(repository, path_file_name(inf_path)), false);
  if (error == kErrorSuccess) error = copy_package_files(inf, folder_of(inf_path), repository);
  if (error == kErrorSuccess) error = publish(inf_path, repository, out, created);
  // Any failure, including one inside publish, removes the repository folder and every file copied
  // into it.
  if (error != kErrorSuccess) remove_folder(repository);
  return error;
}

// Each of the three parts is removed on its own, and only when its name passes the check. This
// lets it clear an entry that was only partly created.
void remove_from_store(const StoreEntry& entry) {
  if (plain_file_name(entry.published)) delete_file(published_path(entry.published));
  if (in_repository(entry)) remove_folder(entry.source);
  if (plain_file_name(entry.key_name)) delete_key_tree(entry_key(entry.key_name));
}

}  // namespace plat::setup::detail
