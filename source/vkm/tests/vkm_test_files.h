// Library files made for the module's tests from the build's own: copies with
// their version record or an exported name changed, and damaged ELF images.
#pragma once

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/loader/version_record.h"

namespace vkm_test {

// The bytes of a library of the build.
inline std::string BuildFile(const std::string& name) {
  return plat::testing::read_file(plat::testing::sibling_program(name));
}

inline Elf64_Ehdr Header(const std::string& bytes) {
  Elf64_Ehdr header{};
  std::memcpy(&header, bytes.data(), std::min(bytes.size(), sizeof header));
  return header;
}

// The offset of the file's version record: its section ".qelver" (the record's
// magic may also stand among the constants of the code that reads records).
inline std::size_t VersionRecordAt(const std::string& bytes) {
  const Elf64_Ehdr header = Header(bytes);
  const auto section = [&](std::uint32_t i) {
    Elf64_Shdr s{};
    std::memcpy(&s, bytes.data() + header.e_shoff + std::size_t{i} * sizeof s, sizeof s);
    return s;
  };
  const Elf64_Shdr names = section(header.e_shstrndx);
  for (std::uint32_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr s = section(i);
    if (std::strcmp(bytes.c_str() + names.sh_offset + s.sh_name, ".qelver") == 0) return s.sh_offset;
  }
  return std::string::npos;
}

// The file's version record set to major.minor (the other parts kept).
inline std::string WithVersion(std::string bytes, std::uint16_t major, std::uint16_t minor) {
  const std::string magic(plat::kVersionRecordMagic, sizeof plat::kVersionRecordMagic);
  const std::size_t at = VersionRecordAt(bytes);
  if (at == std::string::npos || bytes.compare(at, magic.size(), magic) != 0) return {};
  std::memcpy(&bytes[at + offsetof(plat::VersionRecord, file_version)], &major, sizeof major);
  std::memcpy(&bytes[at + offsetof(plat::VersionRecord, file_version) + 2], &minor, sizeof minor);
  return bytes;
}

// Every name `name` of the file's string tables spelled with its last letter
// changed, so the file no longer exports it.
inline std::string WithoutName(std::string bytes, const std::string& name) {
  const std::string wanted = name + '\0';
  for (std::size_t at = bytes.find(wanted); at != std::string::npos; at = bytes.find(wanted, at + 1))
    bytes[at + name.size() - 1] ^= 0x20;
  return bytes;
}

inline std::string WithHeader(std::string bytes, const Elf64_Ehdr& header) {
  std::memcpy(bytes.data(), &header, sizeof header);
  return bytes;
}

// The file's dynamic symbol table section, changed by `change`.
template <typename Change>
std::string WithDynamicSymbolSection(std::string bytes, Change change) {
  const Elf64_Ehdr header = Header(bytes);
  for (std::uint32_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section{};
    const std::size_t at = header.e_shoff + std::size_t{i} * sizeof section;
    std::memcpy(&section, bytes.data() + at, sizeof section);
    if (section.sh_type != SHT_DYNSYM) continue;
    change(section);
    std::memcpy(bytes.data() + at, &section, sizeof section);
  }
  return bytes;
}

// Puts `bytes` at `path` in place of what was there (a link of the system
// directory included).
inline void Replace(const std::string& path, const std::string& bytes) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  plat::testing::write_file(path, bytes);
}

}  // namespace vkm_test
