// What a client does with a LUT: the value operations (each checks its
// arguments, then runs the routine of the LUT's storage kind), copies, raw
// data access, entries, and LUT files. Every operation holds the LUT for its
// whole run and answers a status with the module part 0x2C00000; failures are
// logged with the source position that found them.
#pragma once

#include <cstdint>

#include "source/QelAPI/QelHandle.h"
#include "source/QelLut/LutObject.h"
#include "source/QelLut/LutRoutines.h"

// A routine run without argument checks (the operations whose routine needs
// none: bit mask, shift, add ... xor, roll, thresholds). A routine's status
// comes back with the module part; an empty entry answers 0x2C00046.
QelStatus LutApply(const QelHandle* lut, LutRow row, const LutArgs& args);

// Indexes in the LUT's index range, start below end, values in its value range.
QelStatus LutRamp(const QelHandle* lut, std::int32_t start, const LutValue& startValue, std::int32_t end,
                  const LutValue& endValue);
// Unsigned LUTs only, gamma not below 0.
QelStatus LutGamma(const QelHandle* lut, float gamma);
// The start value below the start index, a ramp to the end, the end value above it.
QelStatus LutWindow(const QelHandle* lut, std::int32_t start, std::int32_t end, const LutValue& startValue,
                    const LutValue& endValue);
// A ramp over the whole LUT from the lowest to the highest value, or back.
QelStatus LutNormal(const QelHandle* lut);
QelStatus LutReverse(const QelHandle* lut);

// One 32-bit word per channel into `value`, which holds `size` bytes (at
// least 4 per channel, else 0x2C00332); a position outside 0 to N - 1 answers 0x2C00233.
QelStatus LutGetEntry(const QelHandle* lut, std::uint32_t position, void* value, std::uint32_t size);
QelStatus LutSetEntry(const QelHandle* lut, std::uint32_t position, const LutValue& value);

// The source's data over the destination's: the destination must be of this
// server (0x2C00232) and of the same data size (0x2C00511).
QelStatus LutCopy(const QelHandle* source, const QelHandle* destination);
// Raw bytes from offset index x E: an offset at or beyond the data answers
// 0x2C00233, a range past it 0x2C00433.
QelStatus LutReadData(const QelHandle* lut, std::uint32_t index, void* buffer, std::uint32_t size);
QelStatus LutWriteData(const QelHandle* lut, std::uint32_t index, const void* buffer, std::uint32_t size);
// The checks of LutReadData on a held LUT; the byte offset of the range.
QelStatus LutDataRange(const LutRecord& record, std::uint32_t index, std::uint32_t size, std::uint64_t* offset);

// LUT files: the current layout written, either layout read into a LUT, a
// LUT made from a legacy file (in contiguous memory, or in `memory`).
QelStatus LutSave(const QelHandle* lut, const char* path);
QelStatus LutLoad(const QelHandle* lut, const char* path);
QelStatus LutNewFromFile(const char* path, QelHandle** out);
QelStatus LutNewFromFileIn(const LutMemory& memory, const char* path, QelHandle** out);
