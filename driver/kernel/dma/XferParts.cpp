// The AL, LB and BH parts of a transfer: a DMA table per element (or per
// buffer) and one 32-byte buffer-list entry per buffer, each channel's
// entries linked into a ring that the board's DMA engine walks.
#include <cstring>

#include "driver/kernel/core/KernelServices.h"
#include "driver/kernel/messages/MsgRouting.h"
#include "driver/kernel/memory/OnboardMemoryAccess.h"
#include "driver/kernel/board/ResourceManager.h"
#include "driver/kernel/core/StavroGlobals.h"
#include "driver/kernel/core/StavroLog.h"
#include "driver/kernel/dma/XferObjects.h"
#include "platform/kernel/io/client.h"
#include "platform/kernel/memory/memory.h"

using namespace plat::kernel;

namespace {

// Pool tag of the CallerArray copies and of each part's dmaInfos array, so that both are freed
// with the same tag.
constexpr std::uint32_t kTagArrays = StavroPoolTag('X');
constexpr std::uint32_t kRegDmaVersion = 0x10018;
constexpr std::uint64_t kBelow4GB = 0xFFFFFFFFull;
constexpr std::uint32_t kPage = 4096;
// Bounds each nested count before its byte size is computed, so sizeof(T) * count stays small for
// any T shown here.
constexpr std::uint32_t kMaxNested = 65536;  // sources, regions, lines, pieces of one element
constexpr std::uint32_t kMaxLineRecords = 4096;  // each window line looks through all of them

// A zero-filled pool copy of a nested array of the caller.
template <typename T>
class CallerArray {
 public:
  // A count of zero gives an empty array that is still ok() with get() returning null; a count
  // over kMaxNested or a null address with a nonzero count gives a failed one with nothing
  // allocated.
  CallerArray(std::uint64_t address, std::uint32_t count) : count_(count) {
    if (count == 0) return;
    if (count > kMaxNested || address == 0) {
      failed_ = true;
      return;
    }
    data_ = static_cast<T*>(allocate_pool(PoolType::kPaged, sizeof(T) * count, kTagArrays));
    // A failed pool allocation and a failed copy both leave the object failed; the destructor
    // frees the pool copy either way.
    if (data_ == nullptr || !plat::nt_success(copy_from_caller(address, data_, sizeof(T) * count))) failed_ = true;
  }
  ~CallerArray() {
    if (data_ != nullptr) free_pool_with_tag(data_, kTagArrays);
  }
  CallerArray(const CallerArray&) = delete;
  CallerArray& operator=(const CallerArray&) = delete;
  bool ok() const { return !failed_; }
  const T* get() const { return data_; }
  const T& operator[](std::uint32_t i) const { return data_[i]; }
  std::uint32_t count() const { return count_; }

