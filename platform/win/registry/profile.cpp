/*
 * Reads and writes INI-style profile files. Each call reads the whole file and splits it into
 * lines. It then finds the section and key by a case-insensitive comparison of blank-trimmed
 * names. Reads copy out a value or a list; writes edit the lines and put the text back. A file
 * name with no backslash, slash or colon lives in C:\Windows, mapped to a native path. Writes go
 * through update_file_locked, whose callback changes the text and says whether anything changed.
 */
#include "platform/win/registry/profile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/machine/errors.h"
#include "platform/win/machine/paths.h"
#include "platform/win/registry/registry_file.h"

namespace plat {
namespace {

// ---- the file as lines ---------------------------------------------------

struct IniText {
  std::vector<std::string> lines;  // without line ends
  std::string line_end = "\r\n";   // the file's own, kept when rewriting
};

IniText split_lines(std::string_view text) {
  IniText ini;
  // The first line end sets the style for the whole file. "a\nb\r\n" is written back with "\n"
  // throughout, "a\r\nb\n" with "\r\n", and a text with no newline keeps "\r\n".
  std::size_t first_end = text.find('\n');
  if (first_end != std::string_view::npos && (first_end == 0 || text[first_end - 1] != '\r'))
    ini.line_end = "\n";
  // A final line end adds no empty line: "a\nb\n" gives two lines, and an empty text gives none.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ini.lines.emplace_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return ini;
}

std::string join_lines(const IniText& ini) {
  std::string text;
  // Every line, the last included, gets the kept line end.
  for (const std::string& line : ini.lines) text += line + ini.line_end;
  return text;
}

std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool same_name(std::string_view a, std::string_view b) {
  a = trim(a);
  b = trim(b);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string_view> section_name(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  line.remove_prefix(1);
  // Text after ']' is dropped, and a header with no ']' takes the rest of the line, so "[ Main ]
  // x" and "[Main" both name Main.
  return trim(line.substr(0, line.find(']')));
}

struct Entry {
  std::string_view key;
  std::string_view value;
};

std::optional<Entry> entry_of(std::string_view line) {
  std::string_view text = trim(line);
  // Lines beginning with ';' and section headers are never entries, and a line without '=' is
  // skipped too.
  if (text.empty() || text.front() == ';' || text.front() == '[') return std::nullopt;
  std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return Entry{trim(text.substr(0, equals)), trim(text.substr(equals + 1))};
}

// Lines [header, end) of the first section with the name; header == end when none.
struct SectionRange {
  std::size_t header = 0;
  std::size_t end = 0;
  bool found = false;
};

SectionRange find_section(const IniText& ini, std::string_view name) {
  SectionRange range;
  for (std::size_t i = 0; i < ini.lines.size(); ++i) {
    auto header = section_name(ini.lines[i]);
    if (!header) continue;
    // Only the first section of that name counts. Its range ends at the next header of any name,
    // or at the end of the file.
    if (range.found) {
      range.end = i;
      return range;
    }
    if (same_name(*header, name)) {
      range = {i, ini.lines.size(), true};
    }
  }
  return range;
}

std::optional<std::size_t> find_key_line(const IniText& ini, const SectionRange& range,
                                         std::string_view key) {
  if (!range.found) return std::nullopt;
  for (std::size_t i = range.header + 1; i < range.end; ++i) {
    auto entry = entry_of(ini.lines[i]);
    if (entry && same_name(entry->key, key)) return i;
  }
  return std::nullopt;
}

// Strips one pair of matching quotes: 'x' gives x, while a value opening with a double quote and
// closing with a single one stays as it is.
std::string_view without_quotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// ---- reading ---------------------------------------------------------------

std::string profile_path(const char* file) {
  std::string_view name = file;
  // A bare name such as app.ini becomes the native form of C:\Windows\app.ini.
  if (name.find_first_of("\\/:") == std::string_view::npos) return native_path("C:\\Windows\\" + std::string(name));
  return native_path(name);
}

IniText read_profile(const char* file) {
  std::string text;
  // A null or empty name reads as an empty profile.
  if (file && *file) read_whole_file(profile_path(file), text);
  return split_lines(text);
}

std::optional<std::string> lookup(const IniText& ini, const char* section, const char* key) {
  SectionRange range = find_section(ini, section);
  auto line = find_key_line(ini, range, key);
  if (!line) return std::nullopt;
  // find_key_line matched this line through entry_of, so entry_of yields an entry here.
  return std::string(without_quotes(entry_of(ini.lines[*line])->value));
}

std::vector<std::string> section_names(const IniText& ini) {
  std::vector<std::string> names;
  for (const std::string& line : ini.lines) {
    if (auto name = section_name(line)) names.emplace_back(*name);
  }
  return names;
}

std::vector<std::string> key_names(const IniText& ini, const char* section) {
  std::vector<std::string> names;
  SectionRange range = find_section(ini, section);
  if (!range.found) return names;
  for (std::size_t i = range.header + 1; i < range.end; ++i) {
    if (auto entry = entry_of(ini.lines[i])) names.emplace_back(entry->key);
  }
  return names;
}

std::uint32_t copy_text(std::string_view text, char* out, std::uint32_t size) {
  // Callers pass a size of at least 1. The text is cut to size - 1 bytes so the zero always fits:
  // "hello" into 4 bytes gives "hel" and returns 3.
  const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), size - 1));
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
  return length;
}

