/*
 * Serves the on-board memory requests of processes. Set-up carves each bank into equal regions,
 * each with a range manager of its own. Allocation, free and per-process release then go to the
 * manager of the region asked for, or of the region that holds the address. Every table change
 * happens under the board's allocator lock, and the running bytesAllocated total follows each
 * range given out or taken back, never dropping below zero. Bank 0's region count doubles as the
 * mark that set-up has happened, and ranges the driver takes for itself carry a key that a keyed
 * free must match.
 */
#include "driver/kernel/memory/OnboardMemory.h"

#include <algorithm>

#include "driver/kernel/core/MutexHold.h"
#include "driver/kernel/dispatch/ProcessTable.h"
#include "driver/kernel/core/StavroLog.h"
#include "platform/kernel/io/client.h"

using namespace plat::kernel;

namespace {

constexpr std::uint64_t kMegabyte = 1u << 20;

// The memory manager's tables are changed by requests of several processes
// at once. Their lock is held for table work only (never across a memory
// job), so a process's close never waits for another's on-board copy.
class OnboardMemoryLock : public YatMutexHold {
 public:
  explicit OnboardMemoryLock(YatBoardExtension* board) : YatMutexHold(&board->onboardAllocatorLock) {}
};

YatMemOwner CallerIdentity() {
  const ClientInfo* client = current_client();
  return client ? client->process : YatMemOwner{};
}

std::uint32_t CallerSlot(YatBoardExtension* board) {
  YatManagerExtension* manager = ManagerOf(board->managerDevice);
  // The slot is looked up by the current process id; with no manager device there is no slot, and
  // set-up refuses that case.
  return manager ? FindProcessSlot(manager, static_cast<std::uint64_t>(current_process_id())) : kYatNoProcessSlot;
}

bool Traced(YatBoardExtension* board, std::uint32_t flag) {
  YatManagerExtension* manager = ManagerOf(board->managerDevice);
  return manager != nullptr && (manager->traceFlags & flag);
}

QelHwStatus InitBankLocked(YatBoardExtension* board, std::uint32_t slot, std::uint32_t sizeMb, std::uint32_t regions,
                           std::uint32_t bank) {
  if (sizeMb > kYatMaxBankMegabytes) {
    STAVRO_LOG(kLogError, "%s: ERROR <Yat_InitFpgaMemoryManager> Invalid Memory size");
    return QELHW_ERROR_PARAMETER_INVALID;
  }
  if (regions > kYatRegionsPerBank) {
    STAVRO_LOG(kLogError, "%s: ERROR <Yat_InitFpgaMemoryManager> Invalid Number of Memory Regions");
    return QELHW_ERROR_PARAMETER_INVALID;
  }
  if (bank >= kYatMemoryBanks) {
    STAVRO_LOG(kLogError, "%s: ERROR <Yat_InitFpgaMemoryManager> Invalid Number of Memory Bank");
    return QELHW_ERROR_PARAMETER_INVALID;
  }
  // Parameters are checked before registration, so a bad size is reported even for an unregistered
  // caller; a regions value of 0 then leaves the bank untouched.
  if (slot == kYatNoProcessSlot) return QELHW_ERROR_PROCESS_NOT_REGISTERED;
  if (regions == 0) return QELHW_OK;
  YatFpgaMemory& memory = board->fpgaMemory;
  // sizeMb times the 64-bit megabyte gives a 64-bit product: 3072 MB over 8 regions makes regions
  // of 402653184 bytes, with region 2 starting at 805306368.
  const std::uint64_t regionSize = sizeMb * kMegabyte / regions;
  for (std::uint32_t region = 0; region < regions; ++region) {
    // A region already set up keeps its manager and its ranges, and only new regions add to the
    // bank's count; a failure part way leaves the regions made before it in place.
    if (memory.regions[bank][region] != nullptr) continue;
    memory.regions[bank][region] = MemManagerNewManager(region * regionSize, regionSize);
    if (memory.regions[bank][region] == nullptr) {
      STAVRO_LOG(kLogError, "%s: ERROR <Yat_InitFpgaMemoryManager> No memory manager allocated");
      return QELHW_ERROR_INSUFFICIENT_MEMORY;
    }
    memory.ownerSlot = static_cast<std::int32_t>(slot);
    ++memory.regionCount[bank];
  }
  // The region size is recorded only after every region exists; frees find their region by
  // dividing an address by this size.
  memory.regionSize[bank] = static_cast<std::uint32_t>(regionSize);
  return QELHW_OK;
}

void CloseLocked(YatBoardExtension* board) {
  YatFpgaMemory& memory = board->fpgaMemory;
  // Bank 0's count stands for the whole set-up, so a close before any set-up, or a second close,
  // returns at once.
  if (memory.regionCount[0] == 0) return;
  for (std::uint32_t bank = 0; bank < kYatMemoryBanks; ++bank) {
    // Every slot of every bank is visited, whether set up or not, and set back to null.
    for (YatMemManager*& region : memory.regions[bank]) {
      MemManagerDeleteManager(region);
      region = nullptr;
    }
    memory.regionSize[bank] = 0;
    memory.regionCount[bank] = 0;
  }
  memory.ownerSlot = -1;
  memory.bytesAllocated = 0;
}

YatMemManager* RegionOf(YatBoardExtension* board, std::uint32_t bank, std::uint32_t region) {
  // Out-of-range indexes answer null, like a region never set up, so callers need only one check.
  if (bank >= kYatMemoryBanks || region >= kYatRegionsPerBank) return nullptr;
  return board->fpgaMemory.regions[bank][region];
}

}  // namespace

