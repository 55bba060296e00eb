// Block protection of the flash: persistent per-block protection bits, or
// legacy groups changed under the programming voltage (blocks 0..3 and
// 60..63 alone, the others by four). The scheme is learned from identifier
// word 3 (or query word 73) once per board.
#include <array>

#include "driver/kernel/flash/FlashBus.h"
#include "driver/kernel/flash/FlashMemory.h"
#include "driver/kernel/core/StavroLog.h"
#include "platform/kernel/sync/sync.h"
#include "platform/kernel/sync/time.h"

using namespace plat::kernel;

namespace {

// Four 64 KiB blocks per legacy group; blocks 0..3 and 60..63 are groups of one.
constexpr std::uint32_t kLegacyGroupBlocks = 4;
// Bounds: 25 protect pulses of 150 µs, 1000 unprotect pulses of 15 ms (about 15 s), a lock polled
// 50 × 4 µs, and the full erase polled 280 × 25 ms (about 7 s).
constexpr std::uint32_t kProtectAttempts = 25;
constexpr std::uint32_t kUnprotectAttempts = 1000;
constexpr std::uint32_t kLockPolls = 50;
constexpr std::uint32_t kLockPollMicroseconds = 4;
constexpr std::uint32_t kEraseAllPolls = 280;
constexpr std::int64_t kEraseAllPollMs = 25;
constexpr std::uint32_t kProtectPulseMicroseconds = 150;
constexpr std::int64_t kUnprotectPulseMs = 15;

bool SingleBlockGroup(std::uint32_t block) { return block < 4 || block >= kFlashBlockCount - 4; }

std::uint32_t GroupFirstBlock(std::uint32_t block) {
  return SingleBlockGroup(block) ? block : block / kLegacyGroupBlocks * kLegacyGroupBlocks;
}

// First byte address of the unit, at 0x10000 per block: block 13 gives 0xC0000, the address of
// block 12, and block 61 gives 0x3D0000.
std::uint32_t GroupByteAddress(std::uint32_t block) {
  return SingleBlockGroup(block) ? block * 0x10000 : block / kLegacyGroupBlocks * 0x40000;
}

// The next block of the range that starts a unit: each block, or each group once.
std::uint32_t NextUnit(bool persistent, std::uint32_t block) {
  // From block 5 a range visits 8 and then 12; from 3 it visits 4, and from 59 it visits 60.
  if (persistent || SingleBlockGroup(block)) return block + 1;
  return GroupFirstBlock(block) + kLegacyGroupBlocks;
}

// Cached in the board extension, with flashIdWord3 zero meaning not yet learned; a failed first
// read leaves the cache empty. Words 26 and 10 select persistent bits, and 25, 9, 24 and 8 select
// legacy groups. Any other word defers to query word 73, which selects persistent bits when it is
// 8.
QelHwStatus LearnScheme(YatBoardExtension* board, bool* persistent) {
  if (board->flashIdWord3 == 0) {
    std::uint16_t word = 0;
    const QelHwStatus status = ReadFlashIdentifierWord(board, 3, &word);
    if (status != QELHW_OK) return status;
    board->flashIdWord3 = word;
    if (word == 26 || word == 10) {
      board->flashPersistent = 1;
    } else if (word == 25 || word == 9 || word == 24 || word == 8) {
      board->flashPersistent = 0;
    } else {
      std::uint16_t query = 0;
      const QelHwStatus queried = ReadFlashIdentifierWord(board, 73, &query);
      if (queried != QELHW_OK) return queried;
      board->flashPersistent = query == 8 ? 1 : 0;
    }
  }
  *persistent = board->flashPersistent != 0;
  return QELHW_OK;
}

// Reads word (address | 4) / 2 after command 0x90, e.g. 0x60002 for legacy block 13; any nonzero
// value counts as locked.
QelHwStatus ReadProtection(YatBoardExtension* board, std::uint32_t block, bool persistent, bool* locked) {
  const std::uint32_t address = persistent ? block * 0x10000 : GroupByteAddress(block);
  const QelHwStatus status = FlashCommand(board, 0x90);
  if (status != QELHW_OK) return status;
  *locked = ReadFlashCycle(board, (address | 4) / 2) != 0;
  return QELHW_OK;
}

QelHwStatus ExitCommandMode(YatBoardExtension* board) {
  QelHwStatus status = WriteFlashCycle(board, 0, 0x90);
  if (status == QELHW_OK) status = WriteFlashCycle(board, 0, 0);
  return status;
}

// Polls word block * kFlashBlockWords until it reads 0; the log gives the block's byte address,
// e.g. 0x50000 for block 5.
QelHwStatus LockBlockBit(YatBoardExtension* board, std::uint32_t block) {
  const std::uint32_t start = block * kFlashBlockWords;
  QelHwStatus status = WriteFlashCycle(board, 0, 0xA0);
  if (status == QELHW_OK) status = WriteFlashCycle(board, start, 0);
  if (status != QELHW_OK) return status;
  for (std::uint32_t poll = 0; poll < kLockPolls; ++poll) {
    if (ReadFlashCycle(board, start) == 0) return QELHW_OK;
    stall_execution(kLockPollMicroseconds);
  }
  STAVRO_LOG(kLogError, "%s: Error <_LockBlock_N> Unable to lock block: 0x%lx ",
             static_cast<unsigned long>(block) * 0x10000);
  return QELHW_ERROR_FLASH_WRITE;
}

// Stops at the first failed lock. The exit sequence runs anyway, and an earlier failure is
// returned in preference to its status.
QelHwStatus ProtectPersistent(YatBoardExtension* board, std::uint32_t first, std::uint32_t last) {
  QelHwStatus status = ResetFlash(board);
  if (status == QELHW_OK) status = FlashCommand(board, 0xC0);
  if (status != QELHW_OK) return status;
  for (std::uint32_t block = first; block <= last && status == QELHW_OK; ++block) status = LockBlockBit(board, block);
  const QelHwStatus exited = ExitCommandMode(board);
  return status == QELHW_OK ? exited : status;
}

// Word g is byte offset 4 of the group, e.g. 2 for block 0; an attempt succeeds once the word
// reads back 1 after the pulse.
QelHwStatus ProtectGroup(YatBoardExtension* board, std::uint32_t block) {
  const std::uint32_t g = (GroupByteAddress(block) | 4) / 2;
  for (std::uint32_t attempt = 0; attempt < kProtectAttempts; ++attempt) {
    QelHwStatus status = WriteFlashCycle(board, g, 0x60);
    if (status != QELHW_OK) return status;
    stall_execution(kProtectPulseMicroseconds);
    status = WriteFlashCycle(board, g, 0x40);
    if (status != QELHW_OK) return status;
    if (ReadFlashCycle(board, g) == 1) return QELHW_OK;
  }
  return QELHW_ERROR_FLASH_WRITE;
}

// Works on byte offset 0x84 of the group, e.g. word 0x60042 for block 13. Each attempt checks for
// 0 before pulsing, so a group already reading 0 takes no 15 ms pulse.
QelHwStatus UnprotectGroup(YatBoardExtension* board, std::uint32_t block) {
  const std::uint32_t u = (GroupByteAddress(block) | 0x84) / 2;
  for (std::uint32_t attempt = 0; attempt < kUnprotectAttempts; ++attempt) {
    QelHwStatus status = WriteFlashCycle(board, u, 0x40);
    if (status != QELHW_OK) return status;
    if (ReadFlashCycle(board, u) == 0) return QELHW_OK;
    status = WriteFlashCycle(board, u, 0x60);
    if (status != QELHW_OK) return status;
    delay_execution(relative_milliseconds(kUnprotectPulseMs));
  }
  return QELHW_ERROR_FLASH_WRITE;
}

// Runs `change` on each group of the range once, under the programming voltage.
QelHwStatus ForLegacyGroups(YatBoardExtension* board, std::uint32_t first, std::uint32_t last,
                            const std::array<bool, kFlashBlockCount>* only,
                            QelHwStatus (*change)(YatBoardExtension*, std::uint32_t)) {
  // The voltage is switched off and the flash reset even after a failure; the loop's failure wins,
  // then the switch-off's, then the reset's. `only` is indexed by a group's first block.
  QelHwStatus status = ResetFlash(board);
  if (status == QELHW_OK) status = Enable12VFlash(board);
  if (status == QELHW_OK) status = WriteFlashCycle(board, 0, 0x60);
  for (std::uint32_t block = first; block <= last && status == QELHW_OK; block = NextUnit(false, block)) {
    if (only == nullptr || (*only)[GroupFirstBlock(block)]) status = change(board, block);
  }
  const QelHwStatus off = Disable12VFlash(board);
  const QelHwStatus reset = ResetFlash(board);
  if (status == QELHW_OK) status = off;
  return status == QELHW_OK ? reset : status;
}

bool RangeValid(std::uint32_t first, std::uint32_t last) { return first > last || last < kFlashBlockCount; }

}  // namespace