// Names one after the other, each zero-terminated, and a closing zero. A list
// that does not fit is cut and still ends with two zeros.
std::uint32_t copy_list(const std::vector<std::string>& names, char* out, std::uint32_t size) {
  std::string list;
  for (const std::string& name : names) list.append(name).push_back('\0');
  // An empty list is written as two zeros when there is room for both. The count returned never
  // includes the closing zero.
  if (list.size() + 1 <= size) {
    std::memcpy(out, list.data(), list.size());
    out[list.size()] = '\0';
    if (list.empty() && size >= 2) out[1] = '\0';
    return static_cast<std::uint32_t>(list.size());
  }
  if (size < 2) {
    out[0] = '\0';
    return 0;
  }
  // For example, names ab and cd make "ab\0cd\0" (6 bytes). With size 5, the first 3 bytes "ab\0"
  // are kept and two zeros follow, returning 3.
  std::memcpy(out, list.data(), size - 2);
  out[size - 2] = '\0';
  out[size - 1] = '\0';
  return size - 2;
}

// ---- writing ---------------------------------------------------------------

bool set_entry(IniText& ini, const char* section, const char* key, const char* value) {
  std::string line = std::string(key) + "=" + value;
  SectionRange range = find_section(ini, section);
  // A missing section is appended at the end of the file, with the new entry under it.
  if (!range.found) {
    ini.lines.push_back("[" + std::string(section) + "]");
    ini.lines.push_back(line);
    return true;
  }
  if (auto existing = find_key_line(ini, range, key)) {
    // The key keeps the spelling it has in the file.
    std::string kept = std::string(entry_of(ini.lines[*existing])->key) + "=" + value;
    // A line that would come out the same reports no change, so the callback leaves the text as it
    // is.
    if (ini.lines[*existing] == kept) return false;
    ini.lines[*existing] = kept;
    return true;
  }
  // A new key goes after the section's last non-blank line, ahead of the blank lines that separate
  // it from the next section.
  std::size_t after = range.end;
  while (after > range.header + 1 && trim(ini.lines[after - 1]).empty()) --after;
  ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(after), line);
  return true;
}

bool delete_entry(IniText& ini, const char* section, const char* key) {
  auto line = find_key_line(ini, find_section(ini, section), key);
  if (!line) return false;
  ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(*line));
  return true;
}

bool delete_section(IniText& ini, const char* section) {
  SectionRange range = find_section(ini, section);
  if (!range.found) return false;
  // Removes the header and every line up to the next section header.
  ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(range.header),
                  ini.lines.begin() + static_cast<std::ptrdiff_t>(range.end));
  return true;
}

// A bare name lives in the Windows folder, which a fresh machine lacks.
void make_windows_folder(const char* file) {
  if (std::string_view(file).find_first_of("\\/:") != std::string_view::npos) return;
  std::error_code ignored;
  std::filesystem::create_directories(native_path("C:\\Windows"), ignored);
}

std::uint32_t error_of_write(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kErrorAccessDenied;
    case ETIMEDOUT:  // another writer held the file's lock too long
      return kErrorTimeout;
    default:
      return kErrorGenFailure;
  }
}

}  // namespace

std::uint32_t get_private_profile_string(const char* section, const char* key,
                                         const char* default_value, char* out, std::uint32_t size,
                                         const char* file) {
  if (!out || size == 0) return 0;
  IniText ini = read_profile(file);
  // A null section lists every section name, and a null key every key of the section, each as a
  // zero-separated list.
  if (!section) return copy_list(section_names(ini), out, size);
  if (!key) return copy_list(key_names(ini, section), out, size);
  if (auto value = lookup(ini, section, key)) return copy_text(*value, out, size);
  // The default, or an empty text when it is null, loses only its trailing spaces; tabs and
  // leading blanks stay.
  std::string_view fallback = default_value ? default_value : "";
  while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);
  return copy_text(fallback, out, size);
}

std::uint32_t get_private_profile_int(const char* section, const char* key, std::int32_t default_value,
                                      const char* file) {
  if (!section || !key) return static_cast<std::uint32_t>(default_value);
  auto value = lookup(read_profile(file), section, key);
  // An empty value falls back to the default, just as a missing one does.
  if (!value || value->empty()) return static_cast<std::uint32_t>(default_value);
  std::string_view text = *value;
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::uint32_t base = 10;
  // A 0x or 0X prefix selects hex, and digits are read up to the first that does not belong. So
  // "0x1F" gives 31, "12ab" gives 12, and "-5" gives 4294967291 as unsigned.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint32_t number = 0;
  for (char c : text) {
    int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
                    ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                    : -1;
    if (digit < 0) break;
    number = number * base + static_cast<std::uint32_t>(digit);
  }
  return negative ? 0u - number : number;
}

bool write_private_profile_string(const char* section, const char* key, const char* value,
                                  const char* file) {
  // With all three null there is nothing to write, and the call succeeds without touching a file.
  if (!section && !key && !value) return true;
  if (!section || !file || !*file) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  // A null key deletes the whole section, and a null value deletes only the key.
  const bool deleting = !key || !value;
  if (!deleting) make_windows_folder(file);
  // Only a write that adds a value passes true here. The callback rewrites the text only when the
  // lines changed, and returns whether they did.
  int error = update_file_locked(profile_path(file), !deleting, [&](std::string& text) {
    IniText ini = split_lines(text);
    bool changed = !key ? delete_section(ini, section)
                   : !value ? delete_entry(ini, section, key)
                            : set_entry(ini, section, key, value);
    if (changed) text = join_lines(ini);
    return changed;
  });
  if (error == ENOENT && deleting) return true;  // nothing to delete from
  if (error != 0) {
    set_last_error(error_of_write(error));
    return false;
  }
  return true;
}

}  // namespace plat
