// Code signatures: any bytes as a program file, verified (by path and held
// open) and asked for its signer's name, on a machine with its trust
// settings. Seeds: a small program signed by the maker and by another
// company, unsigned, and changed after its signing.
#include <elf.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/win/objects.h"
#include "platform/win/program_file.h"
#include "platform/win/signature_record.h"
#include "platform/win/signatures.h"
#include "robustness/fuzz/FuzzSupport.h"

namespace {

using fuzz_support::SeedFile;

// The smallest program of ours' form: an ELF header, the signature section and
// the section name table.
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

// The small program signed by one of the test certificates.
std::vector<std::uint8_t> Signed(const std::string& signer) {
  const std::string path = fuzz_support::WriteMachineFile("seed.exe", SmallProgram());
  const std::string material = QEL_SIGNING_MATERIAL;
  plat::testing::ChildProcess signing("qel-sign", {path, material + "/" + signer + ".pem", material + "/" + signer + ".key"});
  if (signing.wait() != 0) return {};
  return fuzz_support::ReadFile(path);
}

std::vector<SeedFile> Seeds() {
  std::vector<std::uint8_t> changed = Signed("maker");
  if (!changed.empty()) changed[changed.size() - 1] ^= 1;  // in the section headers' last one
  return {{"maker", Signed("maker")}, {"foreign", Signed("foreign")}, {"unsigned", SmallProgram()}, {"changed", changed}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::Machine();
  fuzz_support::WriteSeedsIfAsked(Seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz_support::WriteMachineFile("candidate.exe", std::span(data, size));
  plat::verify_file_trust({path.c_str(), plat::kNullHandle, plat::RevocationCheck::kWholeChain});
  std::string signer;
  plat::read_file_signer_name(path.c_str(), plat::kNullHandle, &signer);
  const plat::Handle file = plat::open_program_file(path.c_str());
  plat::verify_file_trust({nullptr, file, plat::RevocationCheck::kNone});
  plat::close_handle(file);
  return 0;
}
