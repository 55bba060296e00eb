// The service load-order groups a fresh machine knows, as a computer's
// registry holds them: the group names in boot order (HKLM
// kServiceGroupOrderKey, REG_MULTI_SZ "List") and the tag vectors of some of
// them (HKLM kGroupOrderListKey, one REG_BINARY value per group: a count, then
// the tags in load order, 32-bit little-endian words).
#pragma once

namespace plat {

inline constexpr const char* kServiceGroupOrderKey = "SYSTEM\\CurrentControlSet\\Control\\ServiceGroupOrder";
inline constexpr const char* kGroupOrderListKey = "SYSTEM\\CurrentControlSet\\Control\\GroupOrderList";

// Writes the list (with "Filter" between the file-system filters and the boot
// file system, as a Windows 7 computer has it) and the tag vectors, each only
// where the machine has none yet. False when the registry cannot be written.
bool write_service_group_records();

}  // namespace plat
