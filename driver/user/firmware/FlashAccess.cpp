// Flash reads and writes through the driver, and the write with read-back
// verification.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "driver/kernel/records/YatFlashRecords.h"
#include "driver/user/requests/YatDeviceIoControl.h"
#include "driver/user/firmware/YatFlash.h"
#include "driver/user/library/YatLibrary.h"
#include "platform/win/machine/debug_output.h"
#include "qellib/QelFlashClaim.h"
#include "qellib/QelLog.h"

namespace {

// Number of write-and-read-back tries made by one Yat_Flash_WriteVerify call.
constexpr std::uint32_t kWriteAttempts = 5;

// Three debug-output lines: name, offset and size in hex. They are all skipped at debug level 0.
void DebugLines(const char* name, std::uint32_t offset, std::uint32_t size) {
  if (Yat_GetDebugLevel() == 0) return;
  char text[256];
  std::snprintf(text, sizeof text, "%s\n", name);
  plat::output_debug_string(text);
  std::snprintf(text, sizeof text, "offset = %X\n", offset);
  plat::output_debug_string(text);
  std::snprintf(text, sizeof text, "size = %X\n", size);
  plat::output_debug_string(text);
}

// One transfer request; false (logged with `failed`) when it was not answered.
bool SendTransfer(std::uint32_t board, std::uint32_t code, std::uint32_t offset, std::uint32_t size,
                  const void* buffer, const char* failed, QelHwStatus* status) {
  YatFlashTransferIn input{};
  input.offset = offset;
  input.count = size;
  input.buffer = reinterpret_cast<std::uintptr_t>(buffer);
  // Preset status, left in place if the driver returns no output.
  YatIocStatus output{YAT_IOC_STATUS_PRESET};
  std::uint32_t returned = 0;
  const int sent = YatDeviceIoControl(board, code, &input, sizeof input, &output, sizeof output, &returned, nullptr,
                                      YAT_IOC_STAMP_BOARD);
  // The failed format receives label, board, sent, returned, offset and size in that order, so
  // each format passed in must take six values in that order.
  if (sent == 0 || returned == 0) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, failed, kPardowLabel, static_cast<int>(board), sent,
              returned, offset, size);
    return false;
  }
  *status = output.status;
  return true;
}

}  // namespace

// The second parameter is unnamed and ignored; Yat_Flash_ReadData passes 0.
QelHwStatus Yat_Flash_Read(std::uint32_t board, std::uint32_t, std::uint32_t offset, void* buffer, std::uint32_t size) {
  if (board >= YAT_MAX_BOARD) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Board %d, Yat_Flash_Read ARGUMENT INVALID", kPardowLabel,
              static_cast<int>(board));
    return QELHW_ERROR_ARG_INVALID;
  }
  if (buffer == nullptr && size != 0) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Board %d, Yat_Flash_Read ARGUMENT NULL", kPardowLabel,
              static_cast<int>(board));
    return QELHW_ERROR_ARG_INVALID;
  }
  // A null buffer with size 0 is logged with INSUFFICIENT_MEMORY, which is also returned.
  if (buffer == nullptr) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Board %d, Yat_Flash_Read status %x %d %d", kPardowLabel,
              static_cast<int>(board), static_cast<unsigned>(QELHW_ERROR_INSUFFICIENT_MEMORY), offset, size);
    return QELHW_ERROR_INSUFFICIENT_MEMORY;
  }
  DebugLines("Yat_Flash_Read", offset, size);
  QelHwStatus status = QELHW_OK;
  if (!SendTransfer(board, YAT_IOCTRL_FLASH_READ, offset, size, buffer,
                    "%s, Board %d, Yat_Flash_Read Failed retval=%x bytes=%x %X %X", &status))
    return QELHW_ERROR_DRIVER_ACCESS;
  // The driver's status is returned unchanged. The write maps it to FLASH_WRITE instead.
  if (status != QELHW_OK)
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Board %d, Yat_Flash_Read status 0x%x 0x%x:%d", kPardowLabel,
              static_cast<int>(board), static_cast<unsigned>(status), offset, size);
  return status;
}

QelHwStatus Yat_Flash_ReadData(std::uint32_t board, std::uint32_t offset, std::uint32_t size, void* buffer) {
  return Yat_Flash_Read(board, 0, offset, buffer, size);
}

QelHwStatus Yat_Flash_Write(std::uint32_t board, std::uint32_t offset, std::uint32_t size, const void* buffer) {
  if (board >= YAT_MAX_BOARD) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Board %d, YatFlashWrite ARGUMENT INVALID", kPardowLabel,
              static_cast<int>(board));
    return QELHW_ERROR_ARG_INVALID;
  }
  if (buffer == nullptr && size != 0) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Board %d, YatFlashWrite ARGUMENT NULL", kPardowLabel,
              static_cast<int>(board));
    return QELHW_ERROR_ARG_INVALID;
  }
  if (buffer == nullptr) return QELHW_ERROR_INSUFFICIENT_MEMORY;
  // The board's flash claim is held until return, across the driver request. If the claim fails,
  // its status is returned before anything is sent.
  const QelFlashClaim claim(board, kPardowLabel);
  if (claim.Status() != QELHW_OK) return claim.Status();
  DebugLines("Yat_Flash_Write", offset, size);
  QelHwStatus status = QELHW_OK;
  if (!SendTransfer(board, YAT_IOCTRL_FLASH_WRITE, offset, size, buffer,
                    "%s, Board %d, YatFlashWrite Failed retval=%x bytes=%x %X %X", &status))
    return QELHW_ERROR_DRIVER_ACCESS;
  if (status == QELHW_OK) return QELHW_OK;
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Board %d, YatFlashWrite status 0x%x 0x%X 0x%X", kPardowLabel,
            static_cast<int>(board), static_cast<unsigned>(status), offset, size);
  return QELHW_ERROR_FLASH_WRITE;
}

