#include "platform/support/qelmem_pool_lists.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/support/qelmem_pool_blocks.h"

namespace qelmem::pool {
namespace {

struct Links {
  std::uint64_t prev;
  std::uint64_t next;
};

// The header of the block at `offset` when it is a free block of list `order`.
std::optional<BlockHeader> free_block_of_list(std::byte* v, std::uint64_t offset, unsigned order) {
  if (!block_place_sound(offset, order)) return std::nullopt;
  const BlockHeader b = read_block(v, offset);
  if (b.magic != kFreeMagic || b.order != order) return std::nullopt;
  return b;
}

// The links of the free block at `offset` on list `order`, when its
// neighbours and the list's head agree with them.
std::optional<Links> checked_links(std::byte* v, std::uint64_t offset, unsigned order) {
  const std::optional<BlockHeader> b = free_block_of_list(v, offset, order);
  if (!b) return std::nullopt;
  const Links links{load(prev_free(v, offset)), b->next_free};
  const bool is_head = load(header(v).free_head[order]) == offset;
  if ((links.prev == 0) != is_head || links.prev == offset || links.next == offset) return std::nullopt;
  if (links.prev != 0 && links.prev == links.next) return std::nullopt;
  if (links.prev != 0) {
    const std::optional<BlockHeader> prev = free_block_of_list(v, links.prev, order);
    if (!prev || prev->next_free != offset) return std::nullopt;
  }
  if (links.next != 0 && (!free_block_of_list(v, links.next, order) || load(prev_free(v, links.next)) != offset))
    return std::nullopt;
  return links;
}

void detach(std::byte* v, unsigned order, const Links& links) {
  if (links.prev != 0) block(v, links.prev).next_free = links.next;
  else header(v).free_head[order] = links.next;
  if (links.next != 0) prev_free(v, links.next) = links.prev;
}

bool unlink_checked(std::byte* v, std::uint64_t offset, unsigned order) {
  const std::optional<Links> links = checked_links(v, offset, order);
  if (links) detach(v, order, *links);
  return links.has_value();
}

std::uint64_t buddy_of(std::uint64_t offset, unsigned order) {
  return kHeaderBytes + ((offset - kHeaderBytes) ^ order_bytes(order));
}

}  // namespace

bool push_free(std::byte* v, std::uint64_t offset, unsigned order) {
  PoolHeader& h = header(v);
  const std::uint64_t head = load(h.free_head[order]);
  if (head != 0 && (head == offset || !free_block_of_list(v, head, order) || load(prev_free(v, head)) != 0))
    return false;
  block(v, offset) = BlockHeader{kFreeMagic, order, 0, 0, 0, head};
  prev_free(v, offset) = 0;
  if (head != 0) prev_free(v, head) = offset;
  h.free_head[order] = offset;
  return true;
}

Taken take_block(std::byte* v, unsigned order) {
  unsigned found = order;
  std::uint64_t offset = 0;
  while (found <= kMaxOrder && (offset = load(header(v).free_head[found])) == 0) ++found;
  if (found > kMaxOrder) return {};
  if (!unlink_checked(v, offset, found)) return {0, false};
  bool sound = true;
  while (found > order) {
    --found;
    sound = push_free(v, offset + order_bytes(found), found) && sound;
  }
  return {sound ? offset : 0, sound};
}

bool give_back_block(std::byte* v, std::uint64_t offset, unsigned order) {
  // Every merge is checked before the first is made, so a list found broken
  // leaves the pool as it was.
  std::array<std::uint64_t, kMaxOrder> buddies{};
  unsigned merges = 0;
  std::uint64_t merged = offset;
  unsigned top = order;
  for (; top < kMaxOrder; ++top) {
    const std::uint64_t buddy = buddy_of(merged, top);
    const BlockHeader b = read_block(v, buddy);
    if (b.magic != kFreeMagic || b.order < top) break;  // in use, or split
    // A free block over ours, or a buddy off its list.
    if (b.order > top || !checked_links(v, buddy, top)) return false;
    buddies[merges++] = buddy;
    merged = std::min(merged, buddy);
  }
  const std::uint64_t head = load(header(v).free_head[top]);
  if (head != 0 && !free_block_of_list(v, head, top)) return false;

  std::uint64_t at = offset;
  for (unsigned i = 0; i < merges; ++i) {
    if (!unlink_checked(v, buddies[i], order + i)) return false;
    // The upper half's header is payload now: no stale reference may match it.
    block(v, std::max(at, buddies[i])).magic = 0;
    at = std::min(at, buddies[i]);
  }
  return push_free(v, at, top);
}

}  // namespace qelmem::pool
