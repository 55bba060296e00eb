// The device installation services of the platform's "setupapi.dll": sets
// of the machine's device nodes (device_nodes.h) and their properties, the
// configuration manager's node location and re-enumeration (through the
// kernel host's Plug and Play manager, plugplay_user.h), removal, the driver
// store, driver lists and installation on a node, an INF section's registry
// lines run into a key, and the driver-package and driver-update functions
// that "DIFxApi.dll" and "newdev.dll" answer with. A program links the
// library; the one entry a program looks up by name is
// CMP_WaitNoPendingInstallEvents.
//
// Functions answer Win32 error codes (the configuration manager's, kCr...),
// never a thread's last error: each module keeps its own. Handles of the
// library's objects are good only for its own functions; registry keys are
// named by their HKLM paths, never handed across.
#pragma once

#include <cstdint>

#define PLAT_SETUP_API __attribute__((visibility("default")))

namespace plat::setup {

// class_devices flags.
inline constexpr std::uint32_t kPresentDevices = 0x02;
inline constexpr std::uint32_t kCurrentProfile = 0x08;

// The configuration manager's results.
inline constexpr std::uint32_t kCrSuccess = 0x00;
inline constexpr std::uint32_t kCrNoSuchDevnode = 0x0D;
inline constexpr std::uint32_t kCrFailure = 0x13;

// The device installation services' own errors.
inline constexpr std::uint32_t kErrorNoSuchDevinst = 0xE000020B;      // no device of the package present
inline constexpr std::uint32_t kErrorNoDriverSelected = 0xE0000203;
inline constexpr std::uint32_t kErrorSectionNotFound = 0xE0000102;
inline constexpr std::uint32_t kErrorNoCatalogForOemInf = 0xE000022F;
inline constexpr std::uint32_t kErrorDriverPackageNotInStore = 0xE0000302;
inline constexpr std::uint32_t kErrorBadInf = 0xE0000100;  // the file is no INF, or one line of it is unreadable
inline constexpr std::uint32_t kErrorNoDeviceInstance = 0xE000020A;  // the set holds no such element

// Where the store keeps each package: a folder of C:\Windows\System32\DriverStore\FileRepository
// named after its INF and contents, the INF published as C:\Windows\inf\oem<N>.inf,
// and an HKLM key of kDriverPackagesKey by the folder's name with "Published",
// "OriginalName" and "Source" (where its files are taken from).
inline constexpr const char* kDriverPackagesKey = "SYSTEM\\DriverDatabase\\DriverPackages";
inline constexpr const char* kRepository = "C:\\Windows\\System32\\DriverStore\\FileRepository";
inline constexpr const char* kInfFolder = "C:\\Windows\\inf";

enum class Property : std::uint32_t {
  kDescription = 0x00,  // REG_SZ
  kHardwareIds = 0x01,  // REG_MULTI_SZ
  kService = 0x04,      // REG_SZ
  kClass = 0x07,        // REG_SZ
  kClassGuid = 0x08,    // REG_SZ
  kDriver = 0x09,       // REG_SZ
};

// One driver a driver list offers for a device.
struct DriverInfo {
  char description[256];
  char inf_path[260];  // Windows-style
  char section[256];
  char hardware_id[256];
};

struct DeviceSet;

// The nodes of one setup class (its GUID in braces; null: every class), all
// of them or only the present ones (kPresentDevices). Null when the class
// text is no GUID.
PLAT_SETUP_API DeviceSet* class_devices(const char* class_guid, std::uint32_t flags);
// An empty set for devices of a class to be created.
PLAT_SETUP_API DeviceSet* new_device_set(const char* class_guid);
PLAT_SETUP_API void destroy_device_set(DeviceSet* set);
PLAT_SETUP_API std::uint32_t device_count(const DeviceSet* set);

PLAT_SETUP_API std::uint32_t device_instance_id(const DeviceSet* set, std::uint32_t index, char* buffer,
                                                std::uint32_t size);
// A property of a device: kErrorInvalidData when it has none,
// kErrorInsufficientBuffer (and *required) when it does not fit.
PLAT_SETUP_API std::uint32_t device_property(const DeviceSet* set, std::uint32_t index, Property property,
                                             void* buffer, std::uint32_t size, std::uint32_t* required);
PLAT_SETUP_API std::uint32_t set_device_property(DeviceSet* set, std::uint32_t index, Property property,
                                                 const void* data, std::uint32_t size);
// The HKLM path of the device's driver key; kErrorInvalidData when it has none.
PLAT_SETUP_API std::uint32_t driver_key_path(const DeviceSet* set, std::uint32_t index, char* path,
                                             std::uint32_t size);
// Uninstalls the device: its driver released in the kernel host and its
// node deleted. A driver that keeps its board keeps the node until the
// machine restarts: *restart is set.
PLAT_SETUP_API std::uint32_t remove_device(DeviceSet* set, std::uint32_t index, bool* restart);

// The configuration manager: a present node by instance id (null or empty:
// the root of the tree), and a re-enumeration below it.
PLAT_SETUP_API std::uint32_t locate_node(const char* instance_id);
PLAT_SETUP_API std::uint32_t reenumerate_node(const char* instance_id);

// Publishes the INF in C:\Windows\inf as "oem<N>.inf" (an identical one
// already there is taken again) and records the folder its files come from.
// *published gets the published file name.
PLAT_SETUP_API std::uint32_t copy_oem_inf(const char* inf_path, const char* source_folder, char* published,
                                          std::uint32_t size);

// Creation of a root-enumerated device ("ROOT\<name>\<NNNN>" with a
// generated instance number), which exists in the registry once registered.
PLAT_SETUP_API std::uint32_t create_device(DeviceSet* set, const char* name, std::uint32_t* index);
PLAT_SETUP_API std::uint32_t register_device(DeviceSet* set, std::uint32_t index);
// The folder a driver list is built from (C:\Windows\inf unless set).
PLAT_SETUP_API std::uint32_t driver_folder(const DeviceSet* set, std::uint32_t index, char* folder,
                                           std::uint32_t size);
PLAT_SETUP_API std::uint32_t set_driver_folder(DeviceSet* set, std::uint32_t index, const char* folder);
// The drivers of the folder's INF files whose models name one of the
// device's hardware or compatible ids, in file and line order.
PLAT_SETUP_API std::uint32_t build_driver_list(DeviceSet* set, std::uint32_t index);
// Driver n of the list; kErrorNoMoreItems past its end.
PLAT_SETUP_API std::uint32_t driver_at(const DeviceSet* set, std::uint32_t index, std::uint32_t n,
                                       DriverInfo* out);
PLAT_SETUP_API std::uint32_t select_driver(DeviceSet* set, std::uint32_t index, std::uint32_t n);
// Installs the selected driver on the device: its INF published, its
// service and files, the node bound; the kernel host re-enumerates.
PLAT_SETUP_API std::uint32_t install_device(DeviceSet* set, std::uint32_t index, bool* restart);

// Runs the registry lines of an INF section (its AddReg sections) into the
// HKLM key named, which stands for "HKR".
PLAT_SETUP_API std::uint32_t install_inf_registry(const char* inf_path, const char* section,
                                                  const char* hklm_key_path);

// The driver package's installation: into the store, then on every present
// device one of its models names (the service of its install section's
// AddService line, its CopyFiles files, the node bound), the kernel host
// re-enumerating. Without such a device the package stays in the store and
// kErrorNoSuchDevinst is answered. A failure undoes what the call did; a
// kernel host that does not answer afterwards (it ended as it started the
// driver) is one, kErrorProcessAborted.
PLAT_SETUP_API std::uint32_t install_package(const char* inf_path, bool force, bool* restart);
// Releases and unbinds every device the package drives, deletes its files
// when asked, and takes it out of the store (kErrorDriverPackageNotInStore
// when it is not there).
PLAT_SETUP_API std::uint32_t uninstall_package(const char* inf_path, bool delete_files, bool* restart);
// Installs the INF's driver for `hardware_id` on every present device with
// that id (kErrorNoSuchDevinst when there is none).
PLAT_SETUP_API std::uint32_t update_driver(const char* hardware_id, const char* inf_path, bool force,
                                           bool* restart);

// The test switch: every install, update and uninstall asks for a restart
// while it is on (machine.ini [Device Installation] Restart=1).
PLAT_SETUP_API bool set_restart_after_install(bool on);

}  // namespace plat::setup
