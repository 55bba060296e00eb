// The CLRNI16 column: one plane of 16-bit elements a channel.
#include "source/QelLut/LutColumnRoutines.h"

constinit const LutColumn kLutClrni16Column = lut_column::Column<lut_column::Layout<std::uint16_t, true>>();
