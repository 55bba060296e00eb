// FPGA register access: the board-level read, write and set-bits requests,
// their per-camera forms, register lists, processing memory and the command
// request.
#include <cstdio>

#include "driver/user/library/Pardow.h"
#include "driver/kernel/records/YatIoctl.h"
#include "driver/user/firmware/YatFpgaRequests.h"
#include "driver/user/library/YatLibrary.h"

namespace {

// Register indices must be below this; the per-camera forms add camera * 1024, so camera 2,
// register 0x10 is index 0x810, and any sum at or above 0x18000 is refused.
constexpr std::uint32_t kRegisterSpace = 0x18000;
constexpr std::uint32_t kCameraWindow = 1024;
// Processing memory addresses at or above 0x80000000 are refused.
constexpr std::uint32_t kProcessingAddressLimit = 0x80000000;
// Yat_FPGA_Custom_Cmi_SetPrm maps parameter 265 onto the top bit of this register within the
// camera's window.
constexpr std::uint32_t kCmiRegister = 0x1200;
constexpr std::uint32_t kCmiParameter = 265;
constexpr std::uint32_t kCmiBit = 0x80000000;

// Does nothing unless the debug level is above 1; longer lines are cut to 511 characters.
void Trace(const char* format, auto... values) {
  if (Yat_GetDebugLevel() <= 1) return;
  char line[512];
  std::snprintf(line, sizeof line, format, values...);
  Yat_DebugTrace(line);
}

std::uint64_t AddressOf(const void* p) { return reinterpret_cast<std::uint64_t>(p); }

// Block and index lists, processing memory: one request, only the status back.
template <typename Record>
QelHwStatus SendRecord(const char* name, const char* refusal, std::uint32_t board, std::uint32_t code,
                       Record record, std::uint32_t outputSize) {
  // record is a by-value copy, so the send uses this local; outputSize lets reads ask for a
  // value-sized reply and writes a status-sized one, and the reply itself is discarded.
  YatIocValueOut out{};
  QelHwStatus driver;
  if (!YatFpgaSend(name, board, code, &record, sizeof record, &out, outputSize, &driver)) return driver;
  // The refusal text names the operation in the log when the driver refuses the request.
  return YatFpgaRefusal(refusal, driver);
}

}  // namespace

PARDOW_API QelHwStatus Yat_ReadDataReg(std::uint32_t board, std::uint32_t reg, std::uint32_t* value) {
  // A bad board, an index at or above 0x18000, or a null value pointer is refused before any
  // request.
  if (board >= YAT_MAX_BOARD || reg >= kRegisterSpace || value == nullptr)
    return YatFpgaArgumentInvalid("Yat_ReadDataReg", board);
  YatIocValueIn in{{}, reg};
  YatIocValueOut out{};
  QelHwStatus driver;
  if (!YatFpgaSend("Yat_ReadDataReg", board, YAT_IOCTRL_READ_REG, &in, sizeof in, &out, sizeof out, &driver))
    return driver;
  *value = out.value;
  char what[40];
  // The register in hex goes into the refusal text; 40 bytes fit the 26-character result.
  std::snprintf(what, sizeof what, "Yat_ReadDataReg(%08X)", reg);
  return YatFpgaRefusal(what, driver);
}

PARDOW_API QelHwStatus Yat_WriteDataReg(std::uint32_t board, std::uint32_t reg, std::uint32_t value) {
  if (board >= YAT_MAX_BOARD || reg >= kRegisterSpace) return YatFpgaArgumentInvalid("Yat_WriteDataReg", board);
  YatIocRegisterIn in{{}, reg, value};
  YatIocStatus out{};
  QelHwStatus driver;
  if (!YatFpgaSend("Yat_WriteDataReg", board, YAT_IOCTRL_WRITE_REG, &in, sizeof in, &out, sizeof out, &driver))
    return driver;
  char what[40];
  std::snprintf(what, sizeof what, "Yat_WriteDataReg(%08X)", reg);
  return YatFpgaRefusal(what, driver);
}

PARDOW_API QelHwStatus Yat_SetBitReg(std::uint32_t board, std::uint32_t reg, std::uint32_t value, std::uint32_t mask) {
  if (board >= YAT_MAX_BOARD || reg >= kRegisterSpace) return YatFpgaArgumentInvalid("Yat_SetBitReg", board);
  YatIocSetBitsIn in{{}, reg, value, mask};
  YatIocStatus out{};
  QelHwStatus driver;
  // How value and mask combine is up to the driver; Yat_FPGA_ResetBoard sets bits by passing value
  // equal to mask and clears them by passing value 0.
  if (!YatFpgaSend("Yat_SetBitReg", board, YAT_IOCTRL_SET_BITS_REG, &in, sizeof in, &out, sizeof out, &driver))
    return driver;
  // Traced only after the request itself went through, whatever the driver status.
  Trace("b%d, regIndex = 0x%8x, data =(0x%08x) mask = 0x%08X\n", static_cast<int>(board), reg, value, mask);
  char what[40];
  std::snprintf(what, sizeof what, "Yat_SetBitReg(%X)", reg);
  return YatFpgaRefusal(what, driver);
}

