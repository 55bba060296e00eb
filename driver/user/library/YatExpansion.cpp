// The expansion processing unit: registers gated by the board's present
// word, a host-transfer object through driver section 8, and its reset.
#include <chrono>
#include <cstring>
#include <thread>

#include "driver/user/library/Pardow.h"
#include "driver/user/library/YatLibrary.h"
#include "driver/user/requests/YatRequestForm.h"
#include "qellib/QelLog.h"

namespace {

// This is a main-board register, read and written through Yat_ReadDataReg and Yat_WriteDataReg,
// not through the expansion-unit requests. Bit 4 is pulsed to reset the unit, and bit 20 reports
// whether the unit is loaded.
constexpr std::uint32_t kExpansionControl = 0x45C;
constexpr std::uint32_t kExpansionResetBit = 1u << 4;
constexpr std::uint32_t kExpansionLoadedBit = 1u << 20;

// The format must take the label as %s and then the board as %d, in that order.
QelHwStatus Refuse(QelHwStatus status, const char* format, std::uint32_t board) {
  LogPutLog(kQelLogError, __FILE__, __LINE__, format, kPardowLabel, static_cast<int>(board));
  return status;
}

// A failed or empty request answers -3001; otherwise the status word.
template <class In, class Out>
QelHwStatus Send(const char* name, std::uint32_t board, std::uint32_t code, In* in, Out* out) {
  QelHwStatus status = QELHW_OK;
  YatSend({name, board, code, YAT_IOC_STAMP_BOARD}, in, out, &status);
  return status;
}

// False both for a board with no entry and for one whose present word is 0.
bool Present(std::uint32_t board) {
  const YatBoardEntry* entry = Yat_GetBoardEntry(board);
  return entry != nullptr && entry->ipuPresent != 0;
}

}  // namespace

PARDOW_API QelHwStatus Yat_ExpIpu_IsPresent(std::uint32_t board, std::uint32_t* present) {
  // The pointer is checked before the board, so a null pointer on an unknown board logs the NULL
  // message.
  if (present == nullptr) return Refuse(QELHW_ERROR_ARG_INVALID, "%s: Board %d, ExpIpu_IsPresent present is NULL", board);
  const YatBoardEntry* entry = Yat_GetBoardEntry(board);
  if (entry == nullptr) return Refuse(QELHW_ERROR_ARG_INVALID, "%s: Board %d, ExpIpu_IsPresent ARGUMENT INVALID", board);
  *present = entry->ipuPresent;
  return QELHW_OK;
}

PARDOW_API QelHwStatus Yat_ExpIpu_WriteDataReg(std::uint32_t board, std::uint32_t reg, std::uint32_t value) {
  // The range check comes first and logs. An absent unit then answers
  // QELHW_ERROR_PARAMETER_INVALID without a log entry.
  if (board >= YAT_MAX_BOARD) return YatArgumentInvalid("ExpIpu_WriteDataReg", board);
  if (!Present(board)) return QELHW_ERROR_PARAMETER_INVALID;
  // The header is left value-initialised for YatSend; reg and value fill the rest of the packed
  // record.
  YatExpIpuRegisterIn in{{}, reg, value};
  YatIocStatus out{};
  return Send("ExpIpu_WriteDataReg", board, YAT_IOCTRL_EXPIPU_WRITE_REG, &in, &out);
}

PARDOW_API QelHwStatus Yat_ExpIpu_WriteBlockIndexReg(std::uint32_t board, const YatRegisterPairs* pairs,
                                                     std::uint32_t count) {
  if (pairs == nullptr) return Refuse(QELHW_ERROR_NULL_PTR, "%s: Board %d, ExpIpu_WriteBlockIndexReg pReg is NULL", board);
  // Stops at the first failing pair, and pairs already written stay written. A count of 0 answers
  // QELHW_OK without checking the board.
  for (std::uint32_t i = 0; i < count; ++i)
    if (const QelHwStatus status = Yat_ExpIpu_WriteDataReg(board, pairs[i].reg, pairs[i].value); status != QELHW_OK)
      return status;
  return QELHW_OK;
}

PARDOW_API QelHwStatus Yat_ExpIpu_ReadDataReg(std::uint32_t board, std::uint32_t reg, std::uint32_t* value) {
  if (board >= YAT_MAX_BOARD) return YatArgumentInvalid("ExpIpu_ReadDataReg", board);
  if (!Present(board)) return QELHW_ERROR_PARAMETER_INVALID;
  // The output pointer is checked only after the board and the unit's presence.
  if (value == nullptr) return Refuse(QELHW_ERROR_NULL_PTR, "%s: Board %d, ExpIpu_ReadDataReg pData is NULL", board);
  YatExpIpuReadIn in{{}, reg};
  YatExpIpuValueOut out{};
  const QelHwStatus status = Send("ExpIpu_ReadDataReg", board, YAT_IOCTRL_EXPIPU_READ_REG, &in, &out);
  // On failure the caller's value is left untouched.
  if (status == QELHW_OK) *value = out.value;
  return status;
}

