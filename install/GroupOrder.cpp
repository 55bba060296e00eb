/*
 * Edits the group order list in place. Names are found by walking NUL-ended names within the size.
 * A group is either appended over the closing NUL or moved in before the first "filter" name, and
 * each edit leaves the list ending in two NULs with the size counting both. AppendGroup writes at
 * size minus one, so it relies on CloseGroupList having run first.
 */
#include "install/GroupOrder.h"

#include <strings.h>

#include <cstring>
#include <optional>

namespace {

constexpr std::string_view kFilterGroup = "filter";

bool SameName(std::string_view name, std::string_view group) {
  // Lengths are compared first, so "filters" never equals "filter"; case is ignored.
  return name.size() == group.size() && ::strncasecmp(name.data(), group.data(), name.size()) == 0;
}

// The offset of the first name equal to the group, walking within the size.
std::optional<std::uint32_t> FindName(const GroupList& list, std::string_view group) {
  std::uint32_t offset = 0;
  while (offset < list.size) {
    // strnlen stops at the size, so an unended last name ends there; an empty name advances by
    // one. "a\0filter\0\0" with size 11 finds filter at offset 2.
    const std::size_t length = ::strnlen(list.bytes.data() + offset, list.size - offset);
    if (SameName(std::string_view(list.bytes.data() + offset, length), group)) return offset;
    offset += static_cast<std::uint32_t>(length) + 1;
  }
  return std::nullopt;
}

bool Fits(const GroupList& list, std::string_view group) {
  // Room for the name, its NUL and one more byte: with size 5000 a 118-character name fits
  // (5000+118+2=5120), and a 119-character one does not.
  return list.size + group.size() + 2 <= kGroupListCapacity;
}

}  // namespace

void CloseGroupList(GroupList& list) {
  // Empty becomes 1; a last byte that is not NUL adds 2 ("ab", size 2, becomes 4); one NUL after a
  // name adds 1; two NULs, or a lone NUL, stay.
  if (list.size == 0) {
    list.size = 1;
  } else if (list.bytes[list.size - 1] != '\0') {
    list.size += 2;
  } else if (list.size >= 2 && list.bytes[list.size - 2] != '\0') {
    list.size += 1;
  }
}

bool GroupListHolds(const GroupList& list, std::string_view group) { return FindName(list, group).has_value(); }

GroupEdit AppendGroup(GroupList& list, std::string_view group) {
  if (!Fits(list, group)) return GroupEdit::kBufferTooSmall;
  // Over the list's closing NUL, which comes again after the name.
  char* end = list.bytes.data() + list.size - 1;
  std::memcpy(end, group.data(), group.size());
  end[group.size()] = '\0';
  end[group.size() + 1] = '\0';
  // The closing NUL was overwritten and written again, so the size grows by the name plus one:
  // "ab\0\0" with size 4, plus "cd", gives "ab\0cd\0\0" with size 7.
  list.size += static_cast<std::uint32_t>(group.size()) + 1;
  return GroupEdit::kDone;
}

GroupEdit InsertGroupBeforeFilter(GroupList& list, std::string_view group) {
  if (!Fits(list, group)) return GroupEdit::kBufferTooSmall;
  // A size of 0 or 1 holds no names, so no filter can be found.
  if (list.size <= 1) return GroupEdit::kNoFilter;
  const std::optional<std::uint32_t> filter = FindName(list, kFilterGroup);
  if (!filter) return GroupEdit::kNoFilter;
  const std::size_t shift = group.size() + 1;
  char* at = list.bytes.data() + *filter;
  // Everything from the filter name to the end moves up by the name plus its NUL, 3 bytes for
  // "ab".
  std::memmove(at + shift, at, list.size - *filter);
  std::memcpy(at, group.data(), group.size());
  at[group.size()] = '\0';
  list.size += static_cast<std::uint32_t>(shift);
  // The last byte is set to NUL, so the list ends in one even when the moved tail did not.
  list.bytes[list.size - 1] = '\0';
  return GroupEdit::kDone;
}
