/*
 * Parses INF text in two passes. split_sections turns physical lines into logical ones grouped
 * under raw section names. read_strings collects [Strings] from those raw lines without
 * substitution. parse then tokenises every line with parse_line, substitutes %key% from that table
 * and merges sections of equal name. Because [Strings] is read before any line is tokenised, a
 * %key% also works in sections written above [Strings]. The queries below look names up with
 * same_name, so case never matters, and a file is only returned when [Version] carries one of the
 * two accepted signatures.
 */
#include "platform/win/devices/inf_file.h"

#include <strings.h>

#include <cstdio>
#include <map>

#include "platform/win/machine/disk_files.h"
#include "platform/win/machine/paths.h"

namespace plat::inf {

namespace {

// One logical line and the physical line it began on (from 1), kept so errors and Line::number can
// point back at the source.
struct RawLine {
  std::string text;
  std::uint32_t number;
};

struct RawSection {
  std::string name;
  std::vector<RawLine> lines;
};

// Case-insensitive order for the [Strings] table, so "%MFG%" finds a key written "Mfg".
struct NameLess {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};
using Strings = std::map<std::string, std::string, NameLess>;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// A physical line without its comment and trailing blanks.
std::string_view strip_comment(std::string_view line) {
  // A ';' inside quotes is text; each '"' flips the state, so an escaped "" flips twice and leaves
  // it as it was.
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ';' && !quoted) {
      line = line.substr(0, i);
      break;
    }
  }
  while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
  return line;
}

// The next physical line of `text` from `at`, without its line break.
std::string_view next_physical_line(std::string_view text, std::size_t* at) {
  const std::size_t end = text.find('\n', *at);
  const std::size_t stop = end == std::string_view::npos ? text.size() : end;
  std::string_view line = text.substr(*at, stop - *at);
  *at = end == std::string_view::npos ? text.size() + 1 : end + 1;
  return line;
}

// Splits the text into logical lines (comments gone, continuations joined)
// grouped by section; lines before the first section are dropped.
ParseResult split_sections(std::string_view text, std::vector<RawSection>* sections) {
  std::uint32_t number = 0;
  RawSection* current = nullptr;
  for (std::size_t at = 0; at <= text.size();) {
    std::string logical;
    // A logical line is numbered by its first physical line, however many continuations follow.
    const std::uint32_t first = number + 1;
    for (bool more = true; more && at <= text.size();) {
      std::string_view line = strip_comment(next_physical_line(text, &at));
      ++number;
      more = !line.empty() && line.back() == '\\';
      if (more) line.remove_suffix(1);
      logical.append(line);
      // Checked after each joined piece, so a long chain of continuations fails as soon as it
      // passes the limit.
      if (logical.size() > kMaxLineLength) return {ParseError::kLineTooLong, first};
    }
    const std::string_view body = trim(logical);
    if (body.empty()) continue;
    // Text after ']' is ignored, and the name is trimmed, so "[ Version ]" names Version.
    if (body.front() == '[') {
      const std::size_t close = body.find(']');
      if (close == std::string_view::npos) return {ParseError::kBadSection, first};
      const std::string_view name = trim(body.substr(1, close - 1));
      if (name.size() > kMaxSectionName) return {ParseError::kBadSection, first};
      sections->push_back({std::string(name), {}});
      current = &sections->back();
      continue;
    }
    // Lines before the first section header have no section and are dropped.
    if (current != nullptr) current->lines.push_back({std::string(body), first});
  }
  return {};
}

struct Piece {
  std::string text;
  bool quoted;
};

