#include "devmgr/Environment.h"

#include <vector>

#include "platform/win/environment.h"

std::string EnvironmentValue(const char* name, std::size_t limit) {
  if (name == nullptr || *name == '\0') return {};
  std::vector<char> value(limit + 1, '\0');
  const std::uint32_t length = plat::get_environment_variable(name, value.data(), static_cast<std::uint32_t>(value.size()));
  if (length == 0) return {};
  if (length >= value.size()) {
    // Longer than the limit: read whole, then cut.
    value.assign(length, '\0');
    if (plat::get_environment_variable(name, value.data(), length) >= length) return {};
  }
  std::string text(value.data());
  if (text.size() > limit) text.resize(limit);
  return text;
}