 private:
  std::uint32_t count_;
  T* data_ = nullptr;
  bool failed_ = false;
};

// A new entry of the part's buffer-list chain linked behind the channel's
// last one and back to its list start; null with the status set on failure.
std::uint32_t* AppendEntry(YatBoardExtension* board, YatXferPart* part, YatChannelInfo* channel, std::uint32_t kind,
                           std::uint32_t code, const char* who, QelHwStatus* status) {
  // The entry comes from the part's bucket chain; `kind` and `code` choose the bucket memory (host
  // or the channel's on-board code), which is passed on as given.
  auto* entry = static_cast<std::uint32_t*>(GDrv_GetNextBucketObjectEx(board, &part->bufferList, kind, YAT_ENTRY_BYTES, code));
  if (entry == nullptr) {
    STAVRO_LOG(kLogError, "%s: >%s< Can't get memory for buffer list", who);
    *status = QELHW_ERROR_INSUFFICIENT_MEMORY;
    return nullptr;
  }
  // The board sees links as physical addresses, so a zero address stops the append before the
  // channel is touched.
  const std::uint64_t address = GetBucketPhysicalAddress(board, &part->bufferList, entry);
  if (address == 0) {
    STAVRO_LOG(kLogError, "%s: >%s< Can't get buffer list physical address", who);
    *status = QELHW_ERROR_PARAMETER_INVALID;
    return nullptr;
  }
  // Word 7 is the next link, kept in 32 bits. The first entry A sets listStart to A and A[7] = A,
  // a ring of one; a second entry B sets A[7] = B and B[7] = A, so the last entry always closes
  // the ring.
  if (channel->listStart == 0) channel->listStart = address;
  if (channel->lastEntry != nullptr) channel->lastEntry[7] = static_cast<std::uint32_t>(address);
  entry[7] = static_cast<std::uint32_t>(channel->listStart);
  channel->lastEntry = entry;
  // A new channel comes from a zero-filled block, so listStart 0, a null lastEntry and a zero
  // bufferCount mark an empty ring.
  ++channel->bufferCount;
  return entry;
}

std::uint32_t IndexAndCamera(std::uint32_t index, std::uint32_t camera) {
  // Index kept to its low 17 bits, camera to 3 bits at bits 17 to 19: index 5 and camera 2 give
  // 0x40005, and index 0x20001 wraps to 1.
  return (index & 0x1FFFF) | (camera & 7) << 17;
}

// Buffers of an acquisition channel lie in the board's memory.
QelHwStatus SourcesInside(YatBoardExtension* board, const CallerArray<YatSourceEntry>& sources, const char* who) {
  std::uint64_t memory = 0;
  const QelHwStatus status = YatOnboardMemoryBytes(board, &memory);
  if (status != QELHW_OK) return status;
  for (std::uint32_t i = 0; i < sources.count(); ++i) {
    // Only each buffer's start address is compared with the board's memory size.
    if (sources[i].onboardAddress < memory) continue;
    STAVRO_LOG(kLogError, "%s: >%s< Buffer past the on-board memory", who);
    return QELHW_ERROR_PARAMETER_INVALID;
  }
  return QELHW_OK;
}

QelHwStatus NewTableInfo(const YatXferOwner& owner, YatXferPart* part, DmaResult*** slot, const char* who) {
  // A pointer-sized block in the process list that CreateALDmaDesc or CreateLBDmaDesc fills with
  // the table; registering it in dmaInfos lets the part find it when the transfer is freed.
  auto* info = static_cast<DmaResult**>(XferAllocateBlock(owner, sizeof(DmaResult*)));
  if (info == nullptr || !XferAddDmaInfo(part, info)) {
    STAVRO_LOG(kLogError, "%s: >%s< Can't get memory for DMA info", who);
    return QELHW_ERROR_PARAMETER_INVALID;
  }
  *slot = info;
  return QELHW_OK;
}

QelHwStatus AlElement(YatBoardExtension* board, YatXferObject* transfer, const YatXferOwner& list,
                      const YatAlElement& e) {
  CallerArray<YatAlRegion> regions(e.regions, e.regionCount);
  CallerArray<YatSourceEntry> sources(e.sources, e.sourceCount);
  // Both nested arrays are copied into the pool before any check, so the checks and the table
  // builder read the kernel copies rather than caller memory.
  if (!regions.ok() || !sources.ok()) return QELHW_ERROR_PARAMETER_INVALID;
  QelHwStatus status = YatCheckAlElement(board, e, regions.get());
  if (status == QELHW_OK) status = SourcesInside(board, sources, "CreateALXfer");
  if (status != QELHW_OK) return status;
  // The bit goes into the acquisition channel's AL mask before the channel info is made; `& 31`
  // keeps the shift inside 32 bits.
  board->alChannelMask[transfer->acqChannel] |= 1u << (e.dmaChannel & 31);
  YatChannelInfo* channel = GetChannelInfo(&transfer->al, list, e.dmaChannel);
  if (channel == nullptr) {
    STAVRO_LOG(kLogError, "%s: >CreateALXfer< Can't get memory for channel info");
    return QELHW_ERROR_PARAMETER_INVALID;
  }
  DmaResult** info = nullptr;
  status = NewTableInfo(list, &transfer->al, &info, "CreateALXfer");
  if (status != QELHW_OK) return status;
  status = CreateALDmaDesc(board, transfer, &e, regions.get(), info);
  if (status != QELHW_OK) return status;
  // With 8 sources and 2 taps perGroup is 4, so entries 3 and 7 end a group; with taps 0 perGroup
  // is 0 and only the last entry carries the mask.
  const std::uint32_t perGroup = e.taps ? e.sourceCount / e.taps : 0;
  for (std::uint32_t i = 0; i < e.sourceCount; ++i) {
    std::uint32_t* entry = AppendEntry(board, &transfer->al, channel, 0, DmaOnboardCode(transfer->acqChannel),
                                       "CreateALXfer", &status);
    if (entry == nullptr) return status;
    entry[0] = static_cast<std::uint32_t>(sources[i].onboardAddress);
    // The entry holds the low 32 bits of the table head.
    entry[1] = static_cast<std::uint32_t>((*info)->head[0]);
    entry[2] = IndexAndCamera(sources[i].bufferIndex, sources[i].camera) | YAT_CONTROL_STATE | (e.controlBits & 0xF) << 28;
    // In a mirrored element with a single tap, only the last entry ends a group.
    const bool groupEnd = perGroup != 0 && (i + 1) % perGroup == 0 && (e.mirror == 0 || e.taps > 1);
    entry[4] = i + 1 == e.sourceCount || groupEnd ? e.tapGroupMask : 0;
  }
  // Loads position 0, the element's first entry, as the channel's selected entry; its status is
  // not checked.
  GetSelectedBufferAddress(board, 0, channel, transfer->al.bufferList, YAT_ENTRY_BYTES);
  return QELHW_OK;
}

QelHwStatus LbElement(YatBoardExtension* board, YatXferObject* transfer, const YatXferOwner& list,
                      const YatLbElement& e) {
  // Checked before the copy, because each line record is searched for every window line.
  if (e.lineCount > kMaxLineRecords) return QELHW_ERROR_PARAMETER_INVALID;
  CallerArray<YatSourceEntry> sources(e.sources, e.sourceCount);
  CallerArray<YatLbLine> lines(e.lines, e.lineCount);
  CallerArray<YatLbPiece> pieces(e.pieces, e.pieceCount);
  if (!sources.ok() || !lines.ok() || !pieces.ok()) return QELHW_ERROR_PARAMETER_INVALID;
  QelHwStatus status = YatCheckLbElement(board, e, pieces.get());
  if (status == QELHW_OK) status = SourcesInside(board, sources, "CreateLBXfer");
  if (status != QELHW_OK) return status;
  YatChannelInfo* channel = GetChannelInfo(&transfer->lb, list, e.dmaChannel);
  if (channel == nullptr) {
    STAVRO_LOG(kLogError, "%s: >CreateLBXfer< Can't get memory for channel info");
    return QELHW_ERROR_PARAMETER_INVALID;
  }
  // With perSource set, each source builds its own table; otherwise the first pass builds one
  // table that `shared` hands to every later source.
  const std::uint32_t tables = e.perSource != 0 ? e.sourceCount : 1;
  DmaResult** shared = nullptr;
  // The extra i == 0 pass builds the single shared table when there are no sources, and the break
  // below then stops before any entry is appended. With perSource set and no sources, the loop
  // body never runs.
  for (std::uint32_t i = 0; i < e.sourceCount || (i == 0 && tables == 1); ++i) {
    DmaResult** info = shared;
    if (info == nullptr || e.perSource != 0) {
      status = NewTableInfo(list, &transfer->lb, &info, "CreateLBXfer");
      if (status == QELHW_OK)
        status = CreateLBDmaDesc(board, transfer, &e, lines.get(), pieces.get(), e.sourceCount ? &sources[i] : nullptr, info);
      if (status != QELHW_OK) return status;
      shared = info;
    }
    if (i >= e.sourceCount) break;
    std::uint32_t* entry = AppendEntry(board, &transfer->lb, channel, 0, DmaOnboardCode(transfer->acqChannel),
                                       "CreateLBXfer", &status);
    if (entry == nullptr) return status;
    entry[0] = static_cast<std::uint32_t>(sources[i].onboardAddress);
    entry[1] = static_cast<std::uint32_t>((*info)->head[0]);
    // Unlike AL entries, LB entries do not set YAT_CONTROL_STATE.
    entry[2] = IndexAndCamera(sources[i].bufferIndex, sources[i].camera) | (e.controlBits & 0xF) << 28;
    entry[3] = e.notifyMask;
    // Word 4 takes the channel mask and kind bits of the element's last piece; with no pieces it
    // stays as the zero-filled entry left it.
    if (e.pieceCount != 0) {
      const YatLbPiece& last = pieces[e.pieceCount - 1];
      entry[4] = last.channelMask | static_cast<std::uint32_t>(last.kindBits) << 16;
    }
  }
  GetSelectedBufferAddress(board, 0, channel, transfer->lb.bufferList, YAT_ENTRY_BYTES);
  return QELHW_OK;
}

// ---- BH ----

YatBhBufferRecord ReadBufferRecord(const YatBhElement& e, std::uint32_t i, bool narrow, QelHwStatus* status) {
  // On any copy failure the zero record comes back with the status set, and the caller returns
  // before using it.
  YatBhBufferRecord record{};
  if (!narrow) {
    // The offset i * sizeof is computed in 64 bits, so a large index cannot wrap in 32 bits.
    if (!plat::nt_success(copy_from_caller(e.buffers + i * std::uint64_t{sizeof record}, &record, sizeof record)))
      *status = QELHW_ERROR_PARAMETER_INVALID;
    return record;
  }
  YatBhBufferRecord32 small{};
  if (!plat::nt_success(copy_from_caller(e.buffers + i * std::uint64_t{sizeof small}, &small, sizeof small))) {
    *status = QELHW_ERROR_PARAMETER_INVALID;
    return record;
  }
  // The first 20 bytes have the same layout in both widths; the fields after them are widened one
  // by one from the 32-bit record.
  std::memcpy(&record, &small, 20);
  record.stateWordAddress = small.stateWordAddress;
  record.stateBit = small.stateBit;
  record.mapFailed = small.mapFailed;
  record.bufferIndex = small.bufferIndex;
  record.camera = small.camera;
  record.geometry = small.geometry;
  record.lockRecord = small.lockRecord;
  record.stepEachLine = small.stepEachLine;
  record.regionCount = small.regionCount;
  record.regions = small.regions;
  return record;
}

// The out fields go back into the caller's array in its own width.
QelHwStatus WriteBackRecord(const YatBhElement& e, std::uint32_t i, bool narrow, const YatBhBufferRecord& record) {
  bool ok = false;
  if (!narrow) {
    const std::uint64_t at = e.buffers + i * std::uint64_t{sizeof record} + offsetof(YatBhBufferRecord, stateWordAddress);
    // Copies the 13 bytes of the kernel record that follow its first 20 to the stateWordAddress
    // offset of the caller's record; only these out fields are written back.
    ok = plat::nt_success(copy_to_caller(at, reinterpret_cast<const std::uint8_t*>(&record) + 20, 13));
  } else {
    // Narrow layout: a 4-byte state-word address (truncated), the 4-byte state bit and the
    // map-failed byte, written at offset 20 of the caller's 32-bit record.
    std::uint8_t out[9] = {};
    const auto address = static_cast<std::uint32_t>(record.stateWordAddress);
    std::memcpy(out, &address, 4);
    std::memcpy(out + 4, &record.stateBit, 4);
    out[8] = record.mapFailed;
    ok = plat::nt_success(copy_to_caller(e.buffers + i * std::uint64_t{sizeof(YatBhBufferRecord32)} + 20, out, sizeof out));
  }
  return ok ? QELHW_OK : QELHW_ERROR_PARAMETER_INVALID;
}

// Maps the state word into the caller, sharing the mapping of the element's
// previous buffer when it covers the word.
QelHwStatus MapStateWord(YatBhDmaInfo* info, const YatBhDmaInfo* previous, std::uint64_t physical) {
  // Reuse needs all 4 bytes of the word inside the previous mapping; the sharing block keeps
  // ownsMapping at 0, so only the block that made the mapping owns it.
  if (previous != nullptr && previous->mappedLength != 0 && physical >= previous->mappedPhysical &&
      physical + 4 <= previous->mappedPhysical + previous->mappedLength) {
    info->userAddress = previous->mappedUser + (physical - previous->mappedPhysical);
    info->mappedUser = previous->mappedUser;
    info->mappedPhysical = previous->mappedPhysical;
    info->mappedLength = previous->mappedLength;
    return QELHW_OK;
  }
  // Maps from the word to the end of its page: physical 0x1000 maps 4096 bytes, 0x1FF8 maps 8, and
  // 0x1FFC gives 4, raised to 8.
  std::uint64_t length = kPage - physical % kPage;
  if (length < 8) length = 8;
  std::uint64_t user = 0, mapped = 0;
  if (!plat::nt_success(MapBuffer(physical, length, &user, &mapped)) || user == 0) {
    STAVRO_LOG(kLogError, "%s: >CreateBHXfer< User mapping error");
    return QELHW_ERROR_RESOURCE_UNAVAILABLE;
  }
  info->userAddress = user;
  info->ownsMapping = 1;
  info->mappedUser = user;
  info->mappedPhysical = physical;
  // The length MapBuffer reports is stored, and the next buffer's reuse test uses that length.
  info->mappedLength = mapped;
  return QELHW_OK;
}

std::uint32_t BhControl(const YatBhBufferRecord& r, const YatBhElement& e, const YatBhHeader& header,
                        std::uint32_t element) {
  std::uint32_t control = IndexAndCamera(r.bufferIndex, r.camera) | YAT_CONTROL_STATE;
  // With at most two taps every element gets bit 21 and the bits below; with more taps only the
  // last element (element + 1 == taps) gets them.
  if (header.taps <= 2 || element + 1 == header.taps) control |= 1u << 21;
  const bool keepBits = header.taps <= 2 || element + 1 == header.taps;
  if (keepBits) {
    control |= (r.readyOnly & 1) << 22 | (r.word8 & 1) << 23 | (r.endNotify & 1) << 27;
  }
  // The element's low two mode bits give the cycle mode, and the record's low four control bits go
  // to bits 28 to 31.
  control |= (e.modeWord & 3) << YAT_CONTROL_CYCLE_SHIFT;
  control |= (r.controlBits & 0xF) << 28;
  return control;
}

QelHwStatus BhBuffer(YatBoardExtension* board, YatXferObject* transfer, const YatXferOwner& list, const YatBhHeader& header,
                     const YatBhElement& e, std::uint32_t element, std::uint32_t i, bool narrow, bool armedWord,
                     YatBhDmaInfo** previous) {
  // Checked per buffer, before the record is read or anything is allocated.
  if (e.dmaChannel >= YAT_BH_CHANNELS) {
    STAVRO_LOG(kLogError, "%s: >CreateBHXfer< Invalid channel ID");
    return QELHW_ERROR_PARAMETER_INVALID;
  }
  QelHwStatus status = QELHW_OK;
  YatBhBufferRecord record = ReadBufferRecord(e, i, narrow, &status);
  if (status != QELHW_OK) return status;
  YatChannelInfo* channel = GetChannelInfo(&transfer->bh, list, e.dmaChannel);
  if (channel == nullptr) {
    STAVRO_LOG(kLogError, "%s: >CreateBHXfer< Can't get memory for channel info");
    return QELHW_ERROR_PARAMETER_INVALID;
  }
  auto* info = static_cast<YatBhDmaInfo*>(XferAllocateBlock(list, sizeof(YatBhDmaInfo)));
  if (info == nullptr || !XferAddDmaInfo(&transfer->bh, info)) {
    STAVRO_LOG(kLogError, "%s: >CreateBHXfer< Can't get memory for DMA info");
    return QELHW_ERROR_PARAMETER_INVALID;
  }
  // Set as soon as a BH DMA info has been registered, before its table is built.
  transfer->bhInUse = 1;
  status = CreateBHDmaDesc(board, transfer, &record, info);
  if (status != QELHW_OK) return status;
  std::uint32_t* entry = AppendEntry(board, &transfer->bh, channel, kBucketKindHost, 0, "CreateBHXfer", &status);
  if (entry == nullptr) return QELHW_ERROR_PARAMETER_INVALID;
  // Links in word 7 hold only 32 bits, so a ring whose start lies above 4 GB is refused.
  if (channel->listStart > kBelow4GB) return QELHW_ERROR_MEMORY_WRITE;
  info->entry = entry;
  const std::uint64_t entryPhysical = GetBucketPhysicalAddress(board, &transfer->bh.bufferList, entry);
  // A board at or above the armed-word version reports in word 0 at bit 31; older ones in word 2
  // at bit 24, eight bytes in.
  const std::uint64_t stateWord = entryPhysical + (armedWord ? 0 : 8);
  QelHwStatus mapped = MapStateWord(info, *previous, stateWord);
  // A failed mapping still writes the record back with a zero address and mapFailed set to 1, so
  // the caller sees which buffer failed.
  record.stateWordAddress = mapped == QELHW_OK ? info->userAddress : 0;
  record.mapFailed = mapped == QELHW_OK ? 0 : 1;
  record.stateBit = armedWord ? 31 : 24;
  // The table head is split: low 32 bits in word 1, high 32 bits in word 3.
  const std::uint64_t head = info->result ? info->result->head[0] : 0;
  entry[0] = YAT_ENTRY_ARMED;
  entry[1] = static_cast<std::uint32_t>(head);
  entry[2] = BhControl(record, e, header, element);
  entry[3] = static_cast<std::uint32_t>(head >> 32);
  *previous = info;
  status = WriteBackRecord(e, i, narrow, record);
  // A mapping error outranks a write-back error.
  return mapped != QELHW_OK ? mapped : status;
}

void StoreHeader(YatBoardExtension* board, const YatBhHeader& header) {
  // Per-channel routing fields are overwritten with the header's values on each BH build of that
  // acquisition channel.
  YatChannelFieldState& fields = YatBoardRouting(board)->fields[header.acqChannel];
  fields.fieldMode = header.dualMode;
  fields.bhChannelCount = header.taps;
  fields.fieldPhase = header.lastIndex;
  fields.notificationMode = header.routeFlag;
  fields.notificationMask = header.eventId;
}

}  // namespace