// Unquoted text with its %key% tokens replaced.
bool substitute(std::string_view text, const Strings& strings, std::string* out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // close is npos unless this '%' has another '%' after it; a lone '%' is copied as text.
    const std::size_t close = text[i] == '%' ? text.find('%', i + 1) : std::string_view::npos;
    if (close == std::string_view::npos) {
      out->push_back(text[i]);
    } else if (close == i + 1) {
      out->push_back('%');
      i = close;
    } else {
      const std::string name(text.substr(i + 1, close - i - 1));
      const auto found = strings.find(name);
      // Example: with Disk = "Setup Disk", "%Disk% 1" becomes "Setup Disk 1", while "%Other%" with
      // no such key stays "%Other%".
      out->append(found != strings.end() ? found->second : "%" + name + "%");
      i = close;
    }
    // Checked per character, so an expansion that grows past kMaxLineLength fails, which parse
    // reports as kLineTooLong.
    if (out->size() > kMaxLineLength) return false;
  }
  return true;
}

// One field from its pieces: blanks around it trimmed (outside quotes), the
// unquoted text substituted when `strings` is given.
bool join_pieces(std::vector<Piece>& pieces, const Strings* strings, std::string* field) {
  // Only the outer unquoted pieces are trimmed: `  "a b"  ` gives a b, but blanks between or
  // inside quoted parts stay.
  if (!pieces.empty() && !pieces.front().quoted) pieces.front().text = std::string(trim(pieces.front().text));
  if (!pieces.empty() && !pieces.back().quoted) pieces.back().text = std::string(trim(pieces.back().text));
  for (const Piece& piece : pieces) {
    // With strings null, as when reading [Strings] itself, unquoted text is kept; quoted text is
    // never substituted.
    if (piece.quoted || strings == nullptr) {
      field->append(piece.text);
    } else if (!substitute(piece.text, *strings, field)) {
      return false;
    }
    if (field->size() > kMaxLineLength) return false;
  }
  pieces.clear();
  return true;
}

// Tokenises one logical line into its key and fields.
bool parse_line(const RawLine& raw, const Strings* strings, Line* line) {
  line->number = raw.number;
  std::vector<Piece> pieces;
  std::vector<std::string> fields;
  bool quoted = false, has_key = false;
  // Adjacent characters of the same quotedness share one piece; a switch starts a new one, so
  // a"b"c is three pieces.
  auto piece = [&pieces](bool in_quotes) -> std::string& {
    if (pieces.empty() || pieces.back().quoted != in_quotes) pieces.push_back({{}, in_quotes});
    return pieces.back().text;
  };
  auto end_field = [&]() {
    std::string field;
    if (!join_pieces(pieces, strings, &field)) return false;
    fields.push_back(std::move(field));
    return true;
  };
  const std::string& text = raw.text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' && quoted && i + 1 < text.size() && text[i + 1] == '"') {
      piece(true).push_back('"');
      ++i;
    } else if (c == '"') {
      // An empty quoted piece is opened at once, so that "" alone still makes a field.
      if (!quoted) piece(true);
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      if (!end_field()) return false;
    } else if (c == '=' && !quoted && !has_key && fields.empty()) {
      std::string key;
      if (!join_pieces(pieces, strings, &key)) return false;
      line->key = std::move(key);
      has_key = true;
    } else {
      piece(quoted).push_back(c);
    }
  }
  // A keyless line always gets at least one field, and a trailing comma adds an empty one ("a,"
  // gives "a" and ""); "key=" gives no fields, but key="" gives one empty field.
  if (!pieces.empty() || !fields.empty() || !has_key) {
    if (!end_field()) return false;
  }
  line->fields = std::move(fields);
  return true;
}

// [Strings]' keys and values, taken as written.
Strings read_strings(const std::vector<RawSection>& sections) {
  Strings strings;
  for (const RawSection& section : sections) {
    if (!same_name(section.name, "Strings")) continue;
    for (const RawLine& raw : section.lines) {
      Line line;
      // Lines that fail or lack a key are skipped; emplace keeps the first value, so a repeated
      // key, even in a second [Strings], does not replace it.
      if (parse_line(raw, nullptr, &line) && !line.key.empty())
        strings.emplace(line.key, line.fields.empty() ? std::string() : line.fields.front());
    }
  }
  return strings;
}

// Lets a section written twice get its second part's lines appended to the first, under the first
// spelling of its name.
Section* section_named(File& file, std::string_view name) {
  for (Section& section : file.sections)
    if (same_name(section.name, name)) return &section;
  return nullptr;
}