PARDOW_API QelHwStatus Yat_ExpIpu_ReadBlockIndexReg(std::uint32_t board, YatRegisterPairs* pairs, std::uint32_t count) {
  // Unlike the write form, a null array is refused without a log entry.
  if (pairs == nullptr) return QELHW_ERROR_NULL_PTR;
  for (std::uint32_t i = 0; i < count; ++i)
    if (const QelHwStatus status = Yat_ExpIpu_ReadDataReg(board, pairs[i].reg, &pairs[i].value); status != QELHW_OK)
      return status;
  return QELHW_OK;
}

PARDOW_API QelHwStatus Yat_ExpIpu_CreateHostTransfer(std::uint32_t board, YatTransferHandle* handle,
                                                     std::uint64_t hostBufferDescription) {
  // Checks run in order: board, buffer description, then handle. Only the first failure is logged.
  if (board >= YAT_MAX_BOARD) return YatArgumentInvalid("ExpIpu_CreateHostXfer", board);
  if (hostBufferDescription == 0)
    return Refuse(QELHW_ERROR_NULL_PTR, "%s: Board %d, ExpIpu_CreateHostXfer pHostBufferEx is NULL", board);
  if (handle == nullptr)
    return Refuse(QELHW_ERROR_NULL_PTR, "%s: Board %d, ExpIpu_CreateHostXfer pTransferHandle is NULL", board);
  // A failed create leaves no kernel handle behind, whatever the caller's
  // storage held before.
  std::memset(handle, 0, sizeof *handle);
  // The tag, board and camera are stored before the request, so they are set even when the create
  // fails.
  handle->tag = YAT_TRANSFER_HANDLE_TAG;
  handle->board = board;
  handle->camera = 0;
  YatExpIpuCreateIn in{{}, hostBufferDescription};
  YatExpIpuCreateOut out{};
  const QelHwStatus status = Send("ExpIpu_CreateHostXfer", board, YAT_IOCTRL_EXPIPU_CREATE_XFER, &in, &out);
  // The kernel handle is copied only on success; otherwise it stays 0 from the memset.
  if (status == QELHW_OK) handle->kernelHandle = out.kernelHandle;
  return status;
}

PARDOW_API QelHwStatus Yat_ExpIpu_StartHostTransfer(YatTransferHandle* handle, std::uint32_t first,
                                                    std::uint32_t second) {
  // A null handle is logged as board 0.
  if (handle == nullptr || handle->board >= YAT_MAX_BOARD)
    return YatArgumentInvalid("ExpIpu_StartHostXfer", handle == nullptr ? 0 : handle->board);
  // The field order follows the packed YatExpIpuStartIn: first, then the kernel handle, then
  // second.
  YatExpIpuStartIn in{{}, first, handle->kernelHandle, second};
  YatIocStatus out{};
  return Send("ExpIpu_StartHostXfer", handle->board, YAT_IOCTRL_EXPIPU_START_XFER, &in, &out);
}

// Sends nothing, does not look at the handle and always answers QELHW_OK.
PARDOW_API QelHwStatus Yat_ExpIpu_StopHostTransfer(YatTransferHandle*) { return QELHW_OK; }

PARDOW_API QelHwStatus Yat_ExpIpu_DestroyHostTransfer(YatTransferHandle* handle, std::uint64_t argument) {
  if (handle == nullptr || handle->board >= YAT_MAX_BOARD)
    return YatArgumentInvalid("ExpIpu_DestroyHostXfer", handle == nullptr ? 0 : handle->board);
  // The handle is not cleared after the request, whatever the outcome.
  YatExpIpuDestroyIn in{{}, handle->kernelHandle, argument};
  YatIocStatus out{};
  return Send("ExpIpu_DestroyHostXfer", handle->board, YAT_IOCTRL_EXPIPU_DESTROY_XFER, &in, &out);
}

// Unlike the register calls, this does not check the unit's presence. It pulses bit 4 of the
// control register for 1 ms and then restores the other bits as they were read.
PARDOW_API QelHwStatus Yat_ExpIpu_Reset(std::uint32_t board) {
  if (board >= YAT_MAX_BOARD) return YatArgumentInvalid("ExpIpu_Reset", board);
  std::uint32_t control = 0;
  QelHwStatus status = Yat_ReadDataReg(board, kExpansionControl, &control);
  if (status != QELHW_OK) return status;
  status = Yat_WriteDataReg(board, kExpansionControl, control | kExpansionResetBit);
  if (status != QELHW_OK) return status;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  status = Yat_WriteDataReg(board, kExpansionControl, control & ~kExpansionResetBit);
  if (status != QELHW_OK) return status;
  // The loaded bit comes from the value read before the pulse. For example, control 0x100000
  // writes 0x100010, then 0x100000, and answers QELHW_OK; control 0 writes 0x10, then 0, and
  // answers QELHW_ERROR_FPGA_NOT_LOADED after the reset has already run.
  if ((control & kExpansionLoadedBit) == 0)
    return Refuse(QELHW_ERROR_FPGA_NOT_LOADED, "%s, board(%d), This IPU is not loaded", board);
  return QELHW_OK;
}