YatChannelInfo* GetChannelInfo(YatXferPart* part, const YatXferOwner& owner, std::uint32_t dmaChannel) {
  // A linear search by channel number, so each DMA channel of a part has one info, and its ring
  // grows across elements.
  for (std::uint32_t i = 0; i < part->channelCount; ++i)
    if (part->channels[i]->dmaChannel == dmaChannel) return part->channels[i];
  // Every part, AL and LB included, holds at most YAT_BH_CHANNELS channels; a further one gives
  // null.
  if (part->channelCount >= YAT_BH_CHANNELS) return nullptr;
  auto* channel = static_cast<YatChannelInfo*>(XferAllocateBlock(owner, sizeof(YatChannelInfo)));
  if (channel == nullptr) return nullptr;
  channel->dmaChannel = dmaChannel;
  part->channels[part->channelCount++] = channel;
  return channel;
}

bool XferAddDmaInfo(YatXferPart* part, void* info) {
  if (part->dmaInfoCount == part->dmaInfoCapacity) {
    // Capacity goes 16, 32, 64 and so on; if the larger array cannot be had, the old one stays and
    // the info is not added.
    const std::uint32_t capacity = part->dmaInfoCapacity ? part->dmaInfoCapacity * 2 : 16;
    auto* grown = static_cast<void**>(allocate_pool(PoolType::kPaged, sizeof(void*) * capacity, kTagArrays));
    if (grown == nullptr) return false;
    if (part->dmaInfos != nullptr) {
      std::memcpy(grown, part->dmaInfos, sizeof(void*) * part->dmaInfoCount);
      free_pool_with_tag(part->dmaInfos, kTagArrays);
    }
    part->dmaInfos = grown;
    part->dmaInfoCapacity = capacity;
  }
  part->dmaInfos[part->dmaInfoCount++] = info;
  return true;
}

