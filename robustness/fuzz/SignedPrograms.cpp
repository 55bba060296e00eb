#include "robustness/fuzz/SignedPrograms.h"

#include <elf.h>

#include <cstring>

#include "platform/testing/child_process.h"
#include "platform/win/signature_record.h"
#include "robustness/fuzz/FuzzSupport.h"

namespace fuzz_support {

std::vector<std::uint8_t> SmallProgram() {
  const char names[] = "\0.qelsig\0.shstrtab";
  const std::size_t signature_at = sizeof(Elf64_Ehdr);
  const std::size_t names_at = signature_at + plat::kSignatureSectionSize;
  const std::size_t headers_at = names_at + sizeof names;
  std::vector<std::uint8_t> bytes(headers_at + 3 * sizeof(Elf64_Shdr), 0);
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
  header.e_shnum = 3;
  header.e_shstrndx = 2;
  std::memcpy(bytes.data(), &header, sizeof header);
  Elf64_Shdr sections[3] = {};
  sections[1] = Elf64_Shdr{1, SHT_PROGBITS, SHF_ALLOC, 0, signature_at, plat::kSignatureSectionSize, 0, 0, 1, 0};
  sections[2] = Elf64_Shdr{9, SHT_STRTAB, 0, 0, names_at, sizeof names, 0, 0, 1, 0};
  std::memcpy(bytes.data() + names_at, names, sizeof names);
  std::memcpy(bytes.data() + headers_at, sections, sizeof sections);
  return bytes;
}

std::vector<std::uint8_t> SignedSmallProgram(const std::string& signer) {
  const std::string path = WriteMachineFile("seed.exe", SmallProgram());
  const std::string material = QEL_SIGNING_MATERIAL;
  plat::testing::ChildProcess signing("qel-sign", {path, material + "/" + signer + ".pem", material + "/" + signer + ".key"});
  if (signing.wait() != 0) return {};
  return ReadFile(path);
}

}  // namespace fuzz_support
