/*
 * Loads a driver module by finding its file in the system directory without regard to case,
 * copying and checking it through open_driver_image, opening that copy with dlopen and calling its
 * exported DriverEntry with a new driver object named after the file's stem and a registry path
 * under the Services key. A process-wide table, guarded by its own mutex, maps each loaded
 * module's base address to its file name, so driver_module_name can answer for modules whose
 * loaded path is only a descriptor path. unload_driver undoes a load in reverse order: unload
 * routine, leftover devices, pool leak report, forgetting the name, dlclose, then closing the
 * image and freeing the driver object. Host drivers go through the same unload with a null module,
 * so the module steps are skipped for them.
 */
#include "platform/kernel/pnp/driver_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/kernel/drivers/kernel_log.h"
#include "platform/kernel/memory/memory.h"
#include "platform/win/machine/machine.h"
#include "platform/win/machine/paths.h"

namespace plat::kernel {

namespace {

// An absolute name is returned unchanged, without checking that it exists. Otherwise the first
// directory entry equal to file_name ignoring case wins; an unreadable directory or no match gives
// an empty string, which the caller reports as not found.
std::string find_in_system_dir(const std::string& file_name) {
  if (!file_name.empty() && file_name[0] == '/') return file_name;
  std::string dir = plat::system_dir();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return {};
  std::string found;
  while (dirent* entry = ::readdir(d)) {
    if (::strcasecmp(entry->d_name, file_name.c_str()) == 0) {
      found = dir + "/" + entry->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::wstring service_path(const std::string& file_name) {
  // The stem runs up to the first dot: "e1000.sys" gives "e1000"; a name with no dot is kept
  // whole, since find returns npos and substr then takes everything.
  std::string stem = file_name.substr(0, file_name.find('.'));
  return L"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\" + to_wide(stem);
}

// The loaded modules' file names by their base addresses.
struct ModuleNames {
  std::mutex lock;
  std::vector<std::pair<const void*, std::string>> names;
};

ModuleNames& module_names() {
  // Allocated once and never deleted in this code, so the table stays usable even when looked up
  // during static destruction.
  static ModuleNames* names = new ModuleNames;
  return *names;
}

const void* base_of(const void* symbol) {
  Dl_info info{};
  // dladdr finds the shared object that contains the address, and dli_fbase is that object's load
  // base, so any symbol of a module maps to the same key; a null symbol or a failed lookup gives
  // null.
  return symbol != nullptr && ::dladdr(symbol, &info) != 0 ? info.dli_fbase : nullptr;
}

void name_module(const void* base, const std::string& file_name) {
  ModuleNames& m = module_names();
  std::lock_guard guard(m.lock);
  // Duplicates are appended without a check; driver_module_name answers with the first match and
  // forget_module drops every entry with that base.
  m.names.emplace_back(base, std::string(plat::path_file_name(file_name)));
}

void forget_module(const void* base) {
  ModuleNames& m = module_names();
  std::lock_guard guard(m.lock);
  std::erase_if(m.names, [base](const auto& named) { return named.first == base; });
}

// The module loaded from the image, or null with *error.
void* open_module(const std::string& path, DriverImage* image, NtStatus* status, std::string* error) {
  std::string why;
  *status = open_driver_image(path, image, &why);
  if (!nt_success(*status)) {
    *error = "driver " + path + " refused: " + why;
    return nullptr;
  }
  // RTLD_NOW resolves every symbol at load time, so a module with unresolved imports fails here
  // with a status instead of at some later call; RTLD_LOCAL keeps its symbols out of the
  // resolution of other modules.
  void* module = ::dlopen(image->path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = ::dlerror();
    *error = "driver " + path + " cannot be loaded: " + (reason ? reason : "?");
    *status = kStatusInvalidImageFormat;
    // On failure the copy is closed so the caller holds nothing; on success the image stays open
    // in *image for as long as the module is loaded.
    close_driver_image(image);
  }
  return module;
}

NtStatus run_entry(DriverObject* driver, DriverEntryRoutine entry, const std::wstring& registry) {
  KernelString path;
  // The kernel string points into the caller's wide string, which must outlive the entry call.
  init_kernel_string(&path, registry.c_str());
  return entry(driver, &path);
}

}  // namespace

NtStatus load_driver_module(const std::string& file_name, LoadedDriver* out, std::string* error) {
  std::string path = find_in_system_dir(file_name);
  if (path.empty()) {
    *error = "driver " + file_name + " not found in " + plat::system_dir();
    return kStatusObjectNameNotFound;
  }
  DriverImage image;
  NtStatus status = kStatusSuccess;
  void* module = open_module(path, &image, &status, error);
  if (module == nullptr) return status;
  auto entry = reinterpret_cast<DriverEntryRoutine>(::dlsym(module, "DriverEntry"));
  if (entry == nullptr) {
    *error = "driver " + path + " has no DriverEntry";
    ::dlclose(module);
    close_driver_image(&image);
    return kStatusInvalidImageFormat;
  }
  // The entry routine's own address locates the module's base; the name is recorded before
  // DriverEntry runs, so it can already be looked up while the entry executes.
  name_module(base_of(reinterpret_cast<const void*>(entry)), file_name);
  // A module named by its path takes its names from its file's.
  const std::string base(plat::path_file_name(file_name));
  // For "e1000.sys" the driver object is "\Driver\e1000" and the registry path ends in
  // "\Services\e1000".
  std::wstring name = L"\\Driver\\" + to_wide(base.substr(0, base.find('.')));
  DriverObject* driver = create_driver_object(name.c_str());
  driver->module = module;
  // *out is filled before DriverEntry runs so that on failure unload_driver(out) can take
  // everything down; moving the image hands its descriptor to *out.
  out->driver = driver;
  out->module = module;
  out->file_name = file_name;
  out->image = std::move(image);
  status = run_entry(driver, entry, service_path(base));
  if (!nt_success(status)) {
    char text[64];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    *error = "driver " + file_name + ": DriverEntry failed with status " + text;
    // Runs any unload routine the entry set, deletes its devices, closes module and image, and
    // resets *out, so nothing stays loaded.
    unload_driver(out);
    return status;
  }
  host_log(2, "driver %s loaded", file_name.c_str());
  return kStatusSuccess;
}

NtStatus start_host_driver(const wchar_t* name, DriverEntryRoutine entry, LoadedDriver* out) {
  DriverObject* driver = create_driver_object(name);
  // Host drivers have no service key and get an empty registry path.
  NtStatus status = run_entry(driver, entry, L"");
  if (!nt_success(status)) {
    free_driver_object(driver);
    return status;
  }
  out->driver = driver;
  out->module = nullptr;
  // The UTF-8 form of the driver's name stands in as the file name in log messages.
  out->file_name = to_utf8(std::wstring_view(name));
  return kStatusSuccess;
}

void unload_driver(LoadedDriver* loaded) {
  DriverObject* driver = loaded->driver;
  if (driver == nullptr) return;
  if (driver->unload) driver->unload(driver);
  int left = 0;
  // The loop ends only because each delete_device call takes the head device off the driver's
  // device list.
  while (driver->device_list) {
    delete_device(driver->device_list);
    ++left;
  }
  if (left > 0) host_log(1, "driver %s left %d device(s) at unload", loaded->file_name.c_str(), left);
  if (loaded->module) {
    // DriverEntry is looked up again only to get an address inside the module, which both the pool
    // leak search and base_of need; this has to happen before dlclose unmaps it.
    void* symbol = ::dlsym(loaded->module, "DriverEntry");
    for (const PoolLeak& leak : pool_blocks_of_module(symbol))
      host_log(1, "driver %s leaked pool: tag '%s', %zu bytes", loaded->file_name.c_str(),
               tag_text(leak.tag).c_str(), leak.size);
    forget_module(base_of(symbol));
    ::dlclose(loaded->module);
  }
  // For a host driver the image is still the default one (descriptor -1), so this only resets it.
  close_driver_image(&loaded->image);
  free_driver_object(driver);
  *loaded = {};
}

std::string driver_module_name(const void* base) {
  ModuleNames& m = module_names();
  std::lock_guard guard(m.lock);
  // A linear search under the table's lock; host drivers never appear here, so their base gives an
  // empty name.
  for (const auto& [known, name] : m.names)
    if (known == base) return name;
  return {};
}

}  // namespace plat::kernel