QelHwStatus CreateALXfer(YatBoardExtension* board, YatXferObject* transfer, const YatXferOwner& list,
                         const YatAlElement* elements, std::uint32_t count) {
  // Elements are built in order and the first failure stops the build; the chain is copied to the
  // board only after all succeed.
  for (std::uint32_t i = 0; i < count; ++i) {
    QelHwStatus status = AlElement(board, transfer, list, elements[i]);
    if (status != QELHW_OK) return status;
  }
  return DmaCopyChainToBoard(board, transfer->al.bufferList);
}

QelHwStatus CreateLBXfer(YatBoardExtension* board, YatXferObject* transfer, const YatXferOwner& list,
                         const YatLbElement* elements, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    QelHwStatus status = LbElement(board, transfer, list, elements[i]);
    if (status != QELHW_OK) return status;
  }
  return DmaCopyChainToBoard(board, transfer->lb.bufferList);
}

QelHwStatus CreateBHXfer(YatBoardExtension* board, YatXferObject* transfer, const YatXferOwner& list,
                         const YatBhHeader* header, const YatBhElement* elements, std::uint32_t count, bool narrow) {
  const std::uint32_t slot = list.slot;
  // The channel's transfer mutex is held for the whole build, routing and queue reset included.
  XferMutex held(board, transfer->acqChannel);
  std::uint32_t version = 0;
  Yat_ReadReg(board, kRegDmaVersion, &version);
  // A read failure leaves version 0, which selects the old word layout.
  const bool armedWord = version >= YAT_DMA_VERSION_ARMED_WORD;
  QelHwStatus status = QELHW_OK;
  for (std::uint32_t element = 0; element < count && status == QELHW_OK; ++element) {
    const YatBhElement& e = elements[element];
    if (e.bufferCount > kMaxNested) return QELHW_ERROR_PARAMETER_INVALID;
    // Reset per element, so mappings are shared only between buffers of the same element.
    YatBhDmaInfo* previous = nullptr;
    for (std::uint32_t i = 0; i < e.bufferCount && status == QELHW_OK; ++i)
      status = BhBuffer(board, transfer, list, *header, e, element, i, narrow, armedWord, &previous);
  }
  if (status != QELHW_OK) return status;
  if (transfer->bh.channelCount != 0)
    GetSelectedBufferAddress(board, 0, transfer->bh.channels[0], transfer->bh.bufferList, YAT_ENTRY_BYTES);
  StoreHeader(board, *header);
  // The event is routed to this process's slot only when routeFlag is 1.
  if (header->eventId != 0 && header->routeFlag == 1)
    RouteEvent(board, header->acqChannel, header->eventId, slot, kYatRouteKernel, true);
  // Only acquisition channels below kYatTimeStampChannels have a timestamp queue to reset.
  if (header->eventId != 0 && header->acqChannel < kYatTimeStampChannels)
    ResetMsgQueue(YatProcessQueue(YatBoardManager(board), board->boardSlot, YAT_MSG_TIMESTAMP_QUEUE + header->acqChannel));
  return QELHW_OK;
}
