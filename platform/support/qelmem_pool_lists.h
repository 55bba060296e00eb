// The message pool's free lists, one per order, doubly linked through the
// free blocks. Each step checks the links it takes before it writes: a block
// where a list leads must lie inside the arena on a boundary of the list's
// order, carry the FREE magic and that order, and agree with its neighbours
// (the previous link of a block's next is the block). A list that breaks
// these rules is reported, never followed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelmem::pool {

struct Taken {
  std::uint64_t offset = 0;  // 0: no free block of the order or larger
  bool sound = true;         // false: the lists break their rules
};

// A block of `order` unlinked from the lists, a larger one split down to it.
// When the lists break their rules, nothing is written unless another
// process writes the pool meanwhile.
Taken take_block(std::byte* v, unsigned order);
// Puts a block back on the lists, merged with its free buddies; false when
// the lists break their rules, written as take_block's.
bool give_back_block(std::byte* v, std::uint64_t offset, unsigned order);
// Puts a free block at the head of its list; false when the list's head
// breaks the rules (nothing written then).
bool push_free(std::byte* v, std::uint64_t offset, unsigned order);

}  // namespace qelmem::pool
