// The module's shared data section: one copy for every process of the machine
// that loads the module, made afresh once no living process holds it. The
// open counter starts at -1; each process that opens raises it and each that
// closes lowers it, so 0 means that only the caller has the module open.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/processes/process.h"
#include "source/QelHost/QelHostShared.h"
#include "source/vkm/VkmModule.h"

// The section's name on the machine: the module's file name.
inline constexpr char kVkmSharedDataName[] = "Ormel.VKM";
// Processes the counter keeps track of, so that one that died while open is
// not counted any more.
inline constexpr std::uint32_t kVkmMaxHolders = 64;

struct VkmSharedData {
  std::int32_t openCounter;                     // -1 until the first open (interlocked)
  std::uint32_t boardCount;                     // boards of the server driver
  std::uint32_t boardAvailable[kVkmMaxBoards];  // 1 once the board's server is in the SDK's database
  plat::ProcessIdentity holders[kVkmMaxHolders];  // processes that have the module open
  HostSharedTables host;                        // the module's host-messaging tables
};
static_assert(offsetof(VkmSharedData, boardCount) == 4);
static_assert(offsetof(VkmSharedData, boardAvailable) == 8);
static_assert(offsetof(VkmSharedData, holders) == 72);
static_assert(offsetof(VkmSharedData, host) == 1096);
static_assert(kHostTransactionCount == 256);

// Mapped at first use and kept for the life of the process.
VkmSharedData* VkmGetSharedData();

// Under the module mutex. Holders that died are taken out of the count, then
// this process joins, with the counter before its own raise in *before; false
// (nothing counted) when kVkmMaxHolders living processes hold the module.
bool VkmJoinOpenCounter(std::int32_t* before);
// This process leaves the count.
void VkmLeaveOpenCounter();
// Under the module mutex: holders that died are taken out of the count.
void VkmForgetDeadHolders();
std::int32_t VkmOpenCounter();
// The counter as it stands once the holders that died are out of it: what a
// reset and the other-openers parameter go by, at any moment, with no lock.
std::int32_t VkmLivingOpenCounter();
