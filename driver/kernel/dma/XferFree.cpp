// Transfer objects in their process's list, and their end: a transfer's
// channels stopped and cleared, its descriptor and buffer-list memory
// returned, its state-word mappings undone, and every host-buffer lock it
// took released exactly once, whoever ends it (the process, its close, or
// the removal of its board).
#include <algorithm>
#include <array>

#include "driver/kernel/core/BoardPins.h"
#include "driver/kernel/core/KernelServices.h"
#include "driver/kernel/messages/MsgRouting.h"
#include "driver/kernel/core/OutsideDrivers.h"
#include "driver/kernel/dispatch/ProcessTable.h"
#include "driver/kernel/board/ResourceManager.h"
#include "driver/kernel/core/StavroGlobals.h"
#include "driver/kernel/core/StavroLog.h"
#include "driver/kernel/dma/XferObjects.h"
#include "platform/kernel/io/client.h"
#include "platform/kernel/memory/memory.h"
#include "platform/kernel/sync/time.h"

using namespace plat::kernel;

namespace {

constexpr std::uint32_t kTagArrays = StavroPoolTag('X');
constexpr std::uint32_t kBlockWords = 16;
constexpr std::uint64_t kSelfTagMix = 0xA5C3F00D5A3C0FF1ull;
// A close waits this long for the removal of a board to end the process's
// transfers on it; past it the blocks are dropped with a log line.
constexpr std::uint32_t kRemovalWaitMs = 30000;

YatBlockList* SlotList(YatManagerExtension* manager, std::uint32_t slot) {
  return slot < kYatProcessSlots ? &manager->processRecords[slot].transferList : nullptr;
}

// The list a request may add to (the table held): none once the slot's
// clean-up began, which frees what is left in the list after it destroyed
// the transfers it found.
YatBlockList* OpenSlotList(YatManagerExtension* manager, std::uint32_t slot) {
  return slot < kYatProcessSlots && manager->processTable[slot] != kYatSlotClosing ? SlotList(manager, slot) : nullptr;
}

std::uint64_t SelfTag(const YatXferObject* transfer) {
  return reinterpret_cast<std::uintptr_t>(transfer) ^ kSelfTagMix;
}

void FreeBlock(YatBlockList* list, const void* payload) {
  if (list == nullptr || payload == nullptr) return;
  BlockListFree(BlockListCheckHandle(payload, list), list);
}

void ClearChannelBlocks(YatBoardExtension* board, const YatXferPart& part, std::uint32_t base) {
  const std::uint32_t zeros[kBlockWords] = {};
  for (std::uint32_t i = 0; i < part.channelCount; ++i)
    Yat_WriteCacheDwords(board, base + part.channels[i]->dmaChannel * 0x40, zeros, kBlockWords);
}

void UnlockHostBuffer(YatBoardExtension* board, YatBhDmaInfo* block) {
  if (!block->locked) return;
  block->locked = 0;
  if (plat::nt_success(QelMemScatterGatherUnlockEx(&block->lock)) || board == nullptr) return;
  YatManagerExtension* manager = ManagerOf(board->managerDevice);
  if (manager != nullptr && (manager->traceFlags & kTraceChannels) != 0)
    STAVRO_LOG(kLogError, "%s: >QelMemScatterGatherUnlockEx< ");
}

// Frees the part's channel infos, information blocks and list, and zeroes it.
void ReleasePart(YatBoardExtension* board, YatBlockList* list, YatXferPart* part, bool bh) {
  FreePageForPCI(board, &part->bufferList);
  for (std::uint32_t i = 0; i < part->dmaInfoCount; ++i) {
    void* info = part->dmaInfos[i];
    if (bh) {
      auto* block = static_cast<YatBhDmaInfo*>(info);
      if (block->ownsMapping) UnmapBuffer(block->mappedUser);
      DmaFreeResult(board, block->result);
      UnlockHostBuffer(board, block);
    } else {
      DmaFreeResult(board, *static_cast<DmaResult**>(info));
    }
    FreeBlock(list, info);
  }
  for (std::uint32_t i = 0; i < part->channelCount; ++i) FreeBlock(list, part->channels[i]);
  if (part->dmaInfos != nullptr) free_pool_with_tag(part->dmaInfos, kTagArrays);
  *part = YatXferPart{};
}

void TraceFree(YatManagerExtension* manager, const char* message, std::uint32_t count) {
  if ((manager->traceFlags & kTraceChannels) != 0) STAVRO_LOG(kLogTrace, message, static_cast<int>(count));
}

bool Listed(YatManagerExtension* manager, std::uint32_t slot, const YatXferObject* transfer) {
  return BlockListCheckHandle(transfer, SlotList(manager, slot)) != kYatNoBlock && transfer->selfTag == SelfTag(transfer);
}

// Moves the transfer's blocks (the object, its channel infos and DMA
// information blocks) out of the slot's list; the table is held.
void TakeOutBlocks(YatManagerExtension* manager, std::uint32_t slot, YatXferObject* transfer, YatBlockList* blocks) {
  YatBlockList* list = SlotList(manager, slot);
  for (YatXferPart* part : {&transfer->al, &transfer->lb, &transfer->bh}) {
    for (std::uint32_t i = 0; i < part->channelCount; ++i) BlockListMove(part->channels[i], list, blocks);
    for (std::uint32_t i = 0; i < part->dmaInfoCount; ++i) BlockListMove(part->dmaInfos[i], list, blocks);
  }
  BlockListMove(transfer, list, blocks);
}

// The first transfer of a slot's list that `wanted` accepts (the table is held).
template <typename Wanted>
bool FirstTransfer(YatManagerExtension* manager, std::uint32_t slot, Wanted wanted, YatXferRef* ref) {
  YatBlockList* list = SlotList(manager, slot);
  for (std::int32_t position = 0;; ++position) {
    void* payload = ListGetAt(position, list);
    if (payload == nullptr) return false;
    auto* transfer = static_cast<YatXferObject*>(payload);
    if (transfer->selfTag != SelfTag(transfer) || !wanted(*transfer)) continue;
    *ref = YatXferRef{transfer, transfer->board, transfer->acqChannel};
    return true;
  }
}

}  // namespace

