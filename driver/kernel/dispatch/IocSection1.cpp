// Section 1: transfer objects. Records of a 32-bit caller are widened into
// the 64-bit forms before use; every record and array the caller names is
// read (and the BH out fields written) through the checked copies.
#include <cstring>

#include "driver/kernel/core/BoardPins.h"
#include "driver/kernel/dispatch/IocSections.h"
#include "driver/kernel/core/KernelServices.h"
#include "driver/kernel/dma/PageBucket.h"
#include "driver/kernel/dispatch/ProcessTable.h"
#include "driver/kernel/core/StavroGlobals.h"
#include "driver/kernel/core/StavroLog.h"
#include "driver/kernel/dma/XferObjects.h"
#include "driver/kernel/dma/XferWalk.h"
#include "driver/kernel/core/YatBoard.h"
#include "platform/kernel/io/client.h"
#include "platform/kernel/memory/memory.h"

using namespace plat::kernel;

namespace {

// Serves the transfer-object requests of section 1. Yat_Ioc_Section1 builds a context, and Serve
// checks the board. For every code except the handle list and unmap, Serve also finds the caller's
// process slot, then routes the code to one handler. Each handler checks buffer lengths with Need,
// reads its record with Read (widening the 32-bit form when narrow) and resolves the handle
// through Find. Most handlers hold the transfer through HeldTransfer, so the channel's transfer
// mutex stays held until the handler returns. Elements copies element arrays into pool memory
// before the board calls see them, and answers are written just past the status word.
constexpr std::uint32_t kTagElements = StavroPoolTag('E');
// Upper bound on the elements one set request may pass; a count of 257 makes Elements report
// failure before any allocation.
constexpr std::uint32_t kMaxElements = 256;
// Destroy records carry this many list slots, and CheckHostLists looks at no more than this many
// even when listCount is larger.
constexpr std::uint32_t kMaxHostLists = 4;

// Per-request state shared by the handlers: narrow is true when the code's width bit is clear, and
// slot stays kYatNoProcessSlot until Serve looks up the caller for the codes that need one.
struct Request {
  YatIocContext* context;
  YatManagerExtension* manager;
  bool narrow;
  std::uint32_t slot = kYatNoProcessSlot;
};

// Copies the first sizeof(Record) bytes of the input buffer into a zeroed record; callers run Need
// first, so the input holds at least that many bytes.
template <typename Record>
Record Read(const Request& r) {
  Record record{};
  std::memcpy(&record, r.context->input, sizeof record);
  return record;
}

// Picks the input and output minimums by the caller's width; for example, a narrow Create whose
// output is shorter than sizeof(YatCreateXferOut32) fails here with QELHW_ERROR_IOC_BUFFER. The
// 4-byte output defaults apply to handlers that write no answer of their own.
QelHwStatus Need(const Request& r, std::uint32_t wide, std::uint32_t narrow, std::uint32_t outWide = 4,
                 std::uint32_t outNarrow = 4) {
  if (r.context->inputLength < (r.narrow ? narrow : wide) || r.context->outputLength < (r.narrow ? outNarrow : outWide))
    return QELHW_ERROR_IOC_BUFFER;
  return QELHW_OK;
}

// Writes size bytes just past the YatIocStatus at the start of the output buffer; Need must
// already have checked that the output has room for them.
void Answer(const Request& r, const void* data, std::uint32_t size) {
  std::memcpy(static_cast<std::uint8_t*>(r.context->output) + sizeof(YatIocStatus), data, size);
}

// Logs the rejected handle under the request's name, marking 32-bit callers.
void LogInvalid(const Request& r, const char* name) {
  STAVRO_LOG(kLogError, r.narrow ? "%s: >%s< Invalid Handle (WOW64)" : "%s: >%s< Invalid Handle", name);
}

// The transfer a caller's handle (or 32-bit map index) names, looked up in
// the caller's list; false (logged) when it names none, or one of another
// board than the request's. A request without a board (the diagnostic map)
// keeps the transfer's board for itself.
bool Find(const Request& r, std::uint64_t handle, const char* name, YatXferRef* ref) {
  // A 64-bit caller's handle is the transfer pointer itself. A 32-bit caller's handle is an index
  // translated through the WOW64 map, and a zero result counts as not found without any list
  // lookup.
  std::uint64_t pointer = handle;
  if (r.narrow) pointer = Yat_Wow64_LookupHandleFromIndex(r.manager, static_cast<std::uint32_t>(handle), name);
  bool found = pointer != 0 && XferLookup(r.manager, r.slot, pointer, ref);
  if (found && r.context->board == nullptr) found = YatPinForRequest(r.manager, ref->board);
  else if (found) found = ref->board == r.context->board;
  if (!found) LogInvalid(r, name);
  return found;
}

// The transfer a request works on, with its channel's transfer mutex held
// for the request; get() is null (logged) when the request names none.
class HeldTransfer {
 public:
  // When Find fails no mutex is taken, so the destructor has nothing to release and get() stays
  // null.
  HeldTransfer(const Request& r, std::uint64_t handle, const char* name) {
    if (!Find(r, handle, name, &ref_)) return;
    // The mutex is picked by the transfer's acquisition channel, reduced modulo kYatChannels so
    // the index stays inside the board's channel array.
    mutex_ = &ref_.board->channels[ref_.acqChannel % kYatChannels].transferMutex;
    // Waits with no timeout and retries until the wait reports success, so construction never goes
    // on with the transfer found but the mutex not held.
    while (!plat::nt_success(wait_for_object(mutex_, nullptr))) {
    }
    // Another thread of the caller may have destroyed it while this one waited.
    if (XferStillListed(r.manager, r.slot, ref_)) {
      transfer_ = ref_.transfer;
    } else {
      // The mutex stays held on this path too; the destructor releases it, and get() stays null so
      // the handler refuses the request.
      LogInvalid(r, name);
    }
  }
  // Releases the channel mutex when the handler's scope ends, so every exit path gives it back,
  // early error returns included.
  ~HeldTransfer() {
    if (mutex_ != nullptr) release_mutex(mutex_);
  }
  HeldTransfer(const HeldTransfer&) = delete;
  HeldTransfer& operator=(const HeldTransfer&) = delete;
  YatXferObject* get() const { return transfer_; }

