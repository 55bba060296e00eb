// A firmware configuration file (".cfc"): an ini text whose section
// "General" describes the configuration and whose every other section names
// one firmware file for one component. Kept whole in memory, sections and
// their lines in the order written; each line is a key, "=" and a value that
// runs to the end of the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Files larger than this are no configuration files.
inline constexpr std::size_t kMaxCfcFileBytes = 1 << 20;

struct CfcLine {
  std::string key;
  std::string value;
};

struct CfcSection {
  std::string name;
  std::vector<CfcLine> lines;
};

class CfcFile {
 public:
  // Reads and parses the file; false, with why, when it cannot be read or
  // is malformed (see Parse).
  bool Load(const std::string& path, std::string* why);
  // A text is malformed when it holds a NUL byte, a section name without its
  // "]", a key line outside any section, a line without "=" or with an empty
  // key, or is larger than kMaxCfcFileBytes. Blank lines and lines starting
  // with ";" are skipped.
  bool Parse(std::string_view text, std::string* why);

  const std::string& Path() const { return path_; }
  const std::vector<CfcSection>& Sections() const { return sections_; }
  // The first section of that name, case aside; null when none.
  const CfcSection* Find(std::string_view name) const;
  // The value of the first line of that key in that section, case aside;
  // `fallback` when there is none.
  std::string Text(std::string_view section, std::string_view key, const std::string& fallback = "") const;
  // The value read as a number (decimal, or hexadecimal after "0x", an
  // optional sign first, up to the first other character; no digit reads as
  // 0); `fallback` when the key is missing or empty.
  std::int32_t Integer(std::string_view section, std::string_view key, std::int32_t fallback) const;

 private:
  std::string path_;
  std::vector<CfcSection> sections_;
};

// The number of a text as ini files read numbers.
std::int32_t ProfileNumber(std::string_view text);

// Copies a value into a fixed field of `size` bytes (its terminator
// included); a value that does not fit is cut with a log line naming what it
// is and the file.
void CopyCfcValue(char* field, std::size_t size, const std::string& value, const char* what, const std::string& file);
