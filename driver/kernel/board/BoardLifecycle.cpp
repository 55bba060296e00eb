/*
 * Sets up, starts and tears down one board's device extension. InitBoardExtension runs at add
 * time: it zeroes the extension, creates its locks, board timer and channels, and arms the
 * periodic board timer, whose DPC clears the interrupt count and rearms itself. BoardAddDevice
 * then builds the register table, reads the EEPROM and flash identity, derives the model word,
 * resets the owner tables and arms the channel timers. CloseBoard undoes this in a set order. The
 * timer stops first. The board is silenced before its resource manager and register table go. The
 * interrupt is disconnected and DPCs are flushed before the DMA adapter and mapped ranges are
 * released.
 */
#include <cstring>

#include "driver/kernel/board/BoardControl.h"
#include "driver/kernel/board/Channels.h"
#include "driver/kernel/messages/MsgRouting.h"
#include "driver/kernel/memory/OnboardMemory.h"
#include "driver/kernel/board/ResourceManager.h"
#include "driver/kernel/core/StavroLog.h"
#include "driver/kernel/core/YatBoard.h"
#include "platform/kernel/pnp/registers.h"

using namespace plat::kernel;
using plat::NtStatus;

namespace {

constexpr std::uint32_t kRegDmaEnables = 0x10010;
constexpr std::uint32_t kDmaEnableHost = 0x1;
constexpr std::uint32_t kDmaEnableOnBoard = 0x2;
constexpr std::uint32_t kRegHostDmaStatus = 0x10014;
constexpr std::uint32_t kSerialPortControl[4] = {0x1220, 0x1620, 0x1A20, 0x1E20};
constexpr std::uint32_t kTransferAbortDelay = 1000;
constexpr std::uint32_t kFurtherSetting = 5;

// The interrupt count is a rate: it starts afresh every period.
void BoardTimerDpc(Dpc*, void* context, void*, void*) {
  auto* board = static_cast<YatBoardExtension*>(context);
  board->interruptCount = 0;
  YatManagerExtension* manager = ManagerOf(board->managerDevice);
  // The period falls back to kYatBoardTimerPeriod when the manager device has no extension. Each
  // DPC rearms the timer this way until StopBoardTimer cancels it.
  set_timer(&board->boardTimer, manager ? manager->boardTimerPeriod : kYatBoardTimerPeriod, 0, &board->boardTimerDpc);
}

void StopBoardTimer(YatBoardExtension* board) {
  cancel_timer(&board->boardTimer);
  remove_queued_dpc(&board->boardTimerDpc);
  // A DPC already running may have set the timer again.
  flush_queued_dpcs();
  // This is repeated after the flush, when no DPC for this timer is still running, so the timer is
  // left cancelled and nothing stays queued.
  cancel_timer(&board->boardTimer);
  remove_queued_dpc(&board->boardTimerDpc);
}

void UnmapRanges(YatBoardExtension* board) {
  // The loop is bounded by kYatMaxRanges as well as rangeCount, so a count larger than the array
  // never indexes past it. Each entry is zeroed, so a second call unmaps nothing.
  for (std::uint32_t i = 0; i < board->rangeCount && i < kYatMaxRanges; ++i) {
    if (board->ranges[i].mapped != nullptr)
      unmap_io_space(const_cast<std::uint32_t*>(board->ranges[i].mapped), board->ranges[i].length);
    board->ranges[i] = {};
  }
  board->rangeCount = 0;
}

// Every mutex, spin lock and event the board uses outside its channels is initialised here. Both
// events start non-signalled and, as synchronization events, reset themselves when a waiter is
// released.
void InitBoardLocks(YatBoardExtension* board) {
  for (KernelMutex* mutex :
       {&board->eepromMutex, &board->i2cMutex, &board->flashMutex, &board->onboardMemoryMutex,
        &board->onboardAllocatorLock, &board->configurationMutex, &board->transferMutex, &board->serialMutex,
        &board->serial.lifecycleMutex, &board->serial.ports.threadMutex})
    initialize_mutex(mutex);
  for (SpinLock* lock :
       {&board->serialLock, &board->dmaMessageLock, &board->ioEventLock, &board->lineEventLock, &board->setBitsLock,
        &board->reloadLock})
    initialize_spin_lock(lock);
  initialize_event(&board->serial.event, EventType::kSynchronization, false);
  initialize_event(&board->secondEvent, EventType::kSynchronization, false);
}

// Every entry of the three acquisition owner tables and of the route owner table is set to
// kYatNoOwner, replacing the zeros left by InitBoardExtension's memset.
void ResetOwnerTables(YatBoardExtension* board) {
  for (std::uint32_t& owner : board->acqOwner) owner = kYatNoOwner;
  for (std::uint32_t& owner : board->acqOwnerSecond) owner = kYatNoOwner;
  for (std::uint32_t& owner : board->acqOwnerThird) owner = kYatNoOwner;
  for (std::uint32_t& owner : board->routeOwner) owner = kYatNoOwner;
}

// Silences the board's interrupt and DMA sources before it goes.
void SilenceBoard(YatBoardExtension* board) {
  // Without a mapped first range there is no register to write, so a board whose ranges were never
  // mapped is left as it is.
  if (board->rangeCount == 0 || board->ranges[0].mapped == nullptr) return;
  // A value of 0 under the host mask clears only the host DMA enable bit, leaving the on-board bit
  // for CloseBoard to clear later.
  Yat_SetBitsReg(board, kRegDmaEnables, 0, kDmaEnableHost);
  // Registers outside block 64 exist only while the register map is built.
  if (board->registers.built) {
    Yat_WriteAndDisableReg(board, 0x420);
    std::uint32_t ports = 0;
    // A failed port query counts as zero ports. kSerialPortControl holds four registers, so any
    // larger count is clipped to four.
    if (GetSerialPortCount(board, &ports) != QELHW_OK) ports = 0;
    for (std::uint32_t port = 0; port < ports && port < 4; ++port) Yat_WriteAndDisableReg(board, kSerialPortControl[port]);
  }
  // This register is disabled whether or not the register map is built, unlike the two registers
  // guarded above.
  Yat_WriteAndDisableReg(board, kRegHostDmaStatus);
  if (board->registers.built) Yat_WriteAndDisableReg(board, 0x418);
}

}  // namespace

