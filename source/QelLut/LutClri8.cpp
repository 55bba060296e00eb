// The CLRI8 column: three 8-bit channels an entry, side by side.
#include "source/QelLut/LutColumnRoutines.h"

constinit const LutColumn kLutClri8Column = lut_column::Column<lut_column::Layout<std::uint8_t, false>>();
