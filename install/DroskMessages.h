// The texts of the library's message boxes, formatted with printf's rules.
#pragma once

inline constexpr const char* kDroskErrorCaption = "Installation Setup Error";

// Win32 error.
inline constexpr const char* kDroskConnectFailed =
    "Error(%u):\nCannot connect to the service manager.\nYou may not have the required privilege.";
// Win32 error, service name.
inline constexpr const char* kDroskCreateFailed =
    "Error(%u):\nCannot create the %s service.\nYou may not have the required privilege.";
// Win32 error, service name.
inline constexpr const char* kDroskKeyFailed =
    "Error(%u):\nCannot access %s Registry Key.\nYou may not have the required privilege.";
// Win32 error, key path, value name.
inline constexpr const char* kDroskValueFailed =
    "Error(%u):\nCannot access %s\\%s Registry Key.\nYou may not have the required privilege.";
// Service name.
inline constexpr const char* kDroskStartFailed =
    "Error: Cannot start the %s service.\nYou may not have the required privilege and/or the service does not "
    "exist.";
// Service name.
inline constexpr const char* kDroskStopFailed =
    "Error: Cannot stop the %s service.\nYou may not have the required privilege and/or the service is currently "
    "being used.\nClose all applications using this service.";
