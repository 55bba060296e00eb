#include "source/vkm/VkmFileExports.h"

#include <elf.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "platform/win/machine.h"
#include "platform/win/paths.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::int32_t ReadWholeFile(const char* path, std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(plat::native_path(path).c_str(), "rb"));
  if (!file) return kExportsCannotOpen;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return kExportsSeekFailed;
  const long size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return kExportsSeekFailed;
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return kExportsNoMemory;
  }
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return kExportsShortRead;
  return 0;
}

// The part [offset, offset + size) of the file, empty when it does not lie inside it.
std::span<const std::uint8_t> Part(std::span<const std::uint8_t> file, std::uint64_t offset, std::uint64_t size) {
  if (offset > file.size() || size > file.size() - offset) return {};
  return file.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
}

template <typename Record>
bool ReadRecord(std::span<const std::uint8_t> bytes, std::uint64_t offset, Record* out) {
  const auto part = Part(bytes, offset, sizeof(Record));
  if (part.size() != sizeof(Record)) return false;
  std::memcpy(out, part.data(), sizeof(Record));
  return true;
}

bool IsElf64LittleEndian(const Elf64_Ehdr& header) {
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
         header.e_ident[EI_DATA] == ELFDATA2LSB;
}

// The section header of the dynamic symbol table and of the names it uses.
bool FindDynamicSymbols(std::span<const std::uint8_t> file, const Elf64_Ehdr& header, Elf64_Shdr* symbols,
                        Elf64_Shdr* names) {
  if (header.e_shentsize != sizeof(Elf64_Shdr)) return false;
  for (std::uint64_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section{};
    if (!ReadRecord(file, header.e_shoff + i * sizeof(Elf64_Shdr), &section)) return false;
    if (section.sh_type != SHT_DYNSYM) continue;
    *symbols = section;
    return section.sh_link < header.e_shnum &&
           ReadRecord(file, header.e_shoff + std::uint64_t{section.sh_link} * sizeof(Elf64_Shdr), names) &&
           names->sh_type == SHT_STRTAB;
  }
  return false;
}

bool Exported(const Elf64_Sym& symbol) {
  const unsigned binding = ELF64_ST_BIND(symbol.st_info);
  return symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK) &&
         ELF64_ST_VISIBILITY(symbol.st_other) == STV_DEFAULT;
}

// The name at `offset` of the table, empty when it does not end inside it.
std::string_view NameAt(std::span<const std::uint8_t> table, std::uint64_t offset) {
  if (offset >= table.size()) return {};
  const auto* start = reinterpret_cast<const char*>(table.data()) + offset;
  const void* end = std::memchr(start, '\0', table.size() - static_cast<std::size_t>(offset));
  return end != nullptr ? std::string_view(start, static_cast<const char*>(end) - start) : std::string_view();
}

}  // namespace

std::int32_t FileExportsName(const char* path, const char* name, std::uint32_t* found) {
  if (path == nullptr || name == nullptr || found == nullptr) return kExportsNullArgument;
  *found = 0;
  std::vector<std::uint8_t> bytes;
  if (const std::int32_t status = ReadWholeFile(path, bytes); status != 0) return status;
  const std::span<const std::uint8_t> file(bytes);
  Elf64_Ehdr header{};
  if (!ReadRecord(file, 0, &header) || !IsElf64LittleEndian(header)) return kExportsNotALibrary;
  Elf64_Shdr symbols{}, names{};
  if (!FindDynamicSymbols(file, header, &symbols, &names) || symbols.sh_entsize != sizeof(Elf64_Sym))
    return kExportsNotALibrary;
  const auto symbolTable = Part(file, symbols.sh_offset, symbols.sh_size);
  const auto nameTable = Part(file, names.sh_offset, names.sh_size);
  if (symbolTable.size() != symbols.sh_size || nameTable.size() != names.sh_size) return kExportsNotALibrary;
  const std::string_view wanted(name);
  for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= symbolTable.size(); at += sizeof(Elf64_Sym)) {
    Elf64_Sym symbol{};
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
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string file = entry.path().filename().string();
    if (::strcasecmp(file.c_str(), name) == 0) return entry.path().string();
  }
  return directory + "/" + name;
}
