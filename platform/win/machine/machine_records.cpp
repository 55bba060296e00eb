/*
 * Seeds a new machine's registry with a version record, one key per processor and the service
 * group records, never replacing a value already there. Each writer opens or creates its HKLM key,
 * sets its values through set_if_absent and closes the key again. Processor values come from cpuid
 * and /proc/cpuinfo. write_machine_records runs all three writers even when one fails, and answers
 * false if any of them did.
 */
#include "platform/win/machine/machine_records.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/win/machine/errors.h"
#include "platform/win/machine/processor.h"
#include "platform/win/registry/registry.h"
#include "platform/win/services/service_group_records.h"
#include "platform/win/machine/system_info.h"

namespace plat {

namespace {

// Sets the value unless the key holds one by that name.
bool set_if_absent(RegistryKey* key, const char* name, std::uint32_t type, const void* data, std::uint32_t size) {
  std::uint32_t existing_type = 0, existing_size = 0;
  // Only the value's presence is tested, by asking for its size with no buffer; an existing value
  // of another type or content is kept as it is.
  if (reg_query_value(key, name, &existing_type, nullptr, &existing_size) == kErrorSuccess) return true;
  return reg_set_value(key, name, type, data, size) == kErrorSuccess;
}

bool set_text_if_absent(RegistryKey* key, const char* name, const std::string& text) {
  // The REG_SZ size counts the terminating null, so "7601" is written as 5 bytes.
  return set_if_absent(key, name, kRegSz, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
}

bool set_dword_if_absent(RegistryKey* key, const char* name, std::uint32_t value) {
  return set_if_absent(key, name, kRegDword, &value, sizeof value);
}

bool write_version_record() {
  RegistryKey* key = nullptr;
  if (reg_create_key(RegistryRoot::kLocalMachine, kCurrentVersionKey, &key) != kErrorSuccess) return false;
  bool written = set_dword_if_absent(key, "CurrentMajorVersionNumber", 6) &&
                 set_dword_if_absent(key, "CurrentMinorVersionNumber", 1) &&
                 set_text_if_absent(key, "CurrentBuildNumber", "7601") &&
                 set_text_if_absent(key, "CSDVersion", "Service Pack 1");
  reg_close_key(key);
  if (reg_create_key(RegistryRoot::kLocalMachine, kProductOptionsKey, &key) != kErrorSuccess) return false;
  // ProductType is written even when the version values failed: the new result comes first so that
  // && does not skip the call.
  written = set_text_if_absent(key, "ProductType", "WinNT") && written;
  reg_close_key(key);
  return written;
}

// The text the registers hold, in the order given.
std::string register_text(std::initializer_list<std::uint32_t> words) {
  std::string text;
  for (const std::uint32_t word : words) {
    char bytes[4];
    std::memcpy(bytes, &word, sizeof bytes);
    text.append(bytes, sizeof bytes);
  }
  // Each register's bytes are taken in memory order, and the text stops at its first null, which
  // trims a null-padded brand string; the vendor leaf's ebx, edx and ecx give 12 characters.
  return text.substr(0, text.find('\0'));
}

std::string vendor() {
  const CpuidRegisters r = cpuid(0);
  return register_text({r.ebx, r.edx, r.ecx});
}

// The brand string of the extended leaves, without its leading blanks.
std::string brand() {
  // Leaf 0x80000000 reports the highest extended leaf; without 0x80000004 there is no brand
  // string, and an empty name is left unwritten.
  if (cpuid(0x80000000u).eax < 0x80000004u) return {};
  std::string text;
  for (std::uint32_t leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
    const CpuidRegisters r = cpuid(leaf);
    text += register_text({r.eax, r.ebx, r.ecx, r.edx});
  }
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// "Intel64 Family 6 Model 85 Stepping 4", as the processor's signature reads.
std::string identifier(const std::string& vendor_name) {
  const std::uint32_t signature = cpuid(1).eax;
  if (signature == 0) return {};
  std::uint32_t family = (signature >> 8) & 0xF;
  std::uint32_t model = (signature >> 4) & 0xF;
  // The extended family (bits 20–27) is added only for base family 15, and the extended model
  // (bits 16–19) becomes the model's high nibble for family 6 or 15 and up; signature 0x50654
  // gives family 6, model 0x55 = 85, stepping 4.
  if (family == 0xF) family += (signature >> 20) & 0xFF;
  if (family == 6 || family >= 0xF) model |= ((signature >> 16) & 0xF) << 4;
  char text[96];
  std::snprintf(text, sizeof text, "%s Family %u Model %u Stepping %u",
                vendor_name == "AuthenticAMD" ? "AMD64" : "Intel64", family, model, signature & 0xF);
  return text;
}

// The clock of the first processor as the system tells it, or 0.
std::uint32_t megahertz() {
  std::FILE* file = std::fopen("/proc/cpuinfo", "re");
  double value = 0;
  if (file != nullptr) {
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr)
      if (std::sscanf(line, "cpu MHz : %lf", &value) == 1) break;
    std::fclose(file);
  }
  // Leaf 0x16 reports the base frequency in MHz in eax, and is asked only when the highest basic
  // leaf reaches it.
  if (value <= 0) value = cpuid(0).eax >= 0x16 ? cpuid(0x16).eax : 0;
  // Rounded to the nearest megahertz: 2394.6 gives 2395.
  return static_cast<std::uint32_t>(value + 0.5);
}

bool has_subkeys(const char* path) {
  RegistryKey* key = nullptr;
  if (reg_open_key(RegistryRoot::kLocalMachine, path, &key) != kErrorSuccess) return false;
  char name[kMaxRegistryName + 1];
  std::uint32_t size = sizeof name;
  const bool any = reg_enum_key(key, 0, name, &size) == kErrorSuccess;
  reg_close_key(key);
  return any;
}

bool write_processors() {
  // Any existing subkey leaves the whole set untouched, even if it holds fewer keys than the count
  // of processors.
  if (has_subkeys(kCentralProcessorKey)) return true;
  const std::string vendor_name = vendor();
  const std::string id = identifier(vendor_name), name = brand();
  const std::uint32_t clock = megahertz();
  bool written = true;
  for (std::uint32_t n = 0; n < processor_count(); ++n) {
    RegistryKey* key = nullptr;
    const std::string path = std::string(kCentralProcessorKey) + "\\" + std::to_string(n);
    // A key that cannot be created ends the loop at once with false; keys already written stay.
    if (reg_create_key(RegistryRoot::kLocalMachine, path.c_str(), &key) != kErrorSuccess) return false;
    if (!id.empty()) written = set_text_if_absent(key, "Identifier", id) && written;
    if (!vendor_name.empty()) written = set_text_if_absent(key, "VendorIdentifier", vendor_name) && written;
    if (!name.empty()) written = set_text_if_absent(key, "ProcessorNameString", name) && written;
    if (clock != 0) written = set_dword_if_absent(key, "~MHz", clock) && written;
    reg_close_key(key);
  }
  return written;
}

}  // namespace

bool write_machine_records() {
  const bool version = write_version_record();
  const bool groups = write_service_group_records();
  // The version and group records are written into locals first, so all three writers run whatever
  // && would skip.
  return write_processors() && version && groups;
}

}  // namespace plat
