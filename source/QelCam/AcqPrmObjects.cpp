// CAM and VIC parameter objects: one implementation for both kinds, told
// apart by a small description of the kind.
#include "source/QelCam/AcqPrmObjects.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>

#include "source/QelAPI/QelApi.h"
#include "source/QelCam/AcqDefaultSets.h"

namespace {

// Describes one kind of parameter object, so the same helpers below serve both CAM and VIC. It
// holds the handle tag, the block size, the first global parameter index of the kind and how many
// parameters it has, the module bits ORed into its statuses, and its bad-handle and out-of-memory
// statuses.
struct Kind {
  std::uint32_t tag;
  std::uint32_t blockSize;
  std::uint32_t firstIndex;
  std::uint32_t count;
  QelStatus module;
  QelStatus badHandle;
  QelStatus noMemory;
};

// CAM entries start at index 0 and VIC entries at kAcqVicPrmFirst, so Locate subtracts firstIndex
// to get the entry number into the kind's offset table and modified bit set.
constexpr Kind kCam = {kQelTagCameraPrm, kCamPrmBlockSize, 0, kAcqCamPrmCount, kQelModuleCameraPrm,
                       kCamBadHandle, kCamNoMemory};
constexpr Kind kVic = {kQelTagVideoInputPrm, kVicPrmBlockSize, kAcqVicPrmFirst, kAcqVicPrmCount,
                       kQelModuleVideoInputPrm, kVicBadHandle, kVicNoMemory};

constexpr std::uint32_t kObjectBlockKind = 1;
constexpr std::uint32_t kHighestAddress = 0x4000000;
constexpr QelStatus kNullPointerDetail = 0x336;
constexpr QelStatus kNullOutDetail = 0x236;
constexpr QelStatus kNotAllowed = 0x4C;

// The handle objects this process made; only these are ever freed.
struct OwnHandles {
  // Serialises Adopt and Release, so concurrent New and Free calls cannot corrupt the set.
  std::mutex guard;
  std::set<const QelHandle*> handles;
};

// The function-local static is built on first use, and C++ makes that initialisation thread-safe.
OwnHandles& Own() {
  static OwnHandles own;
  return own;
}

void Adopt(const QelHandle* handle) {
  std::lock_guard guard(Own().guard);
  Own().handles.insert(handle);
}

// True when the handle was one of ours; it is ours no longer.
bool Release(const QelHandle* handle) {
  std::lock_guard guard(Own().guard);
  return Own().handles.erase(handle) != 0;
}

// Word 0 (values after the bit set) of a block, and its bit set.
std::uint32_t* Values(void* block) { return reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(block) + 268); }
// The bit set and the values sit at fixed byte offsets in the block. Values returns a word
// pointer, so offsets added to it count words, not bytes.
AcqModifiedSet* Modified(void* block) {
  return reinterpret_cast<AcqModifiedSet*>(static_cast<std::uint8_t*>(block) + 8);
}

// The parameter an id names: its first word and its span in bytes; an error
// status for an index outside the kind or a size other than the span.
QelStatus Locate(const Kind& kind, std::uint32_t id, std::uint32_t* entry, std::uint32_t* offset,
                 std::uint32_t* bytes) {
  // Worked example: a VIC id whose index is kAcqVicPrmFirst + 3 gives entry 3. If that parameter
  // spans two words, the id's size field must be 8; an id claiming 4 bytes is refused as undefined
  // rather than copied short.
  const std::uint32_t index = AcqPrmIndex(id);
  const QelStatus undefined = kind.module | QelStatusMake(index, 0x28);
  // Both refusals use the same status: the module bits, the index, and 0x28.
  if (index < kind.firstIndex || index >= kind.firstIndex + kind.count) return undefined;
  const std::uint32_t span = 4 * AcqPrmSpanWords(index);
  if (AcqPrmSize(id) != span) return undefined;
  *entry = index - kind.firstIndex;
  *offset = kind.tag == kQelTagCameraPrm ? CamPrmOffsetTable[*entry] : VicPrmOffsetTable[*entry];
  *bytes = span;
  return 0;
}

// A null block is taken by every caller as a bad handle, before any other check.
void* BlockOf(const Kind& kind, const QelHandle* handle) { return HandleRecordOf(handle, kind.tag); }

