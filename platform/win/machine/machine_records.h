// What a fresh machine is given besides its system directory: the records a
// real computer keeps about itself, which programs read back. The kernel host
// writes them when it makes a machine (kernel/pnp/system_setup.h).
#pragma once

namespace plat {

// The registry key of processor n is kCentralProcessorKey + "\<n>".
inline constexpr const char* kCentralProcessorKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor";

// Writes, each only where the machine has none yet (a test may set its own
// before the machine is made):
// - the version record that os_version_info() reads (system_info.h):
//   Windows 7 Service Pack 1, 6.1 build 7601, a workstation;
// - one key per processor under HKLM kCentralProcessorKey, as many as the
//   process may run on, each with "Identifier" ("Intel64 Family 6 Model 85
//   Stepping 4"), "VendorIdentifier", "ProcessorNameString" and the DWORD
//   "~MHz", from the computer's own processor (a value it does not tell is
//   left out);
// - the service load-order groups (service_group_records.h).
// False when the registry cannot be written.
bool write_machine_records();

}  // namespace plat
