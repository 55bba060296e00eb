// What the tests and their service program agree on.
#pragma once

#include <cstdint>

namespace drosk_test {

// The user control on which a test service stops whatever its kind.
inline constexpr std::uint32_t kLeaveControl = 200;

}  // namespace drosk_test
