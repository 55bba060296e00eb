// The board run of a connected transfer: start per slot (the host DMA armed
// before the camera starts), stop at the end of a frame, abort, wait with the
// transfer's lock released, and the cycle modes.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "driver/user/library/Pardow.h"
#include "driver/user/transfers/YatTransfer.h"
#include "source/QelAPI/QelConvert.h"
#include "source/QelAcq/AcqModule.h"
#include "source/QelXfer/XferAcqSource.h"
#include "source/QelXfer/XferManager.h"
#include "source/QelXfer/XferStatus.h"
#include "source/QelXfer/board/XferYat.h"
#include "source/QelXfer/board/XferYatRun.h"
#include "source/QelXfer/board/XferYatStages.h"

namespace {

constexpr std::uint32_t kTimeBasePrm = 22;  // group value 0x160004

bool HasElements(const XferHostStage& stage) { return stage.elements != nullptr && stage.elementCount != 0; }
bool Running(const XferBoardState& board, std::uint32_t n) { return (board.runningSlots & (1u << n)) != 0; }

// The board's form of the counter time base.
std::uint32_t TimeBaseToHw(std::uint32_t value) {
  switch (value) {
    case 4: return 2;
    case 8: return 4;
    case 16: return 3;
    case 32: return 7;
    case 64: return 8;
    default: return 1;
  }
}

// The acquisition sources' devices: the last one found and the mask of all.
struct Devices {
  XferAcqDevice device{};
  std::uint32_t mask = 0;
};

Devices DevicesOf(const XferObject* xfer) {
  Devices devices;
  for (const XferBoardSlot& slot : xfer->record->board.slots) {
    XferAcqDevice device{};
    if (slot.inUse == 0 || XferAcqDeviceOf(XferSourceHandleOf(slot.source), &device) != QEL_OK) continue;
    if (devices.mask == 0) devices.device = device;
    devices.mask |= device.mask;
  }
  return devices;
}

// Waits for every event at once with the transfer's lock given back, in
// slices, so that a release on another thread meanwhile ends the wait with
// the bad handle status; the road that called holds a pin on the object
// (XferPin), which keeps it alive until that road is done with it. The
// handles are this call's own copies, so a disconnect meanwhile closes none
// of them under the wait. The events say only that the worker or a stop
// ended the slots: the wait answers their end once the transfer's own state
// (the slots no longer running, which only the worker, stop and abort change
// under the lock) says so too, so a signal alone never stands for frames
// that did not come. An end event that cannot be waited on fails the wait.
QelStatus WaitUnlocked(XferObject* xfer, const std::vector<plat::Handle>& events, std::uint32_t slots,
                       std::uint32_t timeoutMs) {
  constexpr std::uint32_t kSliceMs = 50;
  std::vector<plat::Handle> copies;
  for (plat::Handle event : events) {
    const plat::Handle copy = plat::duplicate_handle(event);
    if (copy == plat::kNullHandle) {
      for (plat::Handle made : copies) plat::close_handle(made);
      return kXferResource;
    }
    copies.push_back(copy);
  }
  std::uint32_t result = plat::kWaitTimeout;
  bool ended = false;
  for (std::uint32_t waited = 0; !ended && !xfer->released;) {
    const std::uint32_t slice = timeoutMs == plat::kInfinite ? kSliceMs : std::min(kSliceMs, timeoutMs - waited);
    xfer->lock.unlock();
    result = plat::wait_for_objects(copies, true, slice);
    xfer->lock.lock();
    if (result == plat::kWaitFailed || xfer->released) break;
    ended = result == plat::kWaitObject0 && (xfer->record->board.runningSlots & slots) == 0;
    if (result == plat::kWaitObject0 && !ended) {
      // Signalled while the slots still run: not their end; looked at again
      // after a slice (the wait itself returned at once, so the slice counted
      // below is this sleep's).
      xfer->lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
      xfer->lock.lock();
    }
    if (timeoutMs != plat::kInfinite && (waited += slice) >= timeoutMs) break;
  }
  for (plat::Handle copy : copies) plat::close_handle(copy);
  if (xfer->released) return kXferBadHandle;
  if (result == plat::kWaitFailed) return kXferResource;
  return ended ? QEL_OK : kXferTimeout;
}

QelStatus WaitLocked(XferObject* xfer, std::uint32_t timeoutMs) {
  XferBoardState& board = xfer->record->board;
  std::vector<plat::Handle> events;
  std::uint32_t slots = 0;
  for (std::uint32_t n = 0; n < kXferBoardSlots; ++n) {
    const XferBoardSlot& slot = board.slots[n];
    if (slot.inUse == 0 || slot.owner != xfer || !Running(board, n)) continue;
    slots |= 1u << n;
    if (slot.endEvent != plat::kNullHandle) events.push_back(slot.endEvent);
    for (std::uint32_t f = 0; f < slot.furtherCount && f < kXferFurtherStages; ++f)
      if (slot.further[f].endEvent != plat::kNullHandle) events.push_back(slot.further[f].endEvent);
  }
  return events.empty() ? QEL_OK : WaitUnlocked(xfer, events, slots, timeoutMs);
}

// A stage whose DMA is not armed to go on starts from its state word's buffer.
QelHwStatus InitStage(XferBoardSlot& slot, XferHostStage& stage) {
  if (stage.stateWord == kXferStateArmed || !HasElements(stage)) return QELHW_OK;
  return XferYatInitHostIndex(slot, stage, stage.stateWord);
}

QelStatus StartSlot(XferObject* xfer, std::uint32_t n, std::int32_t frameCount, Devices* devices) {
  XferRecord& record = *xfer->record;
  XferBoardState& board = record.board;
  XferBoardSlot& slot = board.slots[n];
  if (Running(board, n)) {
    if (board.frameCount != 1 || (record.startMode != 1 && record.startMode != 2)) return kXferInUse;
    if (const QelStatus status = WaitLocked(xfer, record.waitTimeout); status != QEL_OK) return status;
  }
  XferClearPairCounters(xfer);
  board.stopping = 0;
  board.runningSlots |= 1u << n;
  board.frameCount = static_cast<std::uint32_t>(frameCount);
  for (std::uint32_t& counter : slot.frameCounters) counter = 0;
  slot.startTimeStamp = slot.lastTimeStamp;
  Yat_FPGA_GetLastTimeStamp(XferYatBoardOf(xfer), slot.connector, &slot.startTimeStamp);
  slot.runningStages = 0;
  board.endCallbackSent = 0;
  if (slot.endEvent != plat::kNullHandle) plat::reset_event(slot.endEvent);
  bool rearm = false;
  QelHwStatus status = QELHW_OK;
  XferHostStage* stages[1 + kXferFurtherStages] = {&slot.main};
  for (std::uint32_t f = 0; f < kXferFurtherStages; ++f) stages[f + 1] = &slot.further[f];
  for (std::uint32_t s = 0; s < 1 + kXferFurtherStages && status == QELHW_OK; ++s) {
    XferHostStage& stage = *stages[s];
    if (!HasElements(stage)) continue;
    if (s > 0 && stage.endEvent != plat::kNullHandle) plat::reset_event(stage.endEvent);
    rearm = rearm || stage.stateWord != kXferStateArmed;
    status = InitStage(slot, stage);
    slot.runningStages |= 1u << s;
  }
  if (status == QELHW_OK && rearm && HasElements(slot.main)) status = Yat_DMA_StartAutoTransfer(&slot.transfer);
  if (status != QELHW_OK) {
    // Nothing runs on a slot whose start failed.
    board.runningSlots &= ~(1u << n);
    slot.runningStages = 0;
    return TranslateStatus(status);
  }
  for (XferHostStage* stage : stages) stage->stateWord = kXferStateArmed;
  XferAcqDevice device{};
  if (XferAcqDeviceOf(XferSourceHandleOf(slot.source), &device) != QEL_OK) return QEL_OK;
  if (devices->mask == 0) devices->device = device;
  devices->mask |= device.mask;
  const XferDestinationGroup* first = slot.source != nullptr ? slot.source->groups : nullptr;
  const std::uint32_t timeBase = first != nullptr ? first->prm[kTimeBasePrm] : 1;
  status = Yat_FPGA_SetCounterStampTimeBase(XferYatBoardOf(xfer), n, TimeBaseToHw(timeBase));
  return status == QELHW_OK ? QEL_OK : TranslateStatus(status);
}

// A start that failed leaves none of the slots it marked running: the next
// start, stop or wait finds them idle.
void StopSlots(XferBoardState& board, std::uint32_t started) {
  board.runningSlots &= ~started;
  for (std::uint32_t n = 0; n < kXferBoardSlots; ++n)
    if ((started & (1u << n)) != 0) board.slots[n].runningStages = 0;
}

}  // namespace

