// The mono8 column: one 8-bit element an entry; LutAdd adds the low 8 bits of its value.
#include "source/QelLut/LutColumnRoutines.h"

constinit const LutColumn kLutMono8Column = lut_column::Column<lut_column::Layout<std::uint8_t, false, true>>();
