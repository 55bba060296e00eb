// The numbered strings a binary of ours carries in its ".qelstr" section,
// beside its version record: written at build time from the deliverable's
// strings file (cmake/Deliverable.cmake), read back by load_string().
//
// Layout: the header, `count` entries, then `text_size` bytes of text in
// which each entry's string starts at its offset and is followed by a NUL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plat {

inline constexpr char kStringTableMagic[8] = {'Q', 'E', 'L', 'S', 'T', 'R', '0', '1'};
inline constexpr const char* kStringTableSectionName = ".qelstr";

struct StringTableHeader {
  char magic[8];
  std::uint32_t count;
  std::uint32_t text_size;
};
static_assert(sizeof(StringTableHeader) == 16);
static_assert(offsetof(StringTableHeader, count) == 8);

struct StringTableEntry {
  std::uint32_t id;
  std::uint32_t offset;  // into the text
  std::uint32_t length;  // without the NUL
  std::uint32_t reserved;
};
static_assert(sizeof(StringTableEntry) == 16);
static_assert(offsetof(StringTableEntry, length) == 8);

// --- Building a table at compile time ---

struct StringSource {
  std::uint32_t id;
  std::string_view text;
};

template <std::size_t N>
constexpr std::size_t string_table_size(const StringSource (&sources)[N]) {
  std::size_t size = sizeof(StringTableHeader) + N * sizeof(StringTableEntry);
  for (const StringSource& source : sources) size += source.text.size() + 1;
  return size;
}

namespace string_table_detail {
template <std::size_t Size>
constexpr void put_u32(std::array<unsigned char, Size>& out, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(value >> (8 * i));
}
}  // namespace string_table_detail

template <std::size_t Size, std::size_t N>
constexpr std::array<unsigned char, Size> build_string_table(const StringSource (&sources)[N]) {
  using string_table_detail::put_u32;
  std::array<unsigned char, Size> out{};
  for (std::size_t i = 0; i < sizeof kStringTableMagic; ++i) out[i] = static_cast<unsigned char>(kStringTableMagic[i]);
  const std::size_t text_start = sizeof(StringTableHeader) + N * sizeof(StringTableEntry);
  put_u32(out, offsetof(StringTableHeader, count), static_cast<std::uint32_t>(N));
  put_u32(out, offsetof(StringTableHeader, text_size), static_cast<std::uint32_t>(Size - text_start));
  std::size_t text = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t entry = sizeof(StringTableHeader) + i * sizeof(StringTableEntry);
    put_u32(out, entry + offsetof(StringTableEntry, id), sources[i].id);
    put_u32(out, entry + offsetof(StringTableEntry, offset), static_cast<std::uint32_t>(text));
    put_u32(out, entry + offsetof(StringTableEntry, length), static_cast<std::uint32_t>(sources[i].text.size()));
    for (const char c : sources[i].text) out[text_start + text++] = static_cast<unsigned char>(c);
    out[text_start + text++] = 0;
  }
  return out;
}

}  // namespace plat