PARDOW_API QelHwStatus Yat_FPGA_ReadDataReg(std::uint32_t board, std::uint32_t camera, std::uint32_t reg,
                                            std::uint32_t* value) {
  // Example: camera 3, register 0x20 gives index 0xC20; the sum is checked only against 0x18000
  // inside Yat_ReadDataReg.
  const std::uint32_t index = camera * kCameraWindow + reg;
  std::uint32_t read = 0;
  const QelHwStatus status = Yat_ReadDataReg(board, index, &read);
  // A null value is allowed here; *value otherwise receives the read result even when the status
  // is a failure.
  if (value != nullptr) *value = read;
  Trace("b%d, regIndex = 0x%8x, data =(0x%08x)\n", static_cast<int>(board), index, read);
  return status;
}

PARDOW_API QelHwStatus Yat_FPGA_WriteDataReg(std::uint32_t board, std::uint32_t camera, std::uint32_t reg,
                                             std::uint32_t value) {
  const std::uint32_t index = camera * kCameraWindow + reg;
  Trace("B%d, regIndex = 0x%8x, data = 0x%08x\n", static_cast<int>(board), index, value);
  return Yat_WriteDataReg(board, index, value);
}

PARDOW_API QelHwStatus Yat_FPGA_SetBitReg(std::uint32_t board, std::uint32_t camera, std::uint32_t reg,
                                          std::uint32_t value, std::uint32_t mask) {
  const std::uint32_t index = camera * kCameraWindow + reg;
  Trace("B%d, regIndex = 0x%8x, data = 0x%08x, mask = 0x%08x\n", static_cast<int>(board), index, value, mask);
  return Yat_SetBitReg(board, index, value, mask);
}

PARDOW_API QelHwStatus Yat_FPGA_WriteDataBlock(std::uint32_t board, std::uint32_t camera, const YatRegisterPairs* pairs,
                                               std::uint32_t count) {
  // One request per register in list order, stopping at the first failure with earlier writes left
  // in place; a count of 0 succeeds without any request.
  if (pairs == nullptr && count != 0) return YatFpgaArgumentInvalid("Yat_WriteDataReg", board);
  for (std::uint32_t i = 0; i < count; ++i) {
    const QelHwStatus status = Yat_FPGA_WriteDataReg(board, camera, pairs[i].reg, pairs[i].value);
    if (status != QELHW_OK) return status;
  }
  return QELHW_OK;
}

PARDOW_API QelHwStatus Yat_FPGA_ReadBlockReg(std::uint32_t board, YatRegisterPairs* pairs, std::uint32_t count) {
  if (board >= YAT_MAX_BOARD) return YatFpgaArgumentInvalid("Yat_ReadDataReg", board);
  // Unlike Yat_FPGA_WriteDataBlock, a count of 0 is refused here.
  if (pairs == nullptr || count == 0) return YatFpgaArgumentInvalid("Yat_ReadBlockReg", board);
  // The whole list goes in one request, passed by address with its count.
  return SendRecord("Yat_ReadBlockReg", "Yat_ReadBlockReg()", board, YAT_IOCTRL_READ_BLOCK_REG,
                    YatIocRegisterListIn{{}, AddressOf(pairs), count}, sizeof(YatIocValueOut));
}

PARDOW_API QelHwStatus Yat_FPGA_WriteBlockReg(std::uint32_t board, const YatRegisterPairs* pairs,
                                              std::uint32_t count) {
  if (board >= YAT_MAX_BOARD || pairs == nullptr || count == 0)
    return YatFpgaArgumentInvalid("Yat_WriteBlockReg", board);
  return SendRecord("Yat_WriteBlockReg", "Yat_WriteBlockReg()", board, YAT_IOCTRL_WRITE_BLOCK_REG,
                    YatIocRegisterListIn{{}, AddressOf(pairs), count}, sizeof(YatIocStatus));
}

