// FPGA board set-up and time base.
#include "driver/user/library/BoardSetup.h"

#include <cstring>
#include <iterator>

#include "driver/user/firmware/EepromI2c.h"
#include "driver/user/acquisition/FrontEnd.h"

namespace {

// The two registers marked board go through Yat_ReadDataReg at their plain offset; the rest go
// through the camera forms with the handle's camera.
constexpr std::uint32_t kRegFirmwareId = 0x0400;  // board
constexpr std::uint32_t kRegLink = 0x10008;       // board
constexpr std::uint32_t kRegGrabCtrlWord = 0x1024;
constexpr std::uint32_t kRegTicksControl = 0x1064;
constexpr std::uint32_t kRegLastStamp = 0x106C;
constexpr std::uint32_t kRegWindowEnable = 0x1144;
constexpr std::uint32_t kRegWindowStartX = 0x1148;
constexpr std::uint32_t kRegWindowStartY = 0x114C;
constexpr std::uint32_t kRegWindowEndX = 0x1150;
constexpr std::uint32_t kRegWindowEndY = 0x1154;
// The time-base register holds the tick unit in bits 4..5, the tick divider in bits 16..31, the
// slow-unit marker in bits 14..15 and the counter stamp time base in bits 0..2.
constexpr std::uint32_t kRegTimeBase = 0x3044;
constexpr std::uint32_t kTickOn = 0x1;
constexpr std::uint32_t kTickProgrammable = 0x2;
constexpr std::uint32_t kTickUnitShift = 4;
constexpr std::uint32_t kTickUnitMask = 3u << kTickUnitShift;
constexpr std::uint32_t kTickDividerShift = 16;
constexpr std::uint32_t kSlowUnitsPresent = 2;
constexpr std::uint32_t kStrobeOption = 0x4;

// Bits 14..15 must equal 2: a time base of 0x8000 gives (0x8000 >> 14) & 3 = 2, so slow units are
// present.
bool SlowUnitsPresent(std::uint32_t timeBase) { return ((timeBase >> 14) & 3) == kSlowUnitsPresent; }

// The unit and divider of a programmable tick; false when the board cannot make it.
bool TickSetting(std::uint32_t tick, bool slow, std::uint32_t* unit, std::uint32_t* divider) {
  // Dividers are stored exactly as listed: tick 1 gives unit 0 and divider 4, tick 2 gives unit 0
  // and divider 49. Tick 3 depends on slow units.
  switch (tick) {
    case 1: *unit = 0; *divider = 4; return true;
    case 2: *unit = 0; *divider = 49; return true;
    case 3:
      *unit = slow ? 1 : 0;
      *divider = slow ? 999 : 49999;
      return true;
    case 4:
      *unit = 2;
      *divider = 99;
      // Unit and divider are filled even without slow units, but the false result makes the caller
      // discard them.
      return slow;
    default: return false;
  }
}

}  // namespace

// Both registers are read before anything is written, so a failed read leaves the hardware
// untouched. Tick 0 only clears the on bit; any other tick sets the programmable bit but leaves
// the on bit as read.
PARDOW_API QelHwStatus Yat_FPGA_FE_MainTicksSelectTick(YatAcqHandle* handle, std::uint32_t tick) {
  if (handle == nullptr) return QELHW_ERROR_ARG_INVALID;
  std::uint32_t control = 0, timeBase = 0;
  QelHwStatus status = Yat_FPGA_ReadDataReg(handle->board, handle->camera, kRegTicksControl, &control);
  if (status == QELHW_OK) status = Yat_FPGA_ReadDataReg(handle->board, handle->camera, kRegTimeBase, &timeBase);
  if (status != QELHW_OK) return status;
  if (tick == 0) {
    control &= ~kTickOn;
  } else {
    control |= kTickProgrammable;
    std::uint32_t unit = 0, divider = 0;
    if (TickSetting(tick, SlowUnitsPresent(timeBase), &unit, &divider)) {
      // Clears bits 4..5 and 16..31, then places the new values. For tick 2 the unit is 0 and 49
      // << 16 = 0x00310000 is ORed in.
      timeBase = (timeBase & ~(kTickUnitMask | 0xFFFF0000u)) | (unit << kTickUnitShift) | (divider << kTickDividerShift);
    } else if (!SlowUnitsPresent(timeBase)) {
      return QELHW_ERROR_ARG_INVALID;
    }
  }
  // Control is written before the time base; a failed first write skips the second.
  status = Yat_FPGA_WriteDataReg(handle->board, handle->camera, kRegTicksControl, control);
  if (status == QELHW_OK) status = Yat_FPGA_WriteDataReg(handle->board, handle->camera, kRegTimeBase, timeBase);
  return status;
}

