// The message pool checked whole, and rebuilt from its blocks when its lists
// cannot be trusted. Both walk the arena block by block from its start, each
// step at least one smallest block long, so a walk ends whatever the bytes say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qelmem::pool {

// The blocks of dead owners, when the whole pool keeps its rules: every
// block's header sound from the arena's start to its end, the counters
// agreeing with the blocks in use, and every free block on its order's list
// once, each list's links agreeing. Nothing when the pool breaks them.
std::optional<std::vector<std::uint64_t>> dead_owners_of_sound_pool(std::byte* v);

struct Rebuilt {
  std::uint32_t kept = 0;        // messages of living owners, kept as they are
  std::uint32_t dead = 0;        // messages of dead owners, freed
  std::uint64_t unreadable = 0;  // bytes under no sound header, freed
  bool sound = true;             // false: the pool changed under the rebuild
};

// Writes the pool's free lists and counters afresh from a walk of its
// blocks: every sound message of a living owner is kept as it is; the rest
// (free blocks, dead owners' messages, spans whose header makes no sense,
// read a smallest block at a time) becomes free blocks of the largest orders
// that fit between the kept ones.
Rebuilt rebuild(std::byte* v);

}  // namespace qelmem::pool
