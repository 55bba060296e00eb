// The board's interrupt routine and DPC: the routine only reads, acknowledges
// and accumulates the statuses; the DPC turns them into event numbers for the
// message decoder.
#include "driver/kernel/board/BoardControl.h"
#include "driver/kernel/messages/MsgRouting.h"
#include "driver/kernel/board/ResourceManager.h"
#include "driver/kernel/core/StavroLog.h"
#include "driver/kernel/core/YatBoard.h"
#include "platform/kernel/sync/dpc.h"
#include "platform/kernel/pnp/registers.h"
#include "platform/kernel/sync/time.h"

using namespace plat::kernel;

namespace {

constexpr std::uint32_t kRegMainStatus = 0x404;
constexpr std::uint32_t kRegAuxA = 0x408;
constexpr std::uint32_t kRegAuxB = 0x40C;
constexpr std::uint32_t kRegRegionEvents = 0x44C;
constexpr std::uint32_t kRegLineEvents = 0x800;
constexpr std::uint32_t kRegIoEvents = 0x820;
constexpr std::uint32_t kRegHostDmaStatus = 0x10014;
// When all these bits of the DMA status are set, the interrupt routine masks the board's
// interrupts and declines.
constexpr std::uint32_t kGoneStatus = 0x0FFFFFFF;
constexpr std::uint32_t kHostDmaQueueEmpty = 0x4;
// Caps how many host DMA messages one DPC pass decodes before it gives up with an overflow log.
constexpr std::uint32_t kMaxDmaMessages = 128;

// Pending-status words.
enum : std::uint32_t { kMain = 0, kAuxA = 1, kAuxB = 2, kDma = 3, kIo = 6, kLine = 7, kRegions = 8 };

bool Bit(std::uint32_t value, std::uint32_t bit) { return (value >> bit) & 1u; }

// Null when no range is mapped, which makes BoardIsr decline the interrupt.
volatile std::uint32_t* Bar0(YatBoardExtension* board) {
  return board->rangeCount > 0 ? board->ranges[0].mapped : nullptr;
}

// Writes by word index, offset / 4, straight through the mapped range; the barrier orders the
// write before any later register access.
void DirectWrite(volatile std::uint32_t* bar, std::uint32_t offset, std::uint32_t value) {
  write_register32(bar + offset / 4, value);
  memory_barrier();
}

// One interrupt's reads. regionsRead tells a region word read as zero from one never read, since
// the pending regions word is replaced rather than ORed.
struct IsrStatus {
  std::uint32_t dma = 0, main = 0, auxA = 0, auxB = 0, io = 0, line = 0, regions = 0;
  bool regionsRead = false;
};

// Only registers whose summary bit is set in main are read: bit 9 regions, 31 and 30 the two aux
// words, 17 the I/O and line events. The region, I/O and line words are written back after
// reading. I/O keeps bits 4-7; line keeps bits 0-7 and 16, so 0x10F03 gives 0x10003.
void ReadEventRegisters(YatBoardExtension* board, IsrStatus& s) {
  if (Bit(s.main, 9) && Yat_ReadReg(board, kRegRegionEvents, &s.regions) == QELHW_OK) {
    Yat_WriteReg(board, kRegRegionEvents, s.regions);
    s.regionsRead = true;
  }
  if (Bit(s.main, 31)) Yat_ReadReg(board, kRegAuxA, &s.auxA);
  if (Bit(s.main, 30)) Yat_ReadReg(board, kRegAuxB, &s.auxB);
  if (Bit(s.main, 17)) {
    std::uint32_t io = 0;
    if (Yat_ReadReg(board, kRegIoEvents, &io) == QELHW_OK) {
      Yat_WriteReg(board, kRegIoEvents, io);
      s.io = io & 0xF0;
    }
    std::uint32_t line = 0;
    if (Yat_ReadReg(board, kRegLineEvents, &line) == QELHW_OK) {
      s.line = line & 0x100FF;
      Yat_WriteReg(board, kRegLineEvents, s.line);
    }
  }
}

// The DMA status is written back only when its bit 7 is set. The main status is written last,
// after the aux words.
void Acknowledge(YatBoardExtension* board, volatile std::uint32_t* bar, const IsrStatus& s) {
  if (Bit(s.dma, 7)) DirectWrite(bar, kRegHostDmaStatus, s.dma);
  if (s.auxA != 0) Yat_WriteReg(board, kRegAuxA, s.auxA);
  if (s.auxB != 0) Yat_WriteReg(board, kRegAuxB, s.auxB);
  if (s.main != 0) DirectWrite(bar, kRegMainStatus, s.main);
}

// Main bits 25-28 stamp statusTimeStamps[0..3]. The other words are ORed, so interrupts that come
// before the DPC runs add up.
void Accumulate(YatBoardExtension* board, const IsrStatus& s) {
  for (std::uint32_t bit = 25; bit <= 28; ++bit)
    if (Bit(s.main, bit)) board->statusTimeStamps[bit - 25] = query_performance_counter(nullptr);
  std::uint32_t* pending = board->pendingStatus;
  pending[kMain] |= s.main;
  pending[kAuxA] |= s.auxA;
  pending[kAuxB] |= s.auxB;
  pending[kDma] |= s.dma;
  pending[kIo] |= s.io;
  pending[kLine] |= s.line;
  if (s.regionsRead) pending[kRegions] = s.regions;
}

}  // namespace