// The whole extension is zeroed first, so every field not set below starts at 0 or null;
// fpgaMemory.ownerSlot alone starts at -1.
NtStatus InitBoardExtension(DeviceObject* boardDevice, DeviceObject* controlDevice, std::uint32_t slot) {
  YatBoardExtension* board = BoardOf(boardDevice);
  std::memset(static_cast<void*>(board), 0, sizeof *board);
  board->managerDevice = controlDevice;
  board->kind = kYatBoardKind;
  board->boardSlot = slot;
  board->ownDevice = boardDevice;
  board->fpgaMemory.ownerSlot = -1;
  YatInitEventRouting(&board->routing);
  // A board that never starts is still closed at removal: its locks exist from the add on.
  InitBoardLocks(board);
  initialize_timer(&board->boardTimer, TimerType::kSynchronization);
  initialize_dpc(&board->boardTimerDpc, BoardTimerDpc, board);
  YatManagerExtension* manager = ManagerOf(controlDevice);
  // The board timer is armed here, at add time, and stays armed until CloseBoard's StopBoardTimer.
  set_timer(&board->boardTimer, manager->boardTimerPeriod, 0, &board->boardTimerDpc);
  // Each channel gets its DPC, timer, event, mutexes and thread here, but its timer is armed only
  // later by BoardAddDevice.
  for (std::uint32_t channel = 0; channel < kYatChannels; ++channel) InitChannel(board, channel);
  return plat::kStatusSuccess;
}

