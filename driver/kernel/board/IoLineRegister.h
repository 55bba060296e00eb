// Register 0x820 holds the main board's input lines, the edges latched on
// them for the interrupt routine (bits 4..7, acknowledged by writing ones),
// and the lines' event enables and edge selections. The interrupt routine
// acknowledges by writing back the whole value it read, so every other write
// of the register is made under the interrupt's lock, or that write-back
// could undo it.
#pragma once

#include <cstdint>

#include "driver/kernel/core/YatExtensions.h"

inline constexpr std::uint32_t kYatIoLineRegister = 0x820;
inline constexpr std::uint32_t kYatIoLineLatches = 0xF0;

// Yat_WriteReg and Yat_SetBitsReg, made under the interrupt's lock when the
// register is 0x820 and the board's interrupt is connected.
QelHwStatus YatWriteRegBesideIsr(YatBoardExtension* board, std::uint32_t offset, std::uint32_t value);
QelHwStatus YatSetBitsRegBesideIsr(YatBoardExtension* board, std::uint32_t offset, std::uint32_t value,
                                   std::uint32_t mask);
