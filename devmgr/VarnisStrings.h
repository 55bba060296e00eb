// The device manager's numbered strings (VarnisStrings.txt), which the
// program carries beside its version record and reads by id, and the
// formatting of a message from its string and up to three texts.
#pragma once

#include <cstdint>
#include <string>

inline constexpr std::uint32_t kStrOlderSettingsKey = 33445;     // "Software\Brenk\%s\%s\%s"
inline constexpr std::uint32_t kStrSettingsKey = 33448;          // "Software\Marvanti Brenk\%s\%s\%s"
inline constexpr std::uint32_t kStrRegistryAccess = 33449;       // "Unable to access registry."
inline constexpr std::uint32_t kStrCannotUpdate = 33452;         // "Unable to update device firmware [%s]."
inline constexpr std::uint32_t kStrUpdated = 33456;              // "Successfully updated %s."
inline constexpr std::uint32_t kStrInvalidFileName = 33461;      // "Invalid file name."
inline constexpr std::uint32_t kStrResetFailed = 33466;          // "Reset has failed."
inline constexpr std::uint32_t kStrResetInProgress = 33467;      // "Reset in progress..."
inline constexpr std::uint32_t kStrResetComplete = 33468;        // "Device reset complete."
inline constexpr std::uint32_t kStrUpdateInProgress = 33469;     // "Update of %s in progress..."
inline constexpr std::uint32_t kStrNoFirmwareFile = 33475;       // "Update of %s cancelled. No Firmware file ..."
inline constexpr std::uint32_t kStrNoModule = 33477;             // "No device driver was found ..."
inline constexpr std::uint32_t kStrNoDeviceName = 33478;         // "Device name "argument" must be supplied."
inline constexpr std::uint32_t kStrUpgradeDone = 33481;          // "Upgrade successfully completed. ..."
inline constexpr std::uint32_t kStrNoReportFile = 33482;         // "Unable to open report file "%s". ..."
inline constexpr std::uint32_t kStrUpgradeFailed = 33483;        // "Error encountered while upgrading. ..."
inline constexpr std::uint32_t kStrNotSelected = 33484;          // "Device %s was not selected. ..."
inline constexpr std::uint32_t kStrRestartQuestion = 33485;      // "Your hardware configuration has changed. ..."
inline constexpr std::uint32_t kStrUpToDate = 33487;             // "Firmware is up to date."
inline constexpr std::uint32_t kStrFirmwareIncompatible = 33488; // "Firmware file is incompatible with ..."
inline constexpr std::uint32_t kStrCloseApplications = 33489;    // "All Velisk applications must be closed ... reset."
inline constexpr std::uint32_t kStrNotAdministrator = 33490;     // "You must have administrator rigths ..."
inline constexpr std::uint32_t kStrVerifying = 33514;            // "Verifying Firmware State..."
inline constexpr std::uint32_t kStrVerified = 33515;             // "Device's firmware has been updated successfully"
inline constexpr std::uint32_t kStrVerificationFailed = 33516;   // "Firmware update on device failed"
inline constexpr std::uint32_t kStrAlreadyUpToDate = 33519;      // "Device's firmware is already up to date."
inline constexpr std::uint32_t kStrUpdateCancelled = 33521;      // "Firmware update was cancelled."
inline constexpr std::uint32_t kStrTestStart = 33522;            // "TEST START:  count=%s-------"
inline constexpr std::uint32_t kStrTestStopped = 33623;          // "TEST STOPPED."
inline constexpr std::uint32_t kStrStoppingTest = 33624;         // "STOPPING TEST."
inline constexpr std::uint32_t kStrNoHeaderComparison = 33625;   // "Comparing registry header is not implemented"
inline constexpr std::uint32_t kStrCannotOpenFile = 33628;       // "Could not open file %s"
inline constexpr std::uint32_t kStrCannotConnect = 33629;        // "Could not connect to device."
inline constexpr std::uint32_t kStrRebootToReset = 33634;        // "Computer reboot required to complete the reset ..."
inline constexpr std::uint32_t kStrBoardHeldByAnotherRun = 33700;  // "Another run of the device manager holds ..."
inline constexpr std::uint32_t kStrReportNotWritten = 33701;     // "Unable to write report file "%s". ..."

// The string, or empty when the program carries none by that id.
std::string LoadVarnisString(std::uint32_t id);

// The string with each "%s" replaced by the next text (a null text, or one
// past the third, reads as empty) and "%%" by "%"; any other "%" stays.
std::string FormatVarnisString(std::uint32_t id, const char* a1 = nullptr, const char* a2 = nullptr,
                               const char* a3 = nullptr);
std::string FormatTexts(const std::string& format, const char* a1, const char* a2, const char* a3);
