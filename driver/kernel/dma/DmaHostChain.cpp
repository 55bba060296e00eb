// Host descriptor chains (BH): one ring of 16-byte descriptors per host
// buffer over the page list of the buffer's scatter-gather lock, in the
// transfer's host buckets.
#include <cstring>

#include "driver/kernel/dma/DmaTable.h"
#include "driver/kernel/core/OutsideDrivers.h"
#include "driver/kernel/core/StavroGlobals.h"
#include "driver/kernel/core/StavroLog.h"
#include "driver/kernel/dma/XferObjects.h"
#include "platform/kernel/io/client.h"
#include "platform/kernel/memory/memory.h"

using namespace plat::kernel;

namespace {

// Pool tag of the single block holding the region specs and pieces, freed with the same tag.
constexpr std::uint32_t kTagRegions = StavroPoolTag('R');
// Largest descriptor length. SplitAtPage also keeps each piece inside one aligned block of this
// size.
constexpr std::uint32_t kMaxPiece = 4096;
// The chain head's physical address must not exceed this, because it is stored in a 32-bit next
// field.
constexpr std::uint64_t kBelow4GB = 0xFFFFFFFFull;
// More regions than a buffer can sensibly have are refused before any allocation.
constexpr std::uint32_t kMaxRegions = 4096;

// Per-build state reached through request->context. It holds the locked page list, a cursor
// (cachedEntry, cachedStart) that speeds forward lookups, the last descriptor filled and the
// head's physical address.
struct HostChain {
  const YatBhBufferRecord* record;
  YatBhDmaInfo* info;
  const QelMemPageEntry* pages = nullptr;
  std::uint32_t pageCount = 0;
  std::uint32_t cachedEntry = 0;
  std::uint64_t cachedStart = 0;  // buffer offset of the cached entry's first byte
  YatHostDescriptor* previous = nullptr;
  std::uint64_t head = 0;
};

HostChain& Chain(DmaBuildRequest* request) { return *static_cast<HostChain*>(request->context); }

// The lock record was read (into info->lock) when the regions were checked.
bool LockBuffer(DmaBuildRequest* request) {
  HostChain& chain = Chain(request);
  YatBhDmaInfo* info = chain.info;
  // Clears the page-list fields before the lock call, so their values come only from that call.
  info->lock.page_list = 0;
  info->lock.page_count = 0;
  info->lock.lock_id = 0;
  if (QelMemScatterGatherLockEx(nullptr, &info->lock, 0, 0) == 0) {
    STAVRO_LOG(kLogError, "%s: >CreateBHDmaDesc: QelMemScatterGatherLockEx failed.");
    return false;
  }
  // locked is set once the lock call succeeds, even if the page list then turns out null and false
  // is returned.
  info->locked = 1;
  chain.pages = reinterpret_cast<const QelMemPageEntry*>(info->lock.page_list);
  chain.pageCount = info->lock.page_count;
  return chain.pages != nullptr;
}

// The page entry that holds byte `position` of the buffer, from the cached one on.
bool FindEntry(HostChain& chain, std::uint64_t position) {
  // A position behind the cursor restarts the scan at the first entry. Forward positions scan on
  // from the cursor.
  if (position < chain.cachedStart) {
    chain.cachedEntry = 0;
    chain.cachedStart = 0;
  }
  // Example: with entry lengths 4096 and 8192 and position 5000, the first entry ends at 4096. The
  // cursor moves to entry 1 with cachedStart 4096 and stops there, since 5000 < 12288.
  while (chain.cachedEntry < chain.pageCount &&
         position >= chain.cachedStart + chain.pages[chain.cachedEntry].length) {
    chain.cachedStart += chain.pages[chain.cachedEntry].length;
    ++chain.cachedEntry;
  }
  // False when the position lies past the last entry.
  return chain.cachedEntry < chain.pageCount;
}

// Turns the packet's buffer offset into a physical address and clips its length to the rest of the
// entry and to kMaxPiece. In the example above, into is 904 and the entry leaves 7288 bytes, so a
// 10000-byte request becomes 4096.
bool GetNextHostMemoryBlock(DmaBuildRequest* request, DmaPacket* packet) {
  HostChain& chain = Chain(request);
  if (!FindEntry(chain, packet->bufferOffset)) {
    STAVRO_LOG(kLogError, "%s: >GetNextHostMemoryBlock< Reach the end of the buffer memory info list");
    return false;
  }
  const QelMemPageEntry& entry = chain.pages[chain.cachedEntry];
  const std::uint64_t into = packet->bufferOffset - chain.cachedStart;
  std::uint64_t length = std::min<std::uint64_t>(packet->length, entry.length - into);
  packet->length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, kMaxPiece));
  packet->address = entry.physical + into;
  return true;
}

// Cuts the piece at the next 4096-byte boundary of its physical address: address 0x1F00 leaves
// room 0x100.
bool SplitAtPage(DmaBuildRequest*, DmaPacket* packet) {
  const std::uint64_t room = kMaxPiece - packet->address % kMaxPiece;
  if (packet->length > room) packet->length = static_cast<std::uint32_t>(room);
  return true;
}

