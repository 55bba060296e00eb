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
#include "source/QelPixP/PixProRecords.h"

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
// The board's devices this process opened (for `client` alone when named).
QelStatus PixProReleaseBoardHandles(std::uint32_t board, const plat::ProcessIdentity* client);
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

// What the transfer module reaches directly (PixProXfer.cpp).
//
// The kind word of the board-side device record behind a live handle of this
// process: 0 (no producer: the board's host DMA type lacks bit 0) or 2; 0 too
// for a null, forged or closed handle. A transfer tests it as a kind.
inline constexpr std::uint32_t kPixProKindNoProducer = 0;
std::uint32_t PixProGetState(const QelHandle* handle);
// The transfer's steps on the slot `slot` of board `board`, told to the pixel
// processor: an acquisition's stage connected into on-board buffers, a
// destination buffer bound (its position in the chain), a slot disconnected,
// an internal stage released. The board has nothing to do with them: each
// leaves a trace line in the log and answers 0; the transfer goes on only
// when the connect and the bind answer 0.
QelStatus PixProXferConnectHook(std::uint32_t board, std::uint32_t slot, const QelHandle* source);
QelStatus PixProXferBufferHook(std::uint32_t board, std::uint32_t slot, std::uint32_t buffer);
QelStatus PixProXferDisconnectHook(std::uint32_t board, std::uint32_t slot, const QelHandle* source);
QelStatus PixProXferReleaseHook(std::uint32_t board, std::uint32_t slot);
