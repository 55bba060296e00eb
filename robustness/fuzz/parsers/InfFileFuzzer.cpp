// INF files: any text as the driver package's INF, parsed by the platform's
// reader (sections, lines, fields, [Version]'s class, decorated install
// sections) and walked by the INF installer's model-line reading, as its
// queries of a board's ids do (actions 5 and 6) on a machine with no board:
// the class, every model line's install section, hardware id and service,
// each record's bound. Nothing is installed.
#include <filesystem>
#include <string>
#include <vector>

#include "install/NtsetupDlg.h"
#include "platform/win/devices/inf_file.h"
#include "robustness/fuzz/FuzzSupport.h"

namespace {

using fuzz_support::SeedFile;

constexpr const char* kInfPath = "C:\\Package\\Stavro.inf";
constexpr const char* kInfFile = "drives/c/Package/Stavro.inf";

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Reads what the device installation services read of a package.
void WalkParsed(const std::string& text) {
  plat::inf::File inf;
  if (!plat::inf::parse(text, &inf).ok()) return;
  std::string guid, name;
  plat::inf::setup_class(inf, &guid, &name);
  for (const plat::inf::Section& section : inf.sections) {
    for (const plat::inf::Line& line : section.lines) {
      plat::inf::line_text(line);
      if (!line.fields.empty()) plat::inf::install_section(inf, line.fields[0]);
    }
    plat::inf::value_of(inf, section.name, "AddService");
  }
}

std::vector<SeedFile> Seeds() {
  const std::string package = std::string(QEL_DRIVER_PACKAGE) + "/Stavro.inf";
  const std::vector<std::uint8_t> bytes = fuzz_support::ReadFile(package);
  const std::string text(bytes.begin(), bytes.end());
  std::string undecorated = text;
  undecorated.replace(undecorated.find("Models, NTamd64"), 15, "Models");
  undecorated.replace(undecorated.find("[Models.NTamd64]"), 16, "[Models]");
  const std::string small =
      "[Version]\nSignature=\"$Chicago$\"\nClass=Net\nClassGUID={4d36e972-e325-11ce-bfc1-08002be10318}\n"
      "[Manufacturer]\n%M%=M\n[M]\n\"A, B\" = I, \\\n PCI\\VEN_10EC&DEV_8139 ; c\n[I.Services]\nAddService=%S%,2,X\n"
      "[Strings]\nM=\"Maker\"\nS=Svc\n";
  return {{"package", bytes}, {"undecorated", Bytes(undecorated)}, {"small", Bytes(small)}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::filesystem::create_directories(fuzz_support::Machine() + "/drives/c/Package");
  fuzz_support::WriteSeedsIfAsked(Seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::WriteMachineFile(kInfFile, std::span(data, size));
  WalkParsed(std::string(reinterpret_cast<const char*>(data), size));
  CNtsetupDlg setup;
  std::uint32_t vendor = 0, device = 0;
  setup.SetupRunAction(kInfPath, 5, &vendor, &device);
  setup.SetupRunAction(kInfPath, 6, nullptr, nullptr);
  return 0;
}
