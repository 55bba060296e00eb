// Access rights that every kind of object understands: the generic ones a
// caller asks for when it opens something, and "whatever the caller may have".
#pragma once

#include <cstdint>

namespace plat {

inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;
inline constexpr std::uint32_t kGenericExecute = 0x20000000u;
inline constexpr std::uint32_t kGenericAll = 0x10000000u;
inline constexpr std::uint32_t kMaximumAllowed = 0x02000000u;

}  // namespace plat
