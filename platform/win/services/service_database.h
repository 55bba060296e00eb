// The service manager's database: each service's key under HKLM
// "SYSTEM\CurrentControlSet\Services" in the machine's registry. Functions
// answer Win32 error codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::service_database {

inline constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

struct Config {
  std::uint32_t type = 0;
  std::uint32_t start_type = 0;
  std::uint32_t error_control = 0;
  std::string image_path;  // as stored, unexpanded; empty when absent
  bool delete_marked = false;
};

struct NewService {
  std::string_view name;
  const char* display_name;  // null: the name
  std::uint32_t type;
  std::uint32_t start_type;
  std::uint32_t error_control;
  const char* image_path;
  const char* account;  // null: "LocalSystem" for a program, nothing for a driver
};

// kErrorServiceDoesNotExist when the service has no key.
std::uint32_t read(std::string_view name, Config* out);
// Writes a new service's key (kErrorServiceExists when it has one).
std::uint32_t create(const NewService& service);
// A string value of the key; null deletes it.
std::uint32_t set_string(std::string_view name, const char* value_name, const char* text);
std::uint32_t mark_for_delete(std::string_view name);
// Removes the key with everything below it.
void remove(std::string_view name);
// The services marked for deletion.
std::vector<std::string> marked_services();

// An image path with its %variables% expanded (%SystemRoot% and %windir%
// are the Windows folder unless the environment names them).
std::string expand(std::string_view image_path);

}  // namespace plat::service_database
