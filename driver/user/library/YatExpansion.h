// Exports of the expansion processing unit and of the high-speed link
// (management bus, PHYs, lanes, serial channel). Their driver sections are
// not served by this board's driver; the requests are carried all the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/kernel/records/YatIoctl.h"
#include "driver/user/requests/QelHwStatus.h"

#ifndef PARDOW_API
// Used only when no earlier header has defined PARDOW_API. It gives each export C linkage and
// default symbol visibility.
#define PARDOW_API extern "C" __attribute__((visibility("default")))
#endif

// Only declared here. This header passes both types by pointer and never needs their layout.
struct YatTransferHandle;
struct YatRegisterPairs;

// Request codes for the expansion unit, four apart. Each is paired with one of the packed records
// below by the calls in the expansion source.
inline constexpr std::uint32_t YAT_IOCTRL_EXPIPU_WRITE_REG = 0x223000;
inline constexpr std::uint32_t YAT_IOCTRL_EXPIPU_READ_REG = 0x223004;
inline constexpr std::uint32_t YAT_IOCTRL_EXPIPU_START_XFER = 0x223008;
inline constexpr std::uint32_t YAT_IOCTRL_EXPIPU_CREATE_XFER = 0x22300C;
inline constexpr std::uint32_t YAT_IOCTRL_EXPIPU_DESTROY_XFER = 0x223010;

// Request codes for the high-speed link, also four apart, starting at 0x223200.
inline constexpr std::uint32_t YAT_IOCTRL_MDIO_READ = 0x223200;
inline constexpr std::uint32_t YAT_IOCTRL_MDIO_WRITE = 0x223204;
inline constexpr std::uint32_t YAT_IOCTRL_HS_PHY_RESET = 0x223208;
inline constexpr std::uint32_t YAT_IOCTRL_HS_SET_LANES = 0x22320C;
inline constexpr std::uint32_t YAT_IOCTRL_MDIO_PHY_STATUS = 0x223210;
inline constexpr std::uint32_t YAT_IOCTRL_CLHS_SERIAL_READ_PORT = 0x223214;
inline constexpr std::uint32_t YAT_IOCTRL_CLHS_SERIAL_WRITE_PORT = 0x223218;
inline constexpr std::uint32_t YAT_IOCTRL_CLHS_SERIAL_CONNECT_PORT = 0x22321C;
inline constexpr std::uint32_t YAT_IOCTRL_CLHS_SERIAL_DISCONNECT_PORT = 0x223220;

#pragma pack(push, 1)
// The records are packed, so no padding is added. From the asserts below, the request header is 8
// bytes and the status word is 4.
struct YatExpIpuRegisterIn {
  YatIocHeader header;
  std::uint32_t reg;
  // The write request is the only one that carries a value; reads use the shorter YatExpIpuReadIn.
  std::uint32_t value;  // write only
};
struct YatExpIpuReadIn {
  YatIocHeader header;
  std::uint32_t reg;
};
// The status word comes first, and the value follows at offset 4.
struct YatExpIpuValueOut {
  YatIocStatus status;
  std::uint32_t value;
};
// Packing puts the 64-bit handle at offset 12, which is not 8-byte aligned. second follows at
// offset 20, for 24 bytes in all.
struct YatExpIpuStartIn {
  YatIocHeader header;
  std::uint32_t first;
  std::uint64_t kernelHandle;
  std::uint32_t second;
};
// 16 bytes: the 8-byte header, then the 64-bit buffer description.
struct YatExpIpuCreateIn {
  YatIocHeader header;
  std::uint64_t hostBufferDescription;
};
// 12 bytes: the handle starts at offset 4, right after the status word.
struct YatExpIpuCreateOut {
  YatIocStatus status;
  std::uint64_t kernelHandle;
};
// 24 bytes: the handle at 8 and the argument at 16.
struct YatExpIpuDestroyIn {
  YatIocHeader header;
  std::uint64_t kernelHandle;
  std::uint64_t argument;
};
// phy and device take one byte each at offsets 8 and 9, reg sits at 10 and value at 12, for 14
// bytes.
struct YatMdioIn {
  YatIocHeader header;
  std::uint8_t phy;
  std::uint8_t device;
  std::uint16_t reg;
  std::uint16_t value;  // write only
};
// The same layout without the value, 12 bytes.
struct YatMdioReadIn {
  YatIocHeader header;
  std::uint8_t phy;
  std::uint8_t device;
  std::uint16_t reg;
};
// 6 bytes: a 16-bit value right after the 4-byte status word.
struct YatMdioOut {
  YatIocStatus status;
  std::uint16_t value;
};
// One 16-byte record with two 32-bit words serves all three requests named.
struct YatLinkPairIn {  // PHY reset, lanes, PHY status
  YatIocHeader header;
  std::uint32_t first;
  std::uint32_t second;
};
struct YatLinkValueOut {
  YatIocStatus status;
  std::uint32_t value;
};
// The buffer travels as a 64-bit integer at offset 16, after the port and count words.
struct YatLinkSerialIn {
  YatIocHeader header;
  std::uint32_t port;
  std::uint32_t count;
  std::uint64_t buffer;
};
#pragma pack(pop)
// These asserts pin the byte layout each request sends, so a changed field type or packing stops
// the build.
static_assert(sizeof(YatExpIpuRegisterIn) == 16 && offsetof(YatExpIpuRegisterIn, value) == 12);
static_assert(sizeof(YatExpIpuReadIn) == 12 && sizeof(YatExpIpuValueOut) == 8);
static_assert(sizeof(YatExpIpuStartIn) == 24 && offsetof(YatExpIpuStartIn, kernelHandle) == 12 &&
              offsetof(YatExpIpuStartIn, second) == 20);
