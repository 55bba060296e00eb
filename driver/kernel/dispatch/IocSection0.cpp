// Section 0: board and manager requests.
#include <cstring>

#include "driver/kernel/board/BoardControl.h"
#include "driver/kernel/board/BoardReload.h"
#include "driver/kernel/dispatch/IocSections.h"
#include "driver/kernel/memory/OnboardMemory.h"
#include "driver/kernel/dispatch/ProcessTable.h"
#include "driver/kernel/board/ResourceManager.h"
#include "driver/kernel/core/YatBoard.h"
#include "platform/kernel/io/client.h"
#include "platform/kernel/pnp/registers.h"

namespace {

// Register 0x10014 lies in block 64 (0x10000-0x103FF), the DMA and interrupt control block; bit 1
// is pulsed after an FPGA reset.
constexpr std::uint32_t kRegHostDmaStatus = 0x10014;
constexpr std::uint32_t kHostDmaReset = 0x2;

// The record starts zeroed and then takes exactly sizeof(Record) bytes from the input, so callers
// must first pass Require with at least that input length.
template <typename Record>
Record ReadInput(const YatIocContext* context) {
  Record record{};
  std::memcpy(&record, context->input, sizeof record);
  return record;
}

// Both the record and the output are taken to begin with the status word, and the copy skips it in
// both. For example, a 12-byte record behind a 4-byte status copies bytes 4 to 11. The output must
// hold the whole record.
template <typename Record>
void WriteOutput(const YatIocContext* context, const Record& record) {
  // The status word is written by the section's answer.
  std::memcpy(static_cast<char*>(context->output) + sizeof(YatIocStatus),
              reinterpret_cast<const char*>(&record) + sizeof(YatIocStatus), sizeof record - sizeof(YatIocStatus));
}

// The common length and board checks of one code.
QelHwStatus Require(const YatIocContext* context, std::uint32_t input, std::uint32_t output, bool board,
                    QelHwStatus noBoard = QELHW_ERROR_NO_BOARD_FOUND) {
  // Lengths are checked before the board, so a short buffer answers QELHW_ERROR_IOC_BUFFER even
  // when no board is named. The noBoard argument lets the BAR accessors answer
  // QELHW_ERROR_ARG_INVALID instead.
  if (context->inputLength < input || context->outputLength < output) return QELHW_ERROR_IOC_BUFFER;
  if (board && context->board == nullptr) return noBoard;
  return QELHW_OK;
}

void AnswerValue(const YatIocContext* context, std::uint32_t value) {
  YatIocValueOut out{};
  out.value = value;
  WriteOutput(context, out);
}

// resetBoard is true for YAT_IOCTRL_INIT_BOARD_MANAGER and false for
// YAT_IOCTRL_INIT_MEMORY_MANAGER. Only the first closes an existing memory manager, resets the
// FPGA and pulses the host DMA reset.
QelHwStatus InitBoardManager(const YatIocContext* context, bool resetBoard) {
  QelHwStatus status = Require(context, sizeof(YatInitMemoryRecord), sizeof(YatIocStatus), true);
  if (status != QELHW_OK) return status;
  YatBoardExtension* board = context->board;
  const auto record = ReadInput<YatInitMemoryRecord>(context);
  // Without resetBoard, an already initialised memory manager is handed to the init as it stands,
  // with no close first.
  if (resetBoard && YatMemoryManagerInitialised(board)) {
    status = Yat_CloseFpgaMemoryManager(board);
    if (status != QELHW_OK) return status;
  }
  status = Yat_InitFpgaMemoryManager(board, record.bankSizeMb, record.regionsPerBank, record.bankCount);
  // The memory-manager-only request ends here with the init's status.
  if (status != QELHW_OK || !resetBoard) return status;
  status = YatResetFpga(board);
  // Each step runs only if the one before succeeded. The first write sets bit 1 and the second
  // clears it, whatever it was before. For example, a read of 0x7 writes 0x7 and then 0x5.
  std::uint32_t dma = 0;
  if (status == QELHW_OK) status = Yat_ReadReg(board, kRegHostDmaStatus, &dma);
  if (status == QELHW_OK) status = Yat_WriteReg(board, kRegHostDmaStatus, dma | kHostDmaReset);
  if (status == QELHW_OK) status = Yat_WriteReg(board, kRegHostDmaStatus, dma & ~kHostDmaReset);
  return status;
}

// Reports whether the register map is built and whether the on-board memory manager is
// initialised, as 0 or 1 each.
QelHwStatus GetBoardState(const YatIocContext* context) {
  QelHwStatus status = Require(context, sizeof(YatIocHeader), sizeof(YatIocBoardStateOut), true);
  if (status != QELHW_OK) return status;
  YatIocBoardStateOut out{};
  out.resourceManagerBuilt = context->board->registers.built;
  out.memoryManagerInitialised = YatMemoryManagerInitialised(context->board) ? 1 : 0;
  WriteOutput(context, out);
  return QELHW_OK;
}

// Replaces every trace flag at once, including the kTraceDispatch bit that DrvDispatch tests. No
// board is needed.
QelHwStatus SetDebugLevel(const YatIocContext* context) {
  QelHwStatus status = Require(context, sizeof(YatIocValueIn), sizeof(YatIocStatus), false);
  if (status == QELHW_OK) context->manager->traceFlags = ReadInput<YatIocValueIn>(context).value;
  return status;
}

QelHwStatus GetBoardCount(const YatIocContext* context) {
  QelHwStatus status = Require(context, 0, sizeof(YatIocValueOut), false);
  if (status == QELHW_OK) AnswerValue(context, context->manager->boardCount);
  return status;
}

// Only the value 1 resets the FPGA. Any other value succeeds and does nothing.
QelHwStatus ResetBoard(const YatIocContext* context) {
  QelHwStatus status = Require(context, sizeof(YatIocValueIn), sizeof(YatIocStatus), true);
  if (status != QELHW_OK) return status;
  return ReadInput<YatIocValueIn>(context).value == 1 ? YatResetFpga(context->board) : QELHW_OK;
}

QelHwStatus Reload(const YatIocContext* context) {
  QelHwStatus status = Require(context, sizeof(YatIocReloadIn), sizeof(YatIocStatus), true);
  if (status != QELHW_OK) return status;
  const auto record = ReadInput<YatIocReloadIn>(context);
  return YatReloadBoard(context->board, record.mode, record.argument);
}

// Answers only the low 32 bits of the physical address of the board's first range.
QelHwStatus GetBaseAddress(const YatIocContext* context) {
  QelHwStatus status = Require(context, 0, sizeof(YatIocValueOut), true);
  if (status == QELHW_OK) AnswerValue(context, context->board->ranges[0].physicalLow);
  return status;
}

// A caller with no process slot still gets QELHW_OK, with the value 0xFFFFFFFF.
QelHwStatus GetProcessSlot(const YatIocContext* context) {
  QelHwStatus status = Require(context, 0, sizeof(YatIocValueOut), false);
  if (status != QELHW_OK) return status;
  const std::uint32_t slot =
      FindProcessSlot(context->manager, static_cast<std::uint64_t>(plat::kernel::current_process_id()));
  AnswerValue(context, slot == kYatNoProcessSlot ? 0xFFFFFFFF : slot);
  return QELHW_OK;
}

QelHwStatus GetAbiVersion(const YatIocContext* context) {
  QelHwStatus status = Require(context, 0, sizeof(YatIocAbiVersionOut), false);
  if (status == QELHW_OK) AnswerValue(context, YAT_DRIVER_ABI_VERSION);
  return status;
}

// Closes the board's on-board memory manager without touching the FPGA or the register map.
QelHwStatus CloseBoardManager(const YatIocContext* context) {
  QelHwStatus status = Require(context, sizeof(YatIocHeader), sizeof(YatIocStatus), true);
  return status == QELHW_OK ? Yat_CloseFpgaMemoryManager(context->board) : status;
}

// Rebuilds the register map through YatRebuildRegisterMap.
QelHwStatus InitResourceManager(const YatIocContext* context) {
  QelHwStatus status = Require(context, sizeof(YatIocHeader), sizeof(YatIocStatus), true);
  return status == QELHW_OK ? YatRebuildRegisterMap(context->board) : status;
}

// No board check is made here; the board pointer goes to GDrv_GetDeviceBusInformation as it is. On
// failure the zeroed location is still written, and the failing status is returned.
QelHwStatus GetPciLocation(const YatIocContext* context) {
  if (context->inputLength < sizeof(YatIocHeader) || context->outputLength < sizeof(YatIocPciLocationOut))
    return QELHW_ERROR_IOC_BUFFER;
  std::uint32_t packed = 0;
  QelHwStatus status = GDrv_GetDeviceBusInformation(context->board, &packed);
  YatIocPciLocationOut out{};
  if (status == QELHW_OK) {
    // Unpacks bus << 8 | device << 3 | function. For example, 0x312 gives bus 3, device (0x62 &
    // 0x1F) = 2 and function 2.
    out.bus = packed >> 8;
    out.device = (packed >> 3) & 0x1F;
    out.function = packed & 0x7;
  }
  WriteOutput(context, out);
  return status;
}

// Stores the caller's value as the board's error and marks the board failed (state 3).
QelHwStatus SetBoardError(const YatIocContext* context) {
  QelHwStatus status = Require(context, sizeof(YatIocValueIn), sizeof(YatIocStatus), true);
  if (status != QELHW_OK) return status;
  context->board->storedError = static_cast<QelHwStatus>(ReadInput<YatIocValueIn>(context).value);
  context->board->state = kYatBoardFailed;
  return QELHW_OK;
}

// BAR offsets must name one whole, aligned word inside BAR 0.
bool BarOffsetValid(const YatBoardExtension* board, std::uint32_t offset) {
  // The sum is widened to 64 bits so that an offset near the top cannot wrap. For example,
  // 0xFFFFFFFC + 4 would be 0 in 32 bits. With a length of 0x18000, 0x17FFC passes and 0x18000
  // fails.
  return board->rangeCount > 0 && board->ranges[0].mapped != nullptr && offset % 4 == 0 &&
         std::uint64_t{offset} + 4 <= board->ranges[0].length;
}

QelHwStatus WriteBar(const YatIocContext* context) {
  QelHwStatus status = Require(context, sizeof(YatIocWriteBarIn), sizeof(YatIocStatus), true, QELHW_ERROR_ARG_INVALID);
  if (status != QELHW_OK) return status;
  const auto record = ReadInput<YatIocWriteBarIn>(context);
  if (!BarOffsetValid(context->board, record.offset)) return QELHW_ERROR_ARG_INVALID;
  // mapped points to 32-bit words, so the byte offset is divided by 4. The barrier then orders the
  // write before the request is answered.
  plat::kernel::write_register32(context->board->ranges[0].mapped + record.offset / 4, record.value);
  plat::kernel::memory_barrier();
  return QELHW_OK;
}

QelHwStatus ReadBar(const YatIocContext* context) {
  QelHwStatus status = Require(context, sizeof(YatIocValueIn), sizeof(YatIocValueOut), true, QELHW_ERROR_ARG_INVALID);
  if (status != QELHW_OK) return status;
  const std::uint32_t offset = ReadInput<YatIocValueIn>(context).value;
  if (!BarOffsetValid(context->board, offset)) return QELHW_ERROR_ARG_INVALID;
  // The offset was checked the same way as for a write, so the read stays inside BAR 0 on a word
  // boundary.
  AnswerValue(context, plat::kernel::read_register32(context->board->ranges[0].mapped + offset / 4));
  return QELHW_OK;
}

// Two codes share InitBoardManager and differ only in the reset flag. Any code not listed answers
// QELHW_ERROR_IOC_FUNCTION.
QelHwStatus Dispatch(const YatIocContext* context) {
  switch (context->code) {
    case YAT_IOCTRL_INIT_BOARD_MANAGER: return InitBoardManager(context, true);
    case YAT_IOCTRL_GET_BOARD_STATE: return GetBoardState(context);
    case YAT_IOCTRL_SET_DEBUG_LEVEL: return SetDebugLevel(context);
    case YAT_IOCTRL_GET_NB_BOARD: return GetBoardCount(context);
    case YAT_IOCTRL_RESET_BOARD: return ResetBoard(context);
    case IOCTRL_RELOAD: return Reload(context);
    case YAT_IOCTRL_GET_BASE_ADDRESS: return GetBaseAddress(context);
    case YAT_IOCTRL_GET_PROCESS_ID: return GetProcessSlot(context);
    case YAT_IOCTRL_GET_ABI_VERSION: return GetAbiVersion(context);
    case YAT_IOCTRL_CLOSE_BOARD_MANAGER: return CloseBoardManager(context);
    case YAT_IOCTRL_INIT_MEMORY_MANAGER: return InitBoardManager(context, false);
    case YAT_IOCTRL_INIT_RESOURCE_MANAGER: return InitResourceManager(context);
    case YAT_IOCTRL_GET_PCI_LOCATION: return GetPciLocation(context);
    case YAT_IOCTRL_SET_BOARD_ERROR: return SetBoardError(context);
    case YAT_IOCTRL_WRITE_BAR: return WriteBar(context);
    case YAT_IOCTRL_READ_BAR: return ReadBar(context);
    default: return QELHW_ERROR_IOC_FUNCTION;
  }
}

}  // namespace

// YatIocEnter fills the context from the request. If it fails, its status is answered and no
// handler runs. Otherwise the handler's status is answered through the same YatIocAnswer.
QelHwStatus Yat_Ioc_Section0(YatManagerExtension* manager, std::uint32_t code, void* input,
                             std::uint32_t inputLength, void* output, std::uint32_t outputLength) {
  YatIocContext context{};
  QelHwStatus status = YatIocEnter(&context, manager, 0, code, input, inputLength, output, outputLength);
  if (status != QELHW_OK) return YatIocAnswer(output, outputLength, status);
  return YatIocAnswer(output, outputLength, Dispatch(&context));
}
