// The launcher's dealings with the service control manager and with its
// caller's rights: is the caller an administrator, does the service run,
// installing and removing the service "Keldon".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/user/requests/QelHwStatus.h"
#include "platform/win/objects/objects.h"

inline constexpr const char* kKeldonDisplayName = "Marvanti Brenk Application Launcher";
inline constexpr const char* kKeldonDescription =
    "Provides administrator privileges to firmware upgrade utility used with Marvanti Brenk frame grabbers";
// Longest binary path the service is created with.
inline constexpr std::size_t kKeldonMaxBinaryPath = 1024;
// How long a removal waits for the service to stop before deleting it.
inline constexpr std::uint32_t kKeldonStopWaitMs = 1000;

// True when one of the groups of the caller's token has the account name of
// the Administrators group (S-1-5-32-544), compared without regard to case;
// false on any failure.
bool IsUserAdmin();
// The same of a token (open with query access).
bool IsTokenAdmin(plat::Handle token);

// 0 with *running telling whether the service runs (a missing service does
// not); -2011 when the manager cannot be opened.
QelHwStatus IsServiceRunning(bool* running);

// Creates the own-process, automatic service "Keldon" of the local system
// account, whose program is `binaryPath`, gives it its description and
// starts it. 0 or -2011.
QelHwStatus InstallKeldonService(const std::string& binaryPath);

// Stops the service (waiting at most kKeldonStopWaitMs for it), deletes it
// and closes it. 0 only when the service stopped and is gone; -2011 (logged)
// when it cannot be opened, the stop is refused or does not come in time
// (the service stays, running), the delete or the close fails, or a handle
// another process keeps holds its record (deleted once that one closes).
QelHwStatus RemoveKeldonService();