// Checks run in a fixed order: handle, then destination, then id. Nothing is copied until all
// three pass.
QelStatus GetPrm(const Kind& kind, const QelHandle* handle, std::uint32_t id, void* destination) {
  void* block = BlockOf(kind, handle);
  if (block == nullptr) return kind.badHandle;
  if (destination == nullptr) return kind.module | kNullPointerDetail;
  std::uint32_t entry = 0, offset = 0, bytes = 0;
  const QelStatus status = Locate(kind, id, &entry, &offset, &bytes);
  if (status != 0) return status;
  // offset is in words because Values is a word pointer, while bytes is the full span, so exactly
  // one parameter is copied.
  std::memcpy(destination, Values(block) + offset, bytes);
  return 0;
}

// Same check order as GetPrm. The block is written only after every check passes.
QelStatus SetPrm(const Kind& kind, QelHandle* handle, std::uint32_t id, const void* source) {
  void* block = BlockOf(kind, handle);
  if (block == nullptr) return kind.badHandle;
  if (source == nullptr) return kind.module | kNullPointerDetail;
  std::uint32_t entry = 0, offset = 0, bytes = 0;
  const QelStatus status = Locate(kind, id, &entry, &offset, &bytes);
  if (status != 0) return status;
  AcqModifiedSet* bits = Modified(block);
  // Marks the entry in the modified set. For example, entry 37 sets bit 5 of word 1.
  bits->words[entry / 32] |= 1u << (entry % 32);
  std::memcpy(Values(block) + offset, source, bytes);
  return 0;
}

// The size is tested only when the handle resolves, so a bad handle still reports badHandle
// through SetPrm rather than an undefined-index status.
QelStatus SetPrmValue(const Kind& kind, QelHandle* handle, std::uint32_t id, std::uint32_t value) {
  if (AcqPrmSize(id) != sizeof value && BlockOf(kind, handle) != nullptr)
    return kind.module | QelStatusMake(AcqPrmIndex(id), 0x28);
  return SetPrm(kind, handle, id, &value);
}

// The id is never looked at. Only the handle and pointer checks can change the answer, which is
// otherwise always the not-allowed status.
QelStatus GetPrmRefused(const Kind& kind, const QelHandle* handle, void* destination) {
  if (BlockOf(kind, handle) == nullptr) return kind.badHandle;
  if (destination == nullptr) return kind.module | kNullPointerDetail;
  return kind.module | kNotAllowed;
}

QelStatus ApplyDefaults(const Kind& kind, QelHandle* handle) {
  // Every default goes through SetPrm. Each one therefore passes Locate's checks and sets its
  // modified bit, just like a client write.
  const AcqDefaultWriter write = [&](std::uint32_t index, const void* value) {
    return SetPrm(kind, handle, AcqPrmIdOf(index), value);
  };
  return kind.tag == kQelTagCameraPrm ? AcqWriteCamDefaultSet(write) : AcqWriteVicDefaultSet(write);
}

QelStatus SetDefaults(const Kind& kind, QelHandle* handle) {
  // The handle is checked once up front, so a bad handle returns one status before the default
  // writer starts.
  if (BlockOf(kind, handle) == nullptr) return kind.badHandle;
  return ApplyDefaults(kind, handle);
}

QelStatus New(const Kind& kind, QelHandle** out) {
  if (out == nullptr) return kind.module | kNullOutDetail;
  // The handle record and the block are allocated separately. Each failure path undoes what was
  // made before it.
  auto* handle = new (std::nothrow) QelHandle{};
  if (handle == nullptr) {
    ManReportStatus(kind.noMemory, __FILE__, __LINE__);
    return kind.noMemory;
  }
  std::uint64_t physical = 0;
  void* block = nullptr;
  // Asks for one physically contiguous block below kHighestAddress. On failure the handle is
  // deleted, *out is set to null, and the allocator status is returned with the module bits.
  const QelStatus status = QelManAllocContigBufferEx(kind.blockSize, 0, kHighestAddress, &physical, &block);
  if (status != 0 || block == nullptr) {
    delete handle;
    *out = nullptr;
    return status | kind.module;
  }
  const QelHandle* local = GetLocalServerHandle();
  handle->server = local != nullptr ? local->server : 0;
  // reserved keeps only the low 32 bits of the physical address.
  handle->reserved = static_cast<std::uint32_t>(physical);
  handle->record = reinterpret_cast<std::uint64_t>(block);
  handle->tag = kind.tag;
  handle->self = reinterpret_cast<std::uint64_t>(handle);
  // The block is zeroed first, so every value and every modified bit starts clear. The header is
  // written after that: kind, block size, and bit-set word count.
  std::memset(block, 0, kind.blockSize);
  const std::uint32_t header[3] = {kObjectBlockKind, kind.blockSize, kAcqModifiedSetWords};
  std::memcpy(block, header, sizeof header);
  // The block is registered and the handle adopted before defaults are written. DefaultsToBlock
  // uses the same order, so the SetPrm calls inside ApplyDefaults can resolve the handle.
  HandleRegistryAdd(kind.tag, block);
  Adopt(handle);
  ApplyDefaults(kind, handle);
  std::uint32_t first = 0, second = 0;
  // The server address offset is added to reserved only for a server-F8 handle, and only when the
  // offset query succeeds.
  if (HandleIsServerF8(handle) && GetServerAddressOffset(&first, &second) == 0) handle->reserved += first;
  *out = handle;
  return 0;
}

