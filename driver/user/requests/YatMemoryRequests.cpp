// On-board memory, cache-block and memory-manager requests.
#include <cstdio>

#include "driver/user/library/Pardow.h"
#include "driver/user/library/YatLibrary.h"
#include "driver/user/requests/YatManRecords.h"
#include "driver/user/requests/YatRequestForm.h"
#include "qellib/QelLog.h"

namespace {

// This is the same 0x18000 bound as the register requests use, but here it limits the whole span
// of a cache transfer, not just its start.
constexpr std::uint32_t kRegisterWindowEnd = 0x18000;

// Logs which argument was missing and returns QELHW_ERROR_ARG_INVALID (-3).
QelHwStatus ArgumentNull(const char* what, std::uint32_t board) {
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Board %d, %s ARGUMENT NULL", kPardowLabel,
            static_cast<int>(board), what);
  return QELHW_ERROR_ARG_INVALID;
}

// Shared by read and write. The caller's buffer address travels as a 64-bit value in the record,
// and a driver failure is translated with the per-request failure code passed in, -4010 for read
// and -4011 for write.
QelHwStatus SendMemory(const char* name, std::uint32_t code, QelHwStatus failure, std::uint32_t board,
                       std::uint32_t address, std::uint32_t size, std::uint64_t data, std::uint32_t flag) {
  YatIocMemoryIn in{{}, address, data, size, flag};
  YatIocStatus out{};
  QelHwStatus status;
  if (!YatSend({name, board, code, YAT_IOC_STAMP_BOARD}, &in, &out, &status)) return status;
  return YatTranslateStatus(name, status, YatTranslate::kNamed, failure);
}

// A cache request must stay inside the register window, whatever its count.
bool CacheRangeValid(std::uint32_t address, std::uint32_t count) {
  // The end is computed in 64 bits so that a huge count cannot wrap around. Address 0x17FF0 with
  // count 4 ends at 0x18000 and passes, while count 5 ends at 0x18004 and fails. Count 0 passes
  // for any address below the window.
  return address < kRegisterWindowEnd &&
         std::uint64_t{address} + 4 * std::uint64_t{count} <= kRegisterWindowEnd;
}

// Returns the send result only when the request could not be sent. Otherwise it returns OK and
// leaves the driver's answer in *driverStatus for the caller to judge.
QelHwStatus SendCache(const char* name, std::uint32_t code, std::uint32_t board, std::uint32_t address,
                      std::uint64_t data, std::uint32_t count, QelHwStatus* driverStatus) {
  YatIocCacheIn in{{}, address, data, count};
  YatIocStatus out{};
  if (!YatSend({name, board, code, YAT_IOC_STAMP_BOARD}, &in, &out, driverStatus)) return *driverStatus;
  return QELHW_OK;
}

// Traces only when the debug level is above 1. It reads data as count u32 words and writes one
// line per word with its register address; for example, address 0x100 with count 2 gives lines for
// 0x0100 and 0x0104.
void TraceCacheWrite(std::uint32_t address, std::uint64_t data, std::uint32_t count) {
  if (Yat_GetDebugLevel() <= 1) return;
  const auto* words = reinterpret_cast<const std::uint32_t*>(data);
  for (std::uint32_t i = 0; i < count; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "Cache Write [0x%04X]=0x%08X\n", address + 4 * i, words[i]);
    Yat_DebugTrace(line);
  }
}

}  // namespace

// A null data address with a non-zero size is an argument error (-3). A null address with size 0
// returns -2002 and is never sent.
PARDOW_API QelHwStatus Yat_Man_Memory_Read(std::uint32_t board, std::uint32_t address, std::uint32_t size,
                                           std::uint64_t data, std::uint32_t flag) {
  if (board >= YAT_MAX_BOARD) return YatArgumentInvalid("Yat_Man_Memory_Read", board);
  if (data == 0 && size != 0) return ArgumentNull("Yat_memory_Read", board);
  if (data == 0) return QELHW_ERROR_INSUFFICIENT_MEMORY;
  return SendMemory("Yat_Man_Memory_Read", YAT_IOCTRL_READ_MEMORY, QELHW_ERROR_MEMORY_READ, board, address, size,
                    data, flag);
}

// Stricter than the read: a zero size is refused as well as a null address, both logged as pData
// and returned as -3. The board check logs its own message instead of calling YatArgumentInvalid.
PARDOW_API QelHwStatus Yat_Man_Memory_Write(std::uint32_t board, std::uint32_t address, std::uint32_t size,
                                            std::uint64_t data, std::uint32_t flag) {
  if (board >= YAT_MAX_BOARD) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Board %d, boardIndex ARGUMENT INVALID", kPardowLabel,
              static_cast<int>(board));
    return QELHW_ERROR_ARG_INVALID;
  }
  if (size == 0 || data == 0) return ArgumentNull("pData", board);
  return SendMemory("Yat_Man_Memory_Write", YAT_IOCTRL_WRITE_MEMORY, QELHW_ERROR_MEMORY_WRITE, board, address, size,
                    data, flag);
}

