// Exported entry points of the INF driver-package installer library
// "Mensk.dll": the board's kernel driver installed or removed from the driver
// package's INF file, and the PCI ids of a board of the package that is
// present. Strings are narrow; every status is a signed 32-bit integer. The
// library shows no window: each step's status text is kept and read back
// with qelGetLastMessage.
#pragma once

#include <cstdint>

#define MENSK_API extern "C" __attribute__((visibility("default")))

// MenskSetupAction: what qelStartSetup does; any other value reaches the
// install roads and is refused there.
inline constexpr std::int32_t kMenskActionInstall = 2;
inline constexpr std::int32_t kMenskActionRemove = 3;
inline constexpr std::int32_t kMenskActionQueryIds = 5;
inline constexpr std::int32_t kMenskActionQueryIdsToo = 6;

// Statuses; any other is the platform driver-package installer's own.
inline constexpr std::int32_t kMenskOk = 0;
inline constexpr std::int32_t kMenskNoOsVersion = 1;
inline constexpr std::int32_t kMenskNoBoardId = 2;  // or information missing from the INF
inline constexpr std::int32_t kMenskNoInfClass = 3;
inline constexpr std::int32_t kMenskLegacyInstallFailed = 6;
inline constexpr std::int32_t kMenskInvalidAction = 10;
inline constexpr std::int32_t kMenskNoBoard = 11;
inline constexpr std::int32_t kMenskOkRebootNeeded = 256;

// `inf` is the INF file's path, or (a value below 0x10000) the id of the
// library's string that holds the path.
MENSK_API std::int32_t qelStartSetup(const char* inf, std::int32_t action);
// As qelStartSetup; for actions 5 and 6 the board's vendor and device ids
// are written to the arguments that are not null.
MENSK_API std::int32_t qelStartSetupEx(const char* inf, std::int32_t action, std::uint32_t* vendorId,
                                       std::uint32_t* deviceId);
// The status text of the last step of the last call (success texts
// included); good until the next call.
MENSK_API const char* qelGetLastMessage();
// Whether the platform's installation asked for a restart.
MENSK_API std::int32_t MenskIsRebootNeeded();
