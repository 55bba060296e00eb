/*
 * Drives single flash bus cycles through registers of the board's first mapped range. For each
 * cycle, the word address is split in two: the bits above the low byte go to the address register,
 * and the low byte rides in the top byte of the cycle register together with the data and control
 * bits. FlashAccessOn must come before any cycle and FlashAccessOff after the last one. ResetFlash
 * records on the board how the device reports ready, and later resets reuse that record. The
 * unlock and command helpers are built from WriteFlashCycle, and CheckWriteFlash re-reads a word
 * until it matches.
 */
#include "driver/kernel/flash/FlashBus.h"

#include "driver/kernel/core/StavroLog.h"
#include "platform/kernel/pnp/registers.h"
#include "platform/kernel/sync/sync.h"
#include "platform/kernel/sync/time.h"

using namespace plat::kernel;

namespace {

constexpr std::uint32_t kRegBoardConfig = 0x1000C;
constexpr std::uint32_t kRegPace = 0x10018;
constexpr std::uint32_t kRegCycle = 0x10020;
constexpr std::uint32_t kRegAddress = 0x10024;
constexpr std::uint32_t kFlashPortOn = 0x10;
constexpr std::uint32_t kBusEnable = 0x1;
constexpr std::uint32_t kReady = 0x80;
constexpr std::uint32_t kResetPolls = 50;
constexpr std::uint32_t kResetPollMicroseconds = 16;
constexpr std::uint32_t kCheckReads = 256;
constexpr std::uint32_t kCheckMicroseconds = 2;
constexpr std::int64_t kVoltageSettleMs = 10;
constexpr std::uint32_t kKindReadyAtReset = 2;
constexpr std::uint32_t kKindPolled = 1;

// With no ranges there is no BAR, and every read and write falls back to the no-BAR behaviour.
volatile std::uint32_t* Bar(YatBoardExtension* board) {
  return board->rangeCount > 0 ? board->ranges[0].mapped : nullptr;
}

// Without a mapped BAR every cycle reads all ones and writes go nowhere.
std::uint32_t Read(YatBoardExtension* board, std::uint32_t offset) {
  volatile std::uint32_t* bar = Bar(board);
  // Offsets are in bytes and the pointer steps in dwords, so 0x10020 becomes index 0x4008.
  return bar == nullptr ? 0xFFFFFFFFu : read_register32(bar + offset / 4);
}

void Write(YatBoardExtension* board, std::uint32_t offset, std::uint32_t value) {
  volatile std::uint32_t* bar = Bar(board);
  if (bar == nullptr) return;
  write_register32(bar + offset / 4, value);
  // The barrier after every write keeps the register writes in program order.
  memory_barrier();
}

// Addresses the cycle: the high address bits, then two paced reads; answers
// the cycle register's current value.
std::uint32_t PrepareCycle(YatBoardExtension* board, std::uint32_t wordAddress) {
  // Example: word 0x12345 puts 0x123 in the address register, and its low byte 0x45 later lands in
  // bits 24-31 of the cycle word.
  Write(board, kRegAddress, wordAddress >> 8);
  Read(board, kRegPace);
  Read(board, kRegPace);
  return Read(board, kRegCycle);
}

QelHwStatus SwitchVoltage(YatBoardExtension* board, bool on, const char* failure) {
  if (Bar(board) == nullptr) {
    STAVRO_LOG(kLogError, failure);
    return QELHW_ERROR_RESOURCE_RANGE;
  }
  const std::uint32_t v = Read(board, kRegCycle);
  // On clears 0x88 and sets 0x10; off clears only 0x10. Either way the routine then waits 10 ms.
  Write(board, kRegCycle, on ? (v & ~0x88u) | 0x10 : v & ~0x10u);
  delay_execution(relative_milliseconds(kVoltageSettleMs));
  return QELHW_OK;
}

}  // namespace

void FlashAccessOn(YatBoardExtension* board) {
  Write(board, kRegBoardConfig, kFlashPortOn);
  Write(board, kRegCycle, kBusEnable);
}

// Undoes FlashAccessOn in reverse order.
void FlashAccessOff(YatBoardExtension* board) {
  Write(board, kRegCycle, 0);
  Write(board, kRegBoardConfig, 0);
}