// The caller's slot is looked up before the allocator is locked: the
// process table comes first in the lock order.
QelHwStatus Yat_InitMemoryManager(YatBoardExtension* board, std::uint32_t sizeMb, std::uint32_t regions,
                                  std::uint32_t bank) {
  const std::uint32_t slot = CallerSlot(board);
  OnboardMemoryLock lock(board);
  return InitBankLocked(board, slot, sizeMb, regions, bank);
}

QelHwStatus Yat_InitFpgaMemoryManager(YatBoardExtension* board, const std::uint32_t sizesMb[8],
                                      const std::uint32_t regions[8], std::uint32_t bankCount) {
  // bankCount is checked before the slot lookup and the lock; banks are then set up in order under
  // one hold of the lock, stopping at the first failure with earlier banks kept.
  if (bankCount > kYatMemoryBanks) {
    STAVRO_LOG(kLogError, "%s: ERROR <Yat_InitFpgaMemoryManager> Invalid Number of Memory Banks");
    return QELHW_ERROR_PARAMETER_INVALID;
  }
  const std::uint32_t slot = CallerSlot(board);
  OnboardMemoryLock lock(board);
  for (std::uint32_t bank = 0; bank < bankCount; ++bank) {
    QelHwStatus status = InitBankLocked(board, slot, sizesMb[bank], regions[bank], bank);
    if (status != QELHW_OK) return status;
  }
  return QELHW_OK;
}

QelHwStatus Yat_CloseFpgaMemoryManager(YatBoardExtension* board) {
  OnboardMemoryLock lock(board);
  CloseLocked(board);
  return QELHW_OK;
}

bool YatMemoryManagerInitialised(const YatBoardExtension* board) { return board->fpgaMemory.regionCount[0] >= 1; }

