// UTF-8 as the platform writes it from wider characters.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// Appends one code point (below 0x110000) as UTF-8.
void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace plat
