/*
 * Reads a configuration file into memory and parses it line by line into sections of key and value
 * lines, then answers lookups by section and key, case aside. Load reads at most one byte past the
 * size limit so that Parse can reject oversized files. Parse clears earlier sections first and
 * stops at the first malformed line. ProfileNumber reads numbers the way ini files do, and
 * CopyCfcValue fits values into fixed character fields.
 */
#include "devmgr/update/CfcFile.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/win/machine/paths.h"
#include "qellib/QelLog.h"

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // The last non-blank character always exists once a first one was found; an all-blank text gives
  // an empty view.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
  // Texts of different lengths never match; strncasecmp is bounded by the size because views need
  // not be terminated.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool Fail(std::string* why, const std::string& reason, std::size_t lineNumber) {
  if (why != nullptr) *why = reason + " (line " + std::to_string(lineNumber) + ")";
  return false;
}

}  // namespace

bool CfcFile::Load(const std::string& path, std::string* why) {
  path_ = path;
  // The path is kept and the old sections dropped even when the load fails.
  sections_.clear();
  std::ifstream in(plat::native_path(path), std::ios::binary);
  if (!in) {
    if (why != nullptr) *why = "cannot be read";
    return false;
  }
  std::string text;
  // Asking for one byte more than the limit lets an oversized file arrive as limit+1 bytes; gcount
  // then trims the buffer to what was actually read.
  text.resize(kMaxCfcFileBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return Parse(text, why);
}

bool CfcFile::Parse(std::string_view text, std::string* why) {
  sections_.clear();
  if (text.size() > kMaxCfcFileBytes) return Fail(why, "larger than " + std::to_string(kMaxCfcFileBytes) + " bytes", 0);
  if (text.find('\0') != std::string_view::npos) return Fail(why, "holds a NUL byte", 0);
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without "\n" is consumed whole, and a trailing "\n" adds no empty line because
    // the loop ends on an empty text.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close == std::string_view::npos) return Fail(why, "a section name is not closed", lineNumber);
      // Text after "]" is ignored, and "[]" gives an empty name; duplicate names are all kept, and
      // Find returns the first.
      sections_.push_back(CfcSection{std::string(Trim(line.substr(1, close - 1))), {}});
      continue;
    }
    const std::size_t equals = line.find('=');
    // A line before any section fails here, whether or not it has an "=".
    if (sections_.empty()) return Fail(why, "a line stands outside any section", lineNumber);
    if (equals == std::string_view::npos) return Fail(why, "a line has no \"=\"", lineNumber);
    const std::string_view key = Trim(line.substr(0, equals));
    if (key.empty()) return Fail(why, "a line has no key", lineNumber);
    // Only the first "=" splits, so a value may hold more of them; duplicate keys are kept, and
    // Text returns the first.
    sections_.back().lines.push_back(CfcLine{std::string(key), std::string(Trim(line.substr(equals + 1)))});
  }
  return true;
}

const CfcSection* CfcFile::Find(std::string_view name) const {
  for (const CfcSection& section : sections_)
    if (SameName(section.name, name)) return &section;
  return nullptr;
}

std::string CfcFile::Text(std::string_view section, std::string_view key, const std::string& fallback) const {
  const CfcSection* found = Find(section);
  if (found == nullptr) return fallback;
  for (const CfcLine& line : found->lines)
    if (SameName(line.key, key)) return line.value;
  return fallback;
}

std::int32_t CfcFile::Integer(std::string_view section, std::string_view key, std::int32_t fallback) const {
  const std::string text = Text(section, key);
  return text.empty() ? fallback : ProfileNumber(text);
}

std::int32_t ProfileNumber(std::string_view text) {
  std::size_t at = 0;
  bool negative = false;
  // A sign is read only before any "0x", so "-0x10" gives -16.
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  std::uint32_t base = 10;
  if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  std::uint32_t value = 0;
  for (; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    std::uint32_t digit = 0;
    if (std::isdigit(c) != 0)
      digit = c - '0';
    else if (base == 16 && std::isxdigit(c) != 0)
      digit = static_cast<std::uint32_t>(std::tolower(c) - 'a' + 10);
    else
      break;
    // Overflow wraps in unsigned arithmetic: "0xFFFFFFFF" gives -1 after the cast. "12ab" gives
    // 12, and "abc" gives 0.
    value = value * base + digit;
  }
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

void CopyCfcValue(char* field, std::size_t size, const std::string& value, const char* what, const std::string& file) {
  if (size == 0) return;
  if (value.size() >= size)
    LogPutLog(kQelLogWarning, __FILE__, __LINE__, "Varnis: %s of %s is longer than %zu characters and is cut", what,
              file.c_str(), size - 1);
  // For example, with size 260 a 300-character value keeps 259 characters plus the terminator.
  const std::size_t length = std::min(value.size(), size - 1);
  std::memcpy(field, value.data(), length);
  field[length] = '\0';
}
