// Exports of the general-purpose I/O: the I/O board's group (no suffix, and
// the QelHw_GPIO_ pair), the main board's group (suffix 2), the I/O-board
// presence query and the camera UART's byte routines. Their only state is the
// board entry's YatIoBoardState in the shared section, so every process sees
// the same connector, output type, edge selection and outputs.
#pragma once

#include <cstdint>

#include "driver/user/requests/QelHwStatus.h"

#ifndef PARDOW_API
// Defined only when no earlier definition exists. extern "C" keeps the names unmangled, and
// default visibility exports them from the shared library.
#define PARDOW_API extern "C" __attribute__((visibility("default")))
#endif

// I/O board.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Input_Setting(std::uint32_t board, std::uint32_t unit, std::uint32_t setting,
                                                      std::uint8_t value);
// Reads the inputs register, inverts the whole word when the board state says inputs are inverted,
// then returns mask & low byte. An unknown board goes to YatGpioArgumentInvalid.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Input_Read(std::uint32_t board, std::uint32_t unit, std::uint8_t* value,
                                                   std::uint8_t mask);
// Passes only the low byte of mask to Input_Read. value is left untouched when the read fails.
PARDOW_API QelHwStatus QelHw_GPIO_Read(std::uint32_t board, std::uint32_t unit, std::uint32_t* value,
                                       std::uint32_t mask);
// Only bit 0 of setting counts. The control word is written and then a load pulse is raised and
// cleared.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Output_Setting(std::uint32_t board, std::uint32_t unit,
                                                       std::uint32_t setting);
// A unit other than 0 returns OK without writing. For unit 0 only the masked bits change, and the
// uninverted request is kept as the shadow.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Output_Write(std::uint32_t board, std::uint32_t unit, std::uint8_t value,
                                                     std::uint8_t mask);
// value and mask are cut to their low bytes before Output_Write.
PARDOW_API QelHwStatus QelHw_GPIO_Write(std::uint32_t board, std::uint32_t unit, std::uint32_t value,
                                        std::uint32_t mask);
// Unlike the write, a unit other than 0 is refused here. The register is inverted back when
// outputs are inverted.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Output_Read(std::uint32_t board, std::uint32_t unit, std::uint8_t* value,
                                                    std::uint8_t mask);
// Mode 1 sets the masked edge-selection bits and any other mode clears them. The record in the
// board state changes only after the write succeeds.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Input_TriggerDetection(std::uint32_t board, std::uint32_t unit,
                                                               std::uint32_t mask, std::uint32_t mode);
// Accepts type 1 or 2 and then drives the shadowed outputs again.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Output_Type(std::uint32_t board, std::uint32_t unit, std::uint32_t type);
// Accepts level 1, 2 or 4. Only 4 sets the control bit.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Input_Level(std::uint32_t board, std::uint32_t unit, std::uint32_t level);
// Accepts connector 1 or 2, then reapplies the recorded edge selection and the shadowed outputs.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Connector(std::uint32_t board, std::uint32_t unit, std::uint32_t connector);
// Reports 255 while the fault input bit is set and 0 otherwise.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Get_Fault(std::uint32_t board, std::uint32_t unit, std::uint32_t reserved,
                                                  std::uint32_t* fault);
PARDOW_API QelHwStatus Yat_GenPurposeIO_Set_Power_Good(std::uint32_t board, std::uint32_t unit, std::uint32_t value);
// An index other than 0 gives NOT_SUPPORTED and sets present to 0 when present is given.
PARDOW_API QelHwStatus Yat_Digital_IsIoBoardPresent(std::uint32_t board, std::uint32_t index, std::uint8_t* present);

// Main board.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Input_Setting2(std::uint32_t board, std::uint32_t unit, std::uint32_t setting,
                                                       std::uint8_t value);
// Reads the main board's inputs with no inversion and no board-state check.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Input_Read2(std::uint32_t board, std::uint32_t unit, std::uint8_t* value,
                                                    std::uint8_t mask);
// The I/O-board-only settings of this group return OK and change nothing.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Output_Setting2(std::uint32_t board, std::uint32_t unit,
                                                        std::uint32_t setting);
PARDOW_API QelHwStatus Yat_GenPurposeIO_Output_Write2(std::uint32_t board, std::uint32_t unit, std::uint8_t value,
                                                      std::uint8_t mask);
PARDOW_API QelHwStatus Yat_GenPurposeIO_Output_Read2(std::uint32_t board, std::uint32_t unit, std::uint8_t* value,
                                                     std::uint8_t mask);
// Writes the same edge field as TriggerDetection2 but leaves the recorded detection bits alone.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Input_Polarity2(std::uint32_t board, std::uint32_t unit, std::uint32_t mask,
                                                        std::uint32_t polarity);
PARDOW_API QelHwStatus Yat_GenPurposeIO_Input_TriggerDetection2(std::uint32_t board, std::uint32_t unit,
                                                                std::uint32_t mask, std::uint32_t mode);
PARDOW_API QelHwStatus Yat_GenPurposeIO_Output_Type2(std::uint32_t board, std::uint32_t unit, std::uint32_t type);
PARDOW_API QelHwStatus Yat_GenPurposeIO_Input_Level2(std::uint32_t board, std::uint32_t unit, std::uint32_t level);
PARDOW_API QelHwStatus Yat_GenPurposeIO_Connector2(std::uint32_t board, std::uint32_t unit, std::uint32_t connector);
PARDOW_API QelHwStatus Yat_GenPurposeIO_Set_Power_Good2(std::uint32_t board, std::uint32_t unit, std::uint32_t value);
// Always reports no fault.
PARDOW_API QelHwStatus Yat_GenPurposeIO_Get_Fault2(std::uint32_t board, std::uint32_t unit, std::uint32_t reserved,
                                                   std::uint32_t* fault);

// Camera UART (camera 0's byte registers; the port is not used).
PARDOW_API QelHwStatus Yat_UART_Read(std::uint32_t board, std::uint32_t port, std::uint8_t* byte);
PARDOW_API QelHwStatus Yat_UART_Write(std::uint32_t board, std::uint32_t port, std::uint8_t byte);
