// The general I/O module's block of the server driver's shared section: per
// (board, unit type) a use counter and the units (descriptions, owners, line
// states), and per (board, input unit) the callback record of each line.
// Function, context and owner handle are addresses in the owning process,
// followed only there.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "source/QelAPI/QelProcessOwner.h"
#include "source/qelgio/GioTable.h"

inline constexpr std::uint32_t kGioBoards = 16;
inline constexpr std::uint32_t kGioTypes = 2;
inline constexpr std::uint32_t kGioLinesPerUnit = 8;

struct GioUnitBlock {
  std::atomic<std::int32_t> users;
  std::uint32_t unitCount;
  QelOwnerWord owners[kGioUnits];       // owning process of each unit (QelProcessOwner.h)
  std::uint64_t ownerHandles[kGioUnits];
  GioUnitDescription descriptions[kGioUnits];
  std::uint32_t lineStates[kGioUnits];  // read at initialisation, kept by each write
  std::uint64_t lastServer;             // the server handle that last opened a unit
};
static_assert(offsetof(GioUnitBlock, owners) == 8);
static_assert(offsetof(GioUnitBlock, descriptions) == 72);
static_assert(sizeof(GioUnitBlock) == 72 + 432 + 16 + 8);

struct GioCallbackRecord {
  std::uint64_t function;
  std::uint64_t context;
  std::uint32_t value;    // the event kind, then the last event's value
  std::uint32_t counter;
  std::uint8_t descriptor[32];  // the client's server handle, where callbacks go
};
static_assert(sizeof(GioCallbackRecord) == 56);

struct GioSharedTable {
  GioUnitBlock blocks[kGioBoards * kGioTypes];  // board x 2 + type
  GioCallbackRecord callbacks[kGioBoards][2][kGioLinesPerUnit];  // units 1 and 3
};
