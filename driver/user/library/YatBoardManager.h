// Exports of the board manager: values that follow from the board model, the
// firmware keys of the configuration store, the firmware check and the
// daughter-board FPGAs, the hardware reset, the device parameters and the
// firmware copies between files and flash sections.
#pragma once

#include <cstdint>

#include "driver/user/requests/QelHwStatus.h"

#ifndef PARDOW_API
// extern "C" keeps the names unmangled, and default visibility exports them even from a build that
// hides symbols by default. The #ifndef lets an includer supply its own definition first.
#define PARDOW_API extern "C" __attribute__((visibility("default")))
#endif

// Board model values.
PARDOW_API QelHwStatus Yat_Man_GetMaxGPIO(std::uint32_t board, std::uint32_t* count);
// For a known board, *second is set to 0 and *ports to 1 or 2, following the model word and the
// running firmware. It returns QELHW_ERROR_ARG_INVALID for an unknown board or a null pointer.
PARDOW_API QelHwStatus Yat_Man_GetSerialPortCount(std::uint32_t board, std::uint32_t* ports, std::uint32_t* second);
// Reports 16 for every known board.
PARDOW_API QelHwStatus Yat_Man_GetInternalBusWidth(std::uint32_t board, std::uint32_t* width);
// Accepts any value and returns QELHW_OK without touching the board, as do Connect and Disconnect.
PARDOW_API QelHwStatus Yat_Man_SetVariableClockFrequency(std::uint32_t board, std::uint32_t frequency);
PARDOW_API QelHwStatus Yat_Man_Connect(std::uint32_t board, std::uint32_t flags);
PARDOW_API QelHwStatus Yat_Man_Disconnect(std::uint32_t board, std::uint32_t flags);

// Firmware keys of the configuration store.
struct YatRegistryFirmwareKeyInfo;
// YatRegistryFirmwareKeyInfo is only forward-declared above, which is enough for a pointer
// parameter; a caller that fills or reads it needs the full definition.
PARDOW_API QelHwStatus Yat_Man_GetRegistryFirmwareKeyInfo(std::uint32_t board, std::uint32_t section,
                                                          std::uint32_t flags, YatRegistryFirmwareKeyInfo* info);
PARDOW_API QelHwStatus Yat_Man_GetRegistryFirmwareKey(std::uint32_t board, std::uint32_t section, char* key,
                                                      std::uint32_t size);
PARDOW_API QelHwStatus Yat_Man_GetFpgaFileName(std::uint32_t board, std::uint32_t section, char* name,
                                               std::uint32_t size);
PARDOW_API QelHwStatus Yat_Man_SetFpgaFileName(std::uint32_t board, std::uint32_t section, const char* file);

// Firmware check and daughter boards.
PARDOW_API QelHwStatus Yat_FPGA_Initialize(std::uint32_t board);
PARDOW_API QelHwStatus Yat_Man_UpdateFpga(std::uint32_t board);
PARDOW_API QelHwStatus Yat_Man_IoBoard_UpdateFpga(std::uint32_t board);
PARDOW_API QelHwStatus Yat_Man_IpuBoard_UpdateFpga(std::uint32_t board);
PARDOW_API std::uint32_t Yat_Man_isIoBoardFpgaLoaded(std::uint32_t board);
PARDOW_API std::uint32_t Yat_Man_isIpuBoardFpgaLoaded(std::uint32_t board);
PARDOW_API QelHwStatus Yat_Man_IoBoard_Unload(std::uint32_t board);
PARDOW_API QelHwStatus Yat_Man_IpuBoard_Unload(std::uint32_t board);

// Hardware reset.
PARDOW_API QelHwStatus Yat_Man_Board_HWReset_At_Address(std::uint32_t board, std::uint32_t flags,
                                                        std::uint32_t address);
