/*
 * Emulates the NOR flash one bus cycle at a time. Each write cycle feeds next_mode, a state
 * machine over FlashMode that walks the unlock sequences and applies erase, program and protection
 * changes at once. Read cycles answer according to the current mode. Erase and program set
 * busy_until, and until that time passes write cycles are dropped and reads return the data poll.
 * Protection changes raise protection_changed so the caller can persist them.
 */
#include "platform/board/flash/flash_device.h"

#include <algorithm>

namespace plat::board {

namespace {

constexpr std::uint32_t kUnlockAddress1 = 0x555;
constexpr std::uint32_t kUnlockAddress2 = 0x2AA;
constexpr std::uint32_t kQueryAddress = 0x55;
constexpr std::uint32_t kLegacyUnprotectBit = 0x40;  // word address bit 6
constexpr std::uint32_t kBlockStatusWord = 2;

// Busy is purely time-based: nothing clears it, and it lapses when the steady clock passes
// busy_until.
bool busy(const FlashDevice& device) { return FlashClock::now() < device.busy_until; }

void start_busy(FlashDevice& device, std::uint32_t microseconds, bool erase, std::uint16_t data) {
  device.busy_until = FlashClock::now() + std::chrono::microseconds(microseconds);
  device.busy_erase = erase;
  device.busy_data = data;
}

// Wraps the address, then divides by the 32768 words of a block; for example, word 0x12345 is in
// block 2.
std::uint32_t block_of(std::uint32_t word_address) { return (word_address % kFlashWords) / kFlashBlockWords; }

void erase_block(FlashDevice& device, std::uint32_t block) {
  // A protected block is skipped silently, and the erase still reports busy afterwards.
  if (device.protected_blocks[block] != 0) return;
  std::fill_n(device.words + block * kFlashBlockWords, kFlashBlockWords, std::uint16_t{0xFFFF});
  // Erasing the weak word's block drops the pending fault, since the word is rewritten to all
  // ones.
  if (device.weak_armed && block_of(device.weak_word) == block) device.weak_armed = false;
}

void erase(FlashDevice& device, std::uint32_t first, std::uint32_t last) {
  for (std::uint32_t block = first; block <= last; ++block) erase_block(device, block);
  start_busy(device, device.timing.erase_us, true, 0xFFFF);
}

void program(FlashDevice& device, std::uint32_t word_address, std::uint16_t data) {
  const std::uint32_t at = word_address % kFlashWords;
  if (device.protected_blocks[block_of(at)] == 0) {
    // The AND lets programming only clear bits: 0xFF0F programmed with 0x0FFF reads 0x0F0F.
    device.words[at] &= data;
    // Only one weak word is armed at a time; while one is pending, further programs consume no
    // failures.
    if (device.verify_failures != 0 && !device.weak_armed) {
      --device.verify_failures;
      device.weak_armed = true;
      device.weak_word = at;
      // One good read lets the program's own data poll pass before bit 0 drops.
      device.weak_good_reads = 1;
    }
  }
  // Busy starts even for a protected block, so the poll runs as usual while the word stays
  // unchanged.
  start_busy(device, device.timing.program_us, false, data);
}

void set_protection(FlashDevice& device, std::uint32_t first, std::uint32_t last, bool on) {
  for (std::uint32_t block = first; block <= last; ++block) device.protected_blocks[block] = on ? 1 : 0;
  device.protection_changed = true;
}

// Legacy: 60 at a word of a group, bit 6 of the address choosing the direction.
void legacy_group_command(FlashDevice& device, std::uint32_t word_address) {
  if (!device.programming_voltage) return;
  std::uint32_t first = 0, last = 0;
  flash_group_of(block_of(word_address), &first, &last);
  // Address bit 6 clear protects the group and bit 6 set unprotects it. For example, word 0x40
  // unprotects block 0 (a group of one), and word 0x0 protects it.
  set_protection(device, first, last, (word_address & kLegacyUnprotectBit) == 0);
}

std::uint16_t array_read(FlashDevice& device, std::uint32_t at) {
  if (device.weak_armed && at == device.weak_word) {
    if (device.weak_good_reads != 0) {
      --device.weak_good_reads;
    } else {
      // Reached on the second read of the weak word. After the flip the fault is spent, so later
      // reads are stable.
      device.words[at] ^= 0x0001;  // the weak cell gives up its charge
      device.weak_armed = false;
    }
  }
  return device.words[at];
}

std::uint16_t identify_read(const FlashDevice& device, std::uint32_t at) {
  // Only the low eight address bits choose the word, so the table repeats every 256 words. Word 2
  // reports the block that contains the address.
  switch (at & 0xFF) {
    case 0: return kFlashMakerId;
    case 1: return kFlashDeviceId;
    case kBlockStatusWord: return device.protected_blocks[block_of(at)] != 0 ? 1 : 0;
    case 3:
      return device.scheme == FlashProtectionScheme::kPersistent ? kFlashSchemeWordPersistent
                                                                  : kFlashSchemeWordLegacy;
    case 0x0E: return 0x221D;
    case 0x0F: return 0x2200;
    default: return 0;
  }
}

std::uint16_t query_read(const FlashDevice& device, std::uint32_t at) {
  switch (at & 0xFF) {
    case 0x10: return 'Q';
    case 0x11: return 'R';
    case 0x12: return 'Y';
    case 0x27: return 22;  // 2^22 bytes
    case 0x28: return 1;   // 16-bit bus
    case 0x2C: return 1;   // one region of equal blocks
    case 0x2D: return kFlashBlocks - 1;
    case 0x30: return kFlashBlockBytes / 256;
    case 0x40: return 'P';
    case 0x41: return 'R';
    case 0x42: return 'I';
    case 0x49: return device.scheme == FlashProtectionScheme::kPersistent ? 8 : 4;
    default: return 0;
  }
}

bool persistent(const FlashDevice& device) { return device.scheme == FlashProtectionScheme::kPersistent; }
bool legacy(const FlashDevice& device) { return device.scheme == FlashProtectionScheme::kLegacyGroups; }

// After both unlock cycles: the command at 0x555.
FlashMode unlocked_command(const FlashDevice& device, std::uint32_t at, std::uint8_t command) {
  // Any command after the second unlock cycle at an address other than 0x555 aborts to read mode.
  if (at != kUnlockAddress1) return FlashMode::kRead;
  switch (command) {
    case 0x90: return FlashMode::kIdentify;
    case 0x80: return FlashMode::kEraseSetup;
    case 0x20: return FlashMode::kBypass;
    case 0xA0: return FlashMode::kProgram;
    // C0 is ignored under the legacy scheme, leaving the device in read mode.
    case 0xC0: return persistent(device) ? FlashMode::kProtectBits : FlashMode::kRead;
    default: return FlashMode::kRead;
  }
}

FlashMode from_read(const FlashDevice& device, std::uint32_t at, std::uint8_t command) {
  if (at == kUnlockAddress1 && command == 0xAA) return FlashMode::kUnlock1;
  if (at == kQueryAddress && command == 0x98) return FlashMode::kQuery;
  // Legacy entry needs no unlock and accepts any address, but only with the programming voltage
  // on.
  if (command == 0x60 && legacy(device) && device.programming_voltage) return FlashMode::kLegacySetup;
  return FlashMode::kRead;
}

FlashMode next_mode(FlashDevice& device, std::uint32_t at, std::uint16_t data) {
  // Only the low byte is decoded as a command; the program modes pass the full 16-bit data.
  const auto command = static_cast<std::uint8_t>(data);
  switch (device.mode) {
    case FlashMode::kRead:
    case FlashMode::kIdentify:
    case FlashMode::kQuery:
      // Inside command sequences a wrong cycle already falls back to read, so only these modes
      // need an explicit F0.
      if (command == 0xF0) return FlashMode::kRead;
      return from_read(device, at, command);
    case FlashMode::kUnlock1:
      return at == kUnlockAddress2 && command == 0x55 ? FlashMode::kUnlock2 : FlashMode::kRead;
    case FlashMode::kUnlock2: return unlocked_command(device, at, command);
    case FlashMode::kEraseSetup:
      return at == kUnlockAddress1 && command == 0xAA ? FlashMode::kEraseUnlock1 : FlashMode::kRead;
    case FlashMode::kEraseUnlock1:
      return at == kUnlockAddress2 && command == 0x55 ? FlashMode::kEraseUnlock2 : FlashMode::kRead;
    case FlashMode::kEraseUnlock2:
      // Sector erase takes 30 at any address in the target block, while chip erase needs 10 at
      // 0x555. Any other data just ends the sequence.
      if (command == 0x30) erase(device, block_of(at), block_of(at));
      if (command == 0x10 && at == kUnlockAddress1) erase(device, 0, kFlashBlocks - 1);
      return FlashMode::kRead;
    case FlashMode::kProgram: program(device, at, data); return FlashMode::kRead;
    case FlashMode::kBypass:
      if (command == 0xA0) return FlashMode::kBypassProgram;
      return command == 0x90 ? FlashMode::kBypassExit : FlashMode::kBypass;
    // Bypass stays active after each word, so each program needs only A0 plus the data.
    case FlashMode::kBypassProgram: program(device, at, data); return FlashMode::kBypass;
    case FlashMode::kBypassExit: return command == 0x00 ? FlashMode::kRead : FlashMode::kBypass;
    case FlashMode::kProtectBits:
      if (command == 0xA0) return FlashMode::kProtectBitsProgram;
      if (command == 0x80) return FlashMode::kProtectBitsErase;
      return command == 0x90 ? FlashMode::kProtectBitsExit : FlashMode::kProtectBits;
    case FlashMode::kProtectBitsProgram:
      set_protection(device, block_of(at), block_of(at), true);
      // The data is ignored; the addressed block is protected, and the poll shows busy data 0.
      start_busy(device, device.timing.program_us, false, 0);
      return FlashMode::kProtectBits;
    case FlashMode::kProtectBitsErase:
      if (command == 0x30) {
        set_protection(device, 0, kFlashBlocks - 1, false);
        start_busy(device, device.timing.erase_us, true, 0xFFFF);
      }
      return FlashMode::kProtectBits;
    case FlashMode::kProtectBitsExit: return command == 0x00 ? FlashMode::kRead : FlashMode::kProtectBits;
    case FlashMode::kLegacySetup:
    case FlashMode::kLegacyVerify:
      // A 60 in either legacy mode applies the group command and returns to setup; a 40 switches
      // reads to group verification.
      if (command == 0x60) legacy_group_command(device, at);
      if (command == 0x40) return FlashMode::kLegacyVerify;
      return command == 0xF0 ? FlashMode::kRead : FlashMode::kLegacySetup;
  }
  return FlashMode::kRead;
}

}  // namespace

void flash_group_of(std::uint32_t block, std::uint32_t* first, std::uint32_t* last) {
  // Blocks past 63 wrap. For example, block 2 gives 2..2, block 9 gives 8..11 and block 61 gives
  // 61..61.
  block %= kFlashBlocks;
  if (block < 4 || block >= kFlashBlocks - 4) {
    *first = *last = block;
    return;
  }
  *first = block / 4 * 4;
  *last = *first + 3;
}

void flash_write_cycle(FlashDevice& device, std::uint32_t word_address, std::uint16_t data) {
  // Every write, including F0, is dropped until the erase or program time runs out.
  if (busy(device)) return;  // the device takes no command until it is done
  device.mode = next_mode(device, word_address % kFlashWords, data);
}

std::uint16_t flash_read_cycle(FlashDevice& device, std::uint32_t word_address) {
  const std::uint32_t at = word_address % kFlashWords;
  // Data poll: bit 7 is the complement of the data's bit 7. Programming 0x0000 reads 0x80,
  // programming 0x0080 reads 0, and an erase reads 0.
  if (busy(device)) return device.busy_erase ? 0 : static_cast<std::uint16_t>(~device.busy_data & 0x80);
  switch (device.mode) {
    case FlashMode::kIdentify: return identify_read(device, at);
    case FlashMode::kQuery: return query_read(device, at);
    case FlashMode::kProtectBits: return device.protected_blocks[block_of(at)] != 0 ? 0 : 1;
    case FlashMode::kLegacyVerify: return device.protected_blocks[block_of(at)] != 0 ? 1 : 0;
    default:
      // Counts array reads only; busy polls, identification, query and protection reads are not
      // counted.
      ++device.array_reads;
      return array_read(device, at);
  }
}

// busy_until is left as it is, so a running erase or program keeps its busy time.
void flash_reset(FlashDevice& device) {
  device.mode = FlashMode::kRead;
  // The next flash_ready call reports not ready once, even if the device is idle.
  device.reset_recovery_reads = 1;
}

bool flash_ready(FlashDevice& device) {
  if (device.reset_recovery_reads != 0) {
    --device.reset_recovery_reads;
    return false;
  }
  return !busy(device);
}

}  // namespace plat::board
