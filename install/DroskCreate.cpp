// Creating services: the plain kernel-driver export, which leaves an existing
// service alone, and the two exports that go on to write the service's key.
#include <array>
#include <cstdint>
#include <string>

#include "install/Drosk.h"
#include "install/DroskMessages.h"
#include "install/DroskSupport.h"
#include "platform/win/objects/access.h"
#include "platform/win/machine/errors.h"
#include "platform/win/registry/registry.h"
#include "platform/win/services/services.h"

namespace {

// Drosk_CreateService's start index: on demand, automatic, by the system.
constexpr std::array<std::uint32_t, 3> kStartTypeByIndex = {plat::kServiceDemandStart, plat::kServiceAutoStart,
                                                            plat::kServiceSystemStart};

// Both creating paths open the manager with this one mask, then create or open the service through
// it.
constexpr std::uint32_t kManagerReadWrite = plat::kGenericRead | plat::kGenericWrite;

// One record feeds both create_service and every value writer, so the Type, Start and ImagePath
// written to the key match what the service was created with. name is borrowed from the caller and
// may be null; ConfigureService checks that before anything else.
struct ServiceSetup {
  const char* name;
  std::uint32_t type;
  std::uint32_t startType;
  std::uint32_t tag;
  std::string imagePath;
};

// Gives the error box a text for its %s when the caller passed no name.
const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// number is a by-value parameter, so its address stays valid for the whole call; its size is 4
// bytes.
std::uint32_t SetDword(plat::RegistryKey* key, const char* value, std::uint32_t number) {
  return plat::reg_set_value(key, value, plat::kRegDword, &number, sizeof number);
}

// The size counts the ending NUL: "ab" is written as 3 bytes. Answers the registry's status.
std::uint32_t SetText(plat::RegistryKey* key, const char* value, std::uint32_t type, const std::string& text) {
  return plat::reg_set_value(key, value, type, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
}

// A value the key holds already is kept.
std::uint32_t SetDwordWhenMissing(plat::RegistryKey* key, const char* value, std::uint32_t number) {
  // The size is asked for with no data buffer, so this only tests whether the value can be read; a
  // value of any type counts as present. Any query failure, not only a missing value, leads to
  // writing the number.
  std::uint32_t type = 0, size = 0;
  if (plat::reg_query_value(key, value, &type, nullptr, &size) == plat::kErrorSuccess) return plat::kErrorSuccess;
  return SetDword(key, value, number);
}

// Every writer has the ServiceValue signature so the table can call them alike; Type and
// ErrorControl are written only when absent, the rest are overwritten on each call.
std::uint32_t WriteStart(plat::RegistryKey* key, const char* value, const ServiceSetup& setup) {
  return SetDword(key, value, setup.startType);
}
std::uint32_t WriteDisplayName(plat::RegistryKey* key, const char* value, const ServiceSetup& setup) {
  // DisplayName is the service name itself, the same text create_service got as display name.
  return SetText(key, value, plat::kRegSz, setup.name);
}
std::uint32_t WriteType(plat::RegistryKey* key, const char* value, const ServiceSetup& setup) {
  return SetDwordWhenMissing(key, value, setup.type);
}
std::uint32_t WriteErrorControl(plat::RegistryKey* key, const char* value, const ServiceSetup&) {
  return SetDwordWhenMissing(key, value, plat::kServiceErrorNormal);
}
// REG_EXPAND_SZ, so the %SystemRoot% in a user service's path is expanded when the value is read.
std::uint32_t WriteImagePath(plat::RegistryKey* key, const char* value, const ServiceSetup& setup) {
  return SetText(key, value, plat::kRegExpandSz, setup.imagePath);
}
std::uint32_t WriteTag(plat::RegistryKey* key, const char* value, const ServiceSetup& setup) {
  return SetDword(key, value, setup.tag);
}
// Every service gets the same fixed kDroskServiceGroup.
std::uint32_t WriteGroup(plat::RegistryKey* key, const char* value, const ServiceSetup&) {
  return SetText(key, value, plat::kRegSz, kDroskServiceGroup);
}

// The name is handed to the writer so that it writes under that name, and so that a failure's
// message can name it.
struct ServiceValue {
  const char* name;
  std::uint32_t (*write)(plat::RegistryKey* key, const char* value, const ServiceSetup& setup);
};
// In the order they are written.
constexpr ServiceValue kServiceValues[] = {
    {"Start", WriteStart},
    {"DisplayName", WriteDisplayName},
    {"Type", WriteType},
    {"ErrorControl", WriteErrorControl},
    {"ImagePath", WriteImagePath},
    {"Tag", WriteTag},
    {"Group", WriteGroup},
};

// Writes the key's values in their order; the first that fails is shown and
// ends the writing. Answers the last registry status.
std::uint32_t WriteServiceValues(plat::RegistryKey* key, const ServiceKeyPath& keyPath, const ServiceSetup& setup) {
  // After the loop this holds the first failure's code, or success when all seven writes
  // succeeded.
  std::uint32_t status = plat::kErrorSuccess;
  for (const ServiceValue& value : kServiceValues) {
    status = value.write(key, value.name, setup);
    if (status == plat::kErrorSuccess) continue;
    // The two %s come out as keypath\value, naming the exact value that failed.
    ShowSetupError(kDroskValueFailed, status, keyPath.data(), value.name);
    break;
  }
  return status;
}

// The routine both configuring exports run: the service opened or created,
// then its key written. 0 or a Win32 error code.
std::uint32_t ConfigureService(const ServiceSetup& setup) {
  // The path is built before any handle is opened, so a null name or one too long for the buffer
  // fails first, reported as an invalid name (with an empty name for null).
  ServiceKeyPath keyPath{};
  if (setup.name == nullptr || !FormatServiceKeyPath(setup.name, keyPath)) {
    ShowSetupError(kDroskKeyFailed, plat::kErrorInvalidName, TextOrEmpty(setup.name));
    return plat::kErrorInvalidName;
  }
  const ScHandle manager(plat::open_sc_manager(nullptr, nullptr, kManagerReadWrite));
  if (!manager) {
    const std::uint32_t error = plat::last_error();
    ShowSetupError(kDroskConnectFailed, error);
    return error;
  }
  // An existing service is only opened, its configuration coming from the values written below;
  // any open failure other than "does not exist" ends the call here.
  ScHandle service(plat::open_service(manager.get(), setup.name, plat::kServiceAllAccess));
  if (!service) {
    const std::uint32_t error = plat::last_error();
    if (error != plat::kErrorServiceDoesNotExist) {
      ShowSetupError(kDroskCreateFailed, error, setup.name);
      return error;
    }
    service.reset(plat::create_service(manager.get(), setup.name, setup.name, plat::kServiceAllAccess, setup.type,
                                       setup.startType, plat::kServiceErrorNormal, setup.imagePath.c_str(), nullptr));
    // A failed create answers its error without a message box, unlike the other failures.
    if (!service) return plat::last_error();
  }
  // Ownership passes to RegistryKeyHandle before the status is checked, so a key set in opened is
  // closed on every return.
  plat::RegistryKey* opened = nullptr;
  const std::uint32_t keyStatus = plat::reg_create_key(plat::RegistryRoot::kLocalMachine, keyPath.data(), &opened);
  const RegistryKeyHandle key(opened);
  if (keyStatus != plat::kErrorSuccess) {
    ShowSetupError(kDroskKeyFailed, keyStatus, setup.name);
    return keyStatus;
  }
  // manager and service stay open until the values have been written, and close on return.
  return WriteServiceValues(key.get(), keyPath, setup);
}

}  // namespace

// startIndex 0, 1, 2 picks demand, automatic, system start; 3 or -1 is refused. Answers 0 or -1,
// never the Win32 code, which goes only to the error box.
DROSK_API std::int32_t Drosk_CreateService(const char* serviceName, const char* driverFile, std::int32_t startIndex) {
  if (serviceName == nullptr || driverFile == nullptr || startIndex < 0 ||
      startIndex >= static_cast<std::int32_t>(kStartTypeByIndex.size())) {
    ShowSetupError(kDroskCreateFailed, plat::kErrorInvalidParameter, TextOrEmpty(serviceName));
    return -1;
  }
  const ScHandle manager(plat::open_sc_manager(nullptr, nullptr, kManagerReadWrite));
  if (!manager) {
    ShowSetupError(kDroskConnectFailed, plat::last_error());
    return -1;
  }
  // An absolute path through %SystemRoot%: driverFile "x.sys" gives
  // "%SystemRoot%\System32\Drivers\x.sys".
  const std::string imagePath = std::string("%SystemRoot%\\System32\\Drivers\\") + driverFile;
  ScHandle service(plat::create_service(manager.get(), serviceName, serviceName, plat::kServiceAllAccess,
                                        plat::kServiceKernelDriver, kStartTypeByIndex[startIndex],
                                        plat::kServiceErrorNormal, imagePath.c_str(), nullptr));
  // A service that exists already is only opened, its type, start type and path left unchanged,
  // and the call still succeeds.
  if (!service && plat::last_error() == plat::kErrorServiceExists)
    service.reset(plat::open_service(manager.get(), serviceName, plat::kServiceAllAccess));
  if (!service) {
    // The error is that of whichever of create or open failed last.
    ShowSetupError(kDroskCreateFailed, plat::last_error(), serviceName);
    return -1;
  }
  return 0;
}

// Unlike Drosk_CreateService, startType is passed as it is and the answer is the Win32 code, 0 on
// success. A null serviceName is reported by ConfigureService as an invalid name; a null
// driverFile answers kErrorInvalidParameter with no box.
DROSK_API std::int32_t Drosk_CreateServiceEx(const char* serviceName, const char* driverFile, std::uint32_t startType,
                                             std::uint32_t tag) {
  if (driverFile == nullptr) return static_cast<std::int32_t>(plat::kErrorInvalidParameter);
  // This path has no %SystemRoot%: "x.sys" gives "System32\Drivers\x.sys".
  return static_cast<std::int32_t>(ConfigureService(
      {serviceName, plat::kServiceKernelDriver, startType, tag, std::string("System32\\Drivers\\") + driverFile}));
}

DROSK_API std::int32_t Drosk_CreateUserService(const char* serviceName, const char* programFile,
                                               std::uint32_t startType, std::uint32_t tag) {
  if (programFile == nullptr) return static_cast<std::int32_t>(plat::kErrorInvalidParameter);
  // Own-process service; "app.exe" gives "%SystemRoot%\System32\app.exe".
  return static_cast<std::int32_t>(ConfigureService({serviceName, plat::kServiceWin32OwnProcess, startType, tag,
                                                     std::string("%SystemRoot%\\System32\\") + programFile}));
}
