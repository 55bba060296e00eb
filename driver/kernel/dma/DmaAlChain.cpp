// AL descriptor chains: camera data into the acquisition buffers. Their
// addresses are offsets into the buffer named by the buffer-list entry that
// starts the chain, so one table serves every buffer of a channel. Chains are
// built in host copies of on-board buckets and then written to the board.
#include <algorithm>
#include <cstring>

#include "driver/kernel/dma/DmaTable.h"
#include "driver/kernel/memory/OnboardMemoryAccess.h"
#include "driver/kernel/board/ResourceManager.h"
#include "driver/kernel/core/StavroGlobals.h"
#include "driver/kernel/core/StavroLog.h"
#include "platform/kernel/memory/memory.h"

using namespace plat::kernel;

namespace {

// Pool tag of the region-spec array that CreateALDmaDesc allocates, then frees with the same tag
// once the table is built.
constexpr std::uint32_t kTagRegions = StavroPoolTag('R');
constexpr std::uint32_t kOnboardBoundary = kDmaOnboardBoundary;
// The region count is capped before the allocation, so sizeof(DmaRegionSpec) * count stays
// bounded.
constexpr std::uint32_t kMaxRegions = 4096;
// Upper limit for a descriptor's on-board address and for the end of the data it names. Both are
// stored as 32-bit values.
constexpr std::uint64_t kMaxOnboard = kDmaMaxOnboard;

struct AlChain {
  const YatAlElement* element;
  std::uint32_t options;  // channel options
  YatLocalDescriptor* previous = nullptr;
  YatLocalDescriptor* last = nullptr;
  std::uint32_t head = 0;
  std::uint32_t line1Head = 0;
};

AlChain& Al(DmaBuildRequest* request) { return *static_cast<AlChain*>(request->context); }

// Builds the channel option word. 0x10 is set in every case. 0x1 and 0x2 mark the left and right
// edges, swapped when mirror is nonzero. 0x4 and 0x8 mark the top and bottom lines, and 0x40 or
// 0x20 follows flags bit 0. Example: left 0, linePitch equal to imageWidth, topLine 0, lineCount
// equal to imageHeight, no mirror and flags 0 give 0x10|0x3|0xC|0x20 = 0x3F.
std::uint32_t AlChannelOptions(const YatAlElement& e) {
  const YatImageGeometry& g = e.geometry;
  const bool leftEdge = g.left == 0;
  const bool rightEdge = g.left + g.linePitch == g.imageWidth || (e.optionWord & 0x2) != 0;
  std::uint32_t options = 0x10;
  if (e.mirror == 0) options |= (leftEdge ? 0x1 : 0) | (rightEdge ? 0x2 : 0);
  else options |= (leftEdge ? 0x2 : 0) | (rightEdge ? 0x1 : 0);
  if (g.topLine == 0) options |= 0x4;
  if (g.topLine + g.lineCount == g.imageHeight) options |= 0x8;
  options |= (e.flags & 1) != 0 ? 0x40 : 0x20;
  return options;
}

// The chain's addresses are buffer offsets, so the packet address is just its offset, cut at the
// next kOnboardBoundary multiple. An offset 100 bytes below a boundary with length 500 leaves
// length 100.
bool AlNextPacket(DmaBuildRequest*, DmaPacket* packet) {
  packet->address = packet->bufferOffset;
  const std::uint64_t room = kOnboardBoundary - packet->address % kOnboardBoundary;
  packet->length = static_cast<std::uint32_t>(std::min<std::uint64_t>(packet->length, room));
  return true;
}

// Stores the descriptor's own on-board address in its next field. AlFill reads it back as the
// descriptor's address before linking it.
void* AlNextDescriptor(DmaBuildRequest* request, std::uint32_t) {
  std::uint32_t address = 0;
  YatLocalDescriptor* descriptor = DmaNextLocalDescriptor(request->board, request->transfer, request->result, &address);
  if (descriptor == nullptr) return nullptr;
  descriptor->next = address;  // its own address until linked
  return descriptor;
}

bool AlFill(DmaBuildRequest* request, void* slot, const DmaPacket* packet, std::uint32_t group) {
  AlChain& chain = Al(request);
  // Both the start and the end of the data must lie within kMaxOnboard, since the address is
  // truncated to 32 bits below.
  if (packet->address > kMaxOnboard || packet->address + packet->length > kMaxOnboard) return false;
  auto* descriptor = static_cast<YatLocalDescriptor*>(slot);
  const std::uint32_t self = descriptor->next;
  const std::uint32_t o = chain.options;
  // The low 12 bits carry the packet length.
  std::uint32_t control = (packet->length & 0xFFF) | YAT_AL_FIXED;
  if (request->regions[packet->region].lineStep < 0) control |= YAT_AL_NEGATIVE_STEP;
  if (packet->lineStart) {
    // Channel option bit 0 reaches control bit 26 only on a line's first descriptor, while bit 1
    // reaches bit 27 on every descriptor.
    control |= YAT_AL_LINE_START | ((o & 0x1) << 26);
    if (packet->line == 0) control |= YAT_AL_FIRST_LINE;
    if (packet->line == 1 && chain.line1Head == 0) chain.line1Head = self;
  }
  control |= ((o >> 1) & 1) << 27;
  if (packet->lineEnd) {
    control |= YAT_AL_LINE_END;
    // Option bit 5 (0x20, set when flags bit 0 is clear) reaches bit 29 only on the last line's
    // closing descriptor.
    if (packet->lastLine) control |= YAT_AL_LAST_LINE | ((o >> 5) & 1) << 29;
  }
  descriptor->address = static_cast<std::uint32_t>(packet->address);
  descriptor->channelMask = 0;
  descriptor->kindBits = 0;
  descriptor->control = control;
  // The first descriptor filled becomes the chain head and this group's head in the result.
  if (chain.head == 0) {
    chain.head = self;
    request->result->head[group] = self;
  }
  // Appends after the previous tail and points the new tail back at the head, so the chain is a
  // closed ring after each fill.
  if (chain.previous != nullptr) chain.previous->next = self;
  descriptor->next = chain.head;
  chain.previous = descriptor;
  return true;
}

// A line walked right to left is cut from its end one pixel at a time.
bool AlRightToLeft(const YatAlElement& e) { return (e.stepWord & 0x80) != 0; }

// The regions of an AL element as offsets into the acquisition buffer, and
// the count of descriptors they need at most.
struct AlExtent {
  bool inside = true;
  std::uint64_t descriptors = 0;
};

// Uses saturating sums and products, so an oversized geometry yields a huge offset that fails the
// extent check instead of wrapping. descriptors is an upper bound: height times (bytes / boundary
// + 2) per region, plus one per pixel when lines are walked right to left.
AlExtent AlRegionsExtent(const YatAlElement& e, const YatAlRegion* regions, std::uint32_t bpp, std::uint64_t memory) {
  const YatImageGeometry& g = e.geometry;
  const std::uint64_t pitch = std::uint64_t{g.imageWidth} * bpp;
  const std::uint64_t base = DmaSaturatingSum(DmaSaturatingProduct(g.topLine, pitch), std::uint64_t{g.left} * bpp);
  // With flags bit 0 the whole image height is described, not only the window's lines.
  const std::uint32_t lineCount = (e.flags & 1) != 0 ? g.imageHeight : g.lineCount;
  const std::uint32_t count = e.regionCount ? e.regionCount : 1;
  AlExtent extent;
  for (std::uint32_t i = 0; i < count && extent.inside; ++i) {
    // Without regions, one region covers the window: linePitch wide and lineCount high, at the
    // window's origin.
    YatAlRegion region = e.regionCount ? regions[i] : YatAlRegion{0, 0, g.linePitch, lineCount};
    if ((e.flags & 1) != 0 || region.height > g.imageHeight) region.height = std::min(region.height, g.imageHeight);
    const std::uint64_t start =
        DmaSaturatingSum(DmaSaturatingSum(base, DmaSaturatingProduct(region.y, pitch)), std::uint64_t{region.x} * bpp);
    const std::uint64_t bytes = std::uint64_t{region.width} * bpp;
    extent.inside = base <= memory && DmaExtentWithin(start, bytes, pitch, region.height, memory);
    // The two extra pieces allow for partial cuts at each end of a line. A right-to-left line adds
    // one cut per pixel.
    const std::uint64_t pieces = bytes / kOnboardBoundary + 2 + (AlRightToLeft(e) ? region.width : 0);
    if (bytes != 0) extent.descriptors += std::uint64_t{region.height} * pieces;
  }
  return extent;
}

}  // namespace

