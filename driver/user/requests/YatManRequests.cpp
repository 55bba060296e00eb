// Board and manager requests of section 0.
#include "driver/user/requests/YatManRequests.h"

#include <algorithm>
#include <cstring>

#include "driver/user/library/Pardow.h"
#include "driver/user/library/YatLibrary.h"
#include "driver/user/requests/YatManRecords.h"
#include "driver/user/requests/YatRequestForm.h"
#include "qellib/QelLog.h"

namespace {

// Register window of the board: offsets below this reach BAR 0.
constexpr std::uint32_t kRegisterWindowEnd = 0x18000;
// Yat_Man_GetAddressSize reports this value without asking the driver. 0x40000 is 256 KiB, larger
// than the 0x18000 (96 KiB) register window that Yat_ReadData and Yat_WriteData accept.
constexpr std::uint32_t kAddressSize = 0x40000;
constexpr std::uint32_t kResetWord = 1;

// This header has target 0, unlike the target that YAT_IOC_STAMP_BOARD writes. It is used only for
// requests sent with YAT_IOC_SEND_AS_IS, where the header is not overwritten.
YatIocHeader DriverHeader(std::uint32_t board) { return YatIocHeader{0, board}; }

}  // namespace

// *count is cleared right after the null check, so it reads 0 on every later failure path. The
// request carries no input. The count is stored even when the driver's status then translates to
// an error.
PARDOW_API QelHwStatus Yat_Man_GetNbBoard(std::uint32_t* count) {
  if (count == nullptr) return YatArgumentInvalid("Yat_Man_GetNbBoard", 0);
  *count = 0;
  if (!Yat_IsDeviceOpen()) return QELHW_ERROR_NO_BOARD_FOUND;
  YatIocValueOut out{};
  QelHwStatus status;
  if (!YatSendRequest({"Yat_Man_GetNbBoard", 0, YAT_IOCTRL_GET_NB_BOARD, YAT_IOC_SEND_AS_IS},
                      nullptr, 0, &out, sizeof out, &status))
    return status;
  *count = out.value;
  return YatTranslateStatus("Yat_Man_GetNbBoard", status, YatTranslate::kGeneric);
}

// *version is written from the answer before the driver status is translated, so callers must
// check the returned status before trusting the value.
QelHwStatus Yat_Man_GetKernelAbiVersion(std::uint32_t* version) {
  if (version == nullptr) return YatArgumentInvalid("Yat_Man_GetKernelAbiVersion", 0);
  YatIocValueOut out{};
  QelHwStatus status;
  if (!YatSendRequest({"Yat_Man_GetKernelAbiVersion", 0, YAT_IOCTRL_GET_ABI_VERSION, YAT_IOC_SEND_AS_IS},
                      nullptr, 0, &out, sizeof out, &status))
    return status;
  *version = out.value;
  return YatTranslateStatus("Yat_Man_GetKernelAbiVersion", status, YatTranslate::kMemory);
}

// The header `in` is left zeroed because YAT_IOC_STAMP_BOARD makes YatDeviceIoControl write the
// target and board index into it. *base is stored before the status is translated.
PARDOW_API QelHwStatus Yat_Man_GetBaseAddress(std::uint32_t board, std::uint32_t* base) {
  if (board >= YAT_MAX_BOARD || base == nullptr) return YatArgumentInvalid("Yat_Man_GetBaseAddress", board);
  YatIocHeader in{};
  YatIocValueOut out{};
  QelHwStatus status;
  if (!YatSend({"Yat_Man_GetBaseAddress", board, YAT_IOCTRL_GET_BASE_ADDRESS, YAT_IOC_STAMP_BOARD}, &in,
               &out, &status))
    return status;
  *base = out.value;
  return YatTranslateStatus("Yat_Man_GetBaseAddress", status, YatTranslate::kGeneric);
}

PARDOW_API QelHwStatus Yat_Man_GetAddressSize(std::uint32_t board, std::uint32_t* size) {
  if (board >= YAT_MAX_BOARD || size == nullptr) return YatArgumentInvalid("Yat_Man_GetAddressSize", board);
  *size = kAddressSize;
  return QELHW_OK;
}

PARDOW_API QelHwStatus Yat_Man_Reset(std::uint32_t board, std::uint32_t mode) {
  if (board >= YAT_MAX_BOARD) return YatArgumentInvalid("Yat_Man_Reset", board);
  // The driver resets on 1 only; every caller means a reset.
  YatIocValueIn in{{}, kResetWord};
  YatIocStatus out{};
  QelHwStatus status;
  Yat_DebugTrace("Yat_Reset:\n");
  if (!YatSend({"Yat_Man_Reset", board, YAT_IOCTRL_RESET_BOARD, YAT_IOC_STAMP_BOARD}, &in, &out, &status))
    return status;
  return YatTranslateStatus("Yat_Man_Reset", status, YatTranslate::kGeneric);
}

