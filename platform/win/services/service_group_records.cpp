/*
 * Writes the default service load-order records into the machine's registry. The group names
 * become one REG_MULTI_SZ value, and each kTagVectors entry becomes one REG_BINARY value.
 * group_order_list and tag_vector_bytes build these in memory and hand them to set_if_absent,
 * which leaves any value already present untouched. write_service_group_records runs both writers
 * and fails when either writer could not create its key or set a value.
 */
#include "platform/win/services/service_group_records.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/machine/errors.h"
#include "platform/win/registry/registry.h"

namespace plat {
namespace {

// The declared size must equal the number of names. Otherwise the trailing elements are empty
// views, and group_order_list would write each of them as a lone NUL, ending the multi-string
// early.
constexpr std::array<std::string_view, 69> kGroupOrder = {
    "System Reserved", "EMS", "WdfLoadGroup", "Boot Bus Extender", "System Bus Extender", "SCSI miniport", "Port",
    "Primary Disk", "SCSI Class", "SCSI CDROM Class", "FSFilter Infrastructure", "FSFilter System",
    "FSFilter Bottom", "FSFilter Copy Protection", "FSFilter Security Enhancer", "FSFilter Open File",
    "FSFilter Physical Quota Management", "FSFilter Virtualization", "FSFilter Encryption",
    "FSFilter Compression", "FSFilter Imaging", "FSFilter HSM", "FSFilter Cluster File System",
    "FSFilter System Recovery", "FSFilter Quota Management", "FSFilter Content Screener",
    "FSFilter Continuous Backup", "FSFilter Replication", "FSFilter Anti-Virus", "FSFilter Undelete",
    "FSFilter Activity Monitor", "FSFilter Top", "Filter", "Boot File System", "Base", "Pointer Port",
    "Keyboard Port", "Pointer Class", "Keyboard Class", "Video Init", "Video", "Video Save", "File System",
    "Streams Drivers", "NDIS Wrapper", "COM Infrastructure", "Event Log", "ProfSvc_Group", "AudioGroup", "UIGroup",
    "MS_WindowsLocalValidation", "PlugPlay", "Cryptography", "PNP_TDI", "NDIS", "TDI", "iSCSI", "NetBIOSGroup",
    "ShellSvcGroup", "SchedulerGroup", "SpoolerGroup", "SmartCardGroup", "NetworkProvider", "RemoteValidation",
    "NetDDEGroup", "Parallel arbitrator", "Extended Base", "PCI Configuration", "MS Transactions",
};

// The group field is also the name of the registry value under kGroupOrderListKey.
struct TagVector {
  const char* group;
  std::initializer_list<std::uint32_t> tags;  // in load order
};

const TagVector kTagVectors[] = {
    {"Base", {1, 2, 3}},
    {"Boot Bus Extender", {1, 2, 3, 4, 5, 6, 7}},
    {"Boot File System", {1}},
    {"Filter", {2, 1, 3, 4, 5}},
    {"Keyboard Port", {3, 1, 2}},
    {"Pointer Port", {3, 1, 2}},
    {"Primary Disk", {1, 2, 3, 4}},
    {"SCSI miniport", {2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    {"System Bus Extender", {1, 2, 3, 4, 5}},
    {"Video", {1, 2, 3}},
};

// The names, each ended by a NUL, and the list by one more.
std::vector<std::uint8_t> group_order_list() {
  std::vector<std::uint8_t> list;
  for (const std::string_view name : kGroupOrder) {
    list.insert(list.end(), name.begin(), name.end());
    list.push_back(0);
  }
  // This NUL follows the last name's own terminator, giving the double NUL that ends a
  // multi-string; a list of only "Base" would be B a s e 0 0.
  list.push_back(0);
  return list;
}

std::vector<std::uint8_t> tag_vector_bytes(const TagVector& vector) {
  std::vector<std::uint8_t> bytes;
  auto append = [&bytes](std::uint32_t word) {
    // The low byte goes first, so a count of 3 appends 03 00 00 00.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  };
  // The count comes first, so "Base" with tags {1, 2, 3} becomes 16 bytes: the words 3, 1, 2, 3.
  append(static_cast<std::uint32_t>(vector.tags.size()));
  for (const std::uint32_t tag : vector.tags) append(tag);
  return bytes;
}

bool set_if_absent(RegistryKey* key, const char* name, std::uint32_t type, const std::vector<std::uint8_t>& data) {
  std::uint32_t existing_type = 0, existing_size = 0;
  // The query passes no data buffer, and only its result is used. An existing value of any type or
  // content is kept and counts as success, while any query failure, not only absence, leads to a
  // write.
  if (reg_query_value(key, name, &existing_type, nullptr, &existing_size) == kErrorSuccess) return true;
  return reg_set_value(key, name, type, data.data(), static_cast<std::uint32_t>(data.size())) == kErrorSuccess;
}

bool write_group_order() {
  RegistryKey* key = nullptr;
  if (reg_create_key(RegistryRoot::kLocalMachine, kServiceGroupOrderKey, &key) != kErrorSuccess) return false;
  const bool written = set_if_absent(key, "List", kRegMultiSz, group_order_list());
  // The key is closed whether or not the write succeeded.
  reg_close_key(key);
  return written;
}

bool write_tag_vectors() {
  RegistryKey* key = nullptr;
  if (reg_create_key(RegistryRoot::kLocalMachine, kGroupOrderListKey, &key) != kErrorSuccess) return false;
  bool written = true;
  for (const TagVector& vector : kTagVectors)
    written = set_if_absent(key, vector.group, kRegBinary, tag_vector_bytes(vector)) && written;
  reg_close_key(key);
  return written;
}

}  // namespace

bool write_service_group_records() {
  // Both writers run before their results are combined, so a failed group order does not skip the
  // tag vectors.
  const bool order = write_group_order();
  return write_tag_vectors() && order;
}

}  // namespace plat
