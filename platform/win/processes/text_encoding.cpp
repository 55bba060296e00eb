/*
 * Encodes one code point as one to four UTF-8 bytes, chosen by its range: below 0x80 one byte,
 * below 0x800 two, below 0x10000 three, otherwise four. For example, U+00E9 becomes 0xC3 0xA9.
 */
#include "platform/win/processes/text_encoding.h"

namespace plat {

void append_utf8(std::string& out, std::uint32_t code_point) {
  const std::uint32_t u = code_point;
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | ((u >> 18) & 0x07));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

}  // namespace plat
