// The I/O board's inputs and outputs, its fault and power-good lines, and
// its presence.
#include "driver/user/library/Pardow.h"
#include "driver/user/gpio/YatGpio.h"
#include "driver/user/gpio/YatGpioRegisters.h"
#include "driver/user/library/YatLibrary.h"

namespace {

// Value that Get_Fault reports while the fault bit is set. 0 means no fault.
constexpr std::uint8_t kFaultReported = 255;

// Keeps bits 0 to 7, so 0x1234 becomes 0x34.
std::uint8_t LowByte(std::uint32_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

}  // namespace

// Refused for every argument.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Input_Setting(std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t) {
  return QELHW_ERROR_NOT_SUPPORTED;
}

PARDOW_API QelHwStatus Yat_GenPurposeIO_Input_Read(std::uint32_t board, std::uint32_t, std::uint8_t* value,
                                                   std::uint8_t mask) {
  // A null state means the board is unknown. YatGpioArgumentInvalid is given the export's name.
  const YatIoBoardState* state = YatGpioState(board);
  if (state == nullptr) return YatGpioArgumentInvalid("Yat_GenPurposeIO_Input_Read");
  if (value == nullptr) return QELHW_ERROR_ARG_INVALID;
  std::uint32_t inputs = 0;
  const QelHwStatus status = Yat_ReadDataReg(board, kYatGpioIoInputs, &inputs);
  if (status != QELHW_OK) return status;
  // The inversion covers the whole word before masking. A low byte of 0x0F becomes 0xF0, and a
  // mask of 0x30 then yields 0x30.
  if (YatGpioInputsInverted(*state)) inputs = ~inputs;
  *value = mask & LowByte(inputs);
  return QELHW_OK;
}

PARDOW_API QelHwStatus QelHw_GPIO_Read(std::uint32_t board, std::uint32_t unit, std::uint32_t* value,
                                       std::uint32_t mask) {
  // Checked here because Input_Read only ever sees the local byte, and the store below would
  // otherwise go through a null pointer.
  if (value == nullptr) return QELHW_ERROR_ARG_INVALID;
  std::uint8_t byte = 0;
  // Bits 8 and up of mask are dropped, so bits 8 and up of *value are always zero on success.
  const QelHwStatus status = Yat_GenPurposeIO_Input_Read(board, unit, &byte, LowByte(mask));
  if (status == QELHW_OK) *value = byte;
  return status;
}

// There is no board-state lookup here. An unknown board shows only as a failed register read.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Output_Setting(std::uint32_t board, std::uint32_t, std::uint32_t setting) {
  std::uint32_t control = 0;
  QelHwStatus status = Yat_ReadDataReg(board, kYatGpioIoControl, &control);
  if (status != QELHW_OK) return status;
  // setting 2 has bit 0 clear, so it clears the setting bit just as 0 does.
  control = (control & ~kYatGpioOutputSetting) | ((setting & 1) != 0 ? kYatGpioOutputSetting : 0);
  status = Yat_WriteDataReg(board, kYatGpioIoControl, control);
  // The setting takes effect on the load pulse that follows it.
  if (status == QELHW_OK) status = Yat_SetBitReg(board, kYatGpioIoControl, kYatGpioLoadPulse, kYatGpioLoadPulse);
  // The pulse is cleared only if raising it succeeded.
  if (status == QELHW_OK) status = Yat_SetBitReg(board, kYatGpioIoControl, 0, kYatGpioLoadPulse);
  return status;
}