// A handle of ours without a block is freed all the same (its record only).
QelStatus Free(const Kind& kind, QelHandle* handle) {
  // Readability and the tag are checked before BlockOf dereferences anything further.
  if (!HandleIsReadable(handle) || handle->tag != kind.tag) return kind.badHandle;
  void* block = BlockOf(kind, handle);
  if (block == nullptr) {
    // Even when the record is deleted here, the call still reports badHandle.
    if (handle->record == 0 && Release(handle)) delete handle;
    return kind.badHandle;
  }
  // The block is unregistered before it is freed, so it cannot be found once released. The handle
  // is released even if the free fails.
  HandleRegistryRemove(kind.tag, block);
  const QelStatus status = QelManFreeContigBuffer(block);
  if (Release(handle)) delete handle;
  return status == 0 ? 0 : status | kind.module;
}

QelStatus DefaultsToBlock(const Kind& kind, void* block) {
  if (block == nullptr) return kPrmObjectNullBlock;
  // A temporary handle points at the caller's block. It is never adopted, so Free cannot delete
  // it, and unique_ptr frees it on every return path.
  auto handle = std::unique_ptr<QelHandle>(new (std::nothrow) QelHandle{});
  if (handle == nullptr) {
    ManReportStatus(kind.noMemory, __FILE__, __LINE__);
    return kind.noMemory;
  }
  handle->record = reinterpret_cast<std::uint64_t>(block);
  handle->tag = kind.tag;
  handle->self = reinterpret_cast<std::uint64_t>(handle.get());
  // Registration brackets ApplyDefaults, so the block is resolvable only while defaults are
  // written. The block gets no header or zeroing here; the defaults land in the caller's existing
  // contents.
  HandleRegistryAdd(kind.tag, block);
  const QelStatus status = ApplyDefaults(kind, handle.get());
  HandleRegistryRemove(kind.tag, block);
  return status;
}

}  // namespace

QelStatus CamNew(QelHandle** handle) { return New(kCam, handle); }
QelStatus CamFree(QelHandle* handle) { return Free(kCam, handle); }
QelStatus CamGetPrm(const QelHandle* handle, std::uint32_t id, void* destination) {
  return GetPrm(kCam, handle, id, destination);
}
QelStatus CamSetPrm(QelHandle* handle, std::uint32_t id, const void* source) { return SetPrm(kCam, handle, id, source); }
QelStatus CamSetPrmValue(QelHandle* handle, std::uint32_t id, std::uint32_t value) {
  return SetPrmValue(kCam, handle, id, value);
}
// The id is accepted only to match the other entry points and is ignored.
QelStatus CamGetPrmRefused(const QelHandle* handle, std::uint32_t, void* destination) {
  return GetPrmRefused(kCam, handle, destination);
}
QelStatus CamSetDefaults(QelHandle* handle) { return SetDefaults(kCam, handle); }
QelStatus CamSetDefaultsToBlock(CamPrmBlock* block) { return DefaultsToBlock(kCam, block); }

QelStatus VicNew(QelHandle** handle) { return New(kVic, handle); }
QelStatus VicFree(QelHandle* handle) { return Free(kVic, handle); }
QelStatus VicGetPrm(const QelHandle* handle, std::uint32_t id, void* destination) {
  return GetPrm(kVic, handle, id, destination);
}
QelStatus VicSetPrm(QelHandle* handle, std::uint32_t id, const void* source) { return SetPrm(kVic, handle, id, source); }
QelStatus VicSetPrmValue(QelHandle* handle, std::uint32_t id, std::uint32_t value) {
  return SetPrmValue(kVic, handle, id, value);
}
QelStatus VicGetPrmRefused(const QelHandle* handle, std::uint32_t, void* destination) {
  return GetPrmRefused(kVic, handle, destination);
}
QelStatus VicSetDefaults(QelHandle* handle) { return SetDefaults(kVic, handle); }
QelStatus VicSetDefaultsToBlock(VicPrmBlock* block) { return DefaultsToBlock(kVic, block); }
