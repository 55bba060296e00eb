/*
 * Builds a DMA descriptor table by cutting a buffer into pieces and hands each piece to a kind's
 * callbacks, then copies finished on-board chains to the board. Dma_BuildDmaTable allocates a
 * result with one head entry per group, calls the optional lock callback, and sets up a
 * RegionState for each region. NextRegion then picks a region round robin, and BuildPiece forms
 * one packet from that region's current line and offset. Each packet passes through nextPacket and
 * split, then either complete takes it or a descriptor from nextDescriptor is filled with it.
 * DmaCopyChainToBoard writes each on-board bucket of a chain to its on-board address.
 */
#include "driver/kernel/dma/DmaTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "driver/kernel/core/MutexHold.h"
#include "driver/kernel/memory/OnboardMemoryAccess.h"
#include "driver/kernel/core/StavroGlobals.h"
#include "driver/kernel/core/StavroLog.h"
#include "platform/kernel/memory/memory.h"
#include "platform/kernel/sync/sync.h"

using namespace plat::kernel;

namespace {

constexpr std::uint32_t kTagDmaTable = StavroPoolTag('D');

// Walk progress of one region: skip counts down the lines to pass over when stepping each line,
// lineCounter is the line being cut, offset is the bytes of it already packed, and group is the
// descriptor group (i % groups).
struct RegionState {
  std::uint32_t skip;
  std::uint32_t lineTotal;
  std::uint32_t lineCounter;
  std::uint32_t offset;
  std::uint32_t group;
};

// Line `line` of a region, as a byte offset from the buffer's start.
std::uint64_t LineOffset(const DmaBuildRequest& request, const DmaRegionSpec& region, std::uint32_t line) {
  const std::uint32_t step = static_cast<std::uint32_t>(std::abs(region.lineStep));
  const std::uint32_t row = region.lineStep < 0 ? region.lineCount - 1 - line * step : line * step;
  return region.startOffset + static_cast<std::uint64_t>(row) * request.pitchBytes;
}

bool BuildPiece(DmaBuildRequest* request, RegionState& state, std::uint32_t index) {
  const DmaRegionSpec& region = request->regions[index];
  DmaPacket packet{};
  packet.region = index;
  packet.line = state.lineCounter;
  packet.lineTotal = state.lineTotal;
  packet.offset = state.offset;
  // By default the piece is the rest of the line; the callbacks may shorten it.
  packet.length = region.bytesPerLine - state.offset;
  packet.bufferOffset = LineOffset(*request, region, state.lineCounter) + state.offset;
  if (region.reverseStep != 0) {
    // Elements from the line's end; the bytes of one element stay in order.
    const std::uint32_t element = state.offset / region.reverseStep;
    // Example: reverseStep 4, bytesPerLine 12, offset 1 gives element 0, within 1, length 3,
    // bufferOffset line + 12 - 4 + 1 = 9, which covers bytes 9..11, the tail of the last element.
    const std::uint32_t within = state.offset % region.reverseStep;
    packet.length = region.reverseStep - within;
    packet.bufferOffset = LineOffset(*request, region, state.lineCounter) + region.bytesPerLine -
                          std::uint64_t{element + 1} * region.reverseStep + within;
  }
  if (!request->callbacks.nextPacket(request, &packet)) {
    STAVRO_LOG(kLogError, "%s: Dma_BuildDmaTable, Could not Get Next Packet");
    return false;
  }
  if (request->callbacks.split != nullptr && !request->callbacks.split(request, &packet)) {
    STAVRO_LOG(kLogError, "%s: Dma_BuildDmaTable, Could not Split Packet");
    return false;
  }
  // A zero length would never advance offset and the walk would not end, and a piece longer than
  // the rest of the line would overrun it; both fail without a log line.
  if (packet.length == 0 || packet.length > region.bytesPerLine - state.offset) return false;
  // Marks follow the walk: a mirrored line starts at its right end.
  packet.lineStart = packet.offset == 0;
  packet.lineEnd = packet.offset + packet.length == region.bytesPerLine;
  packet.firstLine = packet.line == 0 && packet.lineStart;
  packet.lastLine = packet.line + 1 == state.lineTotal && packet.lineEnd;
  // When complete returns true the piece is consumed without a descriptor; when complete is null,
  // every piece gets one.
  if (request->callbacks.complete == nullptr || !request->callbacks.complete(request, &packet)) {
    void* descriptor = request->callbacks.nextDescriptor(request, state.group);
    if (descriptor == nullptr) {
      STAVRO_LOG(kLogError, "%s: Dma_BuildDmaTable, Could not Get Next Descriptor");
      return false;
    }
    if (!request->callbacks.fill(request, descriptor, &packet, state.group)) {
      STAVRO_LOG(kLogError, "%s: Dma_BuildDmaTable, Could not Fill Descriptor");
      return false;
    }
  }
  // The caller sees the line as finished when offset reaches bytesPerLine.
  state.offset += packet.length;
  return true;
}

// (lines + skip) / step, held to the lines the region has on its step: a
// skip of a step or more would walk past the region's last line.
std::uint32_t LineTotal(const DmaRegionSpec& region, std::uint32_t step) {
  const std::uint64_t total = (std::uint64_t{region.lineCount} + region.skipCount) / step;
  // Example: lineCount 5, skipCount 3, step 2 gives total 8 / 2 = 4 and held 6 / 2 = 3, so 3
  // lines.
  const std::uint64_t held = (std::uint64_t{region.lineCount} + step - 1) / step;
  return static_cast<std::uint32_t>(std::min(total, held));
}

template <typename T>
T* NewRows(std::uint32_t count, const char* message) {
  // A count of zero still allocates one row, so the pool is never asked for zero bytes.
  auto* rows = static_cast<T*>(allocate_pool(PoolType::kPaged, sizeof(T) * (count ? count : 1), kTagDmaTable));
  if (rows == nullptr) STAVRO_LOG(kLogError, message);
  else std::memset(rows, 0, sizeof(T) * (count ? count : 1));
  return rows;
}

// The round robin over the regions: the next one with lines left, passing
// over (and counting down) regions that still skip lines.
bool NextRegion(DmaBuildRequest* request, RegionState* states, std::uint32_t count, std::uint32_t* current) {
  // tries counts only exhausted regions, so the search gives up after count + 1 of them; each pass
  // over a skipping region lowers its skip, so that case also ends.
  std::uint32_t tries = 0;
  std::uint32_t index = *current;
  while (tries <= count) {
    // The search starts after *current, so a current of regionCount - 1 begins at region 0.
    index = (index + 1) % count;
    RegionState& state = states[index];
    if (state.lineCounter >= state.lineTotal) {
      ++tries;
      continue;
    }
    // Skips are spent here only in step-each-line mode; otherwise skipCount only enters LineTotal.
    if ((request->options & kDmaStepEachLine) != 0 && state.skip != 0) {
      --state.skip;
      continue;
    }
    *current = index;
    return true;
  }
  return false;
}

}  // namespace