QelHwStatus IsFlashBlockProtected(YatBoardExtension* board, std::uint32_t first, std::uint32_t last,
                                  std::uint32_t* result) {
  *result = 1;
  if (first > last) return QELHW_OK;
  if (!RangeValid(first, last)) return QELHW_ERROR_PARAMETER_INVALID;
  bool persistent = false;
  QelHwStatus status = LearnScheme(board, &persistent);
  std::uint32_t locked = 0, free = 0;
  // One read per unit, so legacy blocks 4..11 take two reads. A failed read counts as free, which
  // leaves *result at 0.
  for (std::uint32_t block = first; block <= last && status == QELHW_OK; block = NextUnit(persistent, block)) {
    bool on = false;
    status = ReadProtection(board, block, persistent, &on);
    ++(on ? locked : free);
  }
  if (free != 0) *result = 0;
  // The flash is reset even after a failed read, and that read's status is then returned.
  const QelHwStatus reset = ResetFlash(board);
  if (status != QELHW_OK) return status;
  // A partly locked range; the log is left out when the range is the whole device.
  if (locked != 0 && free != 0) {
    if (!(first == 0 && last == kFlashBlockCount - 1))
      STAVRO_LOG(kLogError, "%s: Error <IsFlashBlockProtected> Blocks[%d : %d] are not all locked or unlocked.",
                 static_cast<int>(first), static_cast<int>(last));
    return QELHW_ERROR_RESOURCE_TOO_LARGE;
  }
  return reset;
}

