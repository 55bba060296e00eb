// The main board's group: four inputs with their edge or polarity selection
// and one output byte. The settings of the I/O board's group have no
// counterpart here and answer as such.
#include "driver/user/library/Pardow.h"
#include "driver/user/gpio/YatGpio.h"
#include "driver/user/gpio/YatGpioRegisters.h"

namespace {

// The main board's edge-selection bits moved to their place in the inputs register.
constexpr std::uint32_t kEdgeField = kYatGpioMainEdgeBits << kYatGpioMainEdgeShift;

// Keeps bits 0 to 7 of the register word.
std::uint8_t LowByte(std::uint32_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

// Bits 20..23 of the inputs register become (old & ~mask) | (p & mask). The
// edges latched meanwhile stay for the interrupt routine: writing back the
// ones read would acknowledge them, and their events would be lost.
QelHwStatus WriteEdgeBits(std::uint32_t board, std::uint32_t inputs, std::uint32_t mask, std::uint32_t p) {
  // With old edges 0101, mask 0011 and p 0xFF, the result is 0100 | 0011 = 0111. The next line
  // cuts p's extra bits to the edge field.
  const std::uint32_t edges = (((inputs & kEdgeField) >> kYatGpioMainEdgeShift) & ~mask) | (p & mask);
  // Bits outside the edge and latch fields are written back as they were read.
  inputs = (inputs & ~(kEdgeField | kYatGpioMainLatchBits)) | ((edges & kYatGpioMainEdgeBits) << kYatGpioMainEdgeShift);
  return Yat_WriteDataReg(board, kYatGpioMainInputs, inputs);
}

}  // namespace

// Refused for every argument.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Input_Setting2(std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t) {
  return QELHW_ERROR_NOT_SUPPORTED;
}

PARDOW_API QelHwStatus Yat_GenPurposeIO_Input_Read2(std::uint32_t board, std::uint32_t, std::uint8_t* value,
                                                    std::uint8_t mask) {
  // There is no board-state lookup and no inversion here, unlike the I/O board.
  if (value == nullptr) return QELHW_ERROR_ARG_INVALID;
  std::uint32_t inputs = 0;
  const QelHwStatus status = Yat_ReadDataReg(board, kYatGpioMainInputs, &inputs);
  if (status != QELHW_OK) return status;
  *value = mask & LowByte(inputs);
  return QELHW_OK;
}

// Accepted and ignored.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Output_Setting2(std::uint32_t, std::uint32_t, std::uint32_t) {
  return QELHW_OK;
}

PARDOW_API QelHwStatus Yat_GenPurposeIO_Output_Write2(std::uint32_t board, std::uint32_t unit, std::uint8_t value,
                                                      std::uint8_t mask) {
  // Units other than 0 succeed without writing.
  if (unit != 0) return QELHW_OK;
  std::uint32_t outputs = 0;
  const QelHwStatus status = Yat_ReadDataReg(board, kYatGpioMainOutputs, &outputs);
  if (status != QELHW_OK) return status;
  // No shadow is kept for this group. Only the masked bits change, and bits above 7 stay as read.
  return Yat_WriteDataReg(board, kYatGpioMainOutputs, (outputs & ~std::uint32_t{mask}) | (value & mask));
}

PARDOW_API QelHwStatus Yat_GenPurposeIO_Output_Read2(std::uint32_t board, std::uint32_t unit, std::uint8_t* value,
                                                     std::uint8_t mask) {
  // A unit other than 0 is an error here, though the write accepts it.
  if (value == nullptr || unit != 0) return QELHW_ERROR_ARG_INVALID;
  std::uint32_t outputs = 0;
  const QelHwStatus status = Yat_ReadDataReg(board, kYatGpioMainOutputs, &outputs);
  if (status != QELHW_OK) return status;
  *value = mask & LowByte(outputs);
  return QELHW_OK;
}

PARDOW_API QelHwStatus Yat_GenPurposeIO_Input_Polarity2(std::uint32_t board, std::uint32_t, std::uint32_t mask,
                                                        std::uint32_t polarity) {
  std::uint32_t inputs = 0;
  const QelHwStatus status = Yat_ReadDataReg(board, kYatGpioMainInputs, &inputs);
  if (status != QELHW_OK) return status;
  // Only kYatGpioPolaritySet sets the masked edge bits; any other polarity clears them. The
  // recorded trigger detection is not updated.
  return WriteEdgeBits(board, inputs, mask, polarity == kYatGpioPolaritySet ? 0xFF : 0);
}

PARDOW_API QelHwStatus Yat_GenPurposeIO_Input_TriggerDetection2(std::uint32_t board, std::uint32_t, std::uint32_t mask,
                                                                std::uint32_t mode) {
  YatIoBoardState* state = YatGpioState(board);
  // The board state is needed only to record the detection bits.
  if (state == nullptr) return QELHW_ERROR_ARG_INVALID;
  std::uint32_t inputs = 0;
  QelHwStatus status = Yat_ReadDataReg(board, kYatGpioMainInputs, &inputs);
  if (status != QELHW_OK) return status;
  const std::uint32_t p = mode == kYatGpioDetectionModeOne ? 0xFF : 0;
  // Like the I/O board, mode 1 selects all masked lines. The record is kept only if the write
  // below succeeds.
  const std::uint32_t detection = (state->triggerDetection & ~mask) | (p & mask);
  status = WriteEdgeBits(board, inputs, mask, p);
  if (status == QELHW_OK) state->triggerDetection = detection;
  return status;
}

// Output type, input level and connector have nothing to set on this group, so each returns OK.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Output_Type2(std::uint32_t, std::uint32_t, std::uint32_t) { return QELHW_OK; }

PARDOW_API QelHwStatus Yat_GenPurposeIO_Input_Level2(std::uint32_t, std::uint32_t, std::uint32_t) { return QELHW_OK; }

PARDOW_API QelHwStatus Yat_GenPurposeIO_Connector2(std::uint32_t, std::uint32_t, std::uint32_t) { return QELHW_OK; }

// Refused for every argument.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Set_Power_Good2(std::uint32_t, std::uint32_t, std::uint32_t) {
  return QELHW_ERROR_NOT_SUPPORTED;
}

PARDOW_API QelHwStatus Yat_GenPurposeIO_Get_Fault2(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t* fault) {
  // fault is always set to 0 when given.
  if (fault == nullptr) return QELHW_ERROR_ARG_INVALID;
  *fault = 0;
  return QELHW_OK;
}