QelHwStatus Yat_Man_GetPciLocation(std::uint32_t board, std::uint8_t* location, std::uint32_t size) {
  if (board >= YAT_MAX_BOARD || location == nullptr) return YatArgumentInvalid("Yat_Man_GetPciLocation", board);
  YatIocHeader in{};
  YatIocPciLocationOut out{};
  QelHwStatus status;
  Yat_DebugTrace("Yat GetBusNumber Start\n");
  const bool sent = YatSend({"Yat_Man_GetPciLocation", board, YAT_IOCTRL_GET_PCI_LOCATION, YAT_IOC_STAMP_BOARD},
                            &in, &out, &status);
  Yat_DebugTrace("Yat GetBusNumber End\n");
  if (!sent) return status;
  std::memcpy(location, &out.bus, std::min<std::uint32_t>(size, 12));
  return YatTranslateStatus("Yat_Man_GetPciLocation", status, YatTranslate::kPassThrough);
}

// The status travels to the driver as its u32 bit pattern; for example, QELHW_ERROR_GENERIC (-1)
// is sent as 0xFFFFFFFF.
QelHwStatus Yat_Man_SetBoardError(std::uint32_t board, QelHwStatus error) {
  if (board >= YAT_MAX_BOARD) return YatArgumentInvalid("Yat_Man_SetBoardError", board);
  YatIocValueIn in{{}, static_cast<std::uint32_t>(error)};
  YatIocStatus out{};
  QelHwStatus status;
  Yat_DebugTrace("Yat SetInitError Start\n");
  const bool sent =
      YatSend({"Yat_Man_SetBoardError", board, YAT_IOCTRL_SET_BOARD_ERROR, YAT_IOC_STAMP_BOARD}, &in, &out, &status);
  Yat_DebugTrace("Yat SetInitError End\n");
  if (!sent) return status;
  return YatTranslateStatus("Yat_Man_SetBoardError", status, YatTranslate::kPassThrough);
}

// mode and argument reach the driver unchanged. The trace is written before the request, so it
// appears even when the send fails.
QelHwStatus Yat_Man_Reload(std::uint32_t board, std::uint32_t mode, std::uint32_t argument) {
  if (board >= YAT_MAX_BOARD) return YatArgumentInvalid("Yat_Man_Reload", board);
  YatIocReloadIn in{{}, mode, argument};
  YatIocStatus out{};
  QelHwStatus status;
  Yat_DebugTrace("Yat_Reload_Pci:\n");
  if (!YatSend({"Yat_Man_Reload", board, IOCTRL_RELOAD, YAT_IOC_STAMP_BOARD}, &in, &out, &status)) return status;
  return YatTranslateStatus("Yat_Man_Reload", status, YatTranslate::kPassThrough);
}

// *value is stored before the status is examined. A non-zero driver status is logged and collapsed
// into QELHW_ERROR_DRIVER_STATUS (-1073741824) instead of being translated.
PARDOW_API QelHwStatus Yat_ReadData(std::uint32_t board, std::uint32_t offset, std::uint32_t* value) {
  if (board >= YAT_MAX_BOARD || value == nullptr || offset >= kRegisterWindowEnd)
    return YatArgumentInvalid("Yat_ReadData", board);
  YatIocValueIn in{{}, offset};
  YatIocValueOut out{};
  QelHwStatus status;
  if (!YatSend({"Yat_ReadData", board, YAT_IOCTRL_READ_BAR, YAT_IOC_STAMP_BOARD}, &in, &out, &status))
    return status;
  *value = out.value;
  if (status == QELHW_OK) return QELHW_OK;
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: Yat_ReadData(%08X) status %s ,%8x", kPardowLabel, offset,
            "ERROR", static_cast<unsigned>(status));
  return QELHW_ERROR_DRIVER_STATUS;
}

// As in Yat_ReadData, a driver failure becomes QELHW_ERROR_DRIVER_STATUS. Here the log names the
// driver status through QelHw_GetErrorName.
PARDOW_API QelHwStatus Yat_WriteData(std::uint32_t board, std::uint32_t offset, std::uint32_t value) {
  if (board >= YAT_MAX_BOARD || offset >= kRegisterWindowEnd) return YatArgumentInvalid("Yat_WriteData", board);
  YatIocWriteBarIn in{{}, offset, value};
  YatIocStatus out{};
  QelHwStatus status;
  if (!YatSend({"Yat_WriteData", board, YAT_IOCTRL_WRITE_BAR, YAT_IOC_STAMP_BOARD}, &in, &out, &status))
    return status;
  if (status == QELHW_OK) return QELHW_OK;
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: Yat_WriteData(%08X) status %s ,%8x", kPardowLabel, offset,
            QelHw_GetErrorName(status), static_cast<unsigned>(status));
  return QELHW_ERROR_DRIVER_STATUS;
}