// Takes the next descriptor slot from the result's chain bucket with the channel's on-board code.
// Returns null when no slot is given, or when the slot's on-board address is zero or past
// kMaxOnboard, so any address returned fits 32 bits.
YatLocalDescriptor* DmaNextLocalDescriptor(YatBoardExtension* board, YatXferObject* transfer, DmaResult* result,
                                           std::uint32_t* address) {
  void* slot = GDrv_GetNextBucketObjectEx(board, &result->chain, 0, sizeof(YatLocalDescriptor),
                                          DmaOnboardCode(transfer->acqChannel));
  if (slot == nullptr) return nullptr;
  // Set as soon as a slot is taken, even when the address test below refuses it.
  result->ownsChain = 1;
  const std::uint64_t onboard = GetBucketPhysicalAddress(board, &result->chain, slot);
  if (onboard == 0 || onboard > kMaxOnboard) return nullptr;
  *address = static_cast<std::uint32_t>(onboard);
  return static_cast<YatLocalDescriptor*>(slot);
}

// Every region ends inside the board's memory, and the chain's descriptors
// fit the on-board memory they are kept in; anything wider is refused
// before a descriptor is built.
QelHwStatus YatCheckAlElement(YatBoardExtension* board, const YatAlElement& element, const YatAlRegion* regions) {
  const std::uint32_t bpp = YatBytesPerPixel(element.geometry.pixelFormat);
  if (bpp == 0) return QELHW_OK;  // refused with its own message by the builder
  std::uint64_t memory = 0;
  const QelHwStatus status = YatOnboardMemoryBytes(board, &memory);
  if (status != QELHW_OK) return status;
  const AlExtent extent = AlRegionsExtent(element, regions, bpp, memory);
  // Passes only when every region is inside and the estimated descriptors, at kDmaDescriptorBytes
  // each, fit the reported memory.
  if (extent.inside && DmaSaturatingProduct(extent.descriptors, kDmaDescriptorBytes) <= memory) return QELHW_OK;
  STAVRO_LOG(kLogError, "%s: >CreateALDmaDesc< Regions past the on-board memory");
  return QELHW_ERROR_PARAMETER_INVALID;
}