QelHwStatus BoardIsr(YatBoardExtension* board, DeviceObject* device, void*) {
  volatile std::uint32_t* bar = board ? Bar0(board) : nullptr;
  if (bar == nullptr || (board->interruptMaskWord & 1u) == 0) return QELHW_ERROR_NO_INTERRUPT;
  IsrStatus s;
  // The DMA status comes straight from the board: only there do all its bits tell a board that is gone.
  if (board->registers.built) {
    s.dma = read_register32(bar + kRegHostDmaStatus / 4);
    if ((s.dma & kGoneStatus) == kGoneStatus) {
      board->interruptMaskWord &= ~1u;
      return QELHW_ERROR_NO_INTERRUPT;
    }
  }
  // While DMA bit 7 is set, main stays 0. Because every event register read depends on a main bit,
  // such an interrupt carries only the DMA status and skips the serial routine.
  s.main = Bit(s.dma, 7) ? 0 : read_register32(bar + kRegMainStatus / 4);
  ReadEventRegisters(board, s);
  if (Bit(s.main, 0)) YatSerialIsr(board);
  if (!Bit(s.dma, 7) && s.main == 0 && s.auxB == 0 && s.io == 0) return QELHW_ERROR_NO_INTERRUPT;
  Acknowledge(board, bar, s);
  Accumulate(board, s);
  ++board->interruptCount;
  // The DPC is queued only when a device object was passed in.
  if (device != nullptr) queue_dpc(&device->dpc, ManagerOf(board->managerDevice), nullptr);
  return QELHW_OK;
}

