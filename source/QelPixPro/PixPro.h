// The onboard pixel processor module: devices of a board opened by one
// handle of one process (tag 0xcccc0089), their parameters, capabilities,
// registers, memory, LUTs, attach state and event callbacks, all reached
// through the board part's PixProFunctionTable. Statuses carry 0x5800000.
//
// Ownership: a device's owner is claimed in the shared section by
// compare-and-swap of (process id, start time); an owner whose process has
// ended is reclaimed at the next open with a level-2 log line.
//
// Lock order: the module's process guard (every entry below takes it; no
// caller holds the API lock), then the board library's locks; a LUT's hold
// is taken inside the guard.
#pragma once

#include <cstdint>

#include "source/QelAPI/QelApi.h"
#include "source/QelPixPro/PixProRecords.h"

// The private record behind a handle: the object record, then what this
// process keeps of it.
struct PixProObject {
  PixProRecord record;
  std::uint32_t board;
  QelHandle* handle;
};

// The instance's installation and release steps.
QelStatus InstallPixProCommands(HostFuncHandler** token);
QelStatus PixProInit(std::uint32_t boardCount);
QelStatus PixProFree();

// Entry points of the commands (board and device from the request).
QelStatus PixProGetCount(std::uint32_t board, std::uint32_t* count);
QelStatus PixProOpen(std::uint32_t board, std::uint32_t device, QelHandle** handle);
QelStatus PixProClose(const QelHandle* handle);
QelStatus PixProReset(const QelHandle* handle);
QelStatus PixProReleaseBoardHandles(std::uint32_t board);
QelStatus PixProGetPrm(const QelHandle* handle, std::uint32_t id, void* value);
QelStatus PixProSetPrm(const QelHandle* handle, std::uint32_t id, const void* value);
QelStatus PixProGetCap(const QelHandle* handle, std::uint32_t id, void* value);

// The object of a live handle of this process, or null (the caller holds the guard).
PixProObject* PixProObjectOf(const QelHandle* handle);
// The module's process guard, held by each command around its work.
class PixProGuard {
 public:
  PixProGuard();
  ~PixProGuard();
  PixProGuard(const PixProGuard&) = delete;
  PixProGuard& operator=(const PixProGuard&) = delete;
};

// What the transfer module reaches directly: the device's kind (0 for a
// handle that is not valid) and four hooks that do nothing on this board.
std::uint32_t PixProGetState(const QelHandle* handle);
QelStatus PixProXferConnectHook(const QelHandle* handle);
QelStatus PixProXferBufferHook(const QelHandle* handle);
QelStatus PixProXferDisconnectHook(const QelHandle* handle);
QelStatus PixProXferReleaseHook(const QelHandle* handle);