// The request is sent as is, with a driver header whose board field is 0xFFFFFFFF. out.value is
// preset to 0xFFFFFFFF, so *slot reads that value unless the answer overwrites it.
PARDOW_API QelHwStatus Yat_Man_GetProcessID(std::uint32_t* slot) {
  if (slot == nullptr) return YatArgumentInvalid("Yat_Man_GetProcessID", 0);
  YatIocHeader in = DriverHeader(0xFFFFFFFFu);
  YatIocValueOut out{};
  out.value = 0xFFFFFFFFu;
  QelHwStatus status;
  if (!YatSend({"Yat_Man_GetProcessID", 0, YAT_IOCTRL_GET_PROCESS_ID, YAT_IOC_SEND_AS_IS}, &in, &out, &status))
    return status;
  *slot = out.value;
  return YatTranslateStatus("Yat_Man_GetProcessID", status, YatTranslate::kGeneric);
}

// The camera count and the on-board memory size are fetched first, and the function stops at the
// first failure. The record describes a single bank; for example, 2 cameras and 512 MB give
// regionsPerBank[0] = 2, bankSizeMb[0] = 512 and bankCount = 1.
QelHwStatus Yat_Man_InitKernelBoardManager(std::uint32_t board) {
  if (board >= YAT_MAX_BOARD) return YatArgumentInvalid("Yat_Man_InitKernelBoardManager", board);
  std::uint32_t cameras = 1;
  std::uint32_t megabytes = 0;
  QelHwStatus status = Yat_Man_GetMaxCamera(board, &cameras);
  if (status == QELHW_OK) status = Yat_Man_GetOnboardMemorySize(board, 0, &megabytes);
  if (status != QELHW_OK) return status;
  LogPutLog(kQelLogTrace, __FILE__, __LINE__, "%s: Board %d, Amount of On-Board Memory[%d]: %d MB", kPardowLabel,
            static_cast<int>(board), 0, static_cast<int>(megabytes));
  YatInitMemoryRecord in{};
  in.regionsPerBank[0] = cameras;
  in.bankSizeMb[0] = megabytes;
  in.bankCount = 1;
  YatIocStatus out{};
  if (!YatSend({"Yat_Man_InitKernelBoardManager", board, YAT_IOCTRL_INIT_BOARD_MANAGER, YAT_IOC_STAMP_BOARD}, &in,
               &out, &status))
    return status;
  return YatTranslateStatus("Yat_Man_InitKernelBoardManager", status, YatTranslate::kMemory);
}

// The input is only the header, which YatDeviceIoControl stamps with the board index.
QelHwStatus Yat_Man_InitResourceManager(std::uint32_t board) {
  if (board >= YAT_MAX_BOARD) return YatArgumentInvalid("Yat_Man_InitResourceManager", board);
  YatIocHeader in{};
  YatIocStatus out{};
  QelHwStatus status;
  if (!YatSend({"Yat_Man_InitResourceManager", board, YAT_IOCTRL_INIT_RESOURCE_MANAGER, YAT_IOC_STAMP_BOARD}, &in,
               &out, &status))
    return status;
  return YatTranslateStatus("Yat_Man_InitResourceManager", status, YatTranslate::kMemory);
}

// This bypasses YatSend and calls YatDeviceIoControl directly as a board-0, send-as-is request.
// The status word is preset, so an answer that does not write it reads as non-zero. A failed send
// or a zero byte count gives -3001, and any non-zero driver status gives -2002.
QelHwStatus Yat_Man_SetDriverTraceLevel(std::uint32_t level) {
  YatIocValueIn in{DriverHeader(0), level};
  YatIocStatus out{};
  std::memcpy(&out, &YAT_IOC_STATUS_PRESET, sizeof out);
  std::uint32_t bytes = 0;
  const int sent = YatDeviceIoControl(0, YAT_IOCTRL_SET_DEBUG_LEVEL, &in, sizeof in, &out, sizeof out, &bytes,
                                      nullptr, YAT_IOC_SEND_AS_IS);
  if (sent == 0 || bytes == 0) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s,Yat_LogLevel Failed %x %x", kPardowLabel,
              static_cast<unsigned>(sent), bytes);
    return QELHW_ERROR_DRIVER_ACCESS;
  }
  if (out.status == QELHW_OK) return QELHW_OK;
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Yat_LogLevel status %x", kPardowLabel,
            static_cast<unsigned>(out.status));
  return QELHW_ERROR_INSUFFICIENT_MEMORY;
}