QelStatus XferYatStart(XferObject* xfer, std::int32_t frameCount) {
  XferRecord& record = *xfer->record;
  Devices devices;
  std::uint32_t started = 0;
  for (std::uint32_t n = 0; n < kXferBoardSlots; ++n) {
    if (record.board.slots[n].inUse == 0) continue;
    if (const QelStatus status = StartSlot(xfer, n, frameCount, &devices); status != QEL_OK) {
      StopSlots(record.board, started);
      return status;
    }
    started |= 1u << n;
  }
  if (devices.mask == 0) {
    record.board.runningSlots = 0;  // no acquisition to start: nothing runs
    return QEL_OK;
  }
  const QelStatus status =
      AcqModAcquisitionControl(devices.device.board, devices.device.device, frameCount, 0, devices.mask);
  if (status != QEL_OK) {
    StopSlots(record.board, started);
    return status;
  }
  // A one-frame snap in start mode 1 returns once its frame is in the host buffer.
  if (frameCount == 1 && record.startMode == 1) return WaitLocked(xfer, record.waitTimeout);
  return QEL_OK;
}

QelStatus XferYatStop(XferObject* xfer) {
  const Devices devices = DevicesOf(xfer);
  if (devices.mask == 0) return QEL_OK;
  QelStatus status = AcqModAcquisitionControl(devices.device.board, devices.device.device, 0, 0, devices.mask);
  if (status != QEL_OK) return status;
  XferBoardState& board = xfer->record->board;
  XferDelivery delivery;
  for (std::uint32_t n = 0; n < kXferBoardSlots; ++n) {
    XferBoardSlot& slot = board.slots[n];
    if (slot.inUse == 0) continue;
    board.stopping = 1;
    // A slot that never started is idle by its own state, whatever the controller shows.
    if (Running(board, n) && !XferIsLastFrame(XferYatBoardOf(xfer), slot.connector, slot.lastTimeStamp)) continue;
    board.stopping = 0;
    board.runningSlots &= ~(1u << n);
    slot.runningStages = 0;
    if (slot.endEvent != plat::kNullHandle) delivery.endEvents[delivery.endEventCount++] = slot.endEvent;
    if (board.endCallbackSent != 0) continue;
    board.endCallbackSent = 1;
    if (slot.main.group != nullptr)
      XferYatPrepareCallback(slot.main.group, slot.main.group->currentPair, kXferEventEndOfTransfer, &delivery);
  }
  for (std::uint32_t e = 0; e < delivery.endEventCount; ++e) plat::set_event(delivery.endEvents[e]);
  delivery.endEventCount = 0;
  if (!delivery.callback) return QEL_OK;
  // The client's callback may ask for this transfer: it is sent with the lock given back.
  xfer->lock.unlock();
  XferYatDeliver(delivery);
  xfer->lock.lock();
  return xfer->released ? kXferBadHandle : QEL_OK;
}

