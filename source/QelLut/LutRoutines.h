// The value operations of LUTs, one routine per operation and storage kind:
// `LutFormatOps` is 18 rows (operations) by 6 columns (storage kinds), every
// entry filled. A routine works in place on the record's data block and
// trusts its arguments: the module's operations check them first. It
// answers 0, 71 when LutRoll cannot have its temporary copy, or 0x2C00233
// for a position outside the LUT (LutGetEntry, LutSetEntry).
#pragma once

#include <array>
#include <cstdint>

#include "source/QelLut/LutRecord.h"

enum LutRow : std::uint32_t {
  kLutBitMask,
  kLutShift,
  kLutRamp,
  kLutGamma,
  kLutAdd,
  kLutAnd,
  kLutAbsDiff,
  kLutSub,
  kLutScale,
  kLutMax,
  kLutMin,
  kLutOr,
  kLutXor,
  kLutRoll,
  kLutThreshold1,
  kLutThreshold2,
  kLutGetEntry,
  kLutSetEntry,
  kLutRowCount
};

// The arguments of one routine; each row reads the fields it names.
struct LutArgs {
  std::int64_t first = 0;   // BitMask bit, Shift and Roll count, Ramp start index, Get/SetEntry position
  std::int64_t second = 0;  // Ramp end index
  LutValue value{};         // the value; Ramp start value; Threshold2 low value
  LutValue other{};         // Ramp end value; Threshold2 high value
  double gamma = 0;
  LutValue* out = nullptr;  // GetEntry
};

using LutRoutine = QelStatus (*)(const LutRecord& record, const LutArgs& args);
using LutColumn = std::array<LutRoutine, kLutRowCount>;

// The routine of an operation for a storage kind; null outside the table.
LutRoutine LutFormatOps(std::uint32_t row, std::uint32_t kind);

// The columns, one source unit each.
extern const LutColumn kLutMono8Column;
extern const LutColumn kLutMono16Column;
extern const LutColumn kLutClri8Column;
extern const LutColumn kLutClri16Column;
extern const LutColumn kLutClrni8Column;
extern const LutColumn kLutClrni16Column;

// What LutRoll answers when its temporary copy cannot be had.
inline constexpr QelStatus kLutRoutineNoMemory = 71;
inline constexpr QelStatus kLutBadPosition = 0x2C00233;