 private:
  YatXferRef ref_;
  KernelMutex* mutex_ = nullptr;
  YatXferObject* transfer_ = nullptr;
};

// A pool copy of the caller's element array in the 64-bit form.
template <typename Wide, typename Narrow, typename Widen>
class Elements {
 public:
  // Copies the caller's array one element at a time, each through its own checked copy. A 64-bit
  // caller's elements lie sizeof(Wide) apart and are stored as read. A 32-bit caller's lie
  // sizeof(Narrow) apart and are widened; for example, narrow element 2 is read at address + 2 *
  // sizeof(Narrow).
  Elements(const Request& r, std::uint64_t address, std::uint32_t count, Widen widen) : count_(count) {
    // An empty array allocates nothing: ok() is true and get() is null, so the board call receives
    // a null array with a count of 0.
    if (count == 0) return;
    // A nonzero count above kMaxElements, or a null address, leaves ok_ false, and the handler
    // answers QELHW_ERROR_PARAMETER_INVALID.
    if (count > kMaxElements || address == 0) return;
    data_ = static_cast<Wide*>(allocate_pool(PoolType::kPaged, sizeof(Wide) * count, kTagElements));
    if (data_ == nullptr) return;
    std::memset(data_, 0, sizeof(Wide) * count);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!r.narrow) {
        // Any failed copy returns with ok_ still false, and the destructor frees the partly filled
        // buffer.
        if (!plat::nt_success(copy_from_caller(address + i * std::uint64_t{sizeof(Wide)}, &data_[i], sizeof(Wide)))) return;
      } else {
        Narrow small{};
        if (!plat::nt_success(copy_from_caller(address + i * std::uint64_t{sizeof(Narrow)}, &small, sizeof small))) return;
        data_[i] = widen(small);
      }
    }
    ok_ = true;
  }
  ~Elements() {
    if (data_ != nullptr) free_pool_with_tag(data_, kTagElements);
  }
  Elements(const Elements&) = delete;
  Elements& operator=(const Elements&) = delete;
  // True only when every element was copied, or when none were asked for.
  bool ok() const { return ok_ || count_ == 0; }
  const Wide* get() const { return data_; }

 private:
  std::uint32_t count_;
  Wide* data_ = nullptr;
  bool ok_ = false;
};