void* XferAllocateBlock(const YatXferOwner& owner, std::size_t size) {
  YatProcessTableLock lock(owner.manager);
  YatBlockList* list = OpenSlotList(owner.manager, owner.slot);
  if (list == nullptr) return nullptr;
  const std::int32_t position = BlockListAllocate(size, list);
  return position == kYatNoBlock ? nullptr : ListGetAt(position, list);
}

std::uint32_t XferCallerSlot(YatManagerExtension* manager) {
  return FindProcessSlot(manager, static_cast<std::uint64_t>(current_process_id()));
}

// A handle is trusted only as a block of the slot's own list that carries
// the tag of a transfer object.
YatXferObject* XferFromHandle(YatManagerExtension* manager, std::uint32_t slot, std::uint64_t handle) {
  auto* transfer = reinterpret_cast<YatXferObject*>(handle);
  if (SlotList(manager, slot) == nullptr || handle == 0 || !Listed(manager, slot, transfer)) return nullptr;
  return transfer;
}

YatXferObject* XferCreate(YatManagerExtension* manager, std::uint32_t slot, YatBoardExtension* board,
                          std::uint32_t acqChannel) {
  YatProcessTableLock lock(manager);
  YatBlockList* list = OpenSlotList(manager, slot);
  if (list == nullptr) return nullptr;
  const std::int32_t position = BlockListAllocate(sizeof(YatXferObject), list);
  if (position == kYatNoBlock) return nullptr;
  auto* transfer = static_cast<YatXferObject*>(ListGetAt(position, list));
  transfer->board = board;
  transfer->acqChannel = acqChannel;
  transfer->selfTag = SelfTag(transfer);
  return transfer;
}

bool XferLookup(YatManagerExtension* manager, std::uint32_t slot, std::uint64_t handle, YatXferRef* ref) {
  YatProcessTableLock lock(manager);
  YatXferObject* transfer = XferFromHandle(manager, slot, handle);
  if (transfer == nullptr) return false;
  *ref = YatXferRef{transfer, transfer->board, transfer->acqChannel};
  return true;
}

bool XferStillListed(YatManagerExtension* manager, std::uint32_t slot, const YatXferRef& ref) {
  YatProcessTableLock lock(manager);
  return Listed(manager, slot, ref.transfer) && ref.transfer->board == ref.board &&
         ref.transfer->acqChannel == ref.acqChannel;
}

namespace {

// The board's half of a transfer's end, once, under its channel's transfer
// mutex: its LB and AL engines aborted, the DMA channel blocks of its three
// parts cleared, its AL channel mask and notification route taken back.
// Nothing of the board is touched for it afterwards.
void StopTransfer(YatManagerExtension* manager, YatXferObject* transfer, std::uint32_t slot) {
  YatBoardExtension* board = transfer->board;
  if (board == nullptr || transfer->stopped != 0) return;
  TraceFree(manager, "%s: >FreeBHXfer< Free %d buffer", transfer->bh.dmaInfoCount);
  AbortLBXfer(manager, transfer);
  ClearChannelBlocks(board, transfer->bh, 0x16000);
  const YatChannelFieldState& fields = YatBoardRouting(board)->fields[transfer->acqChannel % kYatChannels];
  if (fields.notificationMode == 1 && fields.notificationMask != 0)
    RouteEvent(board, transfer->acqChannel, fields.notificationMask, slot, kYatRouteKernel, false);
  TraceFree(manager, "%s: >FreeALXfer< Free %d buffer", transfer->al.dmaInfoCount);
  AbortALXfer(manager, transfer);
  board->alChannelMask[transfer->acqChannel % kYatChannels] = 0;
  ClearChannelBlocks(board, transfer->al, 0x7000);
  TraceFree(manager, "%s: >FreeLBXfer< Free %d buffer", transfer->lb.dmaInfoCount);
  ClearChannelBlocks(board, transfer->lb, 0x7800);
  YatProcessTableLock lock(manager);  // read under it by the walks that skip stopped transfers
  transfer->stopped = 1;
}

// The memory's half: descriptor chains, buffer lists, state-word mappings,
// host-buffer locks and the blocks of the parts, in the order BH, AL, LB.
void ReleaseTransfer(YatBoardExtension* board, YatXferObject* transfer, YatBlockList* blocks) {
  ReleasePart(board, blocks, &transfer->bh, true);
  FreePageForPCI(board, &transfer->hostChain);
  transfer->started = 0;
  transfer->bhInUse = 0;
  ReleasePart(board, blocks, &transfer->al, false);
  ReleasePart(board, blocks, &transfer->lb, false);
}

}  // namespace