// Same as the _At_Address form with address 0. Bit 0 of flags asks for a reload from flash,
// followed by an FPGA unload, before the set-up chain runs again.
PARDOW_API QelHwStatus Yat_Man_Board_HWReset(std::uint32_t board, std::uint32_t flags);
// Calls Yat_Man_Board_HWReset with flags 1, so this reset always reloads from flash.
PARDOW_API QelHwStatus Yat_Man_Board_Reset(std::uint32_t board);

// Device parameters and firmware information.
PARDOW_API QelHwStatus Yat_Man_GetDevicePrm(std::uint32_t board, std::uint32_t section, std::uint32_t parameter,
                                            std::uint32_t size, void* value);
PARDOW_API QelHwStatus Yat_Man_SetDevicePrm(std::uint32_t board, std::uint32_t section, std::uint32_t parameter,
                                            std::uint32_t size, void* value);
PARDOW_API QelHwStatus QelHw_X_Firmware_GetVersionInfo(std::uint32_t board, std::uint32_t section,
                                                       std::uint32_t* stateFlags, std::uint8_t* header,
                                                       std::uint32_t bufferSize, std::uint32_t* headerSize);
PARDOW_API QelHwStatus QelHw_X_Firmware_GetName(std::uint32_t board, std::uint32_t section, char* name,
                                                std::uint32_t size);
PARDOW_API QelHwStatus Yat_Man_Load_Firmware(std::uint32_t board, std::uint32_t section, const char* file);
PARDOW_API QelHwStatus Yat_Man_Save_Firmware(std::uint32_t board, std::uint32_t section, const char* file);
// Copies the whole flash firmware record, so record must hold at least that many bytes.
PARDOW_API QelHwStatus Yat_Man_GetVirtex2Info(std::uint32_t board, std::uint8_t* record);
// Reads the firmware date register of FPGA section 0.
PARDOW_API QelHwStatus Yat_Man_GetSpartanTimeDate(std::uint32_t board, std::uint32_t* value);
// The state follows the firmware date, and any level above 2 overrides it. The date read's status
// is returned.
PARDOW_API QelHwStatus Yat_Man_Get_HwState(std::uint32_t board, std::uint32_t* state, std::uint32_t level);
// The busy bit is bit 24 or bit 31 depending on the firmware date, and options bit 30 inverts the
// answer.
PARDOW_API QelHwStatus Yat_Man_Get_HwBufferFree(std::uint32_t board, std::uint32_t word, std::uint8_t* isFree,
                                                std::uint32_t options);
// Returns QELHW_ERROR_NOT_IMPLEMENTED for older firmware. Writes the counter only when options bit
// 29 is set.
PARDOW_API QelHwStatus Yat_Man_Get_HwBufferCounter(std::uint32_t board, std::uint32_t word,
                                                   std::uint32_t* counter, std::uint32_t options);
// Returns the plain value 0 for any board.
PARDOW_API QelHwStatus Yat_Man_GetHostDmaType(std::uint32_t board);
// Taken from bit 31 of the active firmware header's option bits.
PARDOW_API QelHwStatus Yat_Man_IsGutentagNeeded(std::uint32_t board, std::uint32_t* needed);
// Returns 1 when the QelAPI.DLL file version, read as major * 100 + minor, is at least 620, and 0
// otherwise or when the file cannot be read.
PARDOW_API std::uint32_t Yat_Man_isMultiDmaSupported(std::uint32_t verbose);
// These two and the four serial-port entries below return QELHW_ERROR_NOT_IMPLEMENTED.
PARDOW_API QelHwStatus QelHw_Pnp_RegisterCallback(void* callback, void* context);
PARDOW_API QelHwStatus QelHw_Pnp_UnregisterCallback(void* callback);
PARDOW_API QelHwStatus Yat_Man_CreateSerialPorts(std::uint32_t board);
PARDOW_API QelHwStatus Yat_Man_DestroySerialPorts(std::uint32_t board);
PARDOW_API QelHwStatus Yat_Man_OpenSerialPortInterface(std::uint32_t board);
PARDOW_API QelHwStatus Yat_Man_CloseSerialPortInterface(std::uint32_t board);
