// Setup information (INF) files, as the device installation services read
// them: sections in brackets, lines of comma-separated fields with an
// optional "key =" in front, quoted strings (a comma or semicolon inside
// quotes is text, "" is one quote), "%key%" replaced by the value of that
// key in [Strings] ("%%" is one percent sign, an unknown key stays as
// written), ";" starting a comment outside quotes, and "\" at the end of a
// line joining the next one to it. Section, key and string names ignore
// case; a section written twice is one section with both parts' lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::inf {

// A logical line longer than this (continuations joined) makes the file
// unreadable, as does a file longer than kMaxFileSize.
inline constexpr std::size_t kMaxLineLength = 4096;
inline constexpr std::size_t kMaxFileSize = std::size_t{1} << 20;
inline constexpr std::size_t kMaxSectionName = 255;

// The platform decoration of this machine's install sections, tried before
// ".NT" and the bare name.
inline constexpr const char* kPlatformDecoration = "NTamd64";

struct Line {
  std::string key;                  // empty when the line has no "="
  std::vector<std::string> fields;  // after "=", or the whole line
  std::uint32_t number = 0;         // the physical line it starts on, from 1
};

struct Section {
  std::string name;
  std::vector<Line> lines;
};

struct File {
  std::vector<Section> sections;
};

enum class ParseError : std::uint32_t {
  kNone = 0,
  kUnreadable,      // no such file, or it cannot be read
  kTooBig,          // more than kMaxFileSize bytes
  kLineTooLong,     // a logical line over kMaxLineLength
  kBadSection,      // "[" without "]", or a name over kMaxSectionName
  kNoSignature,     // [Version] lacks a Signature of "$Windows NT$" or "$Chicago$"
};

struct ParseResult {
  ParseError error = ParseError::kNone;
  std::uint32_t line = 0;  // where it went wrong
  bool ok() const { return error == ParseError::kNone; }
};

// Parses the text of an INF file; on failure `out` is left empty.
ParseResult parse(std::string_view text, File* out);
// Reads and parses a file given by a Windows-style or native path.
ParseResult load(std::string_view path, File* out);

// The section of that name (case ignored), or null.
const Section* find_section(const File& file, std::string_view name);
// The number of lines of a section; 0 when it is missing.
std::size_t line_count(const File& file, std::string_view name);
// A line's fields joined by commas, its key left out.
std::string line_text(const Line& line);
// The lines of `section` whose key is `key` (case ignored).
std::vector<const Line*> lines_with_key(const File& file, std::string_view section, std::string_view key);
// The first field of the first line keyed `key` in `section`; empty when none.
std::string value_of(const File& file, std::string_view section, std::string_view key);

// [Version]'s "ClassGUID" and "Class"; false when either is missing.
bool setup_class(const File& file, std::string* guid, std::string* name);

// The section to install for `name`: "<name>.NTamd64", "<name>.NT" or
// `name`, the first that the file has; empty when it has none of them.
std::string install_section(const File& file, std::string_view name);

// Whether two names are equal apart from case.
bool same_name(std::string_view a, std::string_view b);

}  // namespace plat::inf