QelHwStatus WriteFlashCycle(YatBoardExtension* board, std::uint32_t wordAddress, std::uint16_t data) {
  if (Bar(board) == nullptr) {
    STAVRO_LOG(kLogError, "%s: WriteFlashCycle -> <WriteFlashCmd> failed ");
    return QELHW_ERROR_RESOURCE_RANGE;
  }
  const std::uint32_t v = PrepareCycle(board, wordAddress);
  // Data fills bits 8-23 and the address's low byte bits 24-31; of the current cycle value only
  // bits 0x78 are kept. Example: word 0x555 with data 0xAA gives 0x5500AA00 before the kept bits.
  const std::uint32_t value = (std::uint32_t{data} << 8) | (wordAddress << 24) | (v & 0x78);
  // The two writes differ only in bit 0x04, which is set on the first and cleared on the second.
  Write(board, kRegCycle, value | 0x85);
  Write(board, kRegCycle, value | 0x81);
  return QELHW_OK;
}

std::uint16_t ReadFlashCycle(YatBoardExtension* board, std::uint32_t wordAddress) {
  const std::uint32_t v = PrepareCycle(board, wordAddress);
  const std::uint32_t base = (v & 0x7C) | (wordAddress << 24);
  // Keeps bits 0x7C of the current value, starts the cycle with low bits 3, takes the word from
  // bits 8-23, and ends the cycle with low bits 1.
  Write(board, kRegCycle, base | 3);
  const std::uint32_t word = (Read(board, kRegCycle) >> 8) & 0xFFFF;
  Write(board, kRegCycle, base | 1);
  return static_cast<std::uint16_t>(word);
}

QelHwStatus ResetFlash(YatBoardExtension* board) {
  const std::uint32_t v = Read(board, kRegCycle);
  Write(board, kRegCycle, (v & ~0x96u) | 9);
  Write(board, kRegCycle, (v & ~0x9Eu) | 1);
  // Only the first reset classifies the device: ready set right after reset gives kind 2,
  // otherwise kind 1. Later resets reuse the stored kind.
  if (board->flashInterfaceKind == 0)
    board->flashInterfaceKind = (Read(board, kRegCycle) & kReady) != 0 ? kKindReadyAtReset : kKindPolled;
  // Only kind 1 can return early. Kind 2 still runs all 50 stalls of 16 microseconds (about 800
  // microseconds) and then succeeds, and any other stored kind fails after them.
  for (std::uint32_t poll = 0; poll < kResetPolls; ++poll) {
    if (board->flashInterfaceKind == kKindPolled && (Read(board, kRegCycle) & kReady) != 0) return QELHW_OK;
    stall_execution(kResetPollMicroseconds);
  }
  if (board->flashInterfaceKind == kKindReadyAtReset) return QELHW_OK;
  STAVRO_LOG(kLogError, "%s: Error <ResetFlash> Unable to reset");
  return QELHW_ERROR_FLASH_WRITE;
}

QelHwStatus Enable12VFlash(YatBoardExtension* board) {
  return SwitchVoltage(board, true, "%s: Enable12VFlash -> <WriteFlashCmd> failed ");
}

QelHwStatus Disable12VFlash(YatBoardExtension* board) {
  return SwitchVoltage(board, false, "%s: Disable12VFlash -> <WriteFlashCmd> failed ");
}

QelHwStatus CheckWriteFlash(YatBoardExtension* board, std::uint32_t wordAddress, std::uint16_t data) {
  std::uint16_t read = 0;
  for (std::uint32_t attempt = 0; attempt < kCheckReads; ++attempt) {
    read = ReadFlashCycle(board, wordAddress);
    if (read == data) return QELHW_OK;
    Read(board, kRegPace);
    stall_execution(kCheckMicroseconds);
  }
  // The word address is doubled to log a byte address.
  STAVRO_LOG(kLogError, "%s: Error <CheckWriteFlash> Count overflow @[0x%08x],data[0x%04x],rd[0x%04x]",
             wordAddress * 2, data, read);
  return QELHW_ERROR_FLASH_WRITE;
}

QelHwStatus FlashUnlock(YatBoardExtension* board) {
  QelHwStatus status = WriteFlashCycle(board, kFlashUnlockAddress1, 0xAA);
  if (status == QELHW_OK) status = WriteFlashCycle(board, kFlashUnlockAddress2, 0x55);
  return status;
}

QelHwStatus FlashCommand(YatBoardExtension* board, std::uint8_t command) {
  QelHwStatus status = FlashUnlock(board);
  if (status == QELHW_OK) status = WriteFlashCycle(board, kFlashUnlockAddress1, command);
  return status;
}
