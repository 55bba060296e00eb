/*
 * Builds the smallest 64-bit little-endian ELF executable: a header, a zeroed signature section,
 * an optional version record section and the section-name table, followed by the section headers.
 * SignedSmallProgram writes that image into the machine directory, runs the qel-sign program with
 * the signer's certificate and key, and returns the signed file's bytes.
 */
#include "robustness/fuzz/SignedPrograms.h"

#include <elf.h>

#include <cstring>

#include "platform/testing/child_process.h"
#include "platform/win/trust/signature_record.h"
#include "platform/win/loader/version_record.h"
#include "robustness/fuzz/FuzzSupport.h"

namespace fuzz_support {

std::vector<std::uint8_t> SmallProgram(const std::string& originalName) {
  // Sections: none, the signature, the version record, their names.
  const char names[] = "\0.qelsig\0.qelver\0.shstrtab";
  const std::size_t signature_at = sizeof(Elf64_Ehdr);
  const std::size_t version_at = signature_at + plat::kSignatureSectionSize;
  // With no name there is no version section, so 3 sections remain: null, signature and names.
  const std::size_t version_size = originalName.empty() ? 0 : sizeof(plat::VersionRecord);
  const std::size_t names_at = version_at + version_size;
  const std::size_t headers_at = names_at + sizeof names;
  const std::uint16_t count = originalName.empty() ? 3 : 4;
  // The buffer starts zero-filled, so the signature area is zeros until signing, and section 0
  // stays the all-zero null entry.
  std::vector<std::uint8_t> bytes(headers_at + count * sizeof(Elf64_Shdr), 0);
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_machine = EM_X86_64;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof header;
  header.e_shoff = headers_at;
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shnum = count;
  // The name table is always the last section.
  header.e_shstrndx = count - 1;
  std::memcpy(bytes.data(), &header, sizeof header);
  std::vector<Elf64_Shdr> sections(count);
  sections[1] = Elf64_Shdr{1, SHT_PROGBITS, SHF_ALLOC, 0, signature_at, plat::kSignatureSectionSize, 0, 0, 1, 0};
  if (!originalName.empty()) {
    sections[2] = Elf64_Shdr{9, SHT_PROGBITS, SHF_ALLOC, 0, version_at, version_size, 0, 0, 1, 0};
    plat::VersionRecord record{};
    std::memcpy(record.magic, plat::kVersionRecordMagic, sizeof record.magic);
    // At most size - 1 bytes are copied, so the zeroed record keeps a terminator; a longer name is
    // cut short.
    originalName.copy(record.original_file_name, sizeof record.original_file_name - 1);
    std::memcpy(bytes.data() + version_at, &record, sizeof record);
  }
  sections[count - 1] = Elf64_Shdr{17, SHT_STRTAB, 0, 0, names_at, sizeof names, 0, 0, 1, 0};
  std::memcpy(bytes.data() + names_at, names, sizeof names);
  std::memcpy(bytes.data() + headers_at, sections.data(), count * sizeof(Elf64_Shdr));
  return bytes;
}

std::vector<std::uint8_t> SignedSmallProgram(const std::string& signer, const std::string& originalName) {
  // Every call rewrites the same seed.exe.
  const std::string path = WriteMachineFile("seed.exe", SmallProgram(originalName));
  // A directory given at build time that holds <signer>.pem and <signer>.key.
  const std::string material = QEL_SIGNING_MATERIAL;
  plat::testing::ChildProcess signing("qel-sign", {path, material + "/" + signer + ".pem", material + "/" + signer + ".key"});
  // A nonzero exit from the signer gives an empty result.
  if (signing.wait() != 0) return {};
  return ReadFile(path);
}

}  // namespace fuzz_support
