// The CLRI16 column: three 16-bit channels an entry, side by side (27 to 48 bits an entry).
#include "source/QelLut/LutColumnRoutines.h"

constinit const LutColumn kLutClri16Column = lut_column::Column<lut_column::Layout<std::uint16_t, false>>();
