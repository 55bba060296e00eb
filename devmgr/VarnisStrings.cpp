#include "devmgr/VarnisStrings.h"

#include <array>

#include "platform/win/loader/string_table.h"

std::string LoadVarnisString(std::uint32_t id) {
  std::array<char, 1024> text{};
  const int length = plat::load_string(nullptr, id, text.data(), static_cast<int>(text.size()));
  return std::string(text.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
}

// Only "%s" is ever used by these strings; the texts are substituted rather
// than handed to printf, so a stray "%" can do no harm.
std::string FormatTexts(const std::string& format, const char* a1, const char* a2, const char* a3) {
  const char* texts[] = {a1, a2, a3};
  std::size_t next = 0;
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      const char* text = next < 3 ? texts[next] : nullptr;
      ++next;
      if (text != nullptr) out += text;
      ++i;
    } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

std::string FormatVarnisString(std::uint32_t id, const char* a1, const char* a2, const char* a3) {
  return FormatTexts(LoadVarnisString(id), a1, a2, a3);
}
