/*
 * Reads one numbered string out of a module's file. load_string turns the module handle into its
 * file's path, opens the file read-only and finds the string-table section. find_entry then walks
 * the header's entries for the id, checking each bound against the section before anything is read
 * from it. The text is copied into the caller's buffer, cut to fit, and any failure leaves the
 * buffer empty with the last error set.
 */
#include "platform/win/loader/string_table.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/win/loader/elf_file.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/paths.h"
#include "platform/win/loader/string_table_record.h"

namespace plat {
namespace {

// Sets the error and answers 0, the length load_string reports for every failure.
int fail(std::uint32_t error) {
  set_last_error(error);
  return 0;
}

// The entry for `id` in the table at `section`, checked against the section.
bool find_entry(const elf_file::ReadOnlyFile& file, const elf_file::SectionRange& section, std::uint32_t id,
                StringTableEntry* out, std::uint64_t* text_start) {
  StringTableHeader header{};
  if (section.size < sizeof header || !file.read_at(section.offset, &header, sizeof header) ||
      std::memcmp(header.magic, kStringTableMagic, sizeof header.magic) != 0)
    return false;
  // The count is widened to 64 bits before multiplying, so a huge count cannot wrap. Example:
  // count 3 gives 16 + 48 = 64 bytes of header and entries, and text_size must fit in what the
  // section has left after them.
  const std::uint64_t entries_end = sizeof header + std::uint64_t{header.count} * sizeof(StringTableEntry);
  if (entries_end > section.size || header.text_size > section.size - entries_end) return false;
  for (std::uint32_t i = 0; i < header.count; ++i) {
    StringTableEntry entry{};
    if (!file.read_at(section.offset + sizeof header + std::uint64_t{i} * sizeof entry, &entry, sizeof entry))
      return false;
    if (entry.id != id) continue;
    // The string must lie wholly inside the text; comparing against text_size - offset keeps
    // offset + length from overflowing 32 bits.
    if (entry.offset > header.text_size || entry.length > header.text_size - entry.offset) return false;
    *out = entry;
    *text_start = section.offset + entries_end;
    return true;
  }
  return false;
}

}  // namespace

int load_string(ModuleHandle module, std::uint32_t id, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return fail(kErrorInvalidParameter);
  // Emptied first, so each later failure leaves an empty string in the buffer.
  buffer[0] = '\0';
  const std::string name = module_file_name(module);
  if (name.empty()) return fail(kErrorInvalidHandle);
  const elf_file::ReadOnlyFile file(name[0] == '/' ? name : native_path(name));
  elf_file::SectionRange section{};
  if (!file.is_open() || elf_file::find_section(file, kStringTableSectionName, &section) != elf_file::Lookup::kFound)
    return fail(kErrorResourceDataNotFound);
  StringTableEntry entry{};
  std::uint64_t text_start = 0;
  if (!find_entry(file, section, id, &entry, &text_start)) return fail(kErrorResourceNameNotFound);
  // One byte is kept for the terminator: with size 10 and a 25-character string, 9 characters are
  // copied.
  const std::uint32_t length = std::min<std::uint32_t>(entry.length, static_cast<std::uint32_t>(size - 1));
  if (!file.read_at(text_start + entry.offset, buffer, length)) return fail(kErrorResourceNameNotFound);
  buffer[length] = '\0';
  // A NUL inside the text ends the string there.
  const int copied = static_cast<int>(std::strlen(buffer));
  set_last_error(kErrorSuccess);
  return copied;
}

}  // namespace plat
