// Texts into the setup state's fixed records: a text that does not fit its
// record is refused rather than cut.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

template <std::size_t N>
bool CopyField(char (&record)[N], std::string_view text) {
  if (text.size() >= N) return false;
  std::memcpy(record, text.data(), text.size());
  record[text.size()] = '\0';
  return true;
}

template <std::size_t N>
void ClearField(char (&record)[N]) {
  record[0] = '\0';
}

// Whether a name holds a folder separator or a drive.
inline bool HoldsSeparator(std::string_view name) { return name.find_first_of("\\/:") != std::string_view::npos; }