PARDOW_API QelHwStatus Yat_GenPurposeIO_Output_Write(std::uint32_t board, std::uint32_t unit, std::uint8_t value,
                                                     std::uint8_t mask) {
  YatIoBoardState* state = YatGpioState(board);
  if (state == nullptr) return YatGpioArgumentInvalid("Yat_GenPurposeIO_Output_Write");
  // Units other than 0 succeed without touching the register or the shadow.
  if (unit != 0) return QELHW_OK;
  std::uint32_t outputs = 0;
  QelHwStatus status = Yat_ReadDataReg(board, kYatGpioIoOutputs, &outputs);
  if (status != QELHW_OK) return status;
  // The shadow keeps what the caller asked for, so a later change of
  // connector or output type can drive the lines again.
  const auto shadow = static_cast<std::uint8_t>((state->outputShadow & ~mask) | (value & mask));
  // The shadow was taken before this inversion, so it keeps the caller's levels and not the lines'
  // levels.
  if (YatGpioOutputsInverted(*state)) value = static_cast<std::uint8_t>(~value);
  // Only masked bits change, and bits above 7 stay as read. Outputs 0xAA with value 0x0F and mask
  // 0x03 give 0xAB.
  outputs = (outputs & ~std::uint32_t{mask}) | (value & mask);
  status = Yat_WriteDataReg(board, kYatGpioIoOutputs, outputs);
  // Updated only after a successful write, so a failed write leaves the shadow at the last levels
  // written.
  if (status == QELHW_OK) state->outputShadow = shadow;
  return status;
}

PARDOW_API QelHwStatus QelHw_GPIO_Write(std::uint32_t board, std::uint32_t unit, std::uint32_t value,
                                        std::uint32_t mask) {
  // Bits 8 and up of value and mask are dropped.
  return Yat_GenPurposeIO_Output_Write(board, unit, LowByte(value), LowByte(mask));
}

PARDOW_API QelHwStatus Yat_GenPurposeIO_Output_Read(std::uint32_t board, std::uint32_t unit, std::uint8_t* value,
                                                    std::uint8_t mask) {
  const YatIoBoardState* state = YatGpioState(board);
  if (state == nullptr) return YatGpioArgumentInvalid("Yat_GenPurposeIO_Output_Read");
  // Unlike Output_Write, a unit other than 0 is an error here.
  if (value == nullptr || unit != 0) return QELHW_ERROR_ARG_INVALID;
  std::uint32_t outputs = 0;
  const QelHwStatus status = Yat_ReadDataReg(board, kYatGpioIoOutputs, &outputs);
  if (status != QELHW_OK) return status;
  // Undoes the inversion applied on write, so levels written and read back under the same
  // inversion match.
  if (YatGpioOutputsInverted(*state)) outputs = ~outputs;
  *value = mask & LowByte(outputs);
  return QELHW_OK;
}

// Uses only board. The unit and the third argument are ignored, and there is no board-state
// lookup.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Get_Fault(std::uint32_t board, std::uint32_t, std::uint32_t,
                                                  std::uint32_t* fault) {
  if (fault == nullptr) return QELHW_ERROR_ARG_INVALID;
  std::uint32_t inputs = 0;
  const QelHwStatus status = Yat_ReadDataReg(board, kYatGpioIoInputs, &inputs);
  if (status != QELHW_OK) return status;
  *fault = (inputs & kYatGpioFault) != 0 ? kFaultReported : 0;
  return QELHW_OK;
}

PARDOW_API QelHwStatus Yat_GenPurposeIO_Set_Power_Good(std::uint32_t, std::uint32_t, std::uint32_t) {
  return QELHW_ERROR_NOT_SUPPORTED;
}

PARDOW_API QelHwStatus Yat_Digital_IsIoBoardPresent(std::uint32_t board, std::uint32_t index, std::uint8_t* present) {
  // Only index 0 is answered. present is still cleared so the caller does not read stale data.
  if (index != 0) {
    if (present != nullptr) *present = 0;
    return QELHW_ERROR_NOT_SUPPORTED;
  }
  const YatBoardEntry* entry = Yat_GetBoardEntry(board);
  // An unknown board is refused before present is touched.
  if (entry == nullptr) return QELHW_ERROR_ARG_INVALID;
  // present is optional. With a null pointer the call still returns OK.
  if (present != nullptr) *present = entry->xioPresent != 0 ? 1 : 0;
  return QELHW_OK;
}