bool signed_as_inf(const File& file) {
  // Read after substitution, so a %key% that expands to an accepted signature also passes.
  const std::string signature = value_of(file, "Version", "Signature");
  return same_name(signature, "$Windows NT$") || same_name(signature, "$Chicago$");
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
  // Lengths are compared first because string_views are not terminated; strncasecmp then compares
  // exactly that many bytes.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

ParseResult parse(std::string_view text, File* out) {
  *out = {};
  // The size limit applies before the byte order mark is removed.
  if (text.size() > kMaxFileSize) return {ParseError::kTooBig, 0};
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<RawSection> raw_sections;
  if (ParseResult split = split_sections(text, &raw_sections); !split.ok()) return split;
  const Strings strings = read_strings(raw_sections);
  File file;
  for (const RawSection& raw : raw_sections) {
    Section* section = section_named(file, raw.name);
    if (section == nullptr) section = &file.sections.emplace_back(Section{raw.name, {}});
    for (const RawLine& raw_line : raw.lines) {
      Line line;
      // parse_line fails only when a key or field outgrows kMaxLineLength, hence this error.
      if (!parse_line(raw_line, &strings, &line)) return {ParseError::kLineTooLong, raw_line.number};
      section->lines.push_back(std::move(line));
    }
  }
  if (!signed_as_inf(file)) return {ParseError::kNoSignature, 0};
  *out = std::move(file);
  return {};
}

ParseResult load(std::string_view path, File* out) {
  *out = {};
  std::FILE* in = open_disk_file(native_path(path), "rb");
  if (in == nullptr) return {ParseError::kUnreadable, 0};
  std::string text;
  char buffer[4096];
  // Reading stops once the text is over kMaxFileSize, and parse then reports kTooBig without the
  // rest being read.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
    text.append(buffer, got);
    if (text.size() > kMaxFileSize) break;
  }
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return {ParseError::kUnreadable, 0};
  return parse(text, out);
}

const Section* find_section(const File& file, std::string_view name) {
  for (const Section& section : file.sections)
    if (same_name(section.name, name)) return &section;
  return nullptr;
}

std::size_t line_count(const File& file, std::string_view name) {
  const Section* section = find_section(file, name);
  return section != nullptr ? section->lines.size() : 0;
}

// Quotes are already gone, so a field holding a comma can't be told apart: fields x, "" and "y,z"
// give "x,,y,z".
std::string line_text(const Line& line) {
  std::string text;
  for (std::size_t i = 0; i < line.fields.size(); ++i) {
    if (i > 0) text.push_back(',');
    text.append(line.fields[i]);
  }
  return text;
}

// An empty key matches the lines with no "=", since same_name("", "") is true.
std::vector<const Line*> lines_with_key(const File& file, std::string_view section, std::string_view key) {
  std::vector<const Line*> lines;
  if (const Section* found = find_section(file, section)) {
    for (const Line& line : found->lines)
      if (same_name(line.key, key)) lines.push_back(&line);
  }
  return lines;
}

std::string value_of(const File& file, std::string_view section, std::string_view key) {
  // Matching lines without fields, such as "Signature=", are passed over for a later one.
  for (const Line* line : lines_with_key(file, section, key))
    if (!line->fields.empty()) return line->fields.front();
  return {};
}

bool setup_class(const File& file, std::string* guid, std::string* name) {
  *guid = value_of(file, "Version", "ClassGUID");
  *name = value_of(file, "Version", "Class");
  return !guid->empty() && !name->empty();
}

std::string install_section(const File& file, std::string_view name) {
  const std::string base(name);
  // Example: for "Install" it tries "Install.NTamd64", then "Install.NT", then "Install".
  for (const std::string& candidate : {base + "." + kPlatformDecoration, base + ".NT", base}) {
    // Returns the name as the file spells it, which may differ in case from the candidate.
    if (const Section* section = find_section(file, candidate)) return section->name;
  }
  return {};
}

}  // namespace plat::inf