PARDOW_API QelHwStatus Yat_FPGA_SetCounterStampTimeBase(std::uint32_t board, std::uint32_t camera,
                                                        std::uint32_t timeBase) {
  // The index is the caller's code. Codes 4, 7 and 8 set bits 0..2 to 7, 4 and 6. Every other code
  // from 0 to 8 clears them, and 9 or more is rejected: code 7 becomes SetBitReg(..., 4, 7).
  static constexpr std::uint32_t kBits[9] = {0, 0, 0, 0, 7, 0, 0, 4, 6};
  if (timeBase >= std::size(kBits)) return QELHW_ERROR_ARG_INVALID;
  return Yat_FPGA_SetBitReg(board, camera, kRegTimeBase, kBits[timeBase], 7);
}

PARDOW_API QelHwStatus Yat_FPGA_GetLastTimeStamp(std::uint32_t board, std::uint32_t camera, std::uint32_t* stamp) {
  if (stamp == nullptr) return QELHW_ERROR_ARG_INVALID;
  return Yat_FPGA_ReadDataReg(board, camera, kRegLastStamp, stamp);
}

PARDOW_API QelHwStatus Yat_FPGA_GrabStatus(std::uint32_t board, std::uint32_t camera, std::uint32_t* status) {
  if (status == nullptr) return QELHW_ERROR_ARG_INVALID;
  return Yat_FPGA_ReadDataReg(board, camera, YAT_FE_REG_GRAB_STATUS, status);
}

QelHwStatus Yat_FPGA_GetPciSpeed(std::uint32_t board, std::uint32_t* speed) {
  if (speed == nullptr) return QELHW_ERROR_ARG_INVALID;
  std::uint32_t link = 0;
  const QelHwStatus status = Yat_ReadDataReg(board, kRegLink, &link);
  // Bits 29..30 shifted right by 28, so the result is 0, 2, 4 or 6: a link value of 0x40000000
  // gives 4. Speed is left alone when the read fails.
  if (status == QELHW_OK) *speed = (link & 0x60000000) >> 28;
  return status;
}

QelHwStatus Yat_FPGA_GetFirmwareId(std::uint32_t board, std::uint32_t* id) {
  if (id == nullptr) return QELHW_ERROR_ARG_INVALID;
  std::uint32_t value = 0;
  const QelHwStatus status = Yat_ReadDataReg(board, kRegFirmwareId, &value);
  // Only the low 20 bits form the identifier; the id is not written on a failed read.
  if (status == QELHW_OK) *id = value & 0xFFFFF;
  return status;
}

// This board family has one memory bank: there is nothing to select.
QelHwStatus Yat_FPGA_SetMemoryBank(std::uint32_t) { return QELHW_OK; }