bool XferDestroyListed(YatManagerExtension* manager, std::uint32_t slot, const YatXferRef& ref) {
  if (ref.board == nullptr) return false;
  YatBlockList blocks{};
  {
    XferMutex held(ref.board, ref.acqChannel);
    {
      YatProcessTableLock lock(manager);
      if (!Listed(manager, slot, ref.transfer) || ref.transfer->board != ref.board ||
          ref.transfer->acqChannel != ref.acqChannel)
        return false;
      TakeOutBlocks(manager, slot, ref.transfer, &blocks);
    }
    StopTransfer(manager, ref.transfer, slot);
  }
  // Out of every list and quiet on the board, the transfer is no one else's
  // to find: its memory goes back without keeping the channel's transfer
  // mutex from the others.
  ReleaseTransfer(ref.board, ref.transfer, &blocks);
  ref.transfer->selfTag = 0;
  ListFree(&blocks);
  return true;
}

void StopSlotTransfers(YatManagerExtension* manager, std::uint32_t slot) {
  if (SlotList(manager, slot) == nullptr) return;
  std::array<const YatBoardExtension*, YAT_MAX_BOARDS> leaving{};
  std::size_t leavingCount = 0;
  const auto wanted = [&](const YatXferObject& transfer) {
    const auto end = leaving.begin() + static_cast<std::ptrdiff_t>(leavingCount);
    return transfer.stopped == 0 && std::find(leaving.begin(), end, transfer.board) == end;
  };
  for (;;) {
    YatXferRef ref;
    {
      YatProcessTableLock lock(manager);
      if (!FirstTransfer(manager, slot, wanted, &ref)) return;
    }
    if (!YatPinBoard(manager, ref.board)) {  // its removal ends the board's transfers
      if (leavingCount == leaving.size()) return;
      leaving[leavingCount++] = ref.board;
      continue;
    }
    {
      XferMutex held(ref.board, ref.acqChannel);
      if (XferStillListed(manager, slot, ref)) StopTransfer(manager, ref.transfer, slot);
    }
    YatUnpinBoard(ref.board);
  }
}

void DestroySlotTransfers(YatManagerExtension* manager, std::uint32_t slot) {
  if (SlotList(manager, slot) == nullptr) return;
  std::uint32_t waitedMs = 0;
  for (;;) {
    YatXferRef ref;
    {
      YatProcessTableLock lock(manager);
      if (!FirstTransfer(manager, slot, [](const YatXferObject&) { return true; }, &ref)) return;
    }
    if (YatPinBoard(manager, ref.board)) {
      XferDestroyListed(manager, slot, ref);
      YatUnpinBoard(ref.board);
      continue;
    }
    // The board is leaving: its removal ends this transfer.
    if (waitedMs >= kRemovalWaitMs) {
      STAVRO_LOG(kLogError, "%s: >DestroySlotTransfers< transfer of a removed board dropped");
      YatProcessTableLock lock(manager);
      YatBlockList blocks{};
      TakeOutBlocks(manager, slot, ref.transfer, &blocks);
      ListFree(&blocks);
      continue;
    }
    delay_execution(relative_milliseconds(1));
    ++waitedMs;
  }
}

void DestroyBoardTransfers(YatBoardExtension* board) {
  YatManagerExtension* manager = board ? ManagerOf(board->managerDevice) : nullptr;
  if (manager == nullptr) return;
  for (std::uint32_t slot = 0; slot < kYatProcessSlots; ++slot) {
    for (;;) {
      YatXferRef ref;
      {
        YatProcessTableLock lock(manager);
        if (!FirstTransfer(manager, slot, [board](const YatXferObject& t) { return t.board == board; }, &ref)) break;
      }
      XferDestroyListed(manager, slot, ref);
    }
  }
}