static_assert(sizeof(YatExpIpuCreateIn) == 16 && sizeof(YatExpIpuCreateOut) == 12);
static_assert(sizeof(YatExpIpuDestroyIn) == 24 && offsetof(YatExpIpuDestroyIn, argument) == 16);
static_assert(sizeof(YatMdioIn) == 14 && offsetof(YatMdioIn, reg) == 10 && offsetof(YatMdioIn, value) == 12);
static_assert(sizeof(YatMdioReadIn) == 12 && sizeof(YatMdioOut) == 6);
static_assert(sizeof(YatLinkPairIn) == 16 && sizeof(YatLinkValueOut) == 8);
static_assert(sizeof(YatLinkSerialIn) == 24 && offsetof(YatLinkSerialIn, buffer) == 16);

// Expansion processing unit.
PARDOW_API QelHwStatus Yat_ExpIpu_IsPresent(std::uint32_t board, std::uint32_t* present);
// Refuses a board with no expansion unit before any request is sent.
PARDOW_API QelHwStatus Yat_ExpIpu_WriteDataReg(std::uint32_t board, std::uint32_t reg, std::uint32_t value);
PARDOW_API QelHwStatus Yat_ExpIpu_WriteBlockIndexReg(std::uint32_t board, const YatRegisterPairs* pairs,
                                                     std::uint32_t count);
PARDOW_API QelHwStatus Yat_ExpIpu_ReadDataReg(std::uint32_t board, std::uint32_t reg, std::uint32_t* value);
PARDOW_API QelHwStatus Yat_ExpIpu_ReadBlockIndexReg(std::uint32_t board, YatRegisterPairs* pairs, std::uint32_t count);
PARDOW_API QelHwStatus Yat_ExpIpu_CreateHostTransfer(std::uint32_t board, YatTransferHandle* handle,
                                                     std::uint64_t hostBufferDescription);
PARDOW_API QelHwStatus Yat_ExpIpu_StartHostTransfer(YatTransferHandle* handle, std::uint32_t first,
                                                    std::uint32_t second);
// The shown definition does nothing and always succeeds.
PARDOW_API QelHwStatus Yat_ExpIpu_StopHostTransfer(YatTransferHandle* handle);
PARDOW_API QelHwStatus Yat_ExpIpu_DestroyHostTransfer(YatTransferHandle* handle, std::uint64_t argument);
PARDOW_API QelHwStatus Yat_ExpIpu_Reset(std::uint32_t board);

// High-speed link.
PARDOW_API QelHwStatus Yat_MDIO_Read(std::uint32_t board, std::uint8_t phy, std::uint8_t device, std::uint16_t reg,
                                     std::uint16_t* value);
// Takes the value by copy, where Yat_MDIO_Read returns it through a pointer. phy, device and reg
// keep the same order as in YatMdioIn.
PARDOW_API QelHwStatus Yat_MDIO_Write(std::uint32_t board, std::uint8_t phy, std::uint8_t device, std::uint16_t reg,
                                      std::uint16_t value);
PARDOW_API QelHwStatus Yat_MDIO_Phys_Status(std::uint32_t board, std::uint32_t phy, std::uint32_t item,
                                            std::uint32_t* value);
PARDOW_API QelHwStatus Yat_Man_Reset_HighSpeed_Phy(std::uint32_t board, std::uint32_t first, std::uint32_t second);
PARDOW_API QelHwStatus Yat_Fpga_FE_SetLanes(std::uint32_t board, std::uint32_t first, std::uint32_t second);
PARDOW_API QelHwStatus Yat_Fpga_FE_Set_HS_Core(std::uint32_t board, std::uint32_t fpga, std::uint32_t bitsPerPixel,
                                               std::uint32_t lineLength, std::uint32_t lanes, std::uint32_t taps);
PARDOW_API QelHwStatus Yat_CLHS_Serial_Write_Port(std::uint32_t board, std::uint32_t port, std::uint32_t count,
                                                  const void* buffer);
// count is passed by pointer here but by value in the write form.
PARDOW_API QelHwStatus Yat_CLHS_Serial_Read_Port(std::uint32_t board, std::uint32_t port, std::uint32_t* count,
                                                 void* buffer);
PARDOW_API QelHwStatus Yat_CLHS_Serial_Connect_Port(std::uint32_t board, std::uint32_t port);
PARDOW_API QelHwStatus Yat_CLHS_Serial_Disconnect_Port(std::uint32_t board, std::uint32_t port);
