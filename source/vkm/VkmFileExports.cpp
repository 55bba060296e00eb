/*
 * Answers whether a 64-bit little-endian ELF file defines a given name in its dynamic symbol
 * table, by reading the file rather than loading it. FileExportsName opens the file and records
 * its size, then reads the ELF header. It walks the section headers to the SHT_DYNSYM section and
 * its linked string table, reads both tables whole, and scans the symbols for a defined, exported
 * entry with that name. Every file read goes through ReadPart, which refuses ranges outside the
 * recorded size, so a truncated or malformed file gives kExportsNotALibrary instead of a read past
 * its end. VkmSystemFile matches a name against the system directory's entries without regard to
 * case.
 */
#include "source/vkm/VkmFileExports.h"

#include <elf.h>
#include <strings.h>
#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "platform/win/machine/machine.h"
#include "platform/win/machine/paths.h"

namespace {

// Lets the unique_ptr close the file on every early return of the lookup.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// A library file open for reading, and its size. Only the parts the lookup
// needs are read (headers, symbols, names: kilobytes of a file that may hold
// tens of megabytes), each checked to lie inside the file first.
struct LibraryFile {
  std::unique_ptr<std::FILE, FileCloser> file;
  std::uint64_t size = 0;
};

// The size found here bounds every later ReadPart, so it must be set before any read; a failed
// open leaves library.file null.
std::int32_t OpenLibraryFile(const char* path, LibraryFile& library) {
  library.file.reset(std::fopen(plat::native_path(path).c_str(), "rb"));
  if (!library.file) return kExportsCannotOpen;
  if (fseeko(library.file.get(), 0, SEEK_END) != 0) return kExportsSeekFailed;
  const off_t size = ftello(library.file.get());
  if (size < 0) return kExportsSeekFailed;
  library.size = static_cast<std::uint64_t>(size);
  return 0;
}

// Reads [offset, offset + size) of the file into `out`: kExportsNotALibrary
// when that part does not lie inside the file.
std::int32_t ReadPart(LibraryFile& library, std::uint64_t offset, std::uint64_t size, void* out) {
  // Written as size > library.size - offset rather than offset + size > library.size so that a
  // large offset or size taken from a malformed header cannot wrap the sum around and pass the
  // check.
  if (offset > library.size || size > library.size - offset) return kExportsNotALibrary;
  // An empty range still has to pass the bounds check, but needs no seek or read.
  if (size == 0) return 0;
  if (fseeko(library.file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return kExportsSeekFailed;
  if (std::fread(out, 1, static_cast<std::size_t>(size), library.file.get()) != size) return kExportsShortRead;
  return 0;
}

std::int32_t ReadTable(LibraryFile& library, const Elf64_Shdr& section, std::vector<std::uint8_t>& bytes) {
  // The bounds check comes before the resize, so an sh_size larger than the file is refused as not
  // a library instead of attempting a huge allocation.
  if (section.sh_offset > library.size || section.sh_size > library.size - section.sh_offset)
    return kExportsNotALibrary;
  try {
    bytes.resize(static_cast<std::size_t>(section.sh_size));
  } catch (const std::bad_alloc&) {
    return kExportsNoMemory;
  }
  return ReadPart(library, section.sh_offset, section.sh_size, bytes.data());
}

// Copies one record out of an in-memory table with memcpy, which needs no alignment of the bytes;
// false when the record would not lie wholly inside them.
template <typename Record>
bool ReadRecord(std::span<const std::uint8_t> bytes, std::uint64_t offset, Record* out) {
  if (offset > bytes.size() || sizeof(Record) > bytes.size() - offset) return false;
  std::memcpy(out, bytes.data() + offset, sizeof(Record));
  return true;
}

bool IsElf64LittleEndian(const Elf64_Ehdr& header) {
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
         header.e_ident[EI_DATA] == ELFDATA2LSB;
}

// The section header of the dynamic symbol table and of the names it uses.
std::int32_t FindDynamicSymbols(LibraryFile& library, const Elf64_Ehdr& header, Elf64_Shdr* symbols,
                                Elf64_Shdr* names) {
  // Section headers are read as Elf64_Shdr records, so a file that declares another entry size is
  // refused rather than misread.
  if (header.e_shentsize != sizeof(Elf64_Shdr)) return kExportsNotALibrary;
  const auto at = [&](std::uint64_t index) { return header.e_shoff + index * sizeof(Elf64_Shdr); };
  for (std::uint64_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section{};
    if (const std::int32_t status = ReadPart(library, at(i), sizeof section, &section); status != 0) return status;
    // Only the first SHT_DYNSYM section is used; its sh_link names the string table, which must
    // itself be SHT_STRTAB.
    if (section.sh_type != SHT_DYNSYM) continue;
    *symbols = section;
    if (section.sh_link >= header.e_shnum) return kExportsNotALibrary;
    if (const std::int32_t status = ReadPart(library, at(section.sh_link), sizeof *names, names); status != 0)
      return status;
    return names->sh_type == SHT_STRTAB ? 0 : kExportsNotALibrary;
  }
  // A file with no dynamic symbol table also counts as not a library.
  return kExportsNotALibrary;
}

// Undefined references and hidden or protected symbols are excluded, as are local ones; global and
// weak definitions both count.
bool Exported(const Elf64_Sym& symbol) {
  const unsigned binding = ELF64_ST_BIND(symbol.st_info);
  return symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK) &&
         ELF64_ST_VISIBILITY(symbol.st_other) == STV_DEFAULT;
}

// The name at `offset` of the table, empty when it does not end inside it.
std::string_view NameAt(std::span<const std::uint8_t> table, std::uint64_t offset) {
  // An offset outside the table, or a name with no terminating NUL inside it, gives an empty view
  // rather than a read beyond the table.
  if (offset >= table.size()) return {};
  const auto* start = reinterpret_cast<const char*>(table.data()) + offset;
  const void* end = std::memchr(start, '\0', table.size() - static_cast<std::size_t>(offset));
  return end != nullptr ? std::string_view(start, static_cast<const char*>(end) - start) : std::string_view();
}

}  // namespace

std::int32_t FileExportsName(const char* path, const char* name, std::uint32_t* found) {
  // Cleared first so that every later failure leaves it 0.
  if (path == nullptr || name == nullptr || found == nullptr) return kExportsNullArgument;
  *found = 0;
  LibraryFile library;
  if (const std::int32_t status = OpenLibraryFile(path, library); status != 0) return status;
  Elf64_Ehdr header{};
  if (const std::int32_t status = ReadPart(library, 0, sizeof header, &header); status != 0) return status;
  if (!IsElf64LittleEndian(header)) return kExportsNotALibrary;
  Elf64_Shdr symbols{}, names{};
  if (const std::int32_t status = FindDynamicSymbols(library, header, &symbols, &names); status != 0) return status;
  // The scan steps by sizeof(Elf64_Sym), so a table with another entry size is refused.
  if (symbols.sh_entsize != sizeof(Elf64_Sym)) return kExportsNotALibrary;
  std::vector<std::uint8_t> symbolBytes, nameBytes;
  if (const std::int32_t status = ReadTable(library, symbols, symbolBytes); status != 0) return status;
  if (const std::int32_t status = ReadTable(library, names, nameBytes); status != 0) return status;
  const std::span<const std::uint8_t> symbolTable(symbolBytes), nameTable(nameBytes);
  const std::string_view wanted(name);
  // The loop bound leaves out a trailing partial record; entry 0, the ELF null symbol, is
  // undefined and so never matches.
  for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= symbolTable.size(); at += sizeof(Elf64_Sym)) {
    Elf64_Sym symbol{};
    // Cannot fail: the loop bound already keeps the record inside the table.
    ReadRecord(symbolTable, at, &symbol);
    if (Exported(symbol) && NameAt(nameTable, symbol.st_name) == wanted) {
      *found = 1;
      break;
    }
  }
  return 0;
}

std::string VkmSystemFile(const char* name) {
  const std::string directory = plat::system_dir();
  std::error_code error;
  // A directory that cannot be listed sets `error` and yields no entries, so the loop runs no
  // times and the name is returned as given under the directory.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string file = entry.path().filename().string();
    if (::strcasecmp(file.c_str(), name) == 0) return entry.path().string();
  }
  return directory + "/" + name;
}
