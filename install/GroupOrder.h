// The service group order list as groupord edits it: the bytes of the
// REG_MULTI_SZ "List" (group names, each ended by a NUL, the list by one more)
// in a buffer of kGroupListCapacity bytes followed by zeros, and its size.
// Names are read within the size only, so a list whose last name or closing
// NUL is missing is read as if the zeros after it were its own.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

inline constexpr std::uint32_t kGroupListCapacity = 5120;
// The zeros that close a list whose value lacks its last two NULs.
inline constexpr std::uint32_t kGroupListPadding = 2;

struct GroupList {
  std::array<char, kGroupListCapacity + kGroupListPadding> bytes{};
  std::uint32_t size = 0;  // as the registry reported it, at most kGroupListCapacity
};

enum class GroupEdit { kDone, kBufferTooSmall, kNoFilter };

// Counts the NULs that the value lacks into the size, so that a group can go
// after its last name.
void CloseGroupList(GroupList& list);
// Whether a name equals the group, case ignored.
bool GroupListHolds(const GroupList& list, std::string_view group);
// Appends the group as the last name; too small when the size, the name, its
// NUL and the closing NUL would pass the capacity.
GroupEdit AppendGroup(GroupList& list, std::string_view group);
// Inserts the group right before the first name equal to "filter", case
// ignored; the same bound as AppendGroup.
GroupEdit InsertGroupBeforeFilter(GroupList& list, std::string_view group);
