// The operating system's version and the machine's memory, as programs ask
// for them.
#pragma once

#include <cstdint>

namespace plat {

struct OsVersion {
  std::uint32_t major;
  std::uint32_t minor;
  std::uint32_t build;
  std::uint32_t platform_id;  // 2: the NT family
};

inline constexpr std::uint32_t kPlatformNt = 2;
inline constexpr std::uint8_t kNtWorkstation = 1;
inline constexpr std::uint8_t kNtDomainController = 2;
inline constexpr std::uint8_t kNtServer = 3;

inline constexpr const char* kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
inline constexpr const char* kProductOptionsKey = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";

// The extended form: the service pack's text and the product type too.
struct OsVersionInfo {
  std::uint32_t major;
  std::uint32_t minor;
  std::uint32_t build;
  std::uint32_t platform_id;
  char service_pack[128];  // "Service Pack 1", or empty
  std::uint16_t service_pack_major;
  std::uint16_t service_pack_minor;
  std::uint8_t product_type;  // kNtWorkstation, kNtDomainController or kNtServer
};

// The machine's version record (machine_records.h): the values
// CurrentMajorVersionNumber, CurrentMinorVersionNumber, CurrentBuildNumber and
// CSDVersion of kCurrentVersionKey, and ProductType ("WinNT", "LanmanNT",
// "ServerNT") of kProductOptionsKey, both under HKLM. A value the
// machine lacks reads as Windows 7 Service Pack 1 (6.1, build 7601,
// workstation) would give it, so code that needs version 6 or more for
// physical-memory services takes that road.
OsVersionInfo os_version_info();
OsVersion os_version();

// Sets the machine's version record to another version of Windows (a test
// lowers it to 5.1 or 4.0 to take the roads of older systems): the major,
// minor and build numbers; the service pack and product type are kept. False
// when the registry cannot be written.
bool set_os_version(std::uint32_t major, std::uint32_t minor, std::uint32_t build);

// Physical memory in bytes. The machine's settings may fix both numbers
// ("machine.ini" of the machine directory, section [Memory], keys Total and
// Available, in bytes); otherwise they are the computer's own.
struct MemoryStatus {
  std::uint64_t total_physical;
  std::uint64_t available_physical;
};
MemoryStatus memory_status();

// Entry points of the platform's own system modules, by module and symbol
// name ("kernel32", "MapUserPhysicalPages"), as a program that looks a service
// up at run time expects them; null (last error kErrorProcNotFound) when the
// machine cannot offer the service now.
void* find_system_procedure(const char* module, const char* symbol);

}  // namespace plat
