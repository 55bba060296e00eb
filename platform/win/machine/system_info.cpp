/*
 * Answers version, memory and procedure lookups from the emulated machine. os_version_info starts
 * from Windows 7 SP1 defaults and overrides them with HKLM registry values when a machine
 * directory exists, and set_os_version writes three of those values. memory_status prefers
 * machine.ini's [Memory] numbers over /proc/meminfo. find_system_procedure hands out the kernel32
 * physical-page entry points only while a physical arena exists.
 */
#include "platform/win/machine/system_info.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/win/machine/errors.h"
#include "platform/win/machine/machine.h"
#include "platform/win/memory/physical_memory.h"
#include "platform/win/registry/profile.h"
#include "platform/win/registry/registry.h"

namespace plat {

namespace {

// Adapters giving the physical-page services kernel32-shaped signatures: the handle is ignored,
// and the result is 1 on success and 0 on failure.
std::int32_t allocate_user_physical_pages(Handle, std::uint64_t* number_of_pages, std::uint64_t* page_array) {
  return allocate_physical_pages(0, 0, number_of_pages, page_array) ? 1 : 0;
}

std::int32_t free_user_physical_pages(Handle, std::uint64_t* number_of_pages, std::uint64_t* page_array) {
  return free_physical_pages(number_of_pages, page_array) ? 1 : 0;
}

std::int32_t map_user_physical_pages(void* address, std::uint64_t number_of_pages, std::uint64_t* page_array) {
  return map_physical_pages(address, number_of_pages, page_array) ? 1 : 0;
}

struct SystemProcedure {
  const char* symbol;
  void* entry;
};

// The entry points find_system_procedure can return, matched by exact, case-sensitive symbol name.
const SystemProcedure kKernel32[] = {
    {"AllocateUserPhysicalPages", reinterpret_cast<void*>(&allocate_user_physical_pages)},
    {"FreeUserPhysicalPages", reinterpret_cast<void*>(&free_user_physical_pages)},
    {"MapUserPhysicalPages", reinterpret_cast<void*>(&map_user_physical_pages)},
};

bool is_kernel32(const char* module) {
  return strcasecmp(module, "kernel32") == 0 || strcasecmp(module, "kernel32.dll") == 0;
}

// A value of an HKLM key; false when the key or the value is missing or of
// another kind.
bool read_dword(const char* key_path, const char* name, std::uint32_t* value) {
  RegistryKey* key = nullptr;
  if (reg_open_key(RegistryRoot::kLocalMachine, key_path, &key) != kErrorSuccess) return false;
  std::uint32_t type = 0, size = sizeof *value;
  const bool found = reg_query_value(key, name, &type, value, &size) == kErrorSuccess && type == kRegDword;
  reg_close_key(key);
  return found;
}

bool read_text(const char* key_path, const char* name, char* text, std::uint32_t capacity) {
  RegistryKey* key = nullptr;
  if (reg_open_key(RegistryRoot::kLocalMachine, key_path, &key) != kErrorSuccess) return false;
  std::uint32_t type = 0, size = capacity;
  const bool found = reg_query_value(key, name, &type, text, &size) == kErrorSuccess && type == kRegSz;
  reg_close_key(key);
  // The last byte is set to a terminator whatever was read, so a 128-byte buffer holds at most 127
  // characters.
  if (found) text[capacity - 1] = '\0';
  return found;
}

std::uint8_t product_type_of(const char* text) {
  if (strcasecmp(text, "LanmanNT") == 0) return kNtDomainController;
  if (strcasecmp(text, "ServerNT") == 0) return kNtServer;
  // Any text other than LanmanNT or ServerNT, "WinNT" included, counts as a workstation.
  return kNtWorkstation;
}

// The numbers of "Service Pack 1" or "Service Pack 2.1".
void service_pack_numbers(OsVersionInfo* info) {
  unsigned major = 0, minor = 0;
  // "Service Pack 1" gives 1.0 because minor keeps its 0, and "Service Pack 2.1" gives 2.1. Empty
  // or unmatched text leaves both numbers as they were.
  if (std::sscanf(info->service_pack, "Service Pack %u.%u", &major, &minor) >= 1) {
    info->service_pack_major = static_cast<std::uint16_t>(major);
    info->service_pack_minor = static_cast<std::uint16_t>(minor);
  }
}

// A number of bytes from the machine's settings, or nothing.
bool machine_setting_bytes(const char* section, const char* key, std::uint64_t* value) {
  if (machine_dir().empty()) return false;
  char text[32] = {};
  const std::string file = machine_path("machine.ini");
  if (get_private_profile_string(section, key, "", text, sizeof text, file.c_str()) == 0) return false;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(text, &end, 10);
  // The whole text must be a decimal number: "4096" is taken, while "4 GB" or an empty text is
  // refused.
  if (end == text || *end != '\0') return false;
  *value = number;
  return true;
}

// A line of /proc/meminfo in bytes, or 0.
std::uint64_t meminfo_bytes(const char* name) {
  std::FILE* file = std::fopen("/proc/meminfo", "re");
  if (file == nullptr) return 0;
  char line[256];
  std::uint64_t bytes = 0;
  const std::size_t length = std::strlen(name);
  while (std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long long kilobytes = 0;
    if (std::strncmp(line, name, length) == 0 && line[length] == ':' &&
        std::sscanf(line + length + 1, "%llu", &kilobytes) == 1) {
      // The file counts in kB, so "MemTotal: 8000000 kB" gives 8192000000 bytes. The colon check
      // keeps a longer name that starts the same way from matching.
      bytes = kilobytes * 1024;
      break;
    }
  }
  std::fclose(file);
  return bytes;
}

}  // namespace

OsVersionInfo os_version_info() {
  // Each default stands for a value the registry lacks or holds as another kind. Without a machine
  // directory the registry is not read at all.
  OsVersionInfo info{6, 1, 7601, kPlatformNt, "Service Pack 1", 0, 0, kNtWorkstation};
  if (!machine_dir().empty()) {
    read_dword(kCurrentVersionKey, "CurrentMajorVersionNumber", &info.major);
    read_dword(kCurrentVersionKey, "CurrentMinorVersionNumber", &info.minor);
    char text[128] = {};
    if (read_text(kCurrentVersionKey, "CurrentBuildNumber", text, sizeof text))
      info.build = static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
    // An empty CSDVersion leaves both service-pack numbers at 0, because sscanf matches nothing.
    read_text(kCurrentVersionKey, "CSDVersion", info.service_pack, sizeof info.service_pack);
    if (read_text(kProductOptionsKey, "ProductType", text, sizeof text)) info.product_type = product_type_of(text);
  }
  service_pack_numbers(&info);
  return info;
}

bool set_os_version(std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
  RegistryKey* key = nullptr;
  if (reg_create_key(RegistryRoot::kLocalMachine, kCurrentVersionKey, &key) != kErrorSuccess) return false;
  const std::string build_text = std::to_string(build);
  // The values are written in order and && stops at the first failure, so false may come after
  // earlier values were already changed.
  const bool written =
      reg_set_value(key, "CurrentMajorVersionNumber", kRegDword, &major, sizeof major) == kErrorSuccess &&
      reg_set_value(key, "CurrentMinorVersionNumber", kRegDword, &minor, sizeof minor) == kErrorSuccess &&
      reg_set_value(key, "CurrentBuildNumber", kRegSz, build_text.c_str(),
                    static_cast<std::uint32_t>(build_text.size() + 1)) == kErrorSuccess;
  reg_close_key(key);
  return written;
}

OsVersion os_version() {
  const OsVersionInfo info = os_version_info();
  return OsVersion{info.major, info.minor, info.build, info.platform_id};
}

MemoryStatus memory_status() {
  MemoryStatus status{};
  // Each number falls back on its own, so machine.ini may fix Total and leave Available to
  // /proc/meminfo. A missing meminfo line gives 0.
  if (!machine_setting_bytes("Memory", "Total", &status.total_physical))
    status.total_physical = meminfo_bytes("MemTotal");
  if (!machine_setting_bytes("Memory", "Available", &status.available_physical))
    status.available_physical = meminfo_bytes("MemAvailable");
  return status;
}

void* find_system_procedure(const char* module, const char* symbol) {
  if (module != nullptr && symbol != nullptr && is_kernel32(module)) {
    for (const SystemProcedure& p : kKernel32) {
      // The physical-page services need the memory driver of a running kernel host.
      if (std::string_view(p.symbol) == symbol && physical_arena(nullptr)) return p.entry;
    }
  }
  set_last_error(kErrorProcNotFound);
  return nullptr;
}

}  // namespace plat