namespace {

struct PendingTake {
  YatBoardExtension* board;
  std::uint32_t words[kYatPendingWords];
};

// Runs synchronized with the interrupt, so an interrupt cannot OR a bit in between the copy and
// the clear and have it lost.
bool TakePending(void* context) {
  auto* take = static_cast<PendingTake*>(context);
  for (std::uint32_t i = 0; i < kYatPendingWords; ++i) {
    take->words[i] = take->board->pendingStatus[i];
    take->board->pendingStatus[i] = 0;
  }
  return true;
}

void Hand(YatBoardExtension* board, std::uint32_t event) { DecodeInterruptMessages(board, event); }

// Hands consecutive bits to consecutive events: HandBits(a, 8, 11, 424) with bit 10 set hands
// event 426.
void HandBits(YatBoardExtension* board, std::uint32_t value, std::uint32_t firstBit, std::uint32_t lastBit,
              std::uint32_t firstEvent) {
  for (std::uint32_t bit = firstBit; bit <= lastBit; ++bit)
    if (Bit(value, bit)) Hand(board, firstEvent + bit - firstBit);
}

// Main bits 3-5 become events 258-260; a refused event is logged and the remaining bits are still
// tried.
void HandAcquisitionEvents(YatBoardExtension* board, std::uint32_t main) {
  for (std::uint32_t bit = 3; bit <= 5; ++bit) {
    if (Bit(main, bit) && DecodeInterruptMessages(board, 258 + bit - 3) != QELHW_OK)
      STAVRO_LOG(kLogError, "%s: Error YatMgrDpc =>  Can't add a Acq Message = %d", static_cast<int>(258 + bit - 3));
  }
}

// The thread is checked under serialLock, so the event is set only while a serial thread exists.
// Without one, the warning is written after the lock is released.
void SignalSerial(YatBoardExtension* board) {
  acquire_spin_lock_at_dpc_level(&board->serialLock);
  const bool threadRuns = board->serial.thread != nullptr;
  if (threadRuns) set_event(&board->serial.event);
  release_spin_lock_from_dpc_level(&board->serialLock);
  if (!threadRuns)
    STAVRO_LOG(kLogWarning, "%s:  Recieved Serial Event before ports have been registered. Board(%d), ",
               static_cast<int>(board->boardSlot));
}

// A region's bits count only when bank 0 has enough regions. Region 0 needs 1, region 1 needs 2,
// regions 2 and 3 need 4. With 2 regions and events 0x00FF0100, only event 353 is handed.
void HandRegionEvents(YatBoardExtension* board, std::uint32_t regionEvents) {
  // The first bank's regions each have their mask of event bits.
  constexpr std::uint32_t kRegionMasks[4] = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};
  const std::uint32_t regions = board->fpgaMemory.regionCount[0];
  for (std::uint32_t region = 0; region < 4; ++region) {
    const std::uint32_t needed = region < 2 ? region + 1 : 4;
    if (regions >= needed && (regionEvents & kRegionMasks[region])) Hand(board, 352 + region);
  }
}

// Frame-end events of the two cameras: `statusBit` of 0x110C / 0x150C with `enableBit` of 0x1110 / 0x1510.
void HandCameraPair(YatBoardExtension* board, std::uint32_t statusBit, std::uint32_t enableBit, std::uint32_t event) {
  // The loop stops at the first failed read. Camera 1 is also skipped when its status reads
  // 0xFFFFFFFF.
  for (std::uint32_t camera = 0; camera < 2; ++camera) {
    std::uint32_t status = 0, enable = 0;
    if (Yat_ReadReg(board, 0x110C + camera * 0x400, &status) != QELHW_OK) return;
    if (camera == 1 && status == 0xFFFFFFFF) return;
    if (Yat_ReadReg(board, 0x1110 + camera * 0x400, &enable) != QELHW_OK) return;
    if (Bit(status, statusBit) && Bit(enable, enableBit)) Hand(board, event + camera);
  }
}

// Bits 0-3 become events 416-419, 4-7 become 420-423, 8-11 become 424-427, 12-30 become 428-446
// and 31 becomes 447. They are handed in that bit-group order except that 8-11 go before 4-7.
void HandAuxA(YatBoardExtension* board, std::uint32_t a) {
  HandBits(board, a, 0, 3, 416);
  HandBits(board, a, 8, 11, 424);
  HandBits(board, a, 4, 7, 420);
  HandBits(board, a, 12, 30, 428);
  if (Bit(a, 31)) Hand(board, 447);
}