// The fields before regions are copied byte for byte from the 32-bit record, so they must sit at
// the same offsets in both forms. Every field from regions on is assigned by name, which lets each
// one widen to its 64-bit type.
YatAlElement WidenAl(const YatAlElement32& s) {
  YatAlElement e{};
  std::memcpy(&e, &s, offsetof(YatAlElement32, regions));
  e.regions = s.regions;
  e.sourceCount = s.sourceCount;
  e.sources = s.sources;
  e.flags = s.flags;
  e.registerValue = s.registerValue;
  e.reserved = s.reserved;
  e.mirror = s.mirror;
  e.taps = s.taps;
  return e;
}

// Same scheme as WidenAl, with sources as the first field assigned by name.
YatLbElement WidenLb(const YatLbElement32& s) {
  YatLbElement e{};
  std::memcpy(&e, &s, offsetof(YatLbElement32, sources));
  e.sources = s.sources;
  e.stamp = s.stamp;
  e.lineCount = s.lineCount;
  e.lines = s.lines;
  e.pieceCount = s.pieceCount;
  e.pieces = s.pieces;
  e.optionBits = s.optionBits;
  e.period = s.period;
  e.chunkCount = s.chunkCount;
  e.perSource = s.perSource;
  e.opensEveryRun = s.opensEveryRun;
  return e;
}

YatBhElement WidenBh(const YatBhElement32& s) { return YatBhElement{s.dmaChannel, s.modeWord, s.bufferCount, s.buffers}; }

// Both widths send the same input record; only the answer differs, an 8-byte handle for 64-bit
// callers and a 32-bit map index otherwise.
QelHwStatus Create(const Request& r) {
  QelHwStatus status = Need(r, sizeof(YatCreateXferRecord), sizeof(YatCreateXferRecord), sizeof(YatCreateXferOut),
                            sizeof(YatCreateXferOut32));
  if (status != QELHW_OK) return status;
  const auto in = Read<YatCreateXferRecord>(r);
  // The channel is checked before anything is created, so a bad channel leaves no transfer behind.
  if (in.acqChannel >= YAT_ACQ_CHANNELS) return QELHW_ERROR_PARAMETER_INVALID;
  if ((r.manager->traceFlags & kTraceChannels) != 0) STAVRO_LOG(kLogTrace, "%s: >YAT_IOCTRL_CREATE_XFER< Entry");
  YatXferObject* transfer = XferCreate(r.manager, r.slot, r.context->board, in.acqChannel);
  if (transfer == nullptr) return QELHW_ERROR_INSUFFICIENT_MEMORY;
  // A 64-bit caller's handle is the transfer's address, which Find later hands to XferLookup.
  const auto handle = reinterpret_cast<std::uint64_t>(transfer);
  if (!r.narrow) {
    Answer(r, &handle, sizeof handle);
    return QELHW_OK;
  }
  const std::uint32_t index = Yat_Wow64_AddHandle(r.manager, handle);
  // Both 0 and all-ones count as no index. The new transfer is already in the caller's list, so it
  // is destroyed here; otherwise it would stay listed with no handle the caller could name.
  if (index == 0xFFFFFFFF || index == 0) {
    STAVRO_LOG(kLogError, "%s: >YAT_IOCTRL_CREATE_XFER< handle index = 0 (WOW64)");
    XferDestroyListed(r.manager, r.slot, YatXferRef{transfer, r.context->board, in.acqChannel});
    return QELHW_ERROR_INSUFFICIENT_MEMORY;
  }
  Answer(r, &index, sizeof index);
  return QELHW_OK;
}