QelStatus XferYatAbort(XferObject* xfer) {
  const Devices devices = DevicesOf(xfer);
  if (devices.mask != 0) AcqModAcquisitionControl(devices.device.board, devices.device.device, -2, 0, devices.mask);
  XferBoardState& board = xfer->record->board;
  for (std::uint32_t n = 0; n < kXferBoardSlots; ++n) {
    XferBoardSlot& slot = board.slots[n];
    if (slot.inUse == 0) continue;
    board.stopping = 1;
    slot.main.stateWord = 0;  // the next start begins again at buffer 0
    for (XferHostStage& stage : slot.further) stage.stateWord = 0;
    if (HasElements(slot.main) && Yat_Transfer_isValidHandle(&slot.transfer)) {
      const QelHwStatus status = Yat_DMA_AbortTransfer(&slot.transfer);
      if (status != QELHW_OK) return static_cast<QelStatus>(status) | kXferModule;
    }
    board.runningSlots &= ~(1u << n);
    slot.runningStages = 0;
  }
  return QEL_OK;
}

QelStatus XferYatWait(XferObject* xfer, std::uint32_t timeoutMs) { return WaitLocked(xfer, timeoutMs); }

bool XferYatIsCycleModeSupported(XferObject* xfer, std::uint32_t mode) {
  const std::uint32_t m = mode & 0xFFFFu;
  if (m != 0 && m != 2 && m != 3 && m != 5) return false;
  XferRecord& record = *xfer->record;
  if (record.connected == 0) return true;
  if (record.board.runningSlots != 0) return false;
  // Connected, the mode is the board's: a group whose host stage no slot
  // has cannot take it, and is refused rather than answered as done.
  std::uint32_t programmed = 0;
  for (XferBoardSlot& slot : record.board.slots) {
    if (slot.inUse == 0 || !HasElements(slot.main) || slot.main.group != record.currentGroup) continue;
    if (Yat_DMA_SetCycleMode(&slot.transfer, ConvDmaCycleModeToHw(m)) != QELHW_OK) return false;
    ++programmed;
  }
  return programmed != 0;
}
