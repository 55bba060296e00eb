// The device manager's numbered strings (VarnisStrings.txt), which the
// program carries beside its version record and reads by id, and the
// formatting of a message from its string and up to three texts.
#pragma once

#include <cstdint>
#include <string>

inline constexpr std::uint32_t kStrOlderSettingsKey = 33445;     // "Software\Brenk\%s\%s\%s"
inline constexpr std::uint32_t kStrSettingsKey = 33448;          // "Software\Marvanti Brenk\%s\%s\%s"
inline constexpr std::uint32_t kStrRegistryAccess = 33449;       // "Unable to access registry."
inline constexpr std::uint32_t kStrNoModule = 33477;             // "No device driver was found ..."
inline constexpr std::uint32_t kStrNoDeviceName = 33478;         // "Device name "argument" must be supplied."
inline constexpr std::uint32_t kStrRestartQuestion = 33485;      // "Your hardware configuration has changed. ..."
inline constexpr std::uint32_t kStrFirmwareIncompatible = 33488; // "Firmware file is incompatible with ..."
inline constexpr std::uint32_t kStrCannotConnect = 33629;        // "Could not connect to device."

// The string, or empty when the program carries none by that id.
std::string LoadVarnisString(std::uint32_t id);

// The string with each "%s" replaced by the next text (a null text, or one
// past the third, reads as empty) and "%%" by "%"; any other "%" stays.
std::string FormatVarnisString(std::uint32_t id, const char* a1 = nullptr, const char* a2 = nullptr,
                               const char* a3 = nullptr);
std::string FormatTexts(const std::string& format, const char* a1, const char* a2, const char* a3);