DmaResult* DmaNewResult(std::uint32_t groupCount) {
  // head[1] already holds one entry, so groupCount - 1 more are added; a groupCount of 0 still
  // keeps that one.
  const std::size_t size = sizeof(DmaResult) + sizeof(std::uint64_t) * (groupCount ? groupCount - 1 : 0);
  auto* result = static_cast<DmaResult*>(allocate_pool(PoolType::kPaged, size, kTagDmaTable));
  if (result == nullptr) return nullptr;
  std::memset(result, 0, size);
  result->groupCount = groupCount;
  return result;
}

void DmaFreeResult(YatBoardExtension* board, DmaResult* result) {
  if (result == nullptr) return;
  // Descriptors in a chain the caller owns are left alone.
  if (result->ownsChain) FreePageForPCI(board, &result->chain);
  free_pool_with_tag(result, kTagDmaTable);
}

bool Dma_BuildDmaTable(DmaBuildRequest* request) {
  const std::uint32_t regionCount = DmaRegionCount(request->options);
  // There is one group when kDmaOneGroup is set or there are no regions, otherwise one per region.
  const std::uint32_t groups = (request->options & kDmaOneGroup) != 0 || regionCount == 0 ? 1 : regionCount;
  request->result = DmaNewResult(groups);
  if (request->result == nullptr) {
    STAVRO_LOG(kLogError, "%s: Dma_BuildDmaTable, Could not allocate Paged Pool for DMA_RESULT");
    return false;
  }
  // On this failure, request->result stays allocated for the caller.
  if (request->callbacks.lock != nullptr && !request->callbacks.lock(request)) {
    STAVRO_LOG(kLogError, "%s: Dma_BuildDmaTable, Could not Lock Buffer");
    return false;
  }
  // With no regions, the table is empty and that counts as success once the lock has passed.
  if (regionCount == 0) return true;
  auto* states = NewRows<RegionState>(regionCount, "%s: Dma_BuildDmaTable, Could not allocate Paged Pool for DMA_REGION_INFO");
  if (states == nullptr) return false;
  std::uint64_t linesLeft = 0;
  for (std::uint32_t i = 0; i < regionCount; ++i) {
    const DmaRegionSpec& region = request->regions[i];
    // A lineStep of 0 walks as 1.
    const std::uint32_t step = static_cast<std::uint32_t>(std::abs(region.lineStep ? region.lineStep : 1));
    states[i].skip = region.skipCount;
    const bool whole = region.reverseStep == 0 || region.bytesPerLine % region.reverseStep == 0;
    // A zero-width region, or one whose line is not a whole number of reverse elements, gets no
    // lines and is passed over.
    states[i].lineTotal = region.bytesPerLine == 0 || !whole ? 0 : LineTotal(region, step);
    states[i].group = i % groups;
    linesLeft += states[i].lineTotal;
  }
  bool ok = true;
  std::uint32_t current = regionCount - 1;
  // If every region has zero lines, no callback is called and the result is true.
  if (linesLeft != 0) ok = NextRegion(request, states, regionCount, &current);
  while (ok && linesLeft != 0) {
    RegionState& state = states[current];
    ok = BuildPiece(request, state, current);
    if (!ok) break;
    // The line is complete: reset the offset and move to the next line.
    if (state.offset == request->regions[current].bytesPerLine) {
      state.offset = 0;
      ++state.lineCounter;
      --linesLeft;
    }
    const bool regionDone = state.lineCounter >= state.lineTotal;
    // In step-each-line mode, the region changes after each full line (offset back to 0);
    // otherwise it changes only when the region is finished.
    if (linesLeft != 0 && ((request->options & kDmaStepEachLine) != 0 ? state.offset == 0 : regionDone))
      ok = NextRegion(request, states, regionCount, &current);
  }
  // The states are freed on both success and failure.
  free_pool_with_tag(states, kTagDmaTable);
  return ok;
}

