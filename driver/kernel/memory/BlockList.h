// Per-process block lists: the kernel objects a process causes the driver to
// hold (transfer objects, channel infos, DMA information blocks) are blocks
// of that process's list, so a handle from user mode is trusted only when it
// is the payload of a block in the caller's own list, and a dying process's
// list can be released whole.
//
// A process may hold tens of thousands of blocks, and its requests and those
// of every other process share the lock the lists are changed under: a block
// is appended, found by its payload, moved and freed in constant time (the
// list is linked both ways and indexed by payload address), so that no
// request's cost grows with the blocks a process holds. Only the operations
// by position walk the list.
#pragma once

#include <cstddef>
#include <cstdint>

// The links in front of every payload; the payload follows them directly.
struct YatListBlock {
  YatListBlock* next;
  YatListBlock* previous;
  YatListBlock* sameSlot;  // the next block in its slot of the list's index
  std::uint64_t number;    // no two blocks ever made share it (see YatBlockMark)
};
static_assert(sizeof(YatListBlock) == 32);

// The head of one list: all null (zero-filled) when empty. New blocks are
// appended at the tail.
struct YatBlockList {
  YatListBlock* first;
  YatListBlock* last;
  std::uint64_t count;
  // The blocks by payload address: a table of slots, a power of two of them,
  // each a chain through the blocks' sameSlot links, made twice as large
  // whenever the blocks outnumber its slots; null while none could be made
  // (the list is walked then).
  YatListBlock** index;
  std::uint64_t indexSlots;
};
static_assert(sizeof(YatBlockList) == 40);

inline constexpr std::int32_t kYatNoBlock = -1;
// A two-node list holds at most two nodes with payloads of this size.
inline constexpr std::size_t kYatTwoNodePayload = 24;

// Appends a zero-filled block; answers its position (0 when it became the
// first), kYatNoBlock when memory is short.
std::int32_t BlockListAllocate(std::size_t payloadSize, YatBlockList* list);
// The same, answering the new block's payload (null when memory is short).
void* BlockListAppend(std::size_t payloadSize, YatBlockList* list);
// Appends a zero-filled node; null when the list already holds two, when the
// payload does not fit a node or when memory is short.
void* TwoNodeListAllocate(std::size_t payloadSize, YatBlockList* list);
// The payload of the block at `position`; null past the end.
void* ListGetAt(std::int32_t position, const YatBlockList* list);
// The position of the block whose payload is `payload`; kYatNoBlock when the
// list has no such block (a handle the caller does not own).
std::int32_t BlockListCheckHandle(const void* payload, const YatBlockList* list);
// Whether `payload` is the payload of a block of the list (a handle the
// caller owns); nothing is read at the address itself.
bool BlockListHolds(const void* payload, const YatBlockList* list);
std::uint32_t BlockListCount(const YatBlockList* list);
// Unlinks and frees the block at `position`; nothing past the end.
void BlockListFree(std::int32_t position, YatBlockList* list);
// Unlinks and frees the block whose payload is `payload`; false when the list
// has none.
bool BlockListFreePayload(const void* payload, YatBlockList* list);
// Frees every block and empties the head.
void ListFree(YatBlockList* list);
// Moves the block whose payload is `payload` from one list to the tail of
// another; false when `from` has no such block.
bool BlockListMove(const void* payload, YatBlockList* from, YatBlockList* to);
// A walk in list order: the first payload, and the one behind a payload of
// the list (null at the end).
void* BlockListFirst(const YatBlockList* list);
void* BlockListNext(const void* payload);

// A block as a walk that lets go of the list's lock remembers it: its
// payload, and the number that tells it from a block made later at the
// same address.
struct YatBlockMark {
  const void* payload = nullptr;
  std::uint64_t number = 0;
};
// The mark of a payload of a list.
YatBlockMark BlockListMark(const void* payload);
// Whether the very block marked is still in the list; nothing is read at
// the marked address unless it is.
bool BlockListStillHolds(const YatBlockMark& mark, const YatBlockList* list);
