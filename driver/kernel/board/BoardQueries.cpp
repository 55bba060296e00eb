/*
 * Answers questions about one board from its EEPROM image, FPGA identity and registers. It also
 * keeps the per-process table that maps 32-bit handle indices to 64-bit handles for WOW64 callers.
 * The serial port count combines option bits in EEPROM word 38 with the FPGA design and a
 * front-end identity register. The handle map has one row per process slot, found from the current
 * process ID, and a zero entry is free. Adding, looking up and removing handles all take the
 * process table lock and touch only the caller's own row.
 */
#include <cstring>

#include "driver/kernel/dispatch/ProcessTable.h"
#include "driver/kernel/board/ResourceManager.h"
#include "driver/kernel/core/StavroLog.h"
#include "driver/kernel/core/YatBoard.h"
#include "platform/kernel/io/client.h"

using namespace plat::kernel;

namespace {

constexpr std::uint8_t kEepromMarker = 0xA5;
constexpr std::uint32_t kOptionWordOffset = 38;
constexpr std::uint16_t kOptionSecondPort = 0x2;
constexpr std::uint16_t kOptionPortByDesign = 0x1000;
constexpr std::uint16_t kOptionDoubledEvents = 0x1002;
constexpr std::uint32_t kDesignTwoPortsAlways = 0x227;
constexpr std::uint32_t kDesignTwoPorts = 0x238;
constexpr std::uint32_t kRegFrontEndIdentity = 0x1000;
constexpr std::uint32_t kWow64IndexBit = 0x80000000;

std::uint16_t OptionWord(const YatBoardExtension* board) {
  std::uint16_t word = 0;
  // memcpy avoids an unaligned or aliasing 16-bit access into the byte image; the word is read in
  // host byte order.
  std::memcpy(&word, board->eepromImage + kOptionWordOffset, sizeof word);
  return word;
}

std::uint32_t CallerSlot(YatManagerExtension* manager) {
  // Callers treat a slot of kYatProcessSlots or above as meaning the process was not found.
  return FindProcessSlot(manager, static_cast<std::uint64_t>(current_process_id()));
}

}  // namespace

QelHwStatus GetSerialPortCount(YatBoardExtension* board, std::uint32_t* count) {
  if (count == nullptr) return QELHW_ERROR_ARG_INVALID;
  *count = 0;
  // *count is already 0 when this or any later check fails.
  if (board->rangeCount == 0 || board->ranges[0].mapped == nullptr) return QELHW_ERROR_RESOURCE_RANGE;
  if (board->eepromImage[0] != kEepromMarker) return QELHW_ERROR_EEPROM_NOT_INITIALIZED;
  const std::uint16_t options = OptionWord(board);
  std::uint32_t ports = 1;
  // Examples: with options 0x0002 the count is 2 for any design. With options 0x1002 and fpgaId
  // 0x00238 it is 2, and with design 0x300 it is 1. Design 0x227 keeps 2 even with the 0x1000 bit
  // set.
  if (options & kOptionSecondPort) {
    const std::uint32_t design = board->fpgaId & 0xFFFFF;
    ports = 2;
    if ((options & kOptionPortByDesign) && design != kDesignTwoPortsAlways) ports = design == kDesignTwoPorts ? 2 : 1;
  }
  std::uint32_t frontEnd = 0;
  // A front-end identity of all zeros or all ones means no ports. If the read fails, the count
  // derived from the EEPROM stands.
  if (Yat_ReadReg(board, kRegFrontEndIdentity, &frontEnd) == QELHW_OK && (frontEnd == 0 || frontEnd == 0xFFFFFFFF))
    ports = 0;
  *count = ports;
  return QELHW_OK;
}

// The flag is 1 only for events 259 and 262, when the option word is exactly 0x1002 and the first
// FPGA memory has at least two regions; otherwise it is 0.
QelHwStatus YatEventIsDoubled(YatBoardExtension* board, std::uint32_t event, std::uint32_t* flag) {
  if (flag == nullptr) return QELHW_ERROR_ARG_INVALID;
  *flag = OptionWord(board) == kOptionDoubledEvents && board->fpgaMemory.regionCount[0] >= 2 &&
                  (event == 259 || event == 262)
              ? 1
              : 0;
  return QELHW_OK;
}

// The index returned carries the top bit, so entry 3 yields 0x80000003. An unknown caller or a
// full row yields 0xFFFFFFFF.
std::uint32_t Yat_Wow64_AddHandle(YatManagerExtension* manager, std::uint64_t handle) {
  const std::uint32_t slot = CallerSlot(manager);
  if (slot >= kYatProcessSlots) return 0xFFFFFFFF;
  YatProcessTableLock lock(manager);
  for (std::uint32_t entry = 0; entry < kYatWow64Handles; ++entry) {
    if (manager->wow64HandleMap[slot][entry] != 0) continue;
    manager->wow64HandleMap[slot][entry] = handle;
    return kWow64IndexBit + entry;
  }
  return 0xFFFFFFFF;
}

std::uint64_t Yat_Wow64_LookupHandleFromIndex(YatManagerExtension* manager, std::uint32_t index,
                                              const char* callerName) {
  // The top bit set by Yat_Wow64_AddHandle is stripped; an index without it is accepted just the
  // same.
  const std::uint32_t entry = index & ~kWow64IndexBit;
  const std::uint32_t slot = CallerSlot(manager);
  std::uint64_t handle = 0;
  if (entry < kYatWow64Handles && slot < kYatProcessSlots) {
    YatProcessTableLock lock(manager);
    handle = manager->wow64HandleMap[slot][entry];
  }
  // A zero result covers an out-of-range index, an unknown caller and a free entry alike, and is
  // logged in each case.
  if (handle == 0)
    STAVRO_LOG(kLogError, "%s: >%s< handle at index = %d (under WOW64) was not found in the handle map,",
               callerName ? callerName : "Yat_Wow64_LookupHandleFromIndex", static_cast<int>(entry));
  return handle;
}

void Yat_Wow64_RemoveHandle(YatManagerExtension* manager, std::uint64_t handle) {
  const std::uint32_t slot = CallerSlot(manager);
  if (slot >= kYatProcessSlots || handle == 0) return;
  YatProcessTableLock lock(manager);
  // Every entry holding the handle is cleared, not only the first one.
  for (std::uint64_t& entry : manager->wow64HandleMap[slot])
    if (entry == handle) entry = 0;
}
