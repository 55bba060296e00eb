// The road before Windows 6: the device installation services driven by the
// library itself. On Windows 5 a present board's driver is updated through
// "newdev.dll", and without a board the INF goes into the system's store for
// the board to come; on Windows 4 the INF folder's first driver is installed
// on the board, or on a root device made for the service.
#include <cctype>
#include <cstdio>
#include <string>

#include "install/Mensk.h"
#include "install/MenskMessages.h"
#include "install/NtsetupDlg.h"
#include "install/NtsetupText.h"
#include "platform/win/devices/device_nodes.h"
#include "platform/win/machine/errors.h"
#include "platform/win/devices/inf_file.h"
#include "platform/win/loader/library.h"
#include "platform/win/objects/objects.h"
#include "platform/win/registry/registry.h"

namespace {

using plat::setup::DeviceSet;

// The major version that takes the root-device road. The other versions below 6 go through
// newdev.dll or the driver store.
constexpr std::uint32_t kWindows4 = 4;
constexpr std::uint32_t kNewdevForce = 0x00000001;
constexpr const char* kQelPciServiceKey = "System\\CurrentControlSet\\Services\\QelPci";

using UpdateProcedure = std::int32_t (*)(void* parent, const char* hardwareId, const char* infPath,
                                         std::uint32_t flags, std::int32_t* needReboot);

// Both setters create the key when it is missing and close it before returning; the answer is the
// result of writing the value.
bool SetDword(const char* keyPath, const char* name, std::uint32_t value) {
  plat::RegistryKey* key = nullptr;
  if (plat::reg_create_key(plat::RegistryRoot::kLocalMachine, keyPath, &key) != plat::kErrorSuccess) return false;
  const bool written = plat::reg_set_value(key, name, plat::kRegDword, &value, sizeof value) == plat::kErrorSuccess;
  plat::reg_close_key(key);
  return written;
}

bool SetText(const char* keyPath, const char* name, const char* text) {
  plat::RegistryKey* key = nullptr;
  if (plat::reg_create_key(plat::RegistryRoot::kLocalMachine, keyPath, &key) != plat::kErrorSuccess) return false;
  // The size counts the terminating zero.
  const bool written = plat::reg_set_value(key, name, plat::kRegSz, text,
                                           static_cast<std::uint32_t>(std::string(text).size() + 1)) == plat::kErrorSuccess;
  plat::reg_close_key(key);
  return written;
}

}  // namespace

// Removal runs RemoveDriver once for each readable model line and always reports success. Install
// on version 5 makes one pass with the line SetupRunAction left in the fields. On version 4 it
// makes one pass per model line and stops at the first failure.
std::int32_t CNtsetupDlg::InstallDriverLegacy(const char* infPath, std::int32_t action) {
  if (action == kMenskActionRemove) {
    for (std::uint32_t n = 0; ParseInfModelLine(infPath, n) == kModelRead; ++n) {
      PostSetupMessage(kMsgRemoving, m_serviceName);
      RemoveDriver();
    }
    return kMenskOk;
  }
  if (action != kMenskActionInstall) {
    PostSetupMessage("%s", kMsgInvalidAction);
    return kMenskInvalidAction;
  }
  PostSetupMessage(kMsgInstalling, m_serviceName);
  if (m_osMajor != kWindows4) return InstallLegacyOnce(infPath);
  for (std::uint32_t n = 0; ParseInfModelLine(infPath, n) == kModelRead; ++n) {
    const std::int32_t status = InstallLegacyOnce(infPath);
    if (status != kMenskOk) return status;
  }
  return kMenskOk;
}

