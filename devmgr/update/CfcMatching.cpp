/*
 * Matches the sections of a configuration file against one device component. MatchComponentSection
 * skips "General" and any section whose first "Firmware Index" does not carry the component's
 * index, and runs MatchSection on the rest. Among sections whose revision matched, it takes the
 * last complete one's file and registry key, or else those of the section with the most matched
 * keys. MatchSection reads lines in order, stops at the first failed index, revision or drawing
 * extension, and counts matched keys. MatchValueList compares an EEPROM value with a comma list.
 */
#include "devmgr/update/CfcMatching.h"

#include <strings.h>

#include <string_view>
#include <vector>

namespace {

constexpr const char* kGeneral = "General";
constexpr const char* kUpVersion = "UP_VER";
// Completeness counts every line but these three, so each other line of a section must match.
constexpr std::uint32_t kUncountedLines = 3;  // "Module Index", "Firmware Index", "File"

bool Is(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// Always yields at least one item, and empty items are kept: "a,,b" gives "a", "", "b".
std::vector<std::string> Items(const std::string& list) {
  std::vector<std::string> items;
  std::string_view rest = list;
  for (;;) {
    const std::size_t comma = rest.find(',');
    items.push_back(Trimmed(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return items;
}

// Whether the section names the component's firmware index, wherever in the
// section that line stands.
bool CarriesIndex(const CfcSection& section, std::uint32_t firmwareIndex) {
  // Only the first "Firmware Index" line decides; a section without one is never matched.
  for (const CfcLine& line : section.lines)
    if (Is(line.key, "Firmware Index"))
      return firmwareIndex == kAnyFirmwareIndex || static_cast<std::uint32_t>(ProfileNumber(line.value)) == firmwareIndex;
  return false;
}

// "'<field name>'<value list>": the field's value must match the list.
bool RevisionMatches(const std::string& value, const EepromValues& eeprom) {
  // For example "'Rev'A,B" names field "Rev" with list "A,B"; the list ends at a third quote or at
  // the end. Without two quotes nothing matches.
  const std::size_t open = value.find('\'');
  const std::size_t close = open == std::string::npos ? std::string::npos : value.find('\'', open + 1);
  if (close == std::string::npos) return false;
  const std::string field = value.substr(open + 1, close - open - 1);
  const std::size_t next = value.find('\'', close + 1);
  const std::string list = Trimmed(std::string_view(value).substr(close + 1, next - (close + 1)));
  std::string text;
  return eeprom.byName && eeprom.byName(field, &text) && MatchValueList(text, list);
}

}  // namespace

bool MatchValueList(const std::string& value, const std::string& list) {
  // A blank list never matches.
  if (Trimmed(list).empty()) return false;
  const std::vector<std::string> items = Items(list);
  bool greater = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Comparison is textual: for value "9", the list "10,UP_VER" matches because "10" sorts below
    // "9". In "A,UP_VER,C" with value "B", "UP_VER" is not last, so "C" decides, and it fails.
    if (greater && Is(items[i], kUpVersion)) {
      if (i + 1 == items.size()) return true;
      greater = false;
      continue;
    }
    const int order = strcasecmp(items[i].c_str(), value.c_str());
    if (order == 0) return true;
    // Any lower item since the last "UP_VER" arms it; higher items do not disarm it.
    if (order < 0) greater = true;
  }
  return false;
}

CfcSectionMatch MatchSection(const CfcSection& section, const std::string& path, std::uint32_t firmwareIndex,
                             const EepromValues& eeprom) {
  CfcSectionMatch match{};
  match.firmwareIndex = kNoSectionIndex;
  bool moduleIndex = false, ownIndex = false;
  for (const CfcLine& line : section.lines) {
    const std::string& key = line.key;
    if (Is(key, "Module Index")) {
      moduleIndex = true;
    } else if (Is(key, "Firmware Index")) {
      match.firmwareIndex = static_cast<std::uint32_t>(ProfileNumber(line.value));
      // Stopping here also skips the section's later "File" and key lines.
      if (firmwareIndex != kAnyFirmwareIndex && match.firmwareIndex != firmwareIndex) break;
      ownIndex = true;
    } else if (Is(key, "Revision")) {
      // revisionMatched stays 0, so the caller drops this section.
      if (!RevisionMatches(line.value, eeprom)) break;
      ++match.matchedKeys;
      match.revisionMatched = 1;
    } else if (Is(key, "File")) {
      CopyCfcValue(match.file, sizeof match.file, line.value, "File", path);
    } else if (Is(key, "Registry Key")) {
      CopyCfcValue(match.registryKey, sizeof match.registryKey, line.value, "Registry Key", path);
      ++match.matchedKeys;
    } else if (Is(key, "Drawing Extension")) {
      // Numbers are compared as read, so "0x10" equals "16".
      if (ProfileNumber(line.value) != ProfileNumber(eeprom.field8)) break;
      ++match.matchedKeys;
    } else {
      std::string text;
      // Any other key names an EEPROM field; an unknown or unmatched field is not counted, so the
      // section cannot be complete, but reading goes on.
      if (eeprom.byName && eeprom.byName(key, &text) && MatchValueList(text, line.value)) ++match.matchedKeys;
    }
  }
  // The signed width makes a section of fewer than three lines give a negative count instead of
  // wrapping.
  const auto counted = static_cast<std::int64_t>(section.lines.size()) - kUncountedLines;
  // For example, the lines Module Index, Firmware Index, File, Revision and Registry Key give
  // 5-3=2; Revision and Registry Key match, so the section is complete.
  match.complete = match.matchedKeys == counted && ownIndex && moduleIndex && match.revisionMatched != 0 ? 1 : 0;
  return match;
}

ComponentMatch MatchComponentSection(const CfcFile& file, std::uint32_t firmwareIndex, const EepromValues& eeprom) {
  ComponentMatch result;
  bool carried = false, revision = false;
  std::uint32_t completes = 0;
  // The strict ">" keeps the first of equally scoring sections.
  std::int64_t bestKeys = -1;
  CfcSectionMatch best{};
  for (const CfcSection& section : file.Sections()) {
    if (Is(section.name, kGeneral) || !CarriesIndex(section, firmwareIndex)) continue;
    carried = true;
    const CfcSectionMatch match = MatchSection(section, file.Path(), firmwareIndex, eeprom);
    if (match.revisionMatched == 0) continue;
    revision = true;
    if (match.complete != 0) {
      ++completes;
      // Each complete section overwrites the last, so the last one's file wins.
      result.file = match.file;
      result.registryKey = match.registryKey;
    }
    if (static_cast<std::int64_t>(match.matchedKeys) > bestKeys) {
      bestKeys = match.matchedKeys;
      best = match;
    }
  }
  // No section carries the index: kMatchNoSection with an empty file.
  if (!carried) return result;
  if (!revision) {
    result.result = kMatchNoRevision;
    return result;
  }
  if (completes == 0) {
    // The best section's file may be empty if it stopped before its "File" line.
    result.file = best.file;
    result.registryKey = best.registryKey;
  }
  result.result = completes == 0 ? kMatchPartial : completes == 1 ? kMatchOne : kMatchSeveral;
  return result;
}