QelHwStatus DmaCopyChainToBoard(YatBoardExtension* board, YatBucketHeader* chain) {
  if (chain == nullptr) return QELHW_OK;
  YatBucketHeader* bucket = chain;
  while (bucket->previous != 0) bucket = reinterpret_cast<YatBucketHeader*>(bucket->previous);
  // Host chains are told apart by the marker of their first bucket and are not written.
  if (bucket->base == kBucketSystemMemory || bucket->base == kBucketMemoryDriver) return QELHW_OK;
  QelHwStatus status = QELHW_OK;
  for (; bucket != nullptr && status == QELHW_OK; bucket = reinterpret_cast<YatBucketHeader*>(bucket->next)) {
    // The engine is taken bucket by bucket: a long chain lets other memory jobs in between.
    YatMutexHold engine(&board->onboardMemoryMutex);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(bucket);
    const auto address = static_cast<std::uint32_t>(bucket->base);
    // Two 2048-byte writes cover the whole 4096-byte bucket, header included; the second runs only
    // after the first succeeds, and the first failure stops the loop and is returned.
    status = FpgaWriteMemory(board, address, 2048, bytes, 0);
    if (status == QELHW_OK) status = FpgaWriteMemory(board, address + 2048, 2048, bytes + 2048, 0);
  }
  return status;
}