void* NextHostDescriptor(DmaBuildRequest* request, std::uint32_t) {
  return GetHostDesc(request->board, request->transfer);
}

// Option bits: 0x4 notifies the frame on the first line, and 0x8 sets YAT_HOST_EVERY. 0x1 and 0x2
// request line start and line end notifies on the lines DmaLineNotifies selects.
std::uint32_t HostControl(std::uint32_t options, const DmaPacket& packet) {
  std::uint32_t control = packet.length & YAT_HOST_COUNT_MASK;
  if (packet.firstLine) control |= YAT_HOST_FIRST_LINE;
  if (packet.lastLine) control |= YAT_HOST_LAST_LINE;
  if (packet.lineStart) control |= YAT_HOST_LINE_START;
  if (packet.lineEnd) control |= YAT_HOST_LINE_END;
  if (packet.firstLine && (options & 0x4) != 0) control |= YAT_HOST_FRAME_NOTIFY;
  if ((options & 0x8) != 0) control |= YAT_HOST_EVERY;
  const bool notifying = DmaLineNotifies(options, packet.line);
  if (notifying && packet.lineStart && (options & 0x1) != 0) control |= YAT_HOST_LINE_START_NOTIFY;
  if (notifying && packet.lineEnd && (options & 0x2) != 0) control |= YAT_HOST_LINE_END_NOTIFY;
  return control;
}

bool FillHostDescriptor(DmaBuildRequest* request, void* slot, const DmaPacket* packet, std::uint32_t group) {
  HostChain& chain = Chain(request);
  // The slot's physical address is both the head value and the link written into the previous
  // descriptor.
  const std::uint64_t physical = GetBucketPhysicalAddress(request->board, &request->transfer->hostChain, slot);
  if (physical == 0) {
    STAVRO_LOG(kLogError, "%s: GetHostDesc, Could not get Bucket Object Physical Addr");
    return false;
  }
  if (chain.head == 0) {
    if (physical > kBelow4GB) return false;
    chain.head = physical;
    request->result->head[group] = physical;
  }
  auto* descriptor = static_cast<YatHostDescriptor*>(slot);
  // The packet address is split into its low 32 bits and the next 16 bits.
  descriptor->addressLow = static_cast<std::uint32_t>(packet->address);
  descriptor->zero = 0;
  descriptor->addressHigh = static_cast<std::uint16_t>(packet->address >> 32);
  descriptor->control = HostControl(chain.record->notifyOptions, *packet);
  // Each new descriptor points back at the head and the old tail is relinked to it, keeping a
  // closed ring.
  descriptor->next = static_cast<std::uint32_t>(chain.head);
  if (chain.previous != nullptr) chain.previous->next = static_cast<std::uint32_t>(physical);
  chain.previous = descriptor;
  return true;
}

// Copies count pieces from the caller's region pointer. A failed copy is reported as an invalid
// parameter.
QelHwStatus ReadRegions(const YatBhBufferRecord* record, std::uint32_t count, YatBhPiece* pieces) {
  return plat::nt_success(copy_from_caller(record->regions, pieces, sizeof(YatBhPiece) * count))
             ? QELHW_OK
             : QELHW_ERROR_PARAMETER_INVALID;
}

// Each start offset is the window origin, (topLine * imageWidth + left) * bpp, plus firstLine
// lines of pitch, plus x * bpp, all saturating. Example: imageWidth 640, linePitch 0, topLine 2,
// left 10, bpp 2, firstLine 1 and x 4 give 2580 + 1280 + 8 = 3868.
void FillRegionSpecs(const YatBhBufferRecord* record, const YatBhPiece* pieces, std::uint32_t count,
                     std::uint32_t bpp, DmaRegionSpec* specs) {
  const YatImageGeometry& g = record->geometry;
  const std::uint64_t pitch = static_cast<std::uint64_t>(g.linePitch ? g.linePitch : g.imageWidth) * bpp;
  const std::uint64_t imageStart =
      DmaSaturatingProduct(DmaSaturatingSum(DmaSaturatingProduct(g.topLine, g.imageWidth), g.left), bpp);
  for (std::uint32_t i = 0; i < count; ++i) {
    const YatBhPiece& piece = pieces[i];
    specs[i].skipCount = piece.skipCount;
    specs[i].startOffset =
        DmaSaturatingSum(DmaSaturatingSum(imageStart, DmaSaturatingProduct(piece.firstLine, pitch)), std::uint64_t{piece.x} * bpp);
    const std::uint64_t bytes = std::uint64_t{piece.width} * bpp;
    // Clamped rather than truncated, so an oversized width fails RegionsInsideBuffer instead of
    // wrapping small.
    specs[i].bytesPerLine = bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
    // A zero line step is taken as 1.
    specs[i].lineStep = piece.options.lineStep == 0 ? 1 : piece.options.lineStep;
    specs[i].lineCount = piece.height;
    specs[i].last = 0;
    specs[i].reverseStep = (piece.direction & YAT_BH_RIGHT_TO_LEFT) != 0 ? bpp : 0;
  }
}