// Under dmaMessageLock, event 256 is decoded until the DMA status shows the queue empty, a read or
// decode fails, or the count passes kMaxDmaMessages.
void HandHostDmaMessages(YatBoardExtension* board) {
  acquire_spin_lock_at_dpc_level(&board->dmaMessageLock);
  QelHwStatus status = QELHW_OK;
  for (std::uint32_t handed = 0;;) {
    std::uint32_t dma = 0;
    status = Yat_ReadReg(board, kRegHostDmaStatus, &dma);
    if (status != QELHW_OK || (dma & kHostDmaQueueEmpty)) break;
    status = DecodeInterruptMessages(board, 256);
    if (status != QELHW_OK) break;
    if (++handed > kMaxDmaMessages) {
      STAVRO_LOG(kLogError, "%s: YatMgrDpc => More than 128 messages read: Overflow");
      break;
    }
  }
  release_spin_lock_from_dpc_level(&board->dmaMessageLock);
  YatManagerExtension* manager = ManagerOf(board->managerDevice);
  // A failed drain is logged only when the manager traces kTraceAnyFatal.
  if (status != QELHW_OK && manager != nullptr && (manager->traceFlags & kTraceAnyFatal))
    STAVRO_LOG(kLogWarning, "%s: Fatal Error YatMgrDpc =>  Can't read Host DMA messages in the DPC status = %X",
               static_cast<unsigned>(status));
}

}  // namespace

// Works on a snapshot of the pending words, so events the interrupt routine adds meanwhile wait
// for the next DPC.
void YatMgrDpc(Dpc*, void* context, void*, void*) {
  auto* device = static_cast<DeviceObject*>(context);
  YatBoardExtension* board = BoardOf(device);
  if (board == nullptr) return;
  PendingTake take{board, {}};
  if (board->interrupt != nullptr) synchronize_with_interrupt(board->interrupt, TakePending, &take);
  else TakePending(&take);
  const std::uint32_t m = take.words[kMain], a = take.words[kAuxA], b = take.words[kAuxB], d = take.words[kDma];
  const std::uint32_t r = take.words[kIo], line = take.words[kLine], e = take.words[kRegions];

  HandAcquisitionEvents(board, m);
  if (Bit(m, 0)) SignalSerial(board);
  if (Bit(m, 6)) set_event(&board->onboardMemoryEvent);
  if (Bit(m, 7)) Hand(board, 261);
  if (Bit(m, 9)) HandRegionEvents(board, e);
  if (Bit(m, 2)) HandCameraPair(board, 27, 30, 592);
  if (Bit(m, 8)) HandCameraPair(board, 26, 31, 608);
  constexpr std::uint32_t kGroupA[4][2] = {{10, 368}, {18, 369}, {19, 370}, {20, 371}};
  constexpr std::uint32_t kGroupB[4][2] = {{11, 448}, {13, 449}, {12, 452}, {14, 453}};
  constexpr std::uint32_t kGroupC[4][2] = {{15, 267}, {16, 268}, {21, 269}, {22, 270}};
  // Each pair maps a main bit to its event, handed in table order.
  for (const auto* group : {kGroupA, kGroupB, kGroupC})
    for (std::uint32_t i = 0; i < 4; ++i)
      if (Bit(m, group[i][0])) Hand(board, group[i][1]);
  HandBits(board, m, 25, 28, 271);
  // The I/O and line events are each handed under their own spin lock.
  if (Bit(m, 17) && r != 0) {
    acquire_spin_lock_at_dpc_level(&board->ioEventLock);
    HandBits(board, r, 4, 7, 320);
    release_spin_lock_from_dpc_level(&board->ioEventLock);
  }
  if (Bit(m, 17) && line != 0) {
    acquire_spin_lock_at_dpc_level(&board->lineEventLock);
    YatIoLineDispatch(board, line);
    release_spin_lock_from_dpc_level(&board->lineEventLock);
  }
  if (Bit(m, 31)) HandAuxA(board, a);
  // The message queue is drained on either DMA bit 7 or main bit 1.
  if (Bit(d, 7) || Bit(m, 1)) HandHostDmaMessages(board);
  if (Bit(m, 30)) {
    if (Bit(b, 0)) Hand(board, 464);
    if (Bit(b, 1)) Hand(board, 465);
    if (Bit(b, 3)) set_event(&board->secondEvent);
  }
  // AuxB bits 10 and 11 are handed without checking main bit 30.
  if (Bit(b, 10)) Hand(board, 576);
  if (Bit(b, 11)) Hand(board, 577);
}

