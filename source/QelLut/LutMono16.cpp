// The mono16 column: one 16-bit element an entry (formats of 9 to 16 bits).
#include "source/QelLut/LutColumnRoutines.h"

constinit const LutColumn kLutMono16Column = lut_column::Column<lut_column::Layout<std::uint16_t, false>>();