namespace {

QelHwStatus AllocRange(YatBoardExtension* board, std::uint32_t bank, std::uint32_t region, std::uint32_t size,
                       const void* key, std::uint32_t* address) {
  // The address is zeroed first, so every later failure leaves the caller a 0.
  if (address == nullptr) return QELHW_ERROR_ARG_INVALID;
  *address = 0;
  OnboardMemoryLock lock(board);
  YatMemManager* manager = RegionOf(board, bank, region);
  if (manager == nullptr) {
    STAVRO_LOG(kLogError, "%s:  <Yat_AllocFPGAMem> Board %d", static_cast<int>(board->boardSlot));
    return QELHW_ERROR_PARAMETER_INVALID;
  }
  std::uint64_t start = 0;
  // The caller's identity becomes the range's owner and the key rides along with it; every
  // on-board range is aligned to 2048.
  if (!MemManagerAllocate(manager, size, CallerIdentity(), kYatOnboardAlignment, &start, key)) {
    STAVRO_LOG(kLogError, "%s:  <Yat_AllocFPGAMem> Insufficient FPGA memory (board %d) memsize=%d",
               static_cast<int>(board->boardSlot), static_cast<int>(size));
    return QELHW_ERROR_INSUFFICIENT_MEMORY;
  }
  // The new range heads the newest-first used list, so its size is the rounded one the manager
  // took: a request of 10 bytes adds 12.
  board->fpgaMemory.bytesAllocated += manager->usedList->size;
  if (Traced(board, kTraceMemory))
    STAVRO_LOG(kLogTrace, "%s:  <Yat_AllocFPGAMem> Board[%d], Total Memory Allocated[%d] = %d",
               static_cast<int>(board->boardSlot), static_cast<int>(size),
               static_cast<int>(board->fpgaMemory.bytesAllocated));
  *address = static_cast<std::uint32_t>(start);
  return QELHW_OK;
}

// The region manager that holds `address` of the bank; null when there is none.
YatMemManager* RegionHolding(YatBoardExtension* board, std::uint32_t address, std::uint32_t bank) {
  const bool bankValid = bank < kYatMemoryBanks;
  const std::uint32_t regionSize = bankValid ? board->fpgaMemory.regionSize[bank] : 0;
  // The region is the address divided by the bank's region size: with 402653184-byte regions,
  // 0x30000000 falls in region 2. An invalid bank gives region 0, which RegionOf turns into null.
  const std::uint32_t region = bankValid && board->fpgaMemory.regionCount[bank] != 0 && regionSize != 0
                                   ? address / regionSize
                                   : 0;
  return RegionOf(board, bank, region);
}

// Returns the range at `address` of the bank to its region's free list; with
// an owner, only a range of that owner; with a key, only the range of that key.
QelHwStatus FreeRange(YatBoardExtension* board, std::uint32_t address, std::uint32_t bank, const YatMemOwner* owner,
                      const void* key) {
  OnboardMemoryLock lock(board);
  YatMemManager* manager = RegionHolding(board, address, bank);
  YatMemRange* range = manager != nullptr ? MemManagerFindUsed(manager, address) : nullptr;
  // A block of the driver's that the allocator took back already: nothing of it is left.
  if (key != nullptr && (range == nullptr || range->key != key)) return QELHW_OK;
  // With no manager, a board that is not started answers OK without a log; a started board reports
  // a bad parameter.
  if (manager == nullptr) {
    if (board->state != kYatBoardStarted) return QELHW_OK;
    STAVRO_LOG(kLogError, "%s:  <Yat_FreeFPGAMem> Board %d", static_cast<int>(board->boardSlot));
    return QELHW_ERROR_PARAMETER_INVALID;
  }
  if (range == nullptr) {
    // The address is a 32-bit on-board address: printed as the word it is.
    STAVRO_LOG(kLogError, "%s: Error <Yat_FreeFPGAMem(%d)> Invalid address [0x%08x]", static_cast<int>(board->boardSlot),
               address);
    // An address that starts no used range is logged but still answered OK.
    return QELHW_OK;
  }
  // Only request frees pass an owner; keyed frees pass null and may free a range of any process.
  if (owner != nullptr && !MemOwnerEquals(range->owner, *owner)) {
    STAVRO_LOG(kLogError, "%s: Error <Yat_FreeFPGAMem(%d)> Address [0x%08x] belongs to another process",
               static_cast<int>(board->boardSlot), address);
    return QELHW_ERROR_PARAMETER_INVALID;
  }
  YatFpgaMemory& memory = board->fpgaMemory;
  // The total drops by the range's size, clamped at zero.
  memory.bytesAllocated = range->size <= memory.bytesAllocated ? memory.bytesAllocated - range->size : 0;
  // Unlinking takes the range out of the used list and the bytes in use before it joins the free
  // list at its address, unmerged.
  MemManagerUnlinkUsed(manager, range);
  MemManagerInsertFree(manager, range);
  return QELHW_OK;
}

}  // namespace

QelHwStatus Yat_AllocFPGAMem(YatBoardExtension* board, std::uint32_t bank, std::uint32_t region, std::uint32_t size,
                             std::uint32_t* address) {
  return AllocRange(board, bank, region, size, nullptr, address);
}

QelHwStatus Yat_FreeFPGAMem(YatBoardExtension* board, std::uint32_t address, std::uint32_t bank) {
  const YatMemOwner caller = CallerIdentity();
  return FreeRange(board, address, bank, &caller, nullptr);
}

QelHwStatus YatAllocOnboardBlock(YatBoardExtension* board, std::uint32_t bank, std::uint32_t region,
                                 std::uint32_t size, const void* key, std::uint32_t* address) {
  // A null key would make the block look like a request range, so it is refused.
  return key != nullptr ? AllocRange(board, bank, region, size, key, address) : QELHW_ERROR_ARG_INVALID;
}

QelHwStatus YatFreeOnboardBlock(YatBoardExtension* board, std::uint32_t address, std::uint32_t bank, const void* key) {
  // Without a key, FreeRange would skip the key match and, with no owner either, free whatever
  // range starts at the address.
  return key != nullptr ? FreeRange(board, address, bank, nullptr, key) : QELHW_ERROR_ARG_INVALID;
}

void YatReleaseProcessMemory(YatBoardExtension* board, std::int32_t processId) {
  OnboardMemoryLock lock(board);
  for (auto& bank : board->fpgaMemory.regions) {
    for (YatMemManager* region : bank) {
      if (region == nullptr) continue;
      // Each region's freed bytes are read from its bytesInUse before and after the release, so
      // the board total drops by what actually went back, clamped at zero.
      const std::uint64_t before = region->bytesInUse;
      MemManagerFreeByProcessId(region, processId);
      const std::uint64_t freed = before - region->bytesInUse;
      board->fpgaMemory.bytesAllocated -= std::min(freed, board->fpgaMemory.bytesAllocated);
    }
  }
}