// Legacy protection covers whole groups: 5..5 protects blocks 4..7.
QelHwStatus ProtectFlashBlocks(YatBoardExtension* board, std::uint32_t first, std::uint32_t last) {
  if (first > last) return QELHW_OK;
  if (!RangeValid(first, last)) return QELHW_ERROR_PARAMETER_INVALID;
  bool persistent = false;
  const QelHwStatus status = LearnScheme(board, &persistent);
  if (status != QELHW_OK) return status;
  return persistent ? ProtectPersistent(board, first, last) : ForLegacyGroups(board, first, last, nullptr, ProtectGroup);
}

namespace {

// Clears every persistent bit at once, then polls word 0 for 1. The exit sequence runs whatever
// the outcome, with an earlier failure taking precedence.
QelHwStatus EraseAllProtection(YatBoardExtension* board) {
  QelHwStatus status = ResetFlash(board);
  if (status == QELHW_OK) status = FlashCommand(board, 0xC0);
  if (status != QELHW_OK) return status;
  status = WriteFlashCycle(board, 0, 0x80);
  if (status == QELHW_OK) status = WriteFlashCycle(board, 0, 0x30);
  bool cleared = false;
  for (std::uint32_t poll = 0; poll < kEraseAllPolls && status == QELHW_OK && !cleared; ++poll) {
    cleared = ReadFlashCycle(board, 0) == 1;
    if (!cleared) delay_execution(relative_milliseconds(kEraseAllPollMs));
  }
  if (status == QELHW_OK && !cleared) {
    STAVRO_LOG(kLogError, "%s: Error <_UnlockBlock_N> Unable to unlock all blocks");
    status = QELHW_ERROR_FLASH_WRITE;
  }
  const QelHwStatus exited = ExitCommandMode(board);
  return status == QELHW_OK ? exited : status;
}

// Ends with first..last unlocked and with blocks that were unlocked still unlocked. Locked blocks
// outside the range stay locked, except in legacy groups that meet the range.
QelHwStatus UnlockLocked(YatBoardExtension* board, std::uint32_t first, std::uint32_t last) {
  bool persistent = false;
  QelHwStatus status = LearnScheme(board, &persistent);
  std::array<bool, kFlashBlockCount> stays{};  // protected now and outside the range
  for (std::uint32_t block = 0; block < kFlashBlockCount && status == QELHW_OK; block = NextUnit(persistent, block)) {
    bool on = false;
    status = ReadProtection(board, block, persistent, &on);
    const std::uint32_t end = persistent ? block : NextUnit(false, block) - 1;
    // A legacy read covers its whole group, so the state is copied to each of its blocks: with
    // group 4..7 locked and range 5..5, stays is set for 4, 6 and 7.
    for (std::uint32_t b = block; b <= end; ++b) stays[b] = on && (b < first || b > last);
  }
  // Everything is protected first, which is why the state was read before this point: afterwards
  // every block reads locked.
  if (status == QELHW_OK) status = ProtectFlashBlocks(board, 0, kFlashBlockCount - 1);
  if (status != QELHW_OK) return status;
  if (persistent) {
    // All persistent bits are erased, then each block of `stays` is locked again by its own call.
    status = EraseAllProtection(board);
    if (status == QELHW_OK) status = ResetFlash(board);
    for (std::uint32_t block = 0; block < kFlashBlockCount && status == QELHW_OK; ++block)
      if (stays[block]) status = ProtectPersistent(board, block, block);
    return status;
  }
  std::array<bool, kFlashBlockCount> freed{};  // by a group's first block
  for (std::uint32_t block = 0; block < kFlashBlockCount; ++block)
    if (!stays[block]) freed[GroupFirstBlock(block)] = true;
  return ForLegacyGroups(board, 0, kFlashBlockCount - 1, &freed, UnprotectGroup);
}

}  // namespace

// Switches flash access on itself, unlike the other two entry points, and off again whatever the
// outcome.
QelHwStatus _UnlockBlock_N(YatBoardExtension* board, std::uint32_t first, std::uint32_t last) {
  if (first > last) return QELHW_OK;
  if (!RangeValid(first, last)) return QELHW_ERROR_PARAMETER_INVALID;
  FlashAccessOn(board);
  const QelHwStatus status = UnlockLocked(board, first, last);
  FlashAccessOff(board);
  return status;
}