// Sets the AL elements (lb false) or the LB elements (lb true) of a transfer, with its channel
// mutex held while the elements are copied and handed on.
QelHwStatus SetLocal(const Request& r, bool lb) {
  QelHwStatus status = Need(r, sizeof(YatDmaXferRecord), sizeof(YatDmaXferRecord32));
  if (status != QELHW_OK) return status;
  YatDmaXferRecord in{};
  if (!r.narrow) {
    in = Read<YatDmaXferRecord>(r);
  } else {
    const auto small = Read<YatDmaXferRecord32>(r);
    in = YatDmaXferRecord{small.header, small.handle, small.count, small.elements};
  }
  HeldTransfer held(r, in.handle, lb ? "CreateLBXfer" : "CreateALXfer");
  if (held.get() == nullptr) return QELHW_ERROR_PARAMETER_INVALID;
  const YatXferOwner owner{r.manager, r.slot};
  if (lb) {
    Elements<YatLbElement, YatLbElement32, decltype(&WidenLb)> elements(r, in.elements, in.count, WidenLb);
    if (!elements.ok()) return QELHW_ERROR_PARAMETER_INVALID;
    return CreateLBXfer(r.context->board, held.get(), owner, elements.get(), in.count);
  }
  Elements<YatAlElement, YatAlElement32, decltype(&WidenAl)> elements(r, in.elements, in.count, WidenAl);
  if (!elements.ok()) return QELHW_ERROR_PARAMETER_INVALID;
  return CreateALXfer(r.context->board, held.get(), owner, elements.get(), in.count);
}

QelHwStatus SetHost(const Request& r) {
  QelHwStatus status = Need(r, sizeof(YatBhXferRecord), sizeof(YatBhXferRecord32));
  if (status != QELHW_OK) return status;
  YatBhXferRecord in{};
  if (!r.narrow) {
    in = Read<YatBhXferRecord>(r);
  } else {
    const auto small = Read<YatBhXferRecord32>(r);
    in = YatBhXferRecord{small.header, small.handle, small.bhHeader, small.count, small.elements};
  }
  YatBhHeader header{};
  // The BH header is read from caller memory before the transfer is looked up. A null or
  // unreadable header, or one naming a channel at or past YAT_ACQ_CHANNELS, is answered with
  // QELHW_ERROR_NO_BOARD_FOUND.
  if (in.bhHeader == 0 || !plat::nt_success(copy_from_caller(in.bhHeader, &header, sizeof header)) ||
      header.acqChannel >= YAT_ACQ_CHANNELS)
    return QELHW_ERROR_NO_BOARD_FOUND;
  HeldTransfer held(r, in.handle, "CreateBHXfer");
  if (held.get() == nullptr) return QELHW_ERROR_PARAMETER_INVALID;
  Elements<YatBhElement, YatBhElement32, decltype(&WidenBh)> elements(r, in.elements, in.count, WidenBh);
  if (!elements.ok()) return QELHW_ERROR_PARAMETER_INVALID;
  // The caller's width goes along to CreateBHXfer as its last argument.
  return CreateBHXfer(r.context->board, held.get(), YatXferOwner{r.manager, r.slot}, &header, elements.get(), in.count,
                      r.narrow);
}

// Reads the handle in the caller's form; Command calls this only after Need has checked the input
// length.
std::uint64_t CommandHandle(const Request& r) {
  return r.narrow ? Read<YatXferCommandRecord32>(r).handle : Read<YatXferCommandRecord>(r).handle;
}

