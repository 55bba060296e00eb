// The device-control module's tables toward the SDK: QelVkmControl (open and
// close, platform/sdk/qelapi.h declares it) handed out by QelVkmGetControl, and
// QelBoardControl, 40 slots of which five are set, handed out by
// QelGetControl.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t kQelBoardControlSlots = 40;

using QelCtrlResetBoardFn = std::uint32_t (*)(std::uint8_t boardNumber);
using QelCtrlGetNBoardsFn = std::uint32_t (*)();
using QelCtrlEEPromReadFn = std::uint32_t (*)(std::uint8_t boardNumber, std::uint32_t eeprom, std::uint32_t offset,
                                              std::uint32_t size, void* buffer);
using QelCtrlGetModuleVersionFn = std::uint32_t (*)(std::uint16_t kind, std::uint32_t* version);
using QelCtrlGetHostPortFn = std::uint32_t (*)(std::uint32_t* port);

enum QelBoardControlSlot : std::uint32_t {
  kQelCtrlResetBoard = 0,         // 1-based board number: 70, 84 or the server driver's reset
  kQelCtrlGetNBoards = 3,         // the board count, 0 when it cannot be had
  kQelCtrlEEPromRead = 12,        // 1-based board number, EEPROM, offset, size, buffer
  kQelCtrlGetModuleVersion = 34,  // kind 2: major << 22 | (minor & 0xFFF) << 10 | (fourth & 0x3FF)
  kQelCtrlGetHostPort = 37,       // 222
};

struct QelBoardControl {
  void* slot[kQelBoardControlSlots];
};
static_assert(sizeof(QelBoardControl) == 320);
static_assert(offsetof(QelBoardControl, slot[kQelCtrlGetHostPort]) == 296);

// The exports: QelVkmGetControl zero-fills `size` bytes and copies
// min(size, 24) of QelVkmControl; QelGetControl hands out one block per
// process (the first call's size; another size later: 76).
using QelGetControlFn = std::uint32_t (*)(void** block, std::uint32_t size);

// Inside the module: the table zeroed and filled again (each initialisation),
// and the block of QelGetControl freed (the messaging's tear-down).
void VkmFillBoardControl();
void VkmFreeControlBlock();
std::uint32_t VkmGetControl(void** block, std::uint32_t size);
std::uint32_t VkmGetOpenControl(void* table, std::uint32_t size);
// The reset of board management and of the SDK's table.
std::uint32_t VkmResetBoard(std::uint8_t boardNumber);
