/*
 * Decodes register offsets of the front end into its state: POCL control per camera, the
 * flat-field address tables and a few plain settings. Reads of POCL registers report fault or
 * power good from the test-set fault rather than from what was written. A LUT control write counts
 * each new load pulse.
 */
#include "platform/board/grab/front_end.h"

namespace plat::board {

namespace {

// The slot of a flat-field table entry; false for offsets outside the table.
bool flat_field_slot(std::uint32_t offset, std::uint32_t* slot) {
  if (offset < kRegFlatFieldTable) return false;
  const std::uint32_t local = offset - kRegFlatFieldTable;
  const std::uint32_t camera = local >> 8;
  const std::uint32_t within = local & 0xFF;
  // Entries lie 8 bytes apart in each camera's 256-byte block, so an offset 0x110 past the table's
  // start is camera 1, entry 2; offsets between entries are not table slots.
  if (camera >= kFrontEndCameras || within % 8 != 0) return false;
  *slot = camera * kFlatFieldEntries + within / 8;
  return true;
}

bool pocl_camera(std::uint32_t offset, std::uint32_t* camera) {
  if (offset != kRegPocl && offset != kRegPocl + 4) return false;
  *camera = (offset - kRegPocl) / 4;
  return true;
}

std::uint32_t pocl_value(const FrontEnd& front_end, std::uint32_t camera) {
  const std::uint32_t written = front_end.pocl[camera] & ~(kPoclFault | kPoclPowerGood);
  // Written fault and power-good bits never read back; with the enable bit clear neither is
  // reported.
  if ((written & kPoclEnable) == 0) return written;
  return written | (front_end.pocl_fault[camera] ? kPoclFault : kPoclPowerGood);
}

}  // namespace

bool front_end_read(const FrontEnd& front_end, std::uint32_t offset, std::uint32_t* value) {
  std::uint32_t index = 0;
  if (pocl_camera(offset, &index)) {
    *value = pocl_value(front_end, index);
    return true;
  }
  if (flat_field_slot(offset, &index)) {
    *value = front_end.flat_field[index];
    return true;
  }
  switch (offset) {
    case kRegSyncPolarity: *value = front_end.sync_polarity; return true;
    case kRegBinarisationPresent: *value = front_end.binarisation_present ? 1 : 0; return true;
    case kRegBinarisation: *value = front_end.binarisation; return true;
    case kRegLutControl: *value = front_end.lut_control; return true;
    case kRegFrameTriggerSource: *value = front_end.frame_trigger_source; return true;
    case kRegStrobeDestination: *value = front_end.strobe_destination; return true;
    default: return false;
  }
}

bool front_end_write(FrontEnd& front_end, std::uint32_t offset, std::uint32_t value) {
  std::uint32_t index = 0;
  if (pocl_camera(offset, &index)) {
    front_end.pocl[index] = value;
    return true;
  }
  if (flat_field_slot(offset, &index)) {
    front_end.flat_field[index] = value;
    return true;
  }
  switch (offset) {
    case kRegSyncPolarity: front_end.sync_polarity = value; return true;
    // Writes are dropped; the value read comes from the test hook.
    case kRegBinarisationPresent: return true;
    case kRegBinarisation: front_end.binarisation = value; return true;
    case kRegLutControl:
      // Only a 0-to-1 change of the load pulse bit counts a load, so rewriting it while set does
      // not count again.
      if ((value & kLutLoadPulse) != 0 && (front_end.lut_control & kLutLoadPulse) == 0) ++front_end.lut_loads;
      front_end.lut_control = value;
      return true;
    case kRegFrameTriggerSource: front_end.frame_trigger_source = value; return true;
    case kRegStrobeDestination: front_end.strobe_destination = value; return true;
    default: return false;
  }
}

}  // namespace plat::board