// One pass of the install: on the board when one is present, else as the
// Windows generation has it.
std::int32_t CNtsetupDlg::InstallLegacyOnce(const char* infPath) {
  // Only present devices in the current profile are searched for the board.
  DeviceSetHandle devices(
      plat::setup::class_devices(m_classGuid, plat::setup::kPresentDevices | plat::setup::kCurrentProfile));
  std::int32_t status = kMenskOk;
  if (FindDeviceByHardwareId(devices.get(), kSearchInstall) == 1) {
    // A board was found, and m_foundDevice holds its index.
    if (InstallOnPresentDevice(infPath, devices.get(), m_foundDevice)) {
      // [RemoveFile] entries are deleted only after a successful install.
      DeleteInfRemoveFiles(infPath);
      PostSetupMessage("%s", kMsgInstalled);
    } else {
      // On version 4 a failed install also takes the driver off the device again.
      if (m_osMajor == kWindows4 && RemoveDriver() != 1) PostSetupMessage("%s", kMsgNoDeinstall);
      status = kMenskLegacyInstallFailed;
    }
  } else if (m_osMajor == kWindows4) {
    if (CreateRootDevice(infPath)) {
      DeleteInfRemoveFiles(infPath);
    } else {
      status = kMenskLegacyInstallFailed;
    }
  } else {
    // With no board on version 5, the INF is copied from m_infFolder into the system's store and
    // the device tree is re-enumerated. A failed copy returns at once, without the wait below.
    if (plat::setup::copy_oem_inf(infPath, m_infFolder, nullptr, 0) != plat::kErrorSuccess)
      return kMenskLegacyInstallFailed;
    ReenumerateDeviceTree();
  }
  // Waits without limit for device installations in progress to end before reporting.
  WaitNoPendingInstallEvents(plat::kInfinite);
  return status;
}

bool CNtsetupDlg::InstallOnPresentDevice(const char* infPath, DeviceSet* devices, std::uint32_t index) {
  // Version 5 ignores the set and index, because newdev.dll matches devices by m_hardwareId
  // itself.
  if (m_osMajor != kWindows4) return UpdatePnpDevices(infPath);
  plat::setup::DriverInfo driver{};
  if (!InstallFromInfFolder(devices, index, &driver)) return false;
  bool restart = false;
  const std::uint32_t error = plat::setup::install_device(devices, index, &restart);
  if (restart) m_rebootNeeded = 1;
  return error == plat::kErrorSuccess;
}

// Points the device at the INF folder, builds its driver list and selects
// the list's first driver.
bool CNtsetupDlg::InstallFromInfFolder(DeviceSet* devices, std::uint32_t index, plat::setup::DriverInfo* driver) {
  // The current folder is read only to check that the device's install parameters can be reached;
  // its value is not used.
  char folder[260];
  if (plat::setup::driver_folder(devices, index, folder, sizeof folder) != plat::kErrorSuccess) {
    PostSetupMessage("%s", kMsgNoInstallParams);
    return false;
  }
  // The steps run in order, each needing the one before: set the folder, build the driver list,
  // fill *driver with driver 0's information, then select driver 0. The first failure posts its
  // message and stops.
  if (plat::setup::set_driver_folder(devices, index, m_infFolder) != plat::kErrorSuccess) {
    PostSetupMessage("%s", kMsgNoSetInstallParams);
    return false;
  }
  if (plat::setup::build_driver_list(devices, index) != plat::kErrorSuccess) {
    PostSetupMessage("%s", kMsgNoDriverList);
    return false;
  }
  if (plat::setup::driver_at(devices, index, 0, driver) != plat::kErrorSuccess) {
    PostSetupMessage("%s", kMsgNoDriverInfo);
    return false;
  }
  if (plat::setup::select_driver(devices, index, 0) != plat::kErrorSuccess) {
    PostSetupMessage("%s", kMsgNoActiveDriver);
    return false;
  }
  return true;
}

bool CNtsetupDlg::UpdatePnpDevices(const char* infPath) {
  // Loaded at run time, and freed on every path once the load has succeeded.
  const plat::ModuleHandle newdev = plat::load_library("newdev.dll");
  if (newdev == nullptr) {
    PostSetupMessage("%s", kMsgNoNewdev);
    return false;
  }
  const auto update = reinterpret_cast<UpdateProcedure>(plat::get_proc_address(newdev, "UpdateDriverForPlugAndPlayDevicesA"));
  bool updated = false;
  if (update == nullptr) {
    PostSetupMessage("%s", kMsgNoNewdevFunction);
  } else {
    PostSetupMessage("%s", kMsgBeginInstall);
    // Forces the update of present devices with m_hardwareId from infPath; the restart request is
    // written straight into m_rebootNeeded.
    updated = update(nullptr, m_hardwareId, infPath, kNewdevForce, &m_rebootNeeded) != 0;
    if (updated) {
      // After a successful update, the QelPci service's Start value is set to 0; that write's
      // result is not checked.
      SetDword(kQelPciServiceKey, "Start", 0);
    } else {
      // The error comes from the system's last-error value after the call failed.
      PostInstallFailure(plat::last_error());
    }
  }
  plat::free_library(newdev);
  return updated;
}