// A null data address is an argument error only when size and fillMode are both non-zero. Every
// other null case returns -2002 unsent, so a non-null address is needed even for fill mode 0.
// Driver failures translate with the write code -4011.
PARDOW_API QelHwStatus Yat_Man_Memory_Fill(std::uint32_t board, std::uint32_t address, std::uint32_t size,
                                           std::uint64_t data, std::int32_t fillMode, std::uint32_t fillValue) {
  if (board >= YAT_MAX_BOARD) return YatArgumentInvalid("Yat_Man_Memory_Fill", board);
  if (data == 0 && size != 0 && fillMode != 0) return ArgumentNull("pDataIn", board);
  if (data == 0) return QELHW_ERROR_INSUFFICIENT_MEMORY;
  YatIocFillIn in{{}, address, size, data, fillMode, fillValue};
  YatIocStatus out{};
  QelHwStatus status;
  if (!YatSend({"Yat_Man_Memory_Fill", board, YAT_IOCTRL_FILL_MEMORY, YAT_IOC_STAMP_BOARD}, &in, &out, &status))
    return status;
  return YatTranslateStatus("Yat_Man_Memory_Fill", status, YatTranslate::kNamed, QELHW_ERROR_MEMORY_WRITE);
}

// The board, null and range checks all give the same argument error. After a successful send, a
// non-zero driver status is logged by name and collapsed into QELHW_ERROR_DRIVER_STATUS.
PARDOW_API QelHwStatus Yat_Man_Cache_Read(std::uint32_t board, std::uint32_t address, std::uint64_t data,
                                          std::uint32_t count) {
  if (board >= YAT_MAX_BOARD || data == 0 || !CacheRangeValid(address, count))
    return YatArgumentInvalid("Yat_Man_Cache_Read", board);
  QelHwStatus status;
  if (SendCache("Yat_Man_Cache_Read", YAT_IOCTRL_READ_CACHE, board, address, data, count, &status) != QELHW_OK)
    return status;
  if (status == QELHW_OK) return QELHW_OK;
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: Yat_Cache_Read(%08X) status %s ,%8x", kPardowLabel, address,
            QelHw_GetErrorName(status), static_cast<unsigned>(status));
  return QELHW_ERROR_DRIVER_STATUS;
}

// Unlike Yat_Man_Cache_Read, a driver failure here is translated with the generic table. The words
// are traced only after the driver has accepted them.
PARDOW_API QelHwStatus Yat_Man_Cache_Write(std::uint32_t board, std::uint32_t address, std::uint64_t data,
                                           std::uint32_t count) {
  if (board >= YAT_MAX_BOARD || data == 0 || !CacheRangeValid(address, count))
    return YatArgumentInvalid("Yat_Man_Cache_Write", board);
  QelHwStatus status;
  if (SendCache("Yat_Man_Cache_Write", YAT_IOCTRL_WRITE_CACHE, board, address, data, count, &status) != QELHW_OK)
    return status;
  if (status != QELHW_OK) return YatTranslateStatus("Yat_Man_Cache_Write", status, YatTranslate::kGeneric);
  TraceCacheWrite(address, data, count);
  return QELHW_OK;
}

// This function has no range check of its own. The stamping step in YatDeviceIoControl refuses an
// index at or above YAT_MAX_BOARDS without sending the request.
PARDOW_API QelHwStatus Yat_Man_MemoryManager_FreeAll(std::uint32_t board) {
  YatIocHeader in{};
  YatIocStatus out{};
  QelHwStatus status;
  if (!YatSend({"Yat_Man_MemoryManager_FreeAll", board, YAT_IOCTRL_FREE_ALL_FPGA_MEM, YAT_IOC_STAMP_BOARD}, &in,
               &out, &status))
    return status;
  return YatTranslateStatus("Yat_Man_MemoryManager_FreeAll", status, YatTranslate::kGeneric);
}

// Logs and sends under the name Yat_Man_GetMemorySize. The size the driver reports is written to
// *size before its status is translated.
PARDOW_API QelHwStatus Yat_Man_DetectMemorySizeByTesting(std::uint32_t board, std::uint32_t* size) {
  if (size == nullptr) return YatArgumentInvalid("Yat_Man_GetMemorySize", board);
  Yat_DebugTrace("Yat_Man_DetectMemorySizebyTesting\n");
  YatIocHeader in{};
  YatIocValueOut out{};
  QelHwStatus status;
  if (!YatSend({"Yat_Man_GetMemorySize", board, YAT_IOCTRL_GET_MEMORY_SIZE, YAT_IOC_STAMP_BOARD}, &in, &out,
               &status))
    return status;
  *size = out.value;
  return YatTranslateStatus("Yat_Man_GetMemorySize", status, YatTranslate::kGeneric);
}