PARDOW_API QelHwStatus Yat_FPGA_ReadBlockIndexReg(std::uint32_t board, std::uint32_t index, YatRegisterPairs* buffer,
                                                  std::uint32_t count) {
  if (board >= YAT_MAX_BOARD || buffer == nullptr || count == 0)
    return YatFpgaArgumentInvalid("Yat_FPGA_ReadBlockIndexReg", board);
  // Same as the block forms, with index also sent in the request.
  return SendRecord("Yat_FPGA_ReadBlockIndexReg", "Yat_FPGA_ReadBlockIndexReg()", board,
                    YAT_IOCTRL_READ_BLOCK_INDEX_REG, YatIocIndexListIn{{}, AddressOf(buffer), count, index},
                    sizeof(YatIocValueOut));
}

PARDOW_API QelHwStatus Yat_FPGA_WriteBlockIndexReg(std::uint32_t board, std::uint32_t index,
                                                   const YatRegisterPairs* buffer, std::uint32_t count) {
  if (board >= YAT_MAX_BOARD || buffer == nullptr || count == 0)
    return YatFpgaArgumentInvalid("Yat_FPGA_WriteBlockIndexReg", board);
  return SendRecord("Yat_FPGA_WriteBlockIndexReg", "Yat_FPGA_WriteBlockIndexReg()", board,
                    YAT_IOCTRL_WRITE_BLOCK_INDEX_REG, YatIocIndexListIn{{}, AddressOf(buffer), count, index},
                    sizeof(YatIocStatus));
}

PARDOW_API QelHwStatus Yat_Processing_Memory_Read(std::uint32_t board, std::uint32_t unit, std::uint32_t address,
                                                  std::uint32_t* buffer, std::uint32_t count) {
  // The count is not range-checked here; it travels with the buffer address to the driver.
  if (board >= YAT_MAX_BOARD || buffer == nullptr || address >= kProcessingAddressLimit)
    return YatFpgaArgumentInvalid("Yat_Processing_Memory_Read", board);
  char what[48];
  std::snprintf(what, sizeof what, "Yat_Processing_Memory_Read(%08X)", address);
  return SendRecord("Yat_Processing_Memory_Read", what, board, YAT_IOCTRL_READ_PROCESSING_MEMORY,
                    YatIocProcessingReadIn{{}, unit, address, count, AddressOf(buffer)}, sizeof(YatIocStatus));
}

PARDOW_API QelHwStatus Yat_Processing_Memory_Write(std::uint32_t board, std::uint32_t unit, std::uint32_t address,
                                                   const std::uint32_t* data, std::uint32_t count) {
  if (board >= YAT_MAX_BOARD || data == nullptr || address >= kProcessingAddressLimit)
    return YatFpgaArgumentInvalid("Yat_Processing_Memory_Write", board);
  char what[48];
  std::snprintf(what, sizeof what, "Yat_Processing_Memory_Write(%08X)", address);
  const QelHwStatus status =
      SendRecord("Yat_Processing_Memory_Write", what, board, YAT_IOCTRL_WRITE_PROCESSING_MEMORY,
                 YatIocProcessingWriteIn{{}, unit, address, AddressOf(data), count}, sizeof(YatIocStatus));
  // After a successful write and above debug level 1, each word is traced at its byte address:
  // word 2 written at 0x100 shows as [0x0108].
  if (status == QELHW_OK && Yat_GetDebugLevel() > 1) {
    for (std::uint32_t i = 0; i < count; ++i) {
      char line[256];
      std::snprintf(line, sizeof line, "Processing Write [0x%04X]=0x%08X\n", address + 4 * i, data[i]);
      Yat_DebugTrace(line);
    }
  }
  return status;
}

PARDOW_API QelHwStatus Yat_WriteCmd(std::uint32_t board, std::uint32_t wordA, std::uint32_t wordB,
                                    std::uint32_t wordC) {
  if (board >= YAT_MAX_BOARD) return YatFpgaArgumentInvalid("Yat_WriteDataReg", board);
  // A zero second word is refused; the second word is also what the refusal text names.
  if (wordB == 0) return YatFpgaArgumentInvalid("Yat_WriteCmd", board);
  char what[40];
  std::snprintf(what, sizeof what, "Yat_WriteDataReg(%08X)", wordB);
  return SendRecord("Yat_WriteCmd", what, board, YAT_IOCTRL_WRITE_CMD, YatIocWriteCmdIn{{}, wordA, wordB, wordC},
                    sizeof(YatIocStatus));
}

PARDOW_API QelHwStatus Yat_FPGA_Custom_Cmi_SetPrm(std::uint32_t board, std::uint32_t camera, std::uint32_t parameter,
                                                  std::uint32_t, std::uint32_t value) {
  // Any other parameter is refused, the fourth argument is ignored, and any nonzero value sets the
  // bit while 0 clears it.
  if (parameter != kCmiParameter) return QELHW_ERROR_PARAMETER_INVALID;
  return Yat_FPGA_SetBitReg(board, camera, kCmiRegister, value != 0 ? kCmiBit : 0, kCmiBit);
}
