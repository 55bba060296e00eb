// The general I/O module's view of a board: the 108-byte description of a
// unit (a group of general-purpose lines) and GioFunctionTable, the 20 board
// functions through which the module reaches the lines (YatGioTable.cpp and
// YatGioEvents.cpp fill it from the board library's general I/O and event
// exports). Units: 0 the main board's outputs (4 lines), 1 its inputs, 2 the
// I/O board's outputs (8 lines), 3 its inputs. A slot answers 0 or a small
// kind (42, 52, 54, 565, 821, 86) or a translated board status, onto which
// the module ORs its part 0x6400000.
#pragma once

#include <cstddef>
#include <cstdint>

#include "source/QelAPI/QelStatus.h"

inline constexpr std::uint32_t kGioUnits = 4;
inline constexpr std::uint32_t kGioDescriptionWords = 27;

// Word offsets (byte offset / 4) of the description.
enum GioWord : std::uint32_t {
  kGioWordUnit = 0,
  kGioWordLineCount = 1,
  kGioWordInputMask = 2,
  kGioWordOutputMask = 3,
  kGioWordSettingMask = 4,
  kGioWordEventKinds = 12,    // byte 48
  kGioWordLineWord = 16,      // byte 64
  kGioWordOutputSetting = 17, // byte 68
  kGioWordDriverType = 22,    // byte 88
  kGioWordInputLevel = 23,    // byte 92
  kGioWordConnector = 24,     // byte 96
  kGioWordFault = 25,         // byte 100
  kGioWordPowerGood = 26,     // byte 104
};

struct GioUnitDescription {
  std::uint32_t words[kGioDescriptionWords];
};
static_assert(sizeof(GioUnitDescription) == 108);

// Small kinds of the slots.
inline constexpr QelStatus kGioKindArgument = 42;
inline constexpr QelStatus kGioKindWrongUnit = 52;
inline constexpr QelStatus kGioKindNotOffered = 565;
inline constexpr QelStatus kGioKindLineTaken = 821;
inline constexpr QelStatus kGioKindNoThread = 86;

using GioRecordOp = QelStatus (*)(std::uint32_t board, std::uint32_t unit, GioUnitDescription* record);

struct GioFunctionTable {
  QelStatus (*describe)(std::uint32_t board, std::uint32_t unit, GioUnitDescription* out);          // 0
  QelStatus (*initOutputs)(std::uint32_t board, std::uint32_t unit);                                // 1
  QelStatus (*checkLineWord)(std::uint32_t board, std::uint32_t unit, std::uint32_t value);          // 2
  QelStatus (*setOutputSetting)(std::uint32_t board, std::uint32_t unit, std::uint32_t value);       // 3
  void* empty4;
  QelStatus (*readLines)(std::uint32_t board, std::uint32_t unit, std::uint32_t* value);             // 5
  QelStatus (*writeOutputs)(std::uint32_t board, std::uint32_t unit, std::uint32_t value);           // 6
  QelStatus (*registerCallback)(std::uint32_t board, std::uint32_t unit, std::uint32_t kind, std::uint32_t lines,
                                std::uint64_t function, std::uint64_t context, const void* descriptor);  // 7
  QelStatus (*unregisterCallback)(std::uint32_t board, std::uint32_t unit, std::uint64_t function);  // 8
  QelStatus (*unregisterAll)(std::uint32_t board, std::uint32_t unit);                               // 9
  QelStatus (*unitCount)(std::uint32_t board, std::uint32_t* count);                                 // 10
  GioRecordOp slot11;
  GioRecordOp slot12;
  QelStatus (*deviceValue)(std::uint32_t board, std::uint32_t unit, std::uint32_t first, std::uint32_t second);  // 13
  GioRecordOp driverType;   // 14
  GioRecordOp inputLevel;   // 15
  GioRecordOp connector;    // 16
  GioRecordOp readFault;    // 17: into the fault word
  GioRecordOp powerGood;    // 18
  void* empty19;
};
static_assert(sizeof(GioFunctionTable) == 20 * 8);
static_assert(offsetof(GioFunctionTable, readLines) == 5 * 8);
static_assert(offsetof(GioFunctionTable, unitCount) == 10 * 8);
static_assert(offsetof(GioFunctionTable, deviceValue) == 13 * 8);
static_assert(offsetof(GioFunctionTable, powerGood) == 18 * 8);

// The board's table (unit type 0; type 1 has none).
const GioFunctionTable* GetGioFunctions();

// The event side of the board part (YatGioEvents.cpp): clears a unit's
// callback records when a dead owner's unit is taken over.
void GioForgetUnitCallbacks(std::uint32_t board, std::uint32_t unit);
// Slots 7, 8 and 9.
QelStatus YatGioRegisterCallback(std::uint32_t board, std::uint32_t unit, std::uint32_t kind, std::uint32_t lines,
                                 std::uint64_t function, std::uint64_t context, const void* descriptor);
QelStatus YatGioUnregisterCallback(std::uint32_t board, std::uint32_t unit, std::uint64_t function);
QelStatus YatGioUnregisterAll(std::uint32_t board, std::uint32_t unit);
