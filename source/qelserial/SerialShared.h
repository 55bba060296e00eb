// The serial-port module's block of the server driver's shared section: the
// count of open instances, the source of instance stamps, the default
// settings the board gave, and the ports of every board (each board has its
// own Camera Link ports 0 and 1).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "source/QelAPI/QelProcessOwner.h"
#include "source/QelAcq/board/YatSerialTable.h"

inline constexpr std::uint32_t kSerialBoards = 16;
inline constexpr std::uint32_t kSerialPortsPerBoard = 2;

struct SerialPortSlot {
  QelOwnerWord owner;    // the owning process (QelProcessOwner.h), 0 when free
  std::uint32_t openCount;
  std::uint32_t stamp;   // the instance that opened it
  std::uint64_t handle;  // the owner's handle object, an address in the owner process
};
static_assert(sizeof(SerialPortSlot) == 24);
static_assert(offsetof(SerialPortSlot, handle) == 16);

struct SerialSharedTable {
  std::atomic<std::int32_t> users;    // open instances
  std::atomic<std::uint32_t> stamps;  // the last stamp given; stamps are never given twice
  SerialSettings defaults;
  std::uint32_t reserved;
  SerialPortSlot ports[kSerialBoards][kSerialPortsPerBoard];
};
static_assert(offsetof(SerialSharedTable, defaults) == 8);
static_assert(offsetof(SerialSharedTable, ports) == 96);
static_assert(sizeof(SerialSharedTable) == 96 + 16 * 2 * 24);
