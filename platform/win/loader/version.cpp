/*
 * Finds a binary's file-version record and serves single values out of it. read_file_version
 * resolves a path to a file, while read_program_file_version reuses the descriptor of a file held
 * open. Both hand the open file to find_record, which reads the record from its section and checks
 * its magic. query_version_value then answers the record's version words, translation and texts by
 * a version-block path, pointing into the record instead of copying.
 */
#include "platform/win/loader/version.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/win/loader/elf_file.h"
#include "platform/win/machine/errors.h"
#include "platform/win/loader/library.h"
#include "platform/win/machine/paths.h"
#include "platform/win/loader/program_file.h"

namespace plat {
namespace {

using elf_file::ReadOnlyFile;

// The texts come straight from the file, so each field is cut at its last byte; later strlen and
// strncasecmp calls then never run past a field.
void terminate_texts(VersionRecord& record) {
  record.original_file_name[sizeof record.original_file_name - 1] = '\0';
  record.file_description[sizeof record.file_description - 1] = '\0';
  record.product_name[sizeof record.product_name - 1] = '\0';
  record.company_name[sizeof record.company_name - 1] = '\0';
  record.product_version_text[sizeof record.product_version_text - 1] = '\0';
  record.legal_copyright[sizeof record.legal_copyright - 1] = '\0';
}

// The record is read into a local and copied out only when whole and recognized, so a failed
// lookup leaves *out untouched.
bool find_record(const ReadOnlyFile& file, VersionRecord* out) {
  elf_file::SectionRange section{};
  if (elf_file::find_section(file, kVersionSectionName, &section) != elf_file::Lookup::kFound ||
      section.size < sizeof(VersionRecord))
    return false;
  VersionRecord record{};
  if (!file.read_at(section.offset, &record, sizeof record) ||
      std::memcmp(record.magic, kVersionRecordMagic, sizeof record.magic) != 0)
    return false;
  terminate_texts(record);
  *out = record;
  return true;
}

// The file a path names: a bare name where the loader finds libraries.
std::string file_of(const char* path) {
  if (path[0] == '/') return path;
  // Only a name without separators or a drive colon is searched where libraries are; when that
  // search finds nothing, the name is resolved as a path instead.
  if (std::strpbrk(path, "\\/:") == nullptr) {
    const std::string found = find_library_file(path);
    if (!found.empty()) return found;
  }
  return native_path(path);
}

// Maps a string name, compared without regard to case, to the record field holding it; null for
// any other name.
const char* text_named(const VersionRecord& record, std::string_view name) {
  const struct {
    const char* name;
    const char* text;
  } texts[] = {
      {"CompanyName", record.company_name},         {"FileDescription", record.file_description},
      {"OriginalFilename", record.original_file_name}, {"ProductName", record.product_name},
      {"ProductVersion", record.product_version_text}, {"LegalCopyright", record.legal_copyright},
  };
  // Lengths are compared first, so a prefix such as "Company" does not match "CompanyName".
  for (const auto& entry : texts)
    if (name.size() == std::strlen(entry.name) && strncasecmp(entry.name, name.data(), name.size()) == 0)
      return entry.text;
  return nullptr;
}

bool not_found() {
  set_last_error(kErrorResourceTypeNotFound);
  return false;
}

}  // namespace

bool query_version_value(const VersionRecord& record, const char* path, const void** value,
                         std::uint32_t* length) {
  if (path == nullptr || value == nullptr || length == nullptr) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  const std::string_view wanted(path);
  if (wanted == "\\") {
    *value = record.file_version;
    *length = sizeof record.file_version + sizeof record.product_version;
    return true;
  }
  if (strcasecmp(path, "\\VarFileInfo\\Translation") == 0) {
    *value = &record.language;
    *length = sizeof record.language + sizeof record.code_page;
    return true;
  }
  constexpr std::string_view kStrings = "\\StringFileInfo\\";
  // The path needs the 16-character prefix, eight hex digits and a backslash at index 24, so at
  // least 25 characters.
  if (wanted.size() < kStrings.size() + 9 || strncasecmp(path, kStrings.data(), kStrings.size()) != 0 ||
      wanted[kStrings.size() + 8] != '\\')
    return not_found();
  char table[9];
  // Lowercase hex: language 0x0409 and code page 0x04b0 give "040904b0"; the comparison ignores
  // case, so "040904B0" matches too.
  std::snprintf(table, sizeof table, "%04x%04x", record.language, record.code_page);
  if (strncasecmp(table, path + kStrings.size(), 8) != 0) return not_found();
  // The name is everything after that backslash; an empty name finds nothing.
  const char* text = text_named(record, wanted.substr(kStrings.size() + 9));
  if (text == nullptr) return not_found();
  *value = text;
  *length = static_cast<std::uint32_t>(std::strlen(text) + 1);
  return true;
}

bool read_file_version(const char* path, VersionRecord* out) {
  if (path == nullptr || *path == '\0' || out == nullptr) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  const ReadOnlyFile file(file_of(path));
  if (!file.is_open()) {
    set_last_error(kErrorFileNotFound);
    return false;
  }
  if (!find_record(file, out)) {
    set_last_error(kErrorInvalidData);
    return false;
  }
  return true;
}

bool read_program_file_version(Handle file, VersionRecord* out) {
  const int fd = program_file_descriptor(file);
  if (fd < 0 || out == nullptr) {
    // A null out is reported before a bad handle.
    set_last_error(out == nullptr ? kErrorInvalidParameter : kErrorInvalidHandle);
    return false;
  }
  if (!find_record(ReadOnlyFile::borrowing(fd), out)) {
    set_last_error(kErrorInvalidData);
    return false;
  }
  return true;
}

}  // namespace plat