QelHwStatus Command(const Request& r, bool start) {
  QelHwStatus status = Need(r, sizeof(YatXferCommandRecord), sizeof(YatXferCommandRecord32));
  if (status != QELHW_OK) return status;
  HeldTransfer held(r, CommandHandle(r), start ? "YAT_IOCTRL_START_AUTO_XFER" : "YAT_IOCTRL_ABORT_XFER");
  YatXferObject* transfer = held.get();
  if (transfer == nullptr) return QELHW_ERROR_PARAMETER_INVALID;
  // Abort stops AL before LB, and LB is aborted only when the AL abort succeeded.
  if (!start) {
    status = AbortALXfer(r.manager, transfer);
    return status == QELHW_OK ? AbortLBXfer(r.manager, transfer) : status;
  }
  // Start runs BH, then LB, then AL; the first failure is returned and the parts after it are not
  // started.
  status = StartBHXfer(r.manager, transfer);
  if (status == QELHW_OK) status = StartLBXfer(r.manager, transfer);
  if (status == QELHW_OK) status = StartALXfer(r.manager, transfer);
  return status;
}

QelHwStatus Position(const Request& r) {
  QelHwStatus status = Need(r, sizeof(YatXferPositionRecord), sizeof(YatXferPositionRecord32));
  if (status != QELHW_OK) return status;
  YatXferPositionRecord in{};
  if (!r.narrow) {
    in = Read<YatXferPositionRecord>(r);
  } else {
    const auto small = Read<YatXferPositionRecord32>(r);
    in = YatXferPositionRecord{small.header, small.handle, small.dmaType, small.dmaChannel, small.position};
  }
  HeldTransfer held(r, in.handle, "YAT_IOCTRL_XFER_POSITION_XFER");
  if (held.get() == nullptr) return QELHW_ERROR_PARAMETER_INVALID;
  // The position, DMA type and channel are passed on unchanged while the transfer mutex is held.
  return XferSetPosition(r.context->board, held.get(), in.position, in.dmaType, in.dmaChannel);
}

QelHwStatus CycleMode(const Request& r) {
  QelHwStatus status = Need(r, sizeof(YatCycleModeRecord), sizeof(YatCycleModeRecord32));
  if (status != QELHW_OK) return status;
  YatCycleModeRecord in{};
  if (!r.narrow) {
    in = Read<YatCycleModeRecord>(r);
  } else {
    const auto small = Read<YatCycleModeRecord32>(r);
    in = YatCycleModeRecord{small.header, small.handle, small.mode};
  }
  HeldTransfer held(r, in.handle, "SetCycleModeBHXfer");
  if (held.get() == nullptr) return QELHW_ERROR_PARAMETER_INVALID;
  return SetCycleModeBHXfer(r.manager, held.get(), in.mode);
}

// The caller's host buffer lists are still read: their entries must be the
// caller's memory. The locks themselves are the transfer's own.
QelHwStatus CheckHostLists(const Request& r, const std::uint64_t* lists, std::uint32_t count) {
  // Checks at most four lists, each in the caller's form; for example, a listCount of 6 checks
  // lists 0 to 3. A zero list address is skipped. Any other list must be readable, and when it
  // claims buffers its first entry byte must be readable too. The first unreadable list or entry
  // stops the walk with QELHW_ERROR_PARAMETER_INVALID.
  for (std::uint32_t i = 0; i < count && i < kMaxHostLists; ++i) {
    if (lists[i] == 0) continue;
    std::uint32_t bufferCount = 0;
    std::uint64_t entries = 0;
    if (!r.narrow) {
      YatHostBufferList list{};
      if (!plat::nt_success(copy_from_caller(lists[i], &list, sizeof list))) return QELHW_ERROR_PARAMETER_INVALID;
      bufferCount = list.bufferCount;
      entries = list.entries;
    } else {
      YatHostBufferList32 list{};
      if (!plat::nt_success(copy_from_caller(lists[i], &list, sizeof list))) return QELHW_ERROR_PARAMETER_INVALID;
      bufferCount = list.bufferCount;
      entries = list.entries;
    }
    std::uint8_t probe = 0;
    if (bufferCount != 0 && !plat::nt_success(copy_from_caller(entries, &probe, 1))) return QELHW_ERROR_PARAMETER_INVALID;
  }
  return QELHW_OK;
}

