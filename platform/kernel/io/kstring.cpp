/*
 * Builds and reads counted wide strings whose lengths are in bytes. init_kernel_string points one
 * at the caller's text without copying it, and the append functions write into whatever buffer the
 * string already has. view_of and the conversions read the string back by its length alone, as a
 * view, as UTF-8, or as bytes widened one to one.
 */
#include "platform/kernel/io/kstring.h"

#include <cwchar>

#include "platform/win/processes/text_encoding.h"

namespace plat::kernel {

void init_kernel_string(KernelString* string, const wchar_t* text) {
  std::size_t bytes = text ? std::wcslen(text) * sizeof(wchar_t) : 0;
  // Caps the length at 0xFFFC bytes, rounded down to a whole number of wchar_t, so the cast to 16
  // bits below cannot wrap the length itself.
  if (bytes > 0xFFFC) bytes = 0xFFFC - 0xFFFC % sizeof(wchar_t);
  string->length = static_cast<std::uint16_t>(bytes);
  // A null text gives an empty string with no capacity. Otherwise the capacity is the text plus
  // its terminator, so an append onto such a string fits at most one more character.
  string->maximum_length = static_cast<std::uint16_t>(text ? bytes + sizeof(wchar_t) : 0);
  string->buffer = const_cast<wchar_t*>(text);
}

NtStatus append_to_kernel_string(KernelString* string, const wchar_t* text) {
  std::size_t add = std::wcslen(text) * sizeof(wchar_t);
  // Nothing is copied when there is no buffer or the sum exceeds capacity. For example, length 8
  // plus 4 more bytes against a maximum_length of 12 fits exactly.
  if (string->buffer == nullptr || string->length + add > string->maximum_length)
    return kStatusBufferTooSmall;
  std::wmemcpy(string->buffer + string->length / sizeof(wchar_t), text, add / sizeof(wchar_t));
  string->length = static_cast<std::uint16_t>(string->length + add);
  // The terminator is written only when a whole character of room is left. In the exact-fit case
  // above, the string ends unterminated, so readers must go by length.
  if (string->length + sizeof(wchar_t) <= string->maximum_length)
    string->buffer[string->length / sizeof(wchar_t)] = L'\0';
  return kStatusSuccess;
}

NtStatus append_number_to_kernel_string(KernelString* string, std::uint32_t value) {
  std::wstring digits = std::to_wstring(value);
  return append_to_kernel_string(string, digits.c_str());
}

std::wstring_view view_of(const KernelString* string) {
  if (string == nullptr || string->buffer == nullptr) return {};
  // Converts the byte length to characters; the view never relies on a terminator.
  return std::wstring_view(string->buffer, string->length / sizeof(wchar_t));
}

std::string to_utf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  // Each wchar_t is encoded on its own as one code point. The reserve fits the case where every
  // character is ASCII, one byte each.
  for (wchar_t c : text) append_utf8(out, static_cast<std::uint32_t>(c));
  return out;
}

std::string to_utf8(const KernelString* string) { return to_utf8(view_of(string)); }

std::wstring to_wide(std::string_view text) {
  // Names crossing into the kernel are ASCII; other bytes are taken one to one.
  std::wstring out;
  out.reserve(text.size());
  // Going through unsigned char maps bytes 0x80 to 0xFF to the same values instead of
  // sign-extending them.
  for (char c : text) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return out;
}

}  // namespace plat::kernel