bool CNtsetupDlg::CreateRootDevice(const char* infPath) {
  // Names the device "LEGACY_" plus the upper-cased service name, e.g. "qelpci" gives
  // "LEGACY_QELPCI". The name is written over m_className and cut to 31 characters.
  std::string service = m_serviceName;
  for (char& c : service) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::snprintf(m_className, sizeof m_className, "LEGACY_%s", service.c_str());
  DeviceSetHandle devices(plat::setup::new_device_set(m_classGuid));
  if (!devices) {
    PostSetupMessage("%s", kMsgNoDeviceList);
    return false;
  }
  std::uint32_t index = 0;
  if (plat::setup::create_device(devices.get(), m_className, &index) != plat::kErrorSuccess) {
    PostSetupMessage("%s", kMsgNoDeviceInfo);
    return false;
  }
  // The hardware-ids property takes a multi-string, here holding the single id.
  const std::string ids = plat::device_nodes::multi_string({m_hardwareId});
  if (plat::setup::set_device_property(devices.get(), index, plat::setup::Property::kHardwareIds, ids.data(),
                                       static_cast<std::uint32_t>(ids.size())) != plat::kErrorSuccess) {
    PostSetupMessage("%s", kMsgNoRegistryWrite);
    return false;
  }
  if (plat::setup::register_device(devices.get(), index) != plat::kErrorSuccess) {
    PostSetupMessage("%s", kMsgNoRegister);
    return false;
  }
  plat::setup::DriverInfo driver{};
  bool restart = false;
  std::uint32_t error = plat::kErrorSuccess;
  // error stays 0 when selecting the driver failed, so the message then shows 0. On either failure
  // the device registered above is removed again.
  if (!InstallFromInfFolder(devices.get(), index, &driver) ||
      (error = plat::setup::install_device(devices.get(), index, &restart)) != plat::kErrorSuccess) {
    PostSetupMessage(kMsgNoRootInstall, error);
    plat::setup::remove_device(devices.get(), index, &restart);
    return false;
  }
  if (restart) m_rebootNeeded = 1;
  // The software section and DeviceDesc, taken from the selected driver's description, are written
  // only after the install succeeded.
  return RunSoftwareSection(infPath) && SetText(m_device0Key, "DeviceDesc", driver.description);
}

bool CNtsetupDlg::RunSoftwareSection(const char* infPath) {
  plat::inf::File inf;
  if (!plat::inf::load(infPath, &inf).ok()) {
    PostSetupMessage("%s", kMsgNoInfFile);
    return false;
  }
  plat::RegistryKey* key = nullptr;
  // The service key is created first so that the software section's registry entries have a key to
  // go into.
  if (plat::reg_create_key(plat::RegistryRoot::kLocalMachine, m_serviceKey, &key) != plat::kErrorSuccess) {
    PostSetupMessage("%s", kMsgNoServiceKey);
    return false;
  }
  plat::reg_close_key(key);
  if (plat::setup::install_inf_registry(infPath, m_softwareSection, m_serviceKey) != plat::kErrorSuccess) {
    PostSetupMessage("%s", kMsgNoSoftwareSection);
    return false;
  }
  return true;
}

// Locates the root node and re-enumerates the tree under it; the result is true only when both
// steps succeed.
bool CNtsetupDlg::ReenumerateDeviceTree() {
  return plat::setup::locate_node(nullptr) == plat::setup::kCrSuccess &&
         plat::setup::reenumerate_node(nullptr) == plat::setup::kCrSuccess;
}