QelHwStatus Destroy(const Request& r) {
  QelHwStatus status = Need(r, sizeof(YatDestroyXferRecord), sizeof(YatDestroyXferRecord32));
  if (status != QELHW_OK) return status;
  YatDestroyXferRecord in{};
  if (!r.narrow) {
    in = Read<YatDestroyXferRecord>(r);
  } else {
    const auto small = Read<YatDestroyXferRecord32>(r);
    in.handle = small.handle;
    for (std::uint32_t i = 0; i < kMaxHostLists; ++i) in.lists[i] = small.lists[i];
    in.listCount = small.listCount;
  }
  YatXferRef ref;
  // Destroy finds the transfer without taking its channel mutex; XferDestroyListed then decides
  // whether it is still listed.
  if (!Find(r, in.handle, "YAT_IOCTRL_DESTROY_XFER", &ref)) return QELHW_ERROR_PARAMETER_INVALID;
  // The list check's result is kept but does not stop destruction: the transfer is destroyed
  // either way, and a failed check becomes the answer once destruction succeeds.
  status = CheckHostLists(r, in.lists, in.listCount);
  if (!XferDestroyListed(r.manager, r.slot, ref)) {
    LogInvalid(r, "YAT_IOCTRL_DESTROY_XFER");
    return QELHW_ERROR_PARAMETER_INVALID;
  }
  // A 32-bit caller's map entry is dropped only after the transfer has left the list.
  if (r.narrow) Yat_Wow64_RemoveHandle(r.manager, reinterpret_cast<std::uint64_t>(ref.transfer));
  return status;
}

// Part 0 picks AL, part 1 picks LB and any other value picks BH. The all-ones index returns the
// part's buffer list. For BH, any other index returns the transfer's host chain. For AL and LB the
// index names a DMA info, and an index at or past dmaInfoCount, or an empty result, gives null.
YatBucketHeader* DebugChain(YatXferObject* transfer, std::uint32_t part, std::uint32_t index) {
  YatXferPart* chosen = part == 0 ? &transfer->al : part == 1 ? &transfer->lb : &transfer->bh;
  if (index == 0xFFFFFFFF) return chosen->bufferList;
  if (part > 1) return transfer->hostChain;
  if (index >= chosen->dmaInfoCount) return nullptr;
  DmaResult* result = *static_cast<DmaResult**>(chosen->dmaInfos[index]);
  return result ? result->chain : nullptr;
}

// Maps one bucket of the chosen chain into the caller and answers its user address. It answers 0
// when there is no such bucket, when the bucket is not of the two mapped kinds, or when mapping
// fails. The request itself still answers QELHW_OK.
QelHwStatus MapDescriptors(const Request& r) {
  QelHwStatus status = Need(r, sizeof(YatDbgMapDescRecord), sizeof(YatDbgMapDescRecord32), sizeof(YatDbgMapDescOut),
                            sizeof(YatDbgMapDescOut32));
  if (status != QELHW_OK) return status;
  YatDbgMapDescRecord in{};
  if (!r.narrow) {
    in = Read<YatDbgMapDescRecord>(r);
  } else {
    const auto small = Read<YatDbgMapDescRecord32>(r);
    in = YatDbgMapDescRecord{small.header, small.handle, small.part, small.unused, small.dmaInfoIndex, small.skipBuckets};
  }
  HeldTransfer held(r, in.handle, "YAT_IOCTRL_DBG_MAP_DESC");
  YatXferObject* transfer = held.get();
  if (transfer == nullptr) return QELHW_ERROR_PARAMETER_INVALID;
  YatBucketHeader* bucket = FirstBucketOf(DebugChain(transfer, in.part, in.dmaInfoIndex));
  // Follows next links skipBuckets times and stops early at the chain's end; for example,
  // skipBuckets 2 maps the third bucket.
  for (std::uint32_t i = 0; bucket != nullptr && i < in.skipBuckets; ++i)
    bucket = reinterpret_cast<YatBucketHeader*>(bucket->next);
  std::uint64_t user = 0, length = 0;
  if (bucket != nullptr && (bucket->base == kBucketSystemMemory || bucket->base == kBucketMemoryDriver)) {
    YatBucketHeader* at = bucket;
    const std::uint64_t physical = GetBucketPhysicalAddress(transfer->board, &at, bucket);
    if (physical == 0 || !plat::nt_success(MapBuffer(physical, kHostBucketSize, &user, &length))) user = 0;
  }
  if (r.narrow) {
    // A 32-bit caller gets the low 32 bits of the mapped address.
    const auto narrow = static_cast<std::uint32_t>(user);
    Answer(r, &narrow, sizeof narrow);
  } else {
    Answer(r, &user, sizeof user);
  }
  return QELHW_OK;
}