namespace {

// Writes, then reads the same range back and compares it with the source. noMemory is set only
// when the read-back buffer cannot be allocated, which tells the retry loop to stop.
QelHwStatus WriteAndCompare(std::uint32_t board, std::uint32_t offset, const void* buffer, std::uint32_t size,
                            bool* noMemory) {
  QelHwStatus status = Yat_Flash_Write(board, offset, size, buffer);
  if (status != QELHW_OK) return status;
  // Size 0 still allocates one byte. The comparison below is skipped for size 0.
  std::unique_ptr<std::uint8_t[]> back(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
  if (!back) {
    LogPutLog(kQelLogNotice, __FILE__, __LINE__, "%s, Board %d, YatFlashWrite status 0x%x 0x%X 0x%X", kPardowLabel,
              static_cast<int>(board), static_cast<unsigned>(QELHW_ERROR_INSUFFICIENT_MEMORY), offset, size);
    *noMemory = true;
    return QELHW_ERROR_INSUFFICIENT_MEMORY;
  }
  // A failed read-back counts as a failed write, so Yat_Flash_WriteVerify tries again.
  if (Yat_Flash_ReadData(board, offset, size, back.get()) != QELHW_OK) {
    LogPutLog(kQelLogNotice, __FILE__, __LINE__, "%s, Board %d, YatFlashRead status 0x%x 0x%X 0x%X", kPardowLabel,
              static_cast<int>(board), static_cast<unsigned>(QELHW_ERROR_FLASH_WRITE), offset, size);
    return QELHW_ERROR_FLASH_WRITE;
  }
  if (size != 0 && std::memcmp(back.get(), buffer, size) != 0) {
    LogPutLog(kQelLogNotice, __FILE__, __LINE__, "%s, Board %d, YatFlashCompare status 0x%x 0x%X 0x%X", kPardowLabel,
              static_cast<int>(board), static_cast<unsigned>(QELHW_ERROR_FLASH_WRITE), offset, size);
    return QELHW_ERROR_FLASH_WRITE;
  }
  return QELHW_OK;
}

}  // namespace

namespace {

// A write that begins in a section's data must end there: behind it lie the
// next section or the header areas, which such a write would overwrite.
bool RunsPastSection(std::uint32_t board, std::uint32_t section, std::uint32_t offset, std::uint32_t size) {
  const YatFlashSection* row = nullptr;
  // If the section lookup fails or the section is empty, nothing is checked and the write goes
  // ahead.
  if (Yat_Flash_GetSection(board, section, &row) != QELHW_OK || row->size == 0) return false;
  // A write that starts outside the section's data is not judged here.
  if (offset < row->offset || offset - row->offset >= row->size) return false;
  // The sums are taken in 64 bits so they cannot wrap. For a section at 0x1000 of size 0x100, a
  // write at 0x10F0 of 0x20 ends at 0x1110, past 0x1100, and is refused.
  if (std::uint64_t{offset} + size <= std::uint64_t{row->offset} + row->size) return false;
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Board %d, YatFlashWrite 0x%X 0x%X runs past section %u (0x%X 0x%X)",
            kPardowLabel, static_cast<int>(board), offset, size, section, row->offset, row->size);
  return true;
}

}  // namespace

QelHwStatus Yat_Flash_WriteVerify(std::uint32_t board, std::uint32_t section, std::uint32_t offset,
                                  const void* buffer, std::uint32_t size) {
  // The bounds check comes before the claim, so an oversized write returns without claiming the
  // flash.
  if (RunsPastSection(board, section, offset, size)) return QELHW_ERROR_RESOURCE_TOO_LARGE;
  // Held over the read-back too: what is compared is what this call wrote.
  const QelFlashClaim claim(board, kPardowLabel);
  if (claim.Status() != QELHW_OK) return claim.Status();
  QelHwStatus status = QELHW_OK;
  // Tries up to kWriteAttempts times and stops at the first success. Write, read and compare
  // failures all lead to another try.
  for (std::uint32_t attempt = 1; attempt <= kWriteAttempts; ++attempt) {
    bool noMemory = false;
    status = WriteAndCompare(board, offset, buffer, size, &noMemory);
    // An allocation failure ends the tries at once and returns INSUFFICIENT_MEMORY.
    if (noMemory) return status;
    if (status == QELHW_OK) {
      // A success after earlier failures is traced, with status 0.
      if (attempt > 1)
        LogPutLog(kQelLogTrace, __FILE__, __LINE__, "%s, Board %d, YatFlashWrite status 0x%x 0x%X 0x%X", kPardowLabel,
                  static_cast<int>(board), 0u, offset, size);
      break;
    }
  }
  // After five failures this is the last try's status.
  return status;
}

QelHwStatus Yat_Flash_WriteVerifyData(std::uint32_t board, std::uint32_t offset, std::uint32_t size,
                                      const void* buffer) {
  // Always section 0, so the bounds check uses section 0's row.
  return Yat_Flash_WriteVerify(board, 0, offset, buffer, size);
}
