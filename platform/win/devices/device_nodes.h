// The machine's device nodes, as the registry keeps them: one key per
// device instance under HKLM kEnumKey ("PCI\VEN_11EC&DEV_0C41&SUBSYS_...\<location>",
// "ROOT\LEGACY_STAVRO\0000"), with its hardware ids, setup class, description,
// and, once a driver is installed for it, the service that drives it and its
// driver key (under kClassKey, with the INF it came from, "InfPath").
//
// The kernel host writes a node for each PCI function of its bus when it
// starts (where the machine has none yet) and records which nodes are
// present, that is, which functions it holds now: "<machine>/kernel-host.devices",
// with its own identity; a record left by a host that died names nothing.
// A root-enumerated node is present once registered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::device_nodes {

inline constexpr const char* kEnumKey = "SYSTEM\\CurrentControlSet\\Enum";
inline constexpr const char* kClassKey = "SYSTEM\\CurrentControlSet\\Control\\Class";

// Node values.
inline constexpr const char* kHardwareIdValue = "HardwareID";      // REG_MULTI_SZ
inline constexpr const char* kCompatibleIdsValue = "CompatibleIDs";  // REG_MULTI_SZ
inline constexpr const char* kClassValue = "Class";
inline constexpr const char* kClassGuidValue = "ClassGUID";
inline constexpr const char* kDeviceDescValue = "DeviceDesc";
inline constexpr const char* kLocationValue = "LocationInformation";
inline constexpr const char* kServiceValue = "Service";
inline constexpr const char* kDriverValue = "Driver";  // "<class GUID>\NNNN" under kClassKey
// Driver-key values.
inline constexpr const char* kInfPathValue = "InfPath";
inline constexpr const char* kInfSectionValue = "InfSection";
inline constexpr const char* kMatchingDeviceIdValue = "MatchingDeviceId";
inline constexpr const char* kDriverDescValue = "DriverDesc";

// The setup class the bus gives a multimedia function (PCI base class 0x04)
// before any driver is installed for it, and every other function's.
inline constexpr const char* kMediaClassName = "MEDIA";
inline constexpr const char* kMediaClassGuid = "{4d36e96c-e325-11ce-bfc1-08002be10318}";
inline constexpr const char* kUnknownClassName = "Unknown";
inline constexpr const char* kUnknownClassGuid = "{4d36e97e-e325-11ce-bfc1-08002be10318}";

struct PciFunction {
  std::uint16_t vendor_id;
  std::uint16_t device_id;
  std::uint16_t subsystem_vendor_id;
  std::uint16_t subsystem_id;
  std::uint8_t revision;
  std::uint32_t class_code;  // base class, sub-class, programming interface
  std::uint8_t bus;
  std::uint8_t device;
  std::uint8_t function;
};

// "PCI\VEN_11EC&DEV_0C41&SUBSYS_100111EC&REV_01\3&00&0&00" (the location:
// bus, then device << 3 | function, in hexadecimal).
std::string pci_instance_id(const PciFunction& function);
// Most specific first: with subsystem and revision, with the subsystem, with
// the class code, with its base and sub-class.
std::vector<std::string> pci_hardware_ids(const PciFunction& function);
// Writes the function's node where the machine lacks it; a node that exists
// keeps its values. False when the registry cannot be written.
bool write_pci_node(const PciFunction& function);

// HKLM key path of a node or of a driver key.
std::string node_key(std::string_view instance_id);
std::string driver_key(std::string_view driver_value);
// Every node of the registry, in key order.
std::vector<std::string> all_nodes();
bool node_exists(std::string_view instance_id);
// A string value of the node; empty when it is missing.
std::string node_text(std::string_view instance_id, const char* name);
// The node's hardware ids; none when it has none.
std::vector<std::string> node_hardware_ids(std::string_view instance_id);
// A list value of the node (kHardwareIdValue, kCompatibleIdsValue).
std::vector<std::string> node_strings(std::string_view instance_id, const char* name);
// Whether the node is enumerated by the root ("ROOT\...").
bool is_root_node(std::string_view instance_id);

// Binds the node to the service, with a new driver key of the node's class
// (whose values the caller writes; answered in *driver_value). False when the
// registry cannot be written.
bool bind(std::string_view instance_id, std::string_view service, std::string* driver_value);
// Takes the service and the driver key off the node (the key deleted).
void unbind(std::string_view instance_id);
// Deletes the node's key with its driver key.
void remove_node(std::string_view instance_id);

// For the kernel host: the nodes it holds now, replacing any earlier record.
bool record_present(const std::vector<std::string>& instance_ids);
void clear_present();
// The PCI nodes a living kernel host holds.
std::vector<std::string> present_pci_nodes();
// A root node that exists, or a PCI node a living kernel host holds.
bool is_present(std::string_view instance_id);

// Multi-string bytes of a list of strings (each with its NUL, then a NUL).
std::string multi_string(const std::vector<std::string>& strings);
std::vector<std::string> split_multi_string(std::string_view bytes);

}  // namespace plat::device_nodes