// Unmapping needs no board and no registered slot. The caller's address goes to UnmapBuffer as
// given, and any failure becomes QELHW_ERROR_PARAMETER_INVALID.
QelHwStatus UnmapDescriptors(const Request& r) {
  QelHwStatus status = Need(r, sizeof(YatDbgUnmapDescRecord), sizeof(YatDbgUnmapDescRecord32));
  if (status != QELHW_OK) return status;
  const std::uint64_t address =
      r.narrow ? Read<YatDbgUnmapDescRecord32>(r).userAddress : Read<YatDbgUnmapDescRecord>(r).userAddress;
  return plat::nt_success(UnmapBuffer(address)) ? QELHW_OK : QELHW_ERROR_PARAMETER_INVALID;
}

// The 32-bit index a slot's map gives a transfer; 0 when it has none.
std::uint32_t MapIndexOf(const YatManagerExtension* manager, std::uint32_t slot, std::uint64_t handle) {
  for (std::uint32_t entry = 0; entry < kYatWow64Handles; ++entry)
    if (manager->wow64HandleMap[slot][entry] == handle) return 0x80000000u + entry;
  return 0;
}

// Each slot's list is walked once, the process table held in short stretches.
QelHwStatus ListHandles(const Request& r) {
  // Handles are packed after a 4-byte header, 4 bytes each for 32-bit callers and 8 bytes
  // otherwise. For example, a 36-byte output leaves room for 8 narrow or 4 wide handles. The whole
  // area is zeroed first, so unused places read 0.
  const std::uint32_t width = r.narrow ? 4 : 8;
  if (r.context->outputLength < 4 + width) return QELHW_ERROR_IOC_BUFFER;
  const std::uint32_t room = (r.context->outputLength - 4) / width;
  auto* out = static_cast<std::uint8_t*>(r.context->output) + 4;
  std::memset(out, 0, r.context->outputLength - 4);
  std::uint32_t written = 0;
  for (std::uint32_t slot = 0; slot < kYatProcessSlots; ++slot) {
    const auto any = [](const YatXferObject&) { return true; };
    YatVisitSlotTransfers(r.manager, slot, any, [&](const YatXferObject* transfer) {
      const auto handle = reinterpret_cast<std::uint64_t>(transfer);
      // Handles past the room are logged and dropped, and the request still answers QELHW_OK.
      if (written >= room) {
        STAVRO_LOG(kLogError, "%s: iocltDbgGetFirstXferHandle (no space for  pDmaHandle = 0x%x)(WOW64)",
                   static_cast<unsigned>(handle));
        return;
      }
      if (r.narrow) {
        // A narrow caller receives the slot's map index, which is 0 for a transfer with no map
        // entry.
        const std::uint32_t index = MapIndexOf(r.manager, slot, handle);
        std::memcpy(out + written * 4, &index, 4);
      } else {
        std::memcpy(out + written * 8, &handle, 8);
      }
      ++written;
    });
  }
  return QELHW_OK;
}