QelHwStatus CreateALDmaDesc(YatBoardExtension* board, YatXferObject* transfer, const YatAlElement* element,
                            const YatAlRegion* regions, DmaResult** result) {
  *result = nullptr;
  const std::uint32_t bpp = YatBytesPerPixel(element->geometry.pixelFormat);
  if (bpp == 0) {
    STAVRO_LOG(kLogError, "%s: >CreateALDmaDesc< Invalid pixel size");
    return QELHW_ERROR_PARAMETER_INVALID;
  }
  const YatImageGeometry& g = element->geometry;
  const std::uint32_t count = element->regionCount ? element->regionCount : 1;
  if (count > kMaxRegions) return QELHW_ERROR_PARAMETER_INVALID;
  auto* specs = static_cast<DmaRegionSpec*>(allocate_pool(PoolType::kPaged, sizeof(DmaRegionSpec) * count, kTagRegions));
  if (specs == nullptr) {
    STAVRO_LOG(kLogError, "%s: >CreateALDmaDesc< Can't get memory bufer roi info");
    return QELHW_ERROR_INSUFFICIENT_MEMORY;
  }
  // The acquisition buffer holds the whole frame; the window sits at its left and top.
  const std::uint64_t pitch = static_cast<std::uint64_t>(g.imageWidth) * bpp;
  const std::uint64_t base = static_cast<std::uint64_t>(g.topLine) * pitch + static_cast<std::uint64_t>(g.left) * bpp;
  // The step is the signed high byte of stepWord: 0xFF00 gives -1, which AlFill turns into
  // YAT_AL_NEGATIVE_STEP. A step of 0 is used as 1.
  const auto step = static_cast<std::int8_t>(element->stepWord >> 8);
  const std::uint32_t lineCount = (element->flags & 1) != 0 ? g.imageHeight : g.lineCount;
  for (std::uint32_t i = 0; i < count; ++i) {
    YatAlRegion region = element->regionCount ? regions[i] : YatAlRegion{0, 0, g.linePitch, lineCount};
    if ((element->flags & 1) != 0 || region.height > g.imageHeight) region.height = std::min(region.height, g.imageHeight);
    // reverseStep is bpp for a right-to-left walk and 0 otherwise.
    specs[i] = DmaRegionSpec{0, base + region.y * pitch + static_cast<std::uint64_t>(region.x) * bpp, region.width * bpp,
                             step == 0 ? 1 : step, region.height, 0, AlRightToLeft(*element) ? bpp : 0};
  }
  AlChain chain{element, AlChannelOptions(*element)};
  // No lock or split hook is given, since AlNextPacket already cuts at the boundary. The region
  // count goes in bits 2 and up of the options.
  DmaBuildRequest request = DmaRequest(board, transfer, &chain, bpp, pitch, count << 2, specs,
                                       {nullptr, AlNextPacket, nullptr, nullptr, AlNextDescriptor, AlFill});
  bool built = Dma_BuildDmaTable(&request);
  free_pool_with_tag(specs, kTagRegions);
  *result = request.result;
  if (built && chain.previous != nullptr && (chain.options & 0x40) != 0 && chain.line1Head != 0)
    chain.previous->next = chain.line1Head;
  // A null result hands a null chain to the copy.
  QelHwStatus status = built ? DmaCopyChainToBoard(board, request.result ? request.result->chain : nullptr)
                             : QELHW_ERROR_INSUFFICIENT_MEMORY;
  if (!built) STAVRO_LOG(kLogError, "%s: >CreateALDmaDesc< Unable to build the descriptor table");
  // The register is written only after the chain reached the board. The per-channel stride is
  // 0x400, so channel 2 writes 0x384C.
  if (status == QELHW_OK)
    status = Yat_WriteReg(board, 0x304C + transfer->acqChannel * 0x400, element->registerValue);
  return status;
}
