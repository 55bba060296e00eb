// The setup dialog of the INF installer: it carries every piece of setup
// state and runs the actions. It is never shown (the library shows no
// window), so it has no template to run; it stands for dialog resource 102.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/support/setupapi.h"

struct DeviceSetCloser {
  void operator()(plat::setup::DeviceSet* set) const { plat::setup::destroy_device_set(set); }
};
using DeviceSetHandle = std::unique_ptr<plat::setup::DeviceSet, DeviceSetCloser>;

class CNtsetupDlg {
 public:
  static constexpr std::uint32_t IDD = 102;

  // Runs an action on the INF (Mensk.h's statuses); for actions 5 and 6 the
  // ids go to the arguments that are not null.
  std::int32_t SetupRunAction(const char* infPath, std::int32_t action, std::uint32_t* vendorId,
                              std::uint32_t* deviceId);
  const std::string& LastMessage() const { return m_lastMessage; }
  bool IsRebootNeeded() const { return m_rebootNeeded != 0; }

 private:
  // Where a device search stops: mode 2 a device to install on, 3 every
  // device removed, 5 the first one present.
  enum SearchMode { kSearchInstall = 2, kSearchRemove = 3, kSearchPresence = 5 };
  // ParseInfModelLine's answers.
  enum ModelLine { kModelRead = 0, kNoModelLine = 1, kModelMissingData = 2 };

  [[gnu::format(printf, 2, 3)]] void PostSetupMessage(const char* format, ...);
  // "Unable to install device ..." with the system's text for the error.
  void PostInstallFailure(std::uint32_t error);

  // NtsetupInf.cpp
  bool ReadInfClass(const char* infPath);
  int ParseInfModelLine(const char* infPath, std::uint32_t n);
  bool ReadModelLine(const char* infPath, std::uint32_t n, int* result);
  bool BuildServiceStrings();
  void ParsePciHardwareId();

  // NtsetupDevices.cpp
  bool IsBoardPresent();
  int FindDeviceByHardwareId(plat::setup::DeviceSet* devices, SearchMode mode);
  bool DeviceMatches(const plat::setup::DeviceSet* devices, std::uint32_t index, bool* failed);
  void DeleteDriverFiles(const plat::setup::DeviceSet* devices, std::uint32_t index);
  int RemoveDriver();
  void DeleteInfRemoveFiles(const char* infPath);
  static void DeleteRegistryTree(const char* keyPath);

  // NtsetupPackage.cpp
  std::int32_t InstallDriverPackage(const char* infPath, std::int32_t action);
  static bool WaitNoPendingInstallEvents(std::uint32_t timeoutMs);

  // NtsetupLegacy.cpp
  std::int32_t InstallDriverLegacy(const char* infPath, std::int32_t action);
  std::int32_t InstallLegacyOnce(const char* infPath);
  bool InstallOnPresentDevice(const char* infPath, plat::setup::DeviceSet* devices, std::uint32_t index);
  bool InstallFromInfFolder(plat::setup::DeviceSet* devices, std::uint32_t index,
                            plat::setup::DriverInfo* driver);
  bool UpdatePnpDevices(const char* infPath);
  bool CreateRootDevice(const char* infPath);
  bool RunSoftwareSection(const char* infPath);
  static bool ReenumerateDeviceTree();

  char m_device0Key[256] = {};
  char m_serviceKey[256] = {};
  char m_softwareSection[256] = {};
  char m_serviceName[256] = {};
  char m_hardwareId[256] = {};
  char m_infFolder[256] = {};
  char m_infFileName[260] = {};
  char m_installSection[256] = {};
  char m_classGuid[64] = {};
  std::uint32_t m_vendorId = 0;
  std::uint32_t m_deviceId = 0;
  std::uint32_t m_osMajor = 0;
  bool m_legacyClass = false;
  bool m_netClass = false;
  bool m_boardFound = false;
  std::int32_t m_rebootNeeded = 0;
  char m_className[32] = {};
  std::string m_lastMessage;
  // The device the last search in install mode found.
  std::uint32_t m_foundDevice = 0;
};
