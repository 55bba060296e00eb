// The message pool's bytes: its header and its blocks' headers, and the rules
// a block's place, order and header keep. Every process of the account
// writes these bytes, and a process killed while it held the pool's lock
// leaves them half written, so each word is read once (what is checked is what is used)
// and checked before it leads anywhere.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/support/qelmem_pool.h"
#include "platform/win/objects/shared_lock.h"

namespace qelmem::pool {

inline constexpr std::uint32_t kPoolMagic = 0x4C4F4F50;  // "POOL"
inline constexpr std::uint32_t kUsedMagic = 0x44455355;  // "USED"
inline constexpr std::uint32_t kFreeMagic = 0x45455246;  // "FREE"
inline constexpr std::uint64_t kArenaBytes = std::uint64_t{1} << kMaxOrder;
inline constexpr std::uint64_t kMinBlockBytes = std::uint64_t{1} << kMinOrder;

struct PoolHeader {
  std::uint32_t magic;
  std::uint32_t blocks_in_use;
  std::uint64_t used_bytes;
  std::uint64_t free_head[kMaxOrder + 1];  // offsets of free blocks, 0 = none
  plat::SharedLock lock;                   // written only when the pool starts afresh
};
static_assert(sizeof(PoolHeader) <= kHeaderBytes);
static_assert(offsetof(PoolHeader, free_head) == 16 && sizeof(PoolHeader::free_head) == 192);
static_assert(offsetof(PoolHeader, lock) == 208);

struct BlockHeader {
  std::uint32_t magic;
  std::uint32_t order;
  std::int32_t owner_pid;
  std::uint32_t requested;
  std::uint64_t owner_start_time;
  std::uint64_t next_free;  // free blocks: next in the list
};
static_assert(sizeof(BlockHeader) == kBlockHeaderBytes);

// A word of the pool as it stands now, read once.
template <typename T>
T load(T& word) {
  return std::atomic_ref<T>(word).load(std::memory_order_relaxed);
}

inline PoolHeader& header(std::byte* v) { return *reinterpret_cast<PoolHeader*>(v); }
inline BlockHeader& block(std::byte* v, std::uint64_t offset) { return *reinterpret_cast<BlockHeader*>(v + offset); }
// A free block's previous link lies just past its header.
inline std::uint64_t& prev_free(std::byte* v, std::uint64_t offset) {
  return *reinterpret_cast<std::uint64_t*>(v + offset + kBlockHeaderBytes);
}

inline std::uint64_t order_bytes(unsigned order) { return std::uint64_t{1} << order; }

// The smallest order whose block holds `bytes`, header included.
inline unsigned order_for(std::uint64_t bytes) {
  unsigned order = kMinOrder;
  while (order_bytes(order) < bytes) ++order;
  return order;
}

// Whether a block of `order` may start at `offset`: an order the pool has,
// inside the arena, on a boundary of that order.
inline bool block_place_sound(std::uint64_t offset, std::uint64_t order) {
  return order >= kMinOrder && order <= kMaxOrder && offset >= kHeaderBytes && offset < kSectionBytes &&
         (offset - kHeaderBytes) % order_bytes(static_cast<unsigned>(order)) == 0 &&
         kSectionBytes - offset >= order_bytes(static_cast<unsigned>(order));
}

// A block's header, each word read once.
inline BlockHeader read_block(std::byte* v, std::uint64_t offset) {
  BlockHeader& b = block(v, offset);
  return BlockHeader{load(b.magic),      load(b.order),
                     load(b.owner_pid),  load(b.requested),
                     load(b.owner_start_time), load(b.next_free)};
}

inline bool free_header_sound(const BlockHeader& b, std::uint64_t offset) {
  return b.magic == kFreeMagic && block_place_sound(offset, b.order);
}

// A message's header as allocate writes it: its order the smallest that holds
// the bytes it was asked for.
inline bool used_header_sound(const BlockHeader& b, std::uint64_t offset) {
  return b.magic == kUsedMagic && block_place_sound(offset, b.order) && b.owner_pid > 0 && b.requested != 0 &&
         order_for(std::uint64_t{b.requested} + kBlockHeaderBytes) == b.order;
}

}  // namespace qelmem::pool
