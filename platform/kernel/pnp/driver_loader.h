// Loading and unloading of drivers: modules from the machine's system
// directory (a shared object exporting "DriverEntry") and the host's own
// drivers given by their entry routine. A module's file is checked before it
// is loaded (driver_image.h): a damaged one is refused with a status, the
// host lives on.
#pragma once

#include <string>

#include "platform/kernel/io/device.h"
#include "platform/kernel/pnp/driver_image.h"

namespace plat::kernel {

struct LoadedDriver {
  DriverObject* driver = nullptr;
  void* module = nullptr;  // dlopen handle, null for the host's own drivers
  std::string file_name;
  DriverImage image;  // the copy the module was loaded from
};

// Finds file_name (case-insensitively) in the system directory, loads it and
// runs its DriverEntry. On failure *error tells why; nothing stays loaded.
NtStatus load_driver_module(const std::string& file_name, LoadedDriver* out, std::string* error);
NtStatus start_host_driver(const wchar_t* name, DriverEntryRoutine entry, LoadedDriver* out);
// Runs the unload routine, deletes devices left behind, logs pool blocks the
// module did not free, and unloads the module.
void unload_driver(LoadedDriver* loaded);
// The file name of the loaded driver module at that base address (a module
// is loaded from its copy, whose path says nothing); empty for any other.
std::string driver_module_name(const void* base);

}  // namespace plat::kernel
