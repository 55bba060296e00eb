#include "driver/kernel/memory/BlockList.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "driver/kernel/core/StavroGlobals.h"
#include "driver/kernel/memory/SlotChains.h"
#include "platform/kernel/memory/memory.h"

using namespace plat::kernel;

namespace {

constexpr std::uint32_t kTagBlockList = StavroPoolTag('L');
constexpr std::uint32_t kTagBlockIndex = StavroPoolTag('N');
constexpr std::uint64_t kFirstSlots = 64;

std::atomic<std::uint64_t> g_blocksMade{0};

void* PayloadOf(YatListBlock* block) { return block ? block + 1 : nullptr; }
YatListBlock* BlockOf(const void* payload) {
  return const_cast<YatListBlock*>(static_cast<const YatListBlock*>(payload) - 1);
}

// Payloads are pool allocations, at least 16 bytes apart: the multiplier
// spreads their addresses over the slots.
std::uint64_t SlotOf(const void* payload, std::uint64_t slots) {
  const auto address = reinterpret_cast<std::uintptr_t>(payload);
  return ((address >> 4) * 0x9E3779B97F4A7C15ull >> 24) & (slots - 1);
}

// A table of `slots` slots made from the list; false (the old table kept)
// when memory is short.
bool Rebuild(YatBlockList* list, std::uint64_t slots) {
  YatListBlock** table = YatNewSlotTable<YatListBlock>(slots, kTagBlockIndex);
  if (table == nullptr) return false;
  for (YatListBlock* block = list->first; block != nullptr; block = block->next)
    YatChainPush(table[SlotOf(PayloadOf(block), slots)], block);
  if (list->index != nullptr) free_pool_with_tag(list->index, kTagBlockIndex);
  list->index = table;
  list->indexSlots = slots;
  return true;
}

// A block just linked into the list.
void IndexAdd(YatBlockList* list, YatListBlock* block) {
  if (list->index == nullptr || list->count > list->indexSlots) {
    if (Rebuild(list, list->index == nullptr ? kFirstSlots : list->indexSlots * 2)) return;
    if (list->index == nullptr) return;
  }
  YatChainPush(list->index[SlotOf(PayloadOf(block), list->indexSlots)], block);
}

void IndexRemove(YatBlockList* list, YatListBlock* block) {
  if (list->index != nullptr) YatChainRemove(list->index[SlotOf(PayloadOf(block), list->indexSlots)], block);
}

// The block of the list whose payload is `payload`; null when none is. Only
// the list's own blocks are read, never the address asked about.
YatListBlock* Find(const void* payload, const YatBlockList* list) {
  if (list == nullptr || payload == nullptr) return nullptr;
  if (list->index == nullptr) {
    for (YatListBlock* block = list->first; block != nullptr; block = block->next)
      if (PayloadOf(block) == payload) return block;
    return nullptr;
  }
  for (YatListBlock* block = list->index[SlotOf(payload, list->indexSlots)]; block != nullptr; block = block->sameSlot)
    if (PayloadOf(block) == payload) return block;
  return nullptr;
}

// Links `block` at the tail.
void Link(YatListBlock* block, YatBlockList* list) {
  block->next = nullptr;
  block->previous = list->last;
  if (list->last != nullptr) list->last->next = block;
  else list->first = block;
  list->last = block;
  ++list->count;
  IndexAdd(list, block);
}

void Unlink(YatListBlock* block, YatBlockList* list) {
  IndexRemove(list, block);
  if (block->previous != nullptr) block->previous->next = block->next;
  else list->first = block->next;
  if (block->next != nullptr) block->next->previous = block->previous;
  else list->last = block->previous;
  block->next = block->previous = nullptr;
  --list->count;
}

YatListBlock* NewBlock(std::size_t payloadSize) {
  if (payloadSize > std::numeric_limits<std::size_t>::max() / 2) return nullptr;
  const std::size_t total = sizeof(YatListBlock) + payloadSize;
  auto* block = static_cast<YatListBlock*>(allocate_pool(PoolType::kPaged, total, kTagBlockList));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, total);
  block->number = g_blocksMade.fetch_add(1) + 1;
  return block;
}

