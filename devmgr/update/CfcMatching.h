// Which section of a configuration file names the firmware file for one
// component of a device: the sections that carry the component's firmware
// index, each held against the device's EEPROM values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "devmgr/update/CfcFile.h"

// Results of matching a component.
inline constexpr std::uint32_t kMatchOne = 0;         // one complete section
inline constexpr std::uint32_t kMatchSeveral = 1;     // several complete sections: the last one's file
inline constexpr std::uint32_t kMatchPartial = 2;     // none complete: the best section's file
inline constexpr std::uint32_t kMatchNoRevision = 3;  // sections for the component, none of its revision
inline constexpr std::uint32_t kMatchNoSection = 6;   // no section for the component

// A component that takes any section's firmware index.
inline constexpr std::uint32_t kAnyFirmwareIndex = 0xFFFFFFFFu;
inline constexpr std::uint32_t kNoSectionIndex = 0x12345678u;

inline constexpr std::size_t kCfcPathSize = 260;

// One section while it is matched against one component.
struct CfcSectionMatch {
  char file[kCfcPathSize];
  char registryKey[kCfcPathSize];
  std::uint32_t matchedKeys;
  std::uint32_t complete;
  std::uint32_t firmwareIndex;
  std::uint32_t revisionMatched;
  std::uint32_t reserved[3];
};
static_assert(sizeof(CfcSectionMatch) == 548);
static_assert(offsetof(CfcSectionMatch, matchedKeys) == 520);
static_assert(offsetof(CfcSectionMatch, revisionMatched) == 532);

// The EEPROM values of the device matched: by field name (false when it has
// no field of that name), and the text of field 8.
struct EepromValues {
  std::function<bool(const std::string& name, std::string* value)> byName;
  std::string field8;
};

struct ComponentMatch {
  std::uint32_t result = kMatchNoSection;
  std::string file;
  std::string registryKey;
};

// A value against a list of items separated by ",": an item equal to it
// (as text, case aside) matches; "UP_VER" after an item lower than the value
// matches when it is the last item, and otherwise lets the items after it decide.
bool MatchValueList(const std::string& value, const std::string& list);

// Matches every section of the file other than "General" against the
// component whose firmware index is `firmwareIndex`.
ComponentMatch MatchComponentSection(const CfcFile& file, std::uint32_t firmwareIndex, const EepromValues& eeprom);

// One section against the component (exposed for the tests).
CfcSectionMatch MatchSection(const CfcSection& section, const std::string& path, std::uint32_t firmwareIndex,
                             const EepromValues& eeprom);
