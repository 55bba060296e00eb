// The serial-port module: serial-port objects of the server (port count,
// open and close, settings as capability masks and one-flag parameters,
// reads and writes of bytes), reaching the port only through the board's
// serial function table (source/QelAcq/board/YatSerialTable.h). A port has one
// owner at a time, kept in the shared section, and is its client's in the
// serving process; an instance's end releases the ports it opened, and a port
// whose owner died is taken back at the next open. Every status carries the
// module part 0x7800000.
#pragma once

#include <cstdint>

#include "source/QelAPI/QelHandle.h"
#include "source/QelAPI/QelStatus.h"

inline constexpr QelStatus kSerialModule = 0x07800000;
inline constexpr QelStatus kSerialBadHandle = 0x7801E01;
inline constexpr QelStatus kSerialNoTable = 0x780004B;
inline constexpr QelStatus kSerialInUse = 0x7800054;
inline constexpr QelStatus kSerialNullOutput = 0x7800336;
inline constexpr QelStatus kSerialNoMemory = 0x7800047;
inline constexpr QelStatus kSerialNoHandleMemory = 0x7801547;
inline constexpr QelStatus kSerialNoSuchServer = 0x7800133;
inline constexpr QelStatus kSerialNoSuchPort = 0x7800233;
inline constexpr QelStatus kSerialReadTooLarge = 0x780022A;
inline constexpr std::uint32_t kSerialLargestRead = 65536;

// The object behind a serial handle: the server handle the port was opened
// through, the port, then the capability masks and the parameters.
struct SerialPortRecord {
  std::uint32_t server[8];
  std::uint32_t port;
  std::uint32_t caps[5];
  std::uint32_t prms[7];
};
static_assert(sizeof(SerialPortRecord) == 84);
static_assert(offsetof(SerialPortRecord, port) == 32);
static_assert(offsetof(SerialPortRecord, caps) == 36);
static_assert(offsetof(SerialPortRecord, prms) == 56);

QelStatus SerialGetPortCount(const void* identifier, std::uint32_t* count);
// The instance's end: every port it opened; 27001: the asking client's.
QelStatus SerialReleaseProcessPorts();
QelStatus SerialReleaseClientPorts();
// A null server names this server.
QelStatus SerialOpen(const QelHandle* server, std::uint32_t port, QelHandle* out);
// The server and port the board's table resolves the identifier into (slot 8, or 9 for `alternate`).
QelStatus SerialOpenResolved(const void* identifier, bool alternate, QelHandle* out);
QelStatus SerialClose(const QelHandle* handle);
QelStatus SerialResetSettings(const QelHandle* handle);
QelStatus SerialGetCap(const QelHandle* handle, std::uint32_t id, void* out);
QelStatus SerialGetPrm(const QelHandle* handle, std::uint32_t id, void* out);
QelStatus SerialSetPrm(const QelHandle* handle, std::uint32_t id, std::uint32_t value);
QelStatus SerialRead(const QelHandle* handle, void* buffer, std::uint32_t size, std::uint32_t* count,
                     std::uint32_t timeout);
QelStatus SerialWrite(const QelHandle* handle, const void* buffer, std::uint32_t size, std::uint32_t* count,
                      std::uint32_t timeout);