QelHwStatus BoardAddDevice(YatBoardExtension* board) {
  YatManagerExtension* manager = ManagerOf(board->managerDevice);
  // Without block 64 no register may be touched: the board then stays without register access.
  if (BuildBlock64Table(board, false) != QELHW_OK)
    STAVRO_LOG(kLogError, "%s: BOARDADDDEVICE => Unable to allocate the register table");
  // An unread EEPROM is logged only when lifecycle tracing is on, whereas a failed flash ID read
  // is always logged.
  const bool eepromRead = YatStartupReadEeprom(board) == QELHW_OK;
  if (!eepromRead && manager != nullptr && (manager->traceFlags & kTraceLifeCycle))
    STAVRO_LOG(kLogNotice, "%s: BOARDADDDEVICE => Unable to read Eeprom");
  const bool flashRead = YatStartupReadFlashId(board) == QELHW_OK;
  if (!flashRead) {
    STAVRO_LOG(kLogError, "%s: BOARDADDDEVICE => Unable to read Flash ID");
  } else {
    STAVRO_LOG(kLogTrace, "%s: Board %d, Flash ID = 0x%x", static_cast<int>(board->boardSlot), board->flashId);
  }
  // EEPROM bytes 4 and 5 are combined as byte4 * 16 + byte5. For example, bytes 0x02 and 0x03 give
  // 35.
  board->modelWord = board->eepromImage[4] * 16u + board->eepromImage[5];
  initialize_event(&board->onboardMemoryEvent, EventType::kNotification, false);
  ResetOwnerTables(board);
  // The FPGA is stopped only when both the EEPROM and the flash ID were read.
  if (eepromRead && flashRead) YatStopBoardActivity(board);
  // Clearing the two low flag bits resets the count of skipped channel ticks, so ticks reach the
  // channel threads again once the manager is linked.
  board->flagBits &= ~3u;
  board->transferAbortDelay = kTransferAbortDelay;
  board->furtherSetting = kFurtherSetting;
  // The channel timers are armed last, after the owner tables and settings are in place.
  for (std::uint32_t channel = 0; channel < kYatChannels; ++channel) ArmChannelTimer(board, channel);
  return QELHW_OK;
}

void CloseBoard(YatBoardExtension* board) {
  // The board timer stops first, so its DPC no longer runs while the board is torn down.
  StopBoardTimer(board);
  YatReleaseBoardMemory(board);
  // SilenceBoard runs while the register table still exists, because it writes registers outside
  // block 64 only while registers.built is set. FreeBlock64Table comes later.
  SilenceBoard(board);
  Yat_CloseFpgaMemoryManager(board);
  // The on-board DMA enable is cleared only after the FPGA memory manager has closed.
  Yat_SetBitsReg(board, kRegDmaEnables, 0, kDmaEnableOnBoard);
  CloseResourceManager(board, false, false);
  FreeBlock64Table(board);
  YatRemoveSerialPorts(board);
  // Each channel's thread is ended and waited for before the interrupt is disconnected.
  for (std::uint32_t channel = 0; channel < kYatChannels; ++channel) CloseChannel(board, channel);
  if (board->interrupt != nullptr) disconnect_interrupt(board->interrupt);
  board->interrupt = nullptr;
  // The device DPC is dequeued and all DPCs are flushed after the interrupt is gone. This way, no
  // DPC queued by a last interrupt still runs when the DMA adapter and mapped ranges are released.
  remove_queued_dpc(&board->ownDevice->dpc);
  flush_queued_dpcs();
  PutDmaAdapter(board);
  UnmapRanges(board);
  YatManagerExtension* manager = ManagerOf(board->managerDevice);
  if (manager != nullptr && (manager->traceFlags & kTraceLifeCycle)) {
    STAVRO_LOG(kLogTrace, "%s: CLOSEBOARD => Board(%d): offline", static_cast<int>(board->boardSlot));
  }
}
