// A cell's number as text through the printf format its editor names
// ("%i", "0x%04x", ...), and the bit-mask chooser's arithmetic. A format is
// used only when it holds exactly one integer conversion, so that a format a
// module hands over can never read or write past the one number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devmgr/infolist/InfoListRecords.h"

// The number the text gives under the format; false (and *value untouched)
// when the format is not a single integer conversion or the text does not fit it.
bool ParseCellValue(const char* text, const char* format, std::uint32_t* value);
// The number written with the format; the number in decimal when the format
// is not a single integer conversion.
std::string FormatCellValue(std::uint32_t value, const char* format);

// The bit-mask chooser over an editor's value names: which rows start ticked
// (a name whose value shares a bit with the current value; the name whose
// value is 0 when the current value is 0), and the text its OK writes back
// into the editor (the editor's text read in its format, or in decimal when
// the format holds no single integer conversion, each ticked row's bits set
// and each other row's cleared, the bits no row covers kept, in the editor's
// format).
std::vector<bool> BitMaskTicks(const CellEditor& editor);
void ApplyBitMaskTicks(CellEditor* editor, const std::vector<bool>& ticks);
