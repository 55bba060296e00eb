// Walks over the transfers of a process slot's list that let the process
// table go between their steps, so that no other process waits for more
// than a short stretch of a long list. A walk resumes behind the block it
// looked at last, or at the list's start when that very block left the list
// meanwhile; it sees every transfer that stays listed, whatever else is
// added or removed, and costs one pass over the list.
#pragma once

#include <cstdint>

#include "driver/kernel/dispatch/ProcessTable.h"
#include "driver/kernel/dma/XferObjects.h"
#include "driver/kernel/memory/BlockList.h"

// Blocks looked at in one hold of the process table.
inline constexpr std::uint32_t kYatWalkStep = 256;

// Whether a block of a list is a transfer object (its tag is its own).
bool YatIsTransfer(const void* payload);

class YatSlotWalk {
 public:
  enum class Step { kFound, kEnded, kPaused };

  YatSlotWalk(YatManagerExtension* manager, std::uint32_t slot)
      : list_(slot < kYatProcessSlots ? &manager->processRecords[slot].transferList : nullptr) {}

  // With the table held: the next transfer that `wanted` accepts (kFound,
  // in *ref); kPaused once a stretch of the list was looked at since the
  // last pause (let the table go, then ask again); kEnded at the list's end.
  // The walk stays in front of a transfer it found, which it finds again
  // unless the transfer leaves the list or Past() is called.
  template <typename Wanted>
  Step Next(Wanted wanted, YatXferRef* ref) {
    for (void* payload = Resume(); payload != nullptr; ++looked_) {
      if (looked_ == kYatWalkStep) {
        looked_ = 0;
        return Step::kPaused;
      }
      auto* transfer = static_cast<YatXferObject*>(payload);
      if (YatIsTransfer(transfer) && wanted(*transfer)) {
        *ref = YatXferRef{transfer, transfer->board, transfer->acqChannel};
        found_ = BlockListMark(transfer);
        ++looked_;
        return Step::kFound;
      }
      after_ = BlockListMark(payload);
      payload = BlockListNext(payload);
    }
    return Step::kEnded;
  }
  // The walk goes on behind the transfer found last.
  void Past() { after_ = found_; }

 private:
  void* Resume() {
    if (list_ == nullptr) return nullptr;
    if (after_.payload != nullptr && BlockListStillHolds(after_, list_)) return BlockListNext(after_.payload);
    after_ = {};
    return BlockListFirst(list_);
  }

  YatBlockList* list_;
  YatBlockMark after_;  // none: the walk is at the list's start
  YatBlockMark found_;
  std::uint32_t looked_ = 0;  // blocks looked at since the walk last paused
};

// Calls visit(transfer) for every transfer of the slot that `wanted`
// accepts, in list order; both run with the process table held (short work
// only), which is let go between stretches of the list.
template <typename Wanted, typename Visit>
void YatVisitSlotTransfers(YatManagerExtension* manager, std::uint32_t slot, Wanted wanted, Visit visit) {
  YatSlotWalk walk(manager, slot);
  for (;;) {
    YatProcessTableLock lock(manager);
    YatXferRef ref;
    YatSlotWalk::Step step;
    while ((step = walk.Next(wanted, &ref)) == YatSlotWalk::Step::kFound) {
      walk.Past();
      visit(ref.transfer);
    }
    if (step == YatSlotWalk::Step::kEnded) return;
  }
}
