// Starting an own-process service: its program as a detached process of the
// machine that holds the service's object from birth, told which service it
// is (and the start's arguments) through its environment, and waited for
// until its dispatcher listens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/objects/objects.h"
#include "platform/win/services/service_database.h"

namespace plat::service_start {

// What the dispatcher reads, and clears, in the service process.
inline constexpr const char* kNameVariable = "PLAT_SERVICE";
inline constexpr const char* kArgumentsVariable = "PLAT_SERVICE_ARGUMENTS";

// How long a service process may take to reach its dispatcher.
inline constexpr std::uint32_t kStartTimeoutMs = 30000;

// `slot` is the service's object, which the caller's handle holds. Answers a
// Win32 error code.
std::uint32_t start(const std::string& name, Handle slot, const service_database::Config& config,
                    const std::vector<std::string>& arguments);

}  // namespace plat::service_start
