// Code signatures: any bytes as a program file, verified (by path and held
// open) and asked for its signer's name, on a machine with its trust
// settings; the same bytes checked as the kernel host checks a driver
// module before its loader maps it. Seeds: a small program signed by the maker and by another
// company, unsigned, and changed after its signing.
#include <string>
#include <vector>

#include "platform/win/loader/elf_file.h"
#include "platform/win/objects/objects.h"
#include "platform/win/loader/program_file.h"
#include "platform/win/trust/signatures.h"
#include "robustness/fuzz/FuzzSupport.h"
#include "robustness/fuzz/SignedPrograms.h"

namespace {

using fuzz_support::SeedFile;

using fuzz_support::SignedSmallProgram;

std::vector<SeedFile> Seeds() {
  std::vector<std::uint8_t> changed = SignedSmallProgram("maker");
  if (!changed.empty()) changed[changed.size() - 1] ^= 1;  // in the section headers' last one
  return {{"maker", SignedSmallProgram("maker")},
          {"foreign", SignedSmallProgram("foreign")},
          {"unsigned", fuzz_support::SmallProgram()},
          {"changed", changed}};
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
  std::string flaw;
  plat::elf_file::is_whole_shared_object(plat::elf_file::ReadOnlyFile(path), &flaw);
  return 0;
}
