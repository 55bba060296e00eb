// The status texts of the INF installer, as its callers read them.
#pragma once

// The texts down to kMsgSearchRegistry carry no format fields and are shown as they stand.
inline constexpr const char* kMsgNoOsVersion = "Unable to get OS version";
inline constexpr const char* kMsgNoInfClass = "Unable to get inf class";
inline constexpr const char* kMsgNoBoardId = "Error: No ID for this board in INF file.";
inline constexpr const char* kMsgMissingInformation = "Error: Missing Information in INF file.";
inline constexpr const char* kMsgNoBoard = "Error: You must install a board before installing this driver.";
inline constexpr const char* kMsgInvalidAction = "Error: Invalid 'action' parameter to application.";
inline constexpr const char* kMsgSearchDevices = "Error when searching devices";
inline constexpr const char* kMsgSearchRegistry = "Error when searching in registry";

// Takes two strings, the first what could not be loaded and the second the path in parentheses;
// the newline splits it over two lines.
inline constexpr const char* kMsgNoDifx = "Could not load %s from executable path\nor in mensk path (%s)";
inline constexpr const char* kMsgNoDifxFunction = "Unable to get function handle on DIFxApi.dll";
// One %s, where the text names the driver; kMsgRemoving takes the same.
inline constexpr const char* kMsgInstalling = "Installing Device Driver %s.";
inline constexpr const char* kMsgRemoving = "Removing Device Driver %s.";
inline constexpr const char* kMsgInstalled = "Device driver has been installed";
inline constexpr const char* kMsgRemoved = "Driver is removed.";
inline constexpr const char* kMsgNoDeinstall = "Error: Could not de-install device driver";

// The texts down to kMsgBeginInstall have no format fields.
inline constexpr const char* kMsgNoInstallParams = "Unable to get device install params";
inline constexpr const char* kMsgNoSetInstallParams = "Unable to set device install params";
inline constexpr const char* kMsgNoDriverList = "Unable to build driver info list";
inline constexpr const char* kMsgNoDriverInfo = "Unable to enumerate driver information";
inline constexpr const char* kMsgNoActiveDriver = "Unable to set active driver";
inline constexpr const char* kMsgNoNewdev = "Unable to get handle on newdev.dll";
inline constexpr const char* kMsgNoNewdevFunction = "Unable to get function handle on newdev.dll";
inline constexpr const char* kMsgBeginInstall = "Begin installation of the drivers";
// A %s, then after a newline an unsigned number as 0x and eight hex digits padded with zeros.
inline constexpr const char* kMsgInstallFailedText = "Unable to install device (System error: %s)\n 0x%08X";
// Only the code, in the same eight-digit hex form.
inline constexpr const char* kMsgInstallFailedCode = "Unable to install device (System error: 0x%08X)";

inline constexpr const char* kMsgNoDeviceList = "Unable to create device list";
inline constexpr const char* kMsgNoDeviceInfo = "Unable to create device info";
inline constexpr const char* kMsgNoRegistryWrite = "Unable to write in registry";
inline constexpr const char* kMsgNoRegister = "Unable to register device information";
// %x prints the code in lowercase hex with no padding, unlike the 0x%08X texts.
inline constexpr const char* kMsgNoRootInstall = "Unable to Install Device, Error = %x";
inline constexpr const char* kMsgNoInfFile = "Unable to open Inf File";
// "servicePath" is part of the text as written, not a field that gets filled.
inline constexpr const char* kMsgNoServiceKey = "Unable to create key: servicePath";
inline constexpr const char* kMsgNoSoftwareSection = "Unable to make installation of software section";
