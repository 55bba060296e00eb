// The module's tables toward the SDK and the five board operations of
// QelBoardControl.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/sdk/qelapi.h"
#include "platform/win/loader/version.h"
#include "qellib/QelLog.h"
#include "source/vkm/QelBoardControl.h"
#include "source/vkm/VkmFlashClaim.h"
#include "source/vkm/VkmModule.h"
#include "source/vkm/VkmShared.h"

namespace {

// The only kind QelCtrlGetModuleVersion answers; any other kind gets kVkmNotImplemented, before
// the pointer is even checked.
constexpr std::uint16_t kVersionPacked = 2;
constexpr std::uint32_t kHostPort = 222;

// Each slot that reaches the server driver is counted in while it runs (a
// close waits for it).
std::uint32_t QelCtrlResetBoard(std::uint8_t boardNumber) {
  const VkmDriverCall call;
  return VkmResetBoard(boardNumber);
}

std::uint32_t QelCtrlGetNBoards() {
  const VkmDriverCall call;
  return VkmBoardCount();
}

std::uint32_t QelCtrlEEPromRead(std::uint8_t boardNumber, std::uint32_t eeprom, std::uint32_t offset,
                                std::uint32_t size, void* buffer) {
  const VkmDriverCall call;
  const auto read = VkmSlot<ManEepromFn>(kManEepromReadData);
  if (read == nullptr) return kVkmNotImplemented;
  // Board numbers are 1-based at this table and 0-based at the server driver, so board 1 reads
  // driver board 0; the driver takes the buffer before the size, the reverse of this slot's order.
  return read(static_cast<std::uint32_t>(boardNumber) - 1, eeprom, offset, buffer, size);
}

// The module file's product version, packed.
std::uint32_t QelCtrlGetModuleVersion(std::uint16_t kind, std::uint32_t* version) {
  if (kind != kVersionPacked) return kVkmNotImplemented;
  if (version == nullptr) return kVkmNullPointer;
  const std::string file = plat::module_file_name(VkmModuleHandle());
  if (VkmModuleHandle() == nullptr || file.empty()) return kVkmUnknownOrOtherSize;
  plat::VersionRecord record{};
  if (!plat::read_file_version(file.c_str(), &record)) return kVkmNoVersionBlock;
  const std::uint16_t* product = record.product_version;
  *version = (static_cast<std::uint32_t>(product[0]) << 22) | ((product[1] & 0xFFFu) << 10) | (product[3] & 0x3FFu);
  return kVkmOk;
}

std::uint32_t QelCtrlGetHostPort(std::uint32_t* port) {
  // A null pointer is accepted and still reports success.
  if (port != nullptr) *port = kHostPort;
  return kVkmOk;
}

// The guard serializes every fill of the table and the allocation and release of the block, so a
// fill never races a copy of the table into a new block.
struct ControlTables {
  std::mutex guard;
  QelBoardControl table{};
  void* block = nullptr;  // QelGetControl's, of blockSize bytes
  std::uint32_t blockSize = 0;
};

// Constant-initialized, so the mutex and the null block exist before any caller runs, whatever the
// order of static initialization.
constinit ControlTables g_control{};

template <typename Fn>
void Put(QelBoardControl& table, QelBoardControlSlot slot, Fn function) {
  // The slot keeps only the address; a caller must cast it back to that slot's own function type.
  table.slot[slot] = reinterpret_cast<void*>(function);
}

void FillLocked() {
  QelBoardControl& table = g_control.table;
  // Slots not filled below stay null.
  std::memset(&table, 0, sizeof table);
  Put(table, kQelCtrlResetBoard, &QelCtrlResetBoard);
  Put(table, kQelCtrlGetNBoards, &QelCtrlGetNBoards);
  Put(table, kQelCtrlEEPromRead, &QelCtrlEEPromRead);
  Put(table, kQelCtrlGetModuleVersion, &QelCtrlGetModuleVersion);
  Put(table, kQelCtrlGetHostPort, &QelCtrlGetHostPort);
}

// These three are the entries of the table VkmGetOpenControl hands out; both opens pass 1 as the
// first argument, the full one with kVkmCloseAtDetach as its mode.
std::uint32_t VkmOpenFull() { return VkmOpen(1, kVkmCloseAtDetach); }
std::uint32_t VkmOpenWithMode(std::uint32_t mode) { return VkmOpen(1, mode); }
std::uint32_t VkmCloseModule() { return VkmClose(); }

}  // namespace

std::uint32_t VkmResetBoard(std::uint8_t boardNumber) {
  const auto reset = VkmSlot<ManResetBoardFn>(kManResetBoard);
  if (reset == nullptr) {
    VKM_LOG_MISSING("%s: HDInterface_QelReset => Man_ResetBoard Function Not Implemented.", kVkmLabel);
    return kVkmNotImplemented;
  }
  // Another process has the module open: its boards are in use. So is a
  // board another thread of this process programs.
  if (VkmLivingOpenCounter() > 0) return kVkmBoardInUse;
  // Same 0-based board index as the driver's reset; a busy board is reported as in use, not reset.
  if (VkmFlashBusy(static_cast<std::uint32_t>(boardNumber) - 1) != kVkmOk) return kVkmBoardInUse;
  return reset(static_cast<std::uint32_t>(boardNumber) - 1);
}

void VkmFillBoardControl() {
  std::lock_guard lock(g_control.guard);
  FillLocked();
}

void VkmFreeControlBlock() {
  std::lock_guard lock(g_control.guard);
  // Freeing null does nothing, so a second release is harmless; the next VkmGetControl then
  // allocates and fills a new block.
  std::free(g_control.block);
  g_control.block = nullptr;
  g_control.blockSize = 0;
}

std::uint32_t VkmGetControl(void** block, std::uint32_t size) {
  if (block == nullptr) return kVkmNullPointer;
  std::lock_guard lock(g_control.guard);
  if (g_control.block == nullptr) {
    // At least one byte, so a size of 0 still gets its own block; calloc zeroes it, so with a size
    // larger than the table the bytes behind it read as zero, and with a smaller one the table is
    // cut, e.g. size 8 copies only the first 8 bytes.
    void* made = std::calloc(std::max<std::uint32_t>(size, 1), 1);
    if (made == nullptr) return kVkmNoMemory;
    FillLocked();
    std::memcpy(made, &g_control.table, std::min<std::size_t>(size, sizeof g_control.table));
    g_control.block = made;
    // Later calls must ask for this same size.
    g_control.blockSize = size;
  } else if (size != g_control.blockSize) {
    // The block is never reallocated, so pointers already handed out stay valid; a different size
    // is refused instead.
    return kVkmUnknownOrOtherSize;
  }
  *block = g_control.block;
  return kVkmOk;
}

std::uint32_t VkmGetOpenControl(void* table, std::uint32_t size) {
  if (table == nullptr) return kVkmNullPointer;
  // The caller's buffer must hold size bytes; entries past the three of QelVkmControl stay zero.
  std::memset(table, 0, size);
  const qelapi::QelVkmControl control{VkmOpenFull, VkmCloseModule, VkmOpenWithMode};
  std::memcpy(table, &control, std::min<std::size_t>(size, sizeof control));
  return kVkmOk;
}
