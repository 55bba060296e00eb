// Exported entry points of the installer utility library "Drosk.dll": services
// of the load-order group "Habrix drivers" created, started and stopped, an
// environment variable set and announced, a file's version, the processor
// count. Strings are narrow; every result is a signed 32-bit integer. Failures
// are shown to the user in a message box captioned "Installation Setup Error".
#pragma once

#include <cstdint>

#include "platform/win/dialogs/window.h"

#define DROSK_API extern "C" __attribute__((visibility("default")))

// Where a service's key lives: kDroskServicesKey "\" <name>, formatted into a
// buffer of kDroskKeyPathSize bytes; a name too long for it is refused.
inline constexpr const char* kDroskServicesKey = "SYSTEM\\CurrentControlSet\\Services";
inline constexpr std::uint32_t kDroskKeyPathSize = 100;
// The load-order group of every service the library configures.
inline constexpr const char* kDroskServiceGroup = "Habrix drivers";

// Drosk_GetFileVersion's answers besides 0.
inline constexpr std::int32_t kDroskVersionNullArgument = 1;
inline constexpr std::int32_t kDroskVersionNoInformation = 2;
inline constexpr std::int32_t kDroskVersionNoMemory = 3;
inline constexpr std::int32_t kDroskVersionNoRootBlock = 4;
inline constexpr std::int32_t kDroskVersionUnreadable = 5;

// The number of processors the system reports.
DROSK_API std::int32_t Drosk_GetNbProcessors();
// Sets the variable in the calling process's environment and tells every
// window of the machine that "Environment" changed (at most 500 ms each).
// 0, or -1 when either is null or a step fails.
DROSK_API std::int32_t Drosk_SetProcessEnvironmentVariable(const char* name, const char* value);
// The four parts of the file's version. 0, or a kDroskVersion... code; with a
// null argument nothing is written.
DROSK_API std::int32_t Drosk_GetFileVersion(const char* fileName, std::uint32_t* major, std::uint32_t* minor,
                                            std::uint32_t* build, std::uint32_t* revision);

// A kernel-driver service "%SystemRoot%\System32\Drivers\<driverFile>",
// started on demand, automatically or by the system (startIndex 0, 1, 2); an
// existing service is left as it is. 0 or -1.
DROSK_API std::int32_t Drosk_CreateService(const char* serviceName, const char* driverFile, std::int32_t startIndex);
// A kernel-driver service "System32\Drivers\<driverFile>", then its key's
// values written (Type and ErrorControl only where missing, Group "Habrix
// drivers"). 0 or a Win32 error code.
DROSK_API std::int32_t Drosk_CreateServiceEx(const char* serviceName, const char* driverFile, std::uint32_t startType,
                                             std::uint32_t tag);
// The same for a program in its own process, "%SystemRoot%\System32\<programFile>".
DROSK_API std::int32_t Drosk_CreateUserService(const char* serviceName, const char* programFile,
                                               std::uint32_t startType, std::uint32_t tag);
// Starts the service unless it runs. 0 or -1.
DROSK_API std::int32_t Drosk_StartServiceEx(const char* serviceName);
// Stops the service, showing the stop-progress dialog until it has stopped
// or nine ticks of 500 ms have passed. A service whose key lacks one of its
// five values counts as stopped. 0 or -1.
DROSK_API std::int32_t Drosk_StopServiceEx(const char* serviceName);
// The stop-progress dialog's procedure.
DROSK_API std::int32_t WaitForServiceToStop(plat::WindowHandle dialog, std::uint32_t message, std::uintptr_t wparam,
                                            std::intptr_t lparam);
