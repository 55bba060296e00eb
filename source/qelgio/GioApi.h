// The general I/O module: GIO units of a board opened by one process at a
// time, their lines read and written under masks, their parameters and
// capabilities, and callbacks on input edges. Unit descriptions and owners
// live in the shared section (GioShared.h); the hardware is reached only
// through the board's GioFunctionTable (GioTable.h). Statuses carry the
// module part 0x6400000, ORed onto the small kinds of the board slots.
#pragma once

#include <cstdint>

#include "source/QelAPI/QelHandle.h"
#include "source/QelAPI/QelStatus.h"

inline constexpr QelStatus kGioModule = 0x06400000;
inline constexpr QelStatus kGioBadHandle = 0x6401901;
inline constexpr QelStatus kGioNoTable = 0x640004B;
inline constexpr QelStatus kGioBadBoard = 0x6400036;
inline constexpr QelStatus kGioNoSuchUnit = 0x6400135;
inline constexpr QelStatus kGioNullOutput = 0x6400236;
inline constexpr QelStatus kGioNullValue = 0x6400336;
inline constexpr QelStatus kGioInUse = 0x6400054;
inline constexpr QelStatus kGioNoMemory = 0x6400047;
inline constexpr QelStatus kGioNoHandleMemory = 0x6401547;
inline constexpr QelStatus kGioNotSupported = 0x6400046;

// 21000-21014.
QelStatus GioOpen(const QelHandle* server, std::uint32_t unit, QelHandle* out);
QelStatus GioClose(const QelHandle* handle);
QelStatus GioGetUnitCount(const QelHandle* server, std::uint32_t* count);
QelStatus GioRefreshUnit(const QelHandle* handle);
QelStatus GioGetPrm(const QelHandle* handle, std::uint32_t id, void* out);
QelStatus GioGetCap(const QelHandle* handle, std::uint32_t id, void* out);
QelStatus GioSetPrm(const QelHandle* handle, std::uint32_t id, std::uint32_t value);
QelStatus GioUnregisterCallback(const QelHandle* handle, std::uint64_t function);
QelStatus GioReadInputs(const QelHandle* handle, std::uint32_t* value);
QelStatus GioWriteOutputs(const QelHandle* handle, std::uint32_t mask, std::uint32_t value);
// The asking client's units of the server's board (null: this server's).
QelStatus GioReleaseServerUnits(const QelHandle* server);
QelStatus GioRegisterCallback(const QelHandle* handle, std::uint32_t kind, std::uint32_t lines, std::uint64_t function,
                              std::uint64_t context, const void* descriptor);
QelStatus GioSetDeviceValue(const QelHandle* handle, std::uint32_t first, std::uint32_t second);