bool IsDebug(std::uint32_t code) {
  return code == YAT_IOCTRL_DBG_MAP_DESC || code == YAT_IOCTRL_DBG_UNMAP_DESC || code == YAT_IOCTRL_DBG_GET_XFER_HANDLES;
}

QelHwStatus Serve(Request& r) {
  const std::uint32_t code = r.context->code;
  // Only the three debug codes may run without a board; every other code is refused with
  // QELHW_ERROR_NO_BOARD_FOUND.
  if (r.context->board == nullptr && !IsDebug(code)) return QELHW_ERROR_NO_BOARD_FOUND;
  // The handle list and unmap are served before the slot lookup, so they work for callers with no
  // registered process.
  if (code == YAT_IOCTRL_DBG_GET_XFER_HANDLES) return ListHandles(r);
  if (code == YAT_IOCTRL_DBG_UNMAP_DESC) return UnmapDescriptors(r);
  switch (code) {
    case YAT_IOCTRL_SET_AL_XFERS:
    case YAT_IOCTRL_SET_LB_XFERS:
    case YAT_IOCTRL_SET_BH_XFERS:
    case YAT_IOCTRL_START_AUTO_XFER:
    case YAT_IOCTRL_ABORT_XFER:
    case YAT_IOCTRL_XFER_POSITION_XFER:
    case YAT_IOCTRL_CREATE_XFER:
    case YAT_IOCTRL_DESTROY_XFER:
    case YAT_IOCTRL_DBG_MAP_DESC:
    case YAT_IOCTRL_SET_CYCLE_MODE_XFER:
      // Every other accepted code needs the caller's slot, since transfers are looked up in that
      // slot's list.
      r.slot = XferCallerSlot(r.manager);
      if (r.slot >= kYatProcessSlots) return QELHW_ERROR_PROCESS_NOT_REGISTERED;
      break;
    default: return QELHW_ERROR_IOC_FUNCTION;
  }
  switch (code) {
    case YAT_IOCTRL_SET_AL_XFERS: return SetLocal(r, false);
    case YAT_IOCTRL_SET_LB_XFERS: return SetLocal(r, true);
    case YAT_IOCTRL_SET_BH_XFERS: return SetHost(r);
    case YAT_IOCTRL_START_AUTO_XFER: return Command(r, true);
    case YAT_IOCTRL_ABORT_XFER: return Command(r, false);
    case YAT_IOCTRL_XFER_POSITION_XFER: return Position(r);
    case YAT_IOCTRL_CREATE_XFER: return Create(r);
    case YAT_IOCTRL_DESTROY_XFER: return Destroy(r);
    case YAT_IOCTRL_DBG_MAP_DESC: return MapDescriptors(r);
    // Only YAT_IOCTRL_SET_CYCLE_MODE_XFER reaches this default, because the first switch has
    // already refused every other code.
    default: return CycleMode(r);
  }
}

}  // namespace

QelHwStatus Yat_Ioc_Section1(YatManagerExtension* manager, std::uint32_t code, void* input,
                             std::uint32_t inputLength, void* output, std::uint32_t outputLength) {
  // A set width bit marks a 64-bit caller; a clear bit selects the 32-bit record forms throughout.
  const bool narrow = (code & YAT_IOCTRL_WIDTH_BIT) == 0;
  YatIocContext context{};
  QelHwStatus status = YatIocEnter(&context, manager, 1, code, input, inputLength, output, outputLength);
  // A failed entry is still answered through YatIocAnswer, carrying the entry's status.
  if (status != QELHW_OK) return YatIocAnswer(output, outputLength, status);
  // No lock is held here: a request takes its transfer's channel mutex, and
  // the process table only for lookups and list changes.
  Request request{&context, context.manager, narrow};
  return YatIocAnswer(output, outputLength, Serve(request));
}
