// The CLRNI8 column: one plane of 8-bit elements a channel.
#include "source/QelLut/LutColumnRoutines.h"

constinit const LutColumn kLutClrni8Column = lut_column::Column<lut_column::Layout<std::uint8_t, true>>();
