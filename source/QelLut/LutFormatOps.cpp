#include "source/QelLut/LutRoutines.h"

namespace {

// The columns by storage kind; each holds its 18 rows.
constinit const std::array<const LutColumn*, kLutStorageKinds> kColumns{
    &kLutMono8Column, &kLutMono16Column, &kLutClri8Column, &kLutClri16Column, &kLutClrni8Column, &kLutClrni16Column,
};

}  // namespace

LutRoutine LutFormatOps(std::uint32_t row, std::uint32_t kind) {
  if (row >= kLutRowCount || kind >= kColumns.size()) return nullptr;
  return (*kColumns[kind])[row];
}
