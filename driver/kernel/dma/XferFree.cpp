// Transfer objects in their process's list, and their end: a transfer's
// channels stopped and cleared, its descriptor and buffer-list memory
// returned, its state-word mappings undone, and every host-buffer lock it
// took released exactly once, whoever ends it (the process, its close, or
// the removal of its board).
#include "driver/kernel/core/BoardPins.h"
#include "driver/kernel/core/KernelServices.h"
#include "driver/kernel/messages/MsgRouting.h"
#include "driver/kernel/core/OutsideDrivers.h"
#include "driver/kernel/dispatch/ProcessTable.h"
#include "driver/kernel/board/ResourceManager.h"
#include "driver/kernel/core/StavroGlobals.h"
#include "driver/kernel/core/StavroLog.h"
#include "driver/kernel/dma/XferObjects.h"
#include "driver/kernel/dma/XferWalk.h"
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

void FreeBlock(YatBlockList* list, const void* payload) { BlockListFreePayload(payload, list); }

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
  return BlockListHolds(transfer, SlotList(manager, slot)) && YatIsTransfer(transfer);
}

// Moves the transfer's blocks (the object, its channel infos and DMA
// information blocks) out of the slot's list; the table is held.
void TakeOutBlocks(YatManagerExtension* manager, std::uint32_t slot, YatXferObject* transfer, YatBlockList* blocks) {
  YatBlockList* list = SlotList(manager, slot);
  for (YatXferPart* part : {&transfer->al, &transfer->lb, &transfer->bh}) {
    for (std::uint32_t i = 0; i < part->channelCount; ++i) BlockListMove(part->channels[i], list, blocks);
    for (std::uint32_t i = 0; i < part->dmaInfoCount; ++i) BlockListMove(part->dmaInfos[i], list, blocks);
  }
  std::uint32_t& count = manager->processRecords[slot].transferCount;
  if (BlockListMove(transfer, list, blocks) && count > 0) --count;
}

void LogFull() {
  STAVRO_LOG(kLogError, "%s: >YAT_IOCTRL_CREATE_XFER< No more than %d transfers in a process",
             static_cast<int>(kYatMaxProcessTransfers));
}

}  // namespace

bool YatIsTransfer(const void* payload) {
  const auto* transfer = static_cast<const YatXferObject*>(payload);
  return transfer != nullptr && transfer->selfTag == SelfTag(transfer);
}

void* XferAllocateBlock(const YatXferOwner& owner, std::size_t size) {
  YatProcessTableLock lock(owner.manager);
  return BlockListAppend(size, OpenSlotList(owner.manager, owner.slot));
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
  {
    YatProcessTableLock lock(manager);
    YatBlockList* list = OpenSlotList(manager, slot);
    if (list == nullptr) return nullptr;
    std::uint32_t& count = manager->processRecords[slot].transferCount;
    if (count < kYatMaxProcessTransfers) {
      auto* transfer = static_cast<YatXferObject*>(BlockListAppend(sizeof(YatXferObject), list));
      if (transfer == nullptr) return nullptr;
      transfer->board = board;
      transfer->acqChannel = acqChannel;
      transfer->selfTag = SelfTag(transfer);
      ++count;
      return transfer;
    }
  }
  LogFull();
  return nullptr;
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

// Every transfer of the slot in one pass, the table held only to find the
// next one.
void StopSlotTransfers(YatManagerExtension* manager, std::uint32_t slot) {
  YatSlotWalk walk(manager, slot);
  for (;;) {
    YatXferRef ref;
    YatSlotWalk::Step step;
    {
      YatProcessTableLock lock(manager);
      step = walk.Next([](const YatXferObject& transfer) { return transfer.stopped == 0; }, &ref);
      if (step == YatSlotWalk::Step::kFound) walk.Past();
    }
    if (step == YatSlotWalk::Step::kEnded) return;
    // A board that is leaving: its removal ends the board's transfers.
    if (step == YatSlotWalk::Step::kPaused || !YatPinBoard(manager, ref.board)) continue;
    {
      XferMutex held(ref.board, ref.acqChannel);
      if (XferStillListed(manager, slot, ref)) StopTransfer(manager, ref.transfer, slot);
    }
    YatUnpinBoard(ref.board);
  }
}

// One pass too: a transfer destroyed leaves the list, and the walk goes on
// from the block in front of it.
void DestroySlotTransfers(YatManagerExtension* manager, std::uint32_t slot) {
  YatSlotWalk walk(manager, slot);
  std::uint32_t waitedMs = 0;
  for (;;) {
    YatXferRef ref;
    YatSlotWalk::Step step;
    {
      YatProcessTableLock lock(manager);
      step = walk.Next([](const YatXferObject&) { return true; }, &ref);
    }
    if (step == YatSlotWalk::Step::kEnded) return;
    if (step == YatSlotWalk::Step::kPaused) continue;
    if (YatPinBoard(manager, ref.board)) {
      XferDestroyListed(manager, slot, ref);
      YatUnpinBoard(ref.board);
      continue;
    }
    // The board is leaving: its removal ends this transfer.
    if (waitedMs >= kRemovalWaitMs) {
      STAVRO_LOG(kLogError, "%s: >DestroySlotTransfers< transfer of a removed board dropped");
      YatProcessTableLock lock(manager);
      if (!Listed(manager, slot, ref.transfer)) continue;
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
    YatSlotWalk walk(manager, slot);
    for (;;) {
      YatXferRef ref;
      YatSlotWalk::Step step;
      {
        YatProcessTableLock lock(manager);
        step = walk.Next([board](const YatXferObject& t) { return t.board == board; }, &ref);
      }
      if (step == YatSlotWalk::Step::kEnded) break;
      // Destroyed (here or by its process meanwhile), it has left the list.
      if (step == YatSlotWalk::Step::kFound) XferDestroyListed(manager, slot, ref);
    }
  }
}