// Every region lies inside the host buffer the lock record names: a region
// past it could only describe memory the buffer does not have.
bool RegionsInsideBuffer(const DmaRegionSpec* specs, std::uint32_t count, std::uint64_t pitch, std::uint64_t size) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const DmaRegionSpec& spec = specs[i];
    // Besides the strided extent, the plain product of line bytes and line count must also fit the
    // buffer size.
    if (!DmaExtentWithin(spec.startOffset, spec.bytesPerLine, pitch, spec.lineCount, size) ||
        DmaSaturatingProduct(spec.bytesPerLine, spec.lineCount) > size) {
      STAVRO_LOG(kLogError, "%s: >CreateBHDmaDesc< Region past the host buffer");
      return false;
    }
  }
  return true;
}

}  // namespace

// Takes the next host-kind object of descriptor size from the transfer's host chain. Logs and
// returns null when none is given.
void* GetHostDesc(YatBoardExtension* board, YatXferObject* transfer) {
  void* slot = GDrv_GetNextBucketObjectEx(board, &transfer->hostChain, kBucketKindHost,
                                          sizeof(YatHostDescriptor), 0);
  if (slot == nullptr) STAVRO_LOG(kLogError, "%s: GetHostDesc, Could not get Next Bucket Object");
  return slot;
}

// Reads the regions and the lock record from the caller, turns the regions into specs, refuses any
// spec outside the locked buffer, then builds the ring. info->result is set whether or not the
// build succeeds, and the scratch block is freed on every path after allocation.
QelHwStatus CreateBHDmaDesc(YatBoardExtension* board, YatXferObject* transfer, const YatBhBufferRecord* record,
                            YatBhDmaInfo* info) {
  const std::uint32_t bpp = YatBytesPerPixel(record->geometry.pixelFormat);
  if (bpp == 0) {
    STAVRO_LOG(kLogError, "%s: >CreateBHDmaDesc< Invalid pixel size");
    return QELHW_ERROR_PARAMETER_INVALID;
  }
  // The two top bits of regionCount are masked off before the count is used.
  const std::uint32_t count = record->regionCount & 0x3FFFFFFF;
  if (count > kMaxRegions) return QELHW_ERROR_PARAMETER_INVALID;
  // One block holds the specs followed by the pieces. A zero count still reserves one of each.
  const std::size_t bytes = (sizeof(YatBhPiece) + sizeof(DmaRegionSpec)) * (count ? count : 1);
  auto* memory = static_cast<std::uint8_t*>(allocate_pool(PoolType::kPaged, bytes, kTagRegions));
  if (memory == nullptr) {
    STAVRO_LOG(kLogError, "%s: >CreateBHDmaDesc< Can't get memory buffer roi info");
    return QELHW_ERROR_INSUFFICIENT_MEMORY;
  }
  // Zeroed so that fields no later step writes start at zero.
  std::memset(memory, 0, bytes);
  auto* specs = reinterpret_cast<DmaRegionSpec*>(memory);
  auto* pieces = reinterpret_cast<YatBhPiece*>(memory + sizeof(DmaRegionSpec) * (count ? count : 1));
  QelHwStatus status = ReadRegions(record, count, pieces);
  // The lock record is read only after the regions were read. LockBuffer later uses it from
  // info->lock.
  if (status == QELHW_OK && !plat::nt_success(copy_from_caller(record->lockRecord, &info->lock, sizeof info->lock)))
    status = QELHW_ERROR_PARAMETER_INVALID;
  const YatImageGeometry& g = record->geometry;
  const std::uint64_t pitch = std::uint64_t{g.linePitch ? g.linePitch : g.imageWidth} * bpp;
  if (status == QELHW_OK) {
    FillRegionSpecs(record, pieces, count, bpp, specs);
    if (!RegionsInsideBuffer(specs, count, pitch, info->lock.buffer_size)) status = QELHW_ERROR_PARAMETER_INVALID;
  }
  if (status == QELHW_OK) {
    HostChain chain{record, info};
    // Bit 0 copies stepEachLine bit 0, the region count sits from bit 2 up, and kDmaOneGroup asks
    // for a single group.
    const std::uint32_t options = (record->stepEachLine & 1u) | count << 2 | kDmaOneGroup;
    DmaBuildRequest request =
        DmaRequest(board, transfer, &chain, bpp, pitch, options, specs,
                   {LockBuffer, GetNextHostMemoryBlock, SplitAtPage, nullptr, NextHostDescriptor, FillHostDescriptor});
    const bool built = Dma_BuildDmaTable(&request);
    info->result = request.result;
    if (!built) {
      STAVRO_LOG(kLogError, "%s: >CreateBHDmaDesc< Unable to build the descriptor table");
      status = QELHW_ERROR_INSUFFICIENT_MEMORY;
    }
  }
  free_pool_with_tag(memory, kTagRegions);
  return status;
}
