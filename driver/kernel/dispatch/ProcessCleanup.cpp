// What the driver undoes when a process closes its last handle: its channels
// and transfers stopped, its claims, routes and events released, its
// transfers destroyed and its on-board memory released.
// The slot is marked closing first, so no request finds it and no open takes
// it; the clean-up holds the process table only for short steps (destroying
// a transfer takes its channel's transfer mutex, which comes before the
// table in the lock order), costs one pass over what the process left, and
// the slot is free again only at its end.
#include <algorithm>
#include <array>
#include <atomic>

#include "driver/kernel/core/BoardPins.h"
#include "driver/kernel/messages/MessageQueues.h"
#include "driver/kernel/messages/MsgRouting.h"
#include "driver/kernel/memory/OnboardMemory.h"
#include "driver/kernel/dispatch/ProcessTable.h"
#include "driver/kernel/board/ResourceManager.h"
#include "driver/kernel/dma/XferObjects.h"
#include "driver/kernel/dma/XferWalk.h"
#include "platform/kernel/sync/sync.h"

using namespace plat::kernel;

namespace {

constexpr std::uint32_t kRegChannelControl = 0x1010;
constexpr std::uint32_t kChannelStride = 0x400;
constexpr std::uint32_t kChannelStop = 4;

// A dead owner cannot stop its acquisitions: the channels it claimed before
// grabbing (the acquisition owner table of section 7) are stopped for it.
void StopOwnedChannels(YatBoardExtension* board, std::uint32_t slot) {
  for (std::uint32_t channel = 0; channel < kYatChannels; ++channel)
    if (std::atomic_ref<std::uint32_t>(board->acqOwner[channel]).load() == slot)
      Yat_WriteReg(board, kRegChannelControl + kChannelStride * channel, kChannelStop);
}

// Its claims go with it, so that another process may take the channels.
void ForgetOwner(YatBoardExtension* board, std::uint32_t slot) {
  for (std::uint32_t& owner : board->acqOwner) {
    std::atomic_ref<std::uint32_t> shared(owner);  // the deferred routine clears it too
    if (shared.load() == slot) shared.store(kYatNoOwner);
  }
  for (std::uint32_t& owner : board->routeOwner)
    if (owner == slot) owner = kYatNoOwner;
  YatReleaseSlotRoutes(board, slot);
}

struct UsedBoard {
  YatBoardExtension* board = nullptr;
  std::uint8_t channels = 0;  // a bit per acquisition channel
};
using UsedBoards = std::array<UsedBoard, YAT_MAX_BOARDS>;

// The boards the slot's transfers are on, each with the acquisition
// channels they use (one pass over the slot's list).
UsedBoards BoardsOfSlot(YatManagerExtension* manager, std::uint32_t slot) {
  UsedBoards used{};
  const auto any = [](const YatXferObject&) { return true; };
  YatVisitSlotTransfers(manager, slot, any, [&](const YatXferObject* transfer) {
    auto at = std::find_if(used.begin(), used.end(), [&](const UsedBoard& u) {
      return u.board == transfer->board || u.board == nullptr;
    });
    if (at == used.end()) return;
    at->board = transfer->board;
    at->channels |= static_cast<std::uint8_t>(1u << (transfer->acqChannel % kYatChannels));
  });
  return used;
}

// The transfer mutexes of every channel the slot's transfers use, taken in
// board slot order, then channel order, and the pins of their boards, held
// for the object's life. A board that is leaving is left out: its removal
// ends its transfers.
class SlotChannels {
 public:
  SlotChannels(YatManagerExtension* manager, std::uint32_t slot) {
    const UsedBoards used = BoardsOfSlot(manager, slot);
    for (std::uint32_t index = 0; index < YAT_MAX_BOARDS; ++index) {
      YatBoardExtension* board = YatPinBoardAt(manager, index);
      const auto found = std::find_if(used.begin(), used.end(), [board](const UsedBoard& u) {
        return board != nullptr && u.board == board;
      });
      if (found == used.end()) {
        YatUnpinBoard(board);
        continue;
      }
      held_[index] = *found;
      for (std::uint32_t channel = 0; channel < kYatChannels; ++channel)
        if ((found->channels >> channel & 1) != 0) Take(&board->channels[channel].transferMutex);
    }
  }
  ~SlotChannels() {
    for (std::uint32_t index = YAT_MAX_BOARDS; index-- > 0;) {
      YatBoardExtension* board = held_[index].board;
      if (board == nullptr) continue;
      for (std::uint32_t channel = kYatChannels; channel-- > 0;)
        if ((held_[index].channels >> channel & 1) != 0) release_mutex(&board->channels[channel].transferMutex);
      YatUnpinBoard(board);
    }
  }
  SlotChannels(const SlotChannels&) = delete;
  SlotChannels& operator=(const SlotChannels&) = delete;

 private:
  static void Take(KernelMutex* mutex) {
    while (!plat::nt_success(wait_for_object(mutex, nullptr))) {
    }
  }

  UsedBoards held_{};  // by board slot
};

}  // namespace

// First what others may wait for: the claimed channels stopped and the
// claims and routes given up at once, with the process table held as a
// claim holds it, so that a claim that follows finds the channels free.
// Meanwhile the transfer mutexes of the channels the slot's transfers use
// are held until those transfers are stopped too, so whoever claims such a
// channel builds nothing on it before they are quiet. Then the memory,
// which takes as long as the transfers had descriptors.
void CloseProcessSlot(YatManagerExtension* manager, std::uint32_t slot, std::uint64_t processId) {
  if (slot >= kYatProcessSlots) return;
  {
    SlotChannels held(manager, slot);
    {
      YatProcessTableLock lock(manager);
      YatForEachPinnedBoard(manager, [&](YatBoardExtension* board) {
        StopOwnedChannels(board, slot);
        ForgetOwner(board, slot);
      });
    }
    StopSlotTransfers(manager, slot);
  }
  ReleaseQueueEvents(manager, slot);
  DestroySlotTransfers(manager, slot);
  {
    YatProcessTableLock lock(manager);
    ListFree(&manager->processRecords[slot].transferList);
    manager->processRecords[slot] = YatProcessRecord{};
    for (auto& handle : manager->wow64HandleMap[slot]) handle = 0;
  }
  YatForEachPinnedBoard(manager, [&](YatBoardExtension* board) {
    YatReleaseProcessMemory(board, static_cast<std::int32_t>(processId));
  });
  YatProcessTableLock lock(manager);
  manager->processTable[slot] = 0;
  manager->openCounts[slot] = 0;
}

QelHwStatus CloseProcess(YatManagerExtension* manager, std::uint64_t processId) {
  std::uint32_t slot = kYatNoProcessSlot;
  {
    YatProcessTableLock lock(manager);
    slot = FindProcessSlotLocked(manager, processId);
    if (slot == kYatNoProcessSlot) return QELHW_OK;
    manager->processTable[slot] = kYatSlotClosing;
  }
  CloseProcessSlot(manager, slot, processId);
  return QELHW_OK;
}