YatListBlock* BlockAt(std::int32_t position, const YatBlockList* list) {
  if (list == nullptr || position < 0) return nullptr;
  YatListBlock* block = list->first;
  for (std::int32_t i = 0; block != nullptr && i < position; ++i) block = block->next;
  return block;
}

std::int32_t PositionOf(const YatListBlock* wanted, const YatBlockList* list) {
  std::int32_t position = 0;
  for (const YatListBlock* block = list->first; block != wanted; block = block->next) ++position;
  return position;
}

}  // namespace

void* BlockListAppend(std::size_t payloadSize, YatBlockList* list) {
  if (list == nullptr || list->count >= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    return nullptr;
  YatListBlock* block = NewBlock(payloadSize);
  if (block == nullptr) return nullptr;
  Link(block, list);
  return PayloadOf(block);
}

std::int32_t BlockListAllocate(std::size_t payloadSize, YatBlockList* list) {
  if (BlockListAppend(payloadSize, list) == nullptr) return kYatNoBlock;
  return static_cast<std::int32_t>(list->count - 1);
}

void* TwoNodeListAllocate(std::size_t payloadSize, YatBlockList* list) {
  if (list == nullptr || payloadSize > kYatTwoNodePayload || list->count >= 2) return nullptr;
  return BlockListAppend(kYatTwoNodePayload, list);
}

void* ListGetAt(std::int32_t position, const YatBlockList* list) { return PayloadOf(BlockAt(position, list)); }

std::int32_t BlockListCheckHandle(const void* payload, const YatBlockList* list) {
  const YatListBlock* block = Find(payload, list);
  return block != nullptr ? PositionOf(block, list) : kYatNoBlock;
}

bool BlockListHolds(const void* payload, const YatBlockList* list) { return Find(payload, list) != nullptr; }

std::uint32_t BlockListCount(const YatBlockList* list) {
  if (list == nullptr) return 0;
  return list->count > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                   : static_cast<std::uint32_t>(list->count);
}

void BlockListFree(std::int32_t position, YatBlockList* list) {
  YatListBlock* block = BlockAt(position, list);
  if (block == nullptr) return;
  Unlink(block, list);
  free_pool_with_tag(block, kTagBlockList);
}

bool BlockListFreePayload(const void* payload, YatBlockList* list) {
  YatListBlock* block = Find(payload, list);
  if (block == nullptr) return false;
  Unlink(block, list);
  free_pool_with_tag(block, kTagBlockList);
  return true;
}

void ListFree(YatBlockList* list) {
  if (list == nullptr) return;
  YatListBlock* block = list->first;
  while (block != nullptr) {
    YatListBlock* next = block->next;
    free_pool_with_tag(block, kTagBlockList);
    block = next;
  }
  if (list->index != nullptr) free_pool_with_tag(list->index, kTagBlockIndex);
  *list = YatBlockList{};
}

bool BlockListMove(const void* payload, YatBlockList* from, YatBlockList* to) {
  if (to == nullptr) return false;
  YatListBlock* block = Find(payload, from);
  if (block == nullptr) return false;
  Unlink(block, from);
  Link(block, to);
  return true;
}

void* BlockListFirst(const YatBlockList* list) { return list ? PayloadOf(list->first) : nullptr; }

void* BlockListNext(const void* payload) { return payload ? PayloadOf(BlockOf(payload)->next) : nullptr; }

YatBlockMark BlockListMark(const void* payload) {
  return payload ? YatBlockMark{payload, BlockOf(payload)->number} : YatBlockMark{};
}

bool BlockListStillHolds(const YatBlockMark& mark, const YatBlockList* list) {
  const YatListBlock* block = Find(mark.payload, list);
  return block != nullptr && block->number == mark.number;
}
