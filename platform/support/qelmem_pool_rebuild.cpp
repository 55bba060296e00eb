#include "platform/support/qelmem_pool_rebuild.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/support/qelmem_pool_blocks.h"
#include "platform/support/qelmem_pool_lists.h"
#include "platform/win/processes/process.h"

namespace qelmem::pool {
namespace {

constexpr std::size_t kArenaSlots = kArenaBytes / kMinBlockBytes;

// Whether each owner a walk meets still runs, asked of the system once per owner.
class OwnerLives {
 public:
  bool operator()(const BlockHeader& b) {
    const plat::ProcessIdentity owner{b.owner_pid, 0, b.owner_start_time};
    for (const auto& [known, lives] : known_)
      if (known.pid == owner.pid && known.start_time == owner.start_time) return lives;
    const bool alive = plat::is_process_alive(owner);
    known_.emplace_back(owner, alive);
    return alive;
  }

 private:
  std::vector<std::pair<plat::ProcessIdentity, bool>> known_;
};

std::size_t slot_of(std::uint64_t offset) { return (offset - kHeaderBytes) / kMinBlockBytes; }

// Whether list `order` holds exactly the free blocks of that order the walk
// marked in `free_order` (each cleared as the list reaches it), linked both ways.
bool list_agrees(std::byte* v, unsigned order, std::uint64_t count, std::vector<std::uint8_t>& free_order) {
  std::uint64_t listed = 0;
  std::uint64_t prev = 0;
  for (std::uint64_t at = load(header(v).free_head[order]); at != 0; ++listed) {
    if (listed == count || !block_place_sound(at, order) || free_order[slot_of(at)] != order) return false;
    if (load(prev_free(v, at)) != prev) return false;
    free_order[slot_of(at)] = 0;
    prev = at;
    at = load(block(v, at).next_free);
  }
  return listed == count;
}

// Carves [from, to) into free blocks of the largest orders that fit.
bool carve_free(std::byte* v, std::uint64_t from, std::uint64_t to) {
  bool sound = true;
  while (from < to) {
    unsigned order = kMaxOrder;
    while (!block_place_sound(from, order) || to - from < order_bytes(order)) --order;
    sound = push_free(v, from, order) && sound;
    from += order_bytes(order);
  }
  return sound;
}

}  // namespace

std::optional<std::vector<std::uint64_t>> dead_owners_of_sound_pool(std::byte* v) {
  PoolHeader& h = header(v);
  if (load(h.magic) != kPoolMagic) return std::nullopt;
  std::vector<std::uint8_t> free_order(kArenaSlots, 0);
  std::array<std::uint64_t, kMaxOrder + 1> free_count{};
  std::vector<std::uint64_t> dead;
  OwnerLives lives;
  std::uint64_t used = 0;
  std::uint32_t blocks = 0;
  for (std::uint64_t at = kHeaderBytes; at < kSectionBytes;) {
    const BlockHeader b = read_block(v, at);
    if (used_header_sound(b, at)) {
      used += order_bytes(b.order);
      ++blocks;
      if (!lives(b)) dead.push_back(at);
    } else if (free_header_sound(b, at)) {
      free_order[slot_of(at)] = static_cast<std::uint8_t>(b.order);
      ++free_count[b.order];
    } else {
      return std::nullopt;
    }
    at += order_bytes(b.order);
  }
  if (used != load(h.used_bytes) || blocks != load(h.blocks_in_use)) return std::nullopt;
  for (unsigned order = kMinOrder; order <= kMaxOrder; ++order)
    if (!list_agrees(v, order, free_count[order], free_order)) return std::nullopt;
  return dead;
}

Rebuilt rebuild(std::byte* v) {
  PoolHeader& h = header(v);
  for (std::uint64_t& head : h.free_head) head = 0;
  Rebuilt outcome;
  OwnerLives lives;
  std::uint64_t used = 0;
  std::uint64_t carved_to = kHeaderBytes;
  std::uint64_t free_to = kHeaderBytes;  // the end of the last free block met
  for (std::uint64_t at = kHeaderBytes; at < kSectionBytes;) {
    const BlockHeader b = read_block(v, at);
    const bool message = used_header_sound(b, at);
    if (message && lives(b)) {
      outcome.sound = carve_free(v, carved_to, at) && outcome.sound;
      ++outcome.kept;
      used += order_bytes(b.order);
      carved_to = at + order_bytes(b.order);
      at = carved_to;
      continue;
    }
    // Everything but a kept message is read a smallest block at a time: a
    // holder killed before its list was written leaves a free header over
    // the message it took and the ones taken since from the halves it split.
    if (message) {
      block(v, at).magic = 0;  // a dead owner's, free from now on: no later walk may match it
      ++outcome.dead;
    }
    if (message || free_header_sound(b, at)) {
      free_to = std::max(free_to, at + order_bytes(b.order));
    } else if (at >= free_to) {
      outcome.unreadable += kMinBlockBytes;
    }
    at += kMinBlockBytes;
  }
  outcome.sound = carve_free(v, carved_to, kSectionBytes) && outcome.sound;
  h.blocks_in_use = outcome.kept;
  h.used_bytes = used;
  h.magic = kPoolMagic;
  return outcome;
}

}  // namespace qelmem::pool
