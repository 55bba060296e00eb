/*
 * Reads a fixed-size version record from a named section of an ELF file and reports each failure
 * through the last-error code. Absolute paths are used as given, and other paths go through
 * native_path first.
 */
#include "platform/win/version.h"

#include <cstring>
#include <string>

#include "platform/win/elf_file.h"
#include "platform/win/errors.h"
#include "platform/win/paths.h"

namespace plat {
namespace {

using elf_file::ReadOnlyFile;

// Forces a terminator into the last byte of each text field, so text taken from the file cannot
// run past its field.
void terminate_texts(VersionRecord& record) {
  record.original_file_name[sizeof record.original_file_name - 1] = '\0';
  record.file_description[sizeof record.file_description - 1] = '\0';
  record.product_name[sizeof record.product_name - 1] = '\0';
  record.company_name[sizeof record.company_name - 1] = '\0';
}

bool find_record(const ReadOnlyFile& file, VersionRecord* out) {
  elf_file::SectionRange section{};
  // A missing section, or one smaller than the record, is refused before any read.
  if (elf_file::find_section(file, kVersionSectionName, &section) != elf_file::Lookup::kFound ||
      section.size < sizeof(VersionRecord))
    return false;
  VersionRecord record{};
  // A record whose leading bytes do not match the magic is treated as invalid data, like a failed
  // read.
  if (!file.read_at(section.offset, &record, sizeof record) ||
      std::memcmp(record.magic, kVersionRecordMagic, sizeof record.magic) != 0)
    return false;
  terminate_texts(record);
  *out = record;
  return true;
}

}  // namespace

bool read_file_version(const char* path, VersionRecord* out) {
  if (path == nullptr || *path == '\0' || out == nullptr) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  const ReadOnlyFile file(path[0] == '/' ? std::string(path) : native_path(path));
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

}  // namespace plat