// The handle is dereferenced without a null check. The steps stop at the first failure, clear the
// options, turn the tick on, rewrite the time base, select tick 0 and then load the defaults.
QelHwStatus Yat_FPGA_FrontEndInit(YatAcqHandle* handle) {
  const std::uint32_t board = handle->board, camera = handle->camera;
  std::uint32_t timeBase = 0, control = 0;
  QelHwStatus status = Yat_FPGA_WriteDataReg(board, camera, YAT_FE_REG_OPTIONS, 0);
  if (status == QELHW_OK) status = Yat_FPGA_ReadDataReg(board, camera, kRegTimeBase, &timeBase);
  if (status == QELHW_OK) status = Yat_FPGA_ReadDataReg(board, camera, kRegTicksControl, &control);
  if (status == QELHW_OK) status = Yat_FPGA_WriteDataReg(board, camera, kRegTicksControl, control | kTickOn);
  if (status == QELHW_OK) {
    // Keeps bits 6..15, clearing the unit, the stamp bits and the divider, then sets divider 4.
    // For example, 0x00638035 becomes 0x8000 | 0x40000 = 0x00048000.
    timeBase = (timeBase & 0xFFC0u) | (4u << kTickDividerShift);
    status = Yat_FPGA_WriteDataReg(board, camera, kRegTimeBase, timeBase);
  }
  // With tick 0, this rereads both registers and clears bit 0 of the ticks control that the
  // earlier write set.
  if (status == QELHW_OK) status = Yat_FPGA_FE_MainTicksSelectTick(handle, 0);
  if (status == QELHW_OK) status = Yat_FPGA_DefaultValues(handle);
  return status;
}

QelHwStatus Yat_FPGA_SetWindow(YatAcqHandle* handle, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height) {
  // Starts are 1-based and ends inclusive: x 0 and width 640 give a start of 1 and an end of 640.
  // The enable and the line count follow the coordinates. A failed write returns at once and keeps
  // the writes already made.
  const struct {
    std::uint32_t reg, value;
  } writes[] = {{kRegWindowStartX, x + 1}, {kRegWindowStartY, y + 1},  {kRegWindowEndX, x + width},
                {kRegWindowEndY, y + height}, {kRegWindowEnable, 1}, {YAT_FE_REG_LINES, height}};
  for (const auto& w : writes) {
    const QelHwStatus status = Yat_FPGA_WriteDataReg(handle->board, handle->camera, w.reg, w.value);
    if (status != QELHW_OK) return status;
  }
  return QELHW_OK;
}

QelHwStatus Yat_FPGA_SetStrobeOption(YatAcqHandle* handle, const void* strobeRecord) {
  if (handle == nullptr || strobeRecord == nullptr) return QELHW_ERROR_ARG_INVALID;
  std::uint8_t page[YAT_EEPROM_IMAGE_SIZE] = {};
  std::uint32_t options = 0, strobeOn = 0;
  // Copies 4 bytes from byte offset 4 of the record; memcpy needs no alignment. Only bit 0 of that
  // word is then tested.
  std::memcpy(&strobeOn, static_cast<const std::uint8_t*>(strobeRecord) + 4, sizeof strobeOn);
  // A failed EEPROM read returns before the options register is read or written.
  QelHwStatus status = Yat_Eeprom_GetInfo(handle->board, 0, page, sizeof page);
  if (status == QELHW_OK) status = Yat_FPGA_ReadDataReg(handle->board, handle->camera, YAT_FE_REG_OPTIONS, &options);
  if (status != QELHW_OK) return status;
  // Clears bits 0..1 and the strobe bit 2, then sets bit 2 when the flag is 1: options 0x7 with
  // flag 1 becomes 0x4.
  options = (options & ~(0x3u | kStrobeOption)) | ((strobeOn & 1) != 0 ? kStrobeOption : 0);
  return Yat_FPGA_WriteDataReg(handle->board, handle->camera, YAT_FE_REG_OPTIONS, options);
}

QelHwStatus Yat_FPGA_SetGrabCtrlLowByte(YatAcqHandle* handle, std::uint32_t value) {
  return Yat_FPGA_SetBitReg(handle->board, handle->camera, kRegGrabCtrlWord, value & 0xFF, 0xFF);
}

QelHwStatus Yat_FPGA_SetGrabCtrlHighWord(YatAcqHandle* handle, std::uint32_t value) {
  // Value bits above 15 are dropped before the shift: 0x51234 becomes 0x12340000 under mask
  // 0xFFFF0000, leaving the low byte writer's bits alone.
  return Yat_FPGA_SetBitReg(handle->board, handle->camera, kRegGrabCtrlWord, (value & 0xFFFF) << 16, 0xFFFF0000);
}
