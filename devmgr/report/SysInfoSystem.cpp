// The header's description of the computer: operating system, processor,
// memory and the maker's installed products.
#include <cstdio>
#include <cstring>
#include <string>

#include "devmgr/settings/RegistryKey.h"
#include "devmgr/report/SysInfo.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/machine_records.h"
#include "platform/win/machine/processor.h"
#include "platform/win/registry/registry.h"
#include "platform/win/machine/system_info.h"

namespace {

constexpr const char* kMakerKey = "SOFTWARE\\Marvanti Brenk";
constexpr std::uint32_t kProcessorValueSize = 100;
constexpr std::uint32_t kVersionValueSize = 256;
constexpr std::uint64_t kBytesPerMegabyte = 1000000;

// A string value of at most `size` bytes; false when it is missing.
bool TextValue(plat::RegistryKey* key, const char* name, std::uint32_t size, std::string* text) {
  // The buffer is one byte longer than the query may fill, and all zero, so the text always ends
  // inside it. c_str then stops at the first NUL and drops anything after it.
  std::string data(size + 1, '\0');
  std::uint32_t type = 0, length = size;
  if (plat::reg_query_value(key, name, &type, data.data(), &length) != plat::kErrorSuccess) return false;
  *text = data.c_str();
  return true;
}

// snprintf into 512 bytes, so a longer result is cut and never overruns.
std::string Formatted(const char* format, const char* a, const char* b) {
  char text[512];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

// Chooses by major and then by minor number. On 6.0 and 6.1 the workstation flag picks the client
// or server name; for example, 6.1 with workstation gives " Windows 7". Every text starts with a
// blank.
std::string SysInfo::EditionText(std::uint32_t major, std::uint32_t minor, bool workstation) {
  switch (major) {
    case 4:
      return " NT";
    case 5:
      if (minor == 0) return " 2000";
      if (minor == 1) return " XP";
      if (minor == 2) return " Server 2003";
      return " wMajorVersion = 5 and Minor Version > 2";
    case 6:
      if (minor == 0) return workstation ? " Vista" : " Server 2008";
      if (minor == 1) return workstation ? " Windows 7" : " Server 2008 SP2";
      return " dwMajorVersion = 6 and Minor Version > 1";
    default:
      return " Major Version > 6";
  }
}

void SysInfo::WriteOperatingSystem(std::FILE* file) {
  WriteLine(file, 2, 1, "Operating System 64-Bit:");
  const plat::OsVersionInfo os = plat::os_version_info();
  std::string text = "Windows";
  // The edition is added only on the NT platform; any other platform reads just "Windows".
  if (os.platform_id == plat::kPlatformNt) text += EditionText(os.major, os.minor, os.product_type == plat::kNtWorkstation);
  char version[256];
  // The service-pack text follows the build after one blank, even when it is empty.
  std::snprintf(version, sizeof version, ", Version %u.%u, Build %u %s", os.major, os.minor, os.build, os.service_pack);
  WriteLine(file, 1, 2, (text + version).c_str());
}

void SysInfo::WriteProcessor(std::FILE* file) {
  WriteLine(file, 2, 1, "CPU:");
  // OpenRegistryKey closes the key on return, including the early return below.
  OpenRegistryKey processor;
  if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, (std::string(plat::kCentralProcessorKey) + "\\0").c_str(),
                         &processor.key) != plat::kErrorSuccess) {
    // Three empty lines take the place of the identifier, count and speed lines, so the section
    // keeps its shape.
    for (int line = 0; line < 3; ++line) WriteLine(file, 1, 2, "");
    return;
  }
  std::string identifier;
  // Missing values are skipped and the found ones are joined by single blanks, so no leading or
  // doubled blank appears.
  for (const char* name : {"Identifier", "VendorIdentifier", "ProcessorNameString"}) {
    std::string value;
    if (TextValue(processor.key, name, kProcessorValueSize, &value))
      identifier += (identifier.empty() ? "" : " ") + value;
  }
  WriteLine(file, 1, 2, identifier.c_str());
  char text[64];
  std::snprintf(text, sizeof text, "Number of CPU: %u", plat::system_processor_count());
  WriteLine(file, 1, 2, text);
  std::uint32_t megahertz = 0, type = 0, length = sizeof megahertz;
  // The speed is written only from a DWORD value; otherwise the third line is empty.
  if (plat::reg_query_value(processor.key, "~MHz", &type, &megahertz, &length) == plat::kErrorSuccess &&
      type == plat::kRegDword)
    std::snprintf(text, sizeof text, "CPU speed: %u MHz", megahertz);
  else
    text[0] = '\0';
  WriteLine(file, 1, 2, text);
}

void SysInfo::WriteMemory(std::FILE* file) {
  WriteLine(file, 2, 1, "Memory:");
  const plat::MemoryStatus memory = plat::memory_status();
  char text[64];
  // Megabytes here are decimal, so 8,589,934,592 bytes gives 8589 MB and the remainder is dropped.
  std::snprintf(text, sizeof text, "Total: %llu MB",
                static_cast<unsigned long long>(memory.total_physical / kBytesPerMegabyte));
  WriteLine(file, 1, 2, text);
  std::snprintf(text, sizeof text, "Available: %llu MB",
                static_cast<unsigned long long>(memory.available_physical / kBytesPerMegabyte));
  WriteLine(file, 1, 2, text);
}

void SysInfo::WriteInstalledProducts(std::FILE* file) {
  OpenRegistryKey maker;
  // Without the maker key, no product line is written at all.
  if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, kMakerKey, &maker.key) != plat::kErrorSuccess) return;
  for (std::uint32_t index = 0;; ++index) {
    char product[plat::kMaxRegistryName + 1] = {};
    std::uint32_t size = sizeof product;
    // The enumeration ends at the first index that fails.
    if (plat::reg_enum_key(maker.key, index, product, &size) != plat::kErrorSuccess) break;
    OpenRegistryKey productKey;
    if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, (std::string(kMakerKey) + "\\" + product).c_str(),
                           &productKey.key) != plat::kErrorSuccess)
      continue;
    std::string version;
    // A "Current Version" value gives the product's only line. Otherwise each subkey whose name
    // contains "Build" gives one line, and a product with neither gives no line.
    if (TextValue(productKey.key, "Current Version", kVersionValueSize, &version)) {
      // The name is padded to 31 characters so the colons line up.
      WriteLine(file, 1, 2, Formatted("%-31s : %s", product, version.c_str()).c_str());
      continue;
    }
    for (std::uint32_t sub = 0;; ++sub) {
      char build[plat::kMaxRegistryName + 1] = {};
      std::uint32_t buildSize = sizeof build;
      if (plat::reg_enum_key(productKey.key, sub, build, &buildSize) != plat::kErrorSuccess) break;
      if (std::strstr(build, "Build") != nullptr)
        WriteLine(file, 1, 2, Formatted("%-31s : %s", product, build).c_str());
    }
  }
}
