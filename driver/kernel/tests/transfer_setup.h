// A transfer as a client sets it up: host buffers in the client's own memory
// with their lock records, one on-board acquisition buffer, and the AL, LB
// and BH element arrays of one acquisition channel, sent in either caller
// width. Shared by the transfer tests and their helper client.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>

#include <functional>
#include <utility>
#include <memory>
#include <new>

#include "driver/kernel/records/YatTransferRecords.h"
#include "platform/kernel/drivers/qelmem.h"
#include "platform/win/devices/device.h"

namespace transfer_test {

struct Frame {
  std::uint32_t width = 640;  // pixels
  std::uint32_t height = 6;
  std::uint32_t format = 2;   // 2 bytes per pixel
  std::uint32_t Bytes() const { return width * height * YatBytesPerPixel(format); }
};

// Memory below 4 GB, so that a caller flagged 32-bit can name it.
class LowArena {
 public:
  explicit LowArena(std::size_t size) : size_(size) {
    void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    base_ = at == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(at);
  }
  // Only a mapping that succeeded is unmapped. Objects placed by Make are never destroyed, so the
  // records they hold are released together with the mapping.
  ~LowArena() {
    if (base_ != nullptr) ::munmap(base_, size_);
  }
  // Copying is deleted so that two arenas can never unmap the same region.
  LowArena(const LowArena&) = delete;
  LowArena& operator=(const LowArena&) = delete;
  // Zero-filled; aborts the test process when the arena is exhausted.
  void* Take(std::size_t bytes, std::size_t alignment = 16) {
    // The offset is rounded up to a multiple of alignment, which must not be zero: used_ 20 with
    // alignment 16 gives (20+15)/16*16 = 32. The memory is zero-filled because an anonymous
    // mapping starts zeroed and this bump allocator never hands out the same bytes twice. It
    // aborts when the mapping failed or when the request would pass size_.
    used_ = (used_ + alignment - 1) / alignment * alignment;
    if (base_ == nullptr || used_ + bytes > size_) std::abort();
    void* at = base_ + used_;
    used_ += bytes;
    return at;
  }
  template <typename T>
  T* Make() {
    // Placement new with value-initialisation, aligned to alignof(T), so each record starts zeroed
    // and correctly aligned.
    return new (Take(sizeof(T), alignof(T))) T{};
  }

 private:
  std::size_t size_;
  // Stays null when mmap failed, which makes every later Take abort.
  std::uint8_t* base_;
  std::size_t used_ = 0;
};

// A host buffer and its 296-byte buffer entry.
struct HostBuffer {
  // Points offset bytes into a page-aligned arena block, so its address can start mid-page.
  std::uint8_t* memory = nullptr;
  // A block of YAT_HOST_BUFFER_ENTRY_SIZE bytes that holds the buffer's lock record at
  // YAT_HOST_BUFFER_LOCK_OFFSET.
  std::uint8_t* entry = nullptr;
};

// How a request reaches the driver: (code, input, size, output, output size)
// -> false when the request itself failed.
using RequestPath = std::function<bool(std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t)>;

// Captures the handle by value. The count of returned bytes is discarded, so only the call's
// success and the output buffer reach the caller.
inline RequestPath DevicePath(plat::Handle device) {
  return [device](std::uint32_t code, const void* in, std::uint32_t size, void* out, std::uint32_t outSize) {
    std::uint32_t returned = 0;
    return plat::device_io_control(device, code, in, size, out, outSize, &returned);
  };
}

// Without an output buffer, the status goes to a local one that is 4 bytes long. The first 4
// output bytes are filled with 0xEE before the request. A request that succeeds without writing a
// status therefore reads back as 0xEEEEEEEE rather than 0. A failed path gives -1. A supplied out
// must hold at least 4 bytes whatever outSize says.
inline std::int32_t Send(const RequestPath& path, std::uint32_t code, const void* in, std::uint32_t size,
                         void* out = nullptr, std::uint32_t outSize = 0) {
  std::uint8_t answer[64] = {};
  if (out == nullptr) {
    out = answer;
    outSize = 4;
  }
  std::memset(out, 0xEE, 4);
  if (!path(code, in, size, out, outSize)) return -1;
  std::int32_t status = 0;
  std::memcpy(&status, out, 4);
  return status;
}

inline std::int32_t Send(plat::Handle device, std::uint32_t code, const void* in, std::uint32_t size, void* out = nullptr,
                         std::uint32_t outSize = 0) {
  return Send(DevicePath(device), code, in, size, out, outSize);
}

// Keeps every record the driver reads in one arena below 4 GB, so a narrow (32-bit) caller can
// pass the same addresses truncated by Low. The steps build on each other: InitOnboard sets
// onboard_, Create sets handle_, SetAl, SetLb, SetBh, Command and Destroy send handle_, and SetBh
// makes one record per buffer from MakeBuffers. StateWord and Rearm read what SetBh brought back.
class TransferSetup {
 public:
  TransferSetup(plat::Handle device, bool narrow, std::uint32_t board = 0)
      : TransferSetup(DevicePath(device), narrow, board) {}
  TransferSetup(RequestPath path, bool narrow, std::uint32_t board = 0)
      : device_(std::move(path)), narrow_(narrow), board_(board), arena_(8u << 20) {
    al_ = arena_.Make<YatAlElement>();
    alRegion_ = arena_.Make<YatAlRegion>();
    source_ = arena_.Make<YatSourceEntry>();
    lb_ = arena_.Make<YatLbElement>();
    line_ = arena_.Make<YatLbLine>();
    piece_ = arena_.Make<YatLbPiece>();
    header_ = arena_.Make<YatBhHeader>();
    region_ = arena_.Make<YatBhPiece>();
    element_ = arena_.Make<YatBhElement>();
    list_ = arena_.Make<YatHostBufferList>();
    al32_ = arena_.Make<YatAlElement32>();
    lb32_ = arena_.Make<YatLbElement32>();
    element32_ = arena_.Make<YatBhElement32>();
  }

  // Reshape the records of the next SetAl, SetLb and SetBh before they are
  // sent (a 64-bit caller's records).
  std::function<void(YatAlElement&, YatAlRegion&)> shapeAl;
  // Called after the defaults are filled and before lbLines takes the place of the line record.
  std::function<void(YatLbElement&, YatLbLine&, YatLbPiece&)> shapeLb;
  // Reshapes the single BH piece that every buffer record of SetBh points to.
  std::function<void(YatBhPiece&)> shapeRegion;
  // When not empty, the LB element's line records in place of the one
  // record over the whole frame (a 64-bit caller's records).
  std::vector<YatLbLine> lbLines;

  YatIocHeader Header() const { return {YAT_IOC_TARGET_BOARD, board_}; }
  std::uint64_t Handle() const { return handle_; }
  std::uint32_t Onboard() const { return onboard_; }
  // Valid only after SetBh, and i must be below the count SetBh used. Nothing checks either.
  const YatBhBufferRecord& Record(std::size_t i) const { return records_[i]; }
  HostBuffer& Buffer(std::size_t i) { return buffers_[i]; }
  std::size_t BufferCount() const { return buffers_.size(); }

  // On-board memory of bank 0 (8 regions) and an acquisition buffer in region 0.
  // Every process of a test names the same bank size: the first one's regions stay.
  std::int32_t InitOnboard(std::uint32_t frameBytes, std::uint32_t bankMb = 64) {
    // Declares one bank of bankMb megabytes split into 8 regions. Bank 1 onward stay zero.
    YatInitMemoryRecord memory{};
    memory.header = Header();
    memory.regionsPerBank[0] = 8;
    memory.bankSizeMb[0] = bankMb;
    memory.bankCount = 1;
    std::int32_t status = Send(device_, YAT_IOCTRL_INIT_MEMORY_MANAGER, &memory, sizeof memory);
    // A failed memory-manager request returns before the allocation, so onboard_ keeps its earlier
    // value.
    if (status != 0) return status;
    YatIocAllocFpgaMemIn alloc{Header(), 0, frameBytes, 0};
    YatIocAllocFpgaMemOut out{};
    status = Send(device_, YAT_IOCTRL_ALLOC_FPGA_MEM, &alloc, sizeof alloc, &out, sizeof out);
    // onboard_ is taken from the reply whatever the allocation status was.
    onboard_ = out.address;
    *source_ = {0, 0, onboard_};  // the LB list, sent before the AL list, names it too
    return status;
  }

  // A narrow caller gets 8 bytes back (status plus a 4-byte handle) and a wide caller 12 (status
  // plus an 8-byte handle), the handle starting at byte 4 in both. handle_ is zeroed first, so the
  // narrow copy leaves its upper 32 bits clear.
  std::int32_t Create(std::uint32_t acqChannel = 0) {
    YatCreateXferRecord in{Header(), acqChannel};
    std::uint8_t out[12] = {};
    const std::int32_t status = Send(device_, YAT_IOCTRL_CREATE_XFER, &in, sizeof in, out, narrow_ ? 8 : 12);
    handle_ = 0;
    std::memcpy(&handle_, out + 4, narrow_ ? 4 : 8);
    return status;
  }

  std::int32_t SetAl(const Frame& f) {
    YatAlElement& al = *al_;
    // The element is rebuilt from scratch each call, so settings from a previous shapeAl do not
    // carry over.
    al = YatAlElement{};
    al.geometry = {f.width, f.height, f.format, 0, 0, f.width, f.height};
    al.stepWord = 0x101;
    *alRegion_ = {0, 0, f.width, f.height};
    al.regionCount = 1;
    al.regions = Address(alRegion_);
    *source_ = {0, 0, onboard_};
    al.sourceCount = 1;
    al.sources = Address(source_);
    al.taps = 1;
    // Runs after every default is set, so it can override any field before the record of either
    // width is built.
    if (shapeAl) shapeAl(al, *alRegion_);
    if (!narrow_) {
      YatDmaXferRecord in{Header(), handle_, 1, Address(al_)};
      return Send(device_, YAT_IOCTRL_SET_AL_XFERS, &in, sizeof in);
    }
    YatAlElement32& small = *al32_;
    // Copies the leading fields the two layouts share byte for byte. The pointers are then
    // truncated with Low, which only works because the arena lies below 4 GB. sourceCount and taps
    // are fixed at 1 here whatever shapeAl set.
    std::memcpy(&small, &al, offsetof(YatAlElement32, regions));
    small.regions = Low(al.regions);
    small.sourceCount = 1;
    small.sources = Low(al.sources);
    small.taps = 1;
    YatDmaXferRecord32 in{Header(), Low(handle_), 1, Low(Address(&small))};
    return Send(device_, YAT_IOCTRL_SET_AL_XFERS, &in, sizeof in);
  }

  std::int32_t SetLb(const Frame& f, std::uint32_t hostChannel = 0) {
    YatLbElement& lb = *lb_;
    lb = YatLbElement{};
    lb.geometry = {f.width, f.height, f.format, 0, 0, f.width, f.height};
    lb.sourceCount = 1;
    lb.sources = Address(source_);
    *line_ = {1, 0, 0, f.width, f.height, 0};
    lb.lineCount = 1;
    lb.lines = Address(line_);
    YatLbPiece& piece = *piece_;
    piece = YatLbPiece{};
    // One bit per host channel in a 16-bit mask: hostChannel 3 gives 0x0008. A channel of 16 or
    // more drops out in the cast.
    piece.channelMask = static_cast<std::uint16_t>(1u << hostChannel);
    piece.kindBits = 0x10;
    piece.width = f.width;
    piece.height = f.height;
    piece.onboardAddress = 0xFFFFFFFF;
    lb.pieceCount = 1;
    lb.pieces = Address(piece_);
    if (shapeLb) shapeLb(lb, *line_, piece);
    if (!lbLines.empty()) {
      // Each call with lbLines takes fresh arena memory for the copy. The arena never reclaims it,
      // so repeated calls use up the 8 MB.
      auto* lines = static_cast<YatLbLine*>(arena_.Take(sizeof(YatLbLine) * lbLines.size()));
      std::memcpy(lines, lbLines.data(), sizeof(YatLbLine) * lbLines.size());
      lb.lineCount = static_cast<std::uint32_t>(lbLines.size());
      lb.lines = Address(lines);
    }
    if (!narrow_) {
      YatDmaXferRecord in{Header(), handle_, 1, Address(lb_)};
      return Send(device_, YAT_IOCTRL_SET_LB_XFERS, &in, sizeof in);
    }
    YatLbElement32& small = *lb32_;
    // Narrow copy of the shared prefix up to sources. lineCount and pieceCount are sent as 1, so
    // lbLines and a reshaped count reach only a wide caller.
    std::memcpy(&small, &lb, offsetof(YatLbElement32, sources));
    small.sources = Low(lb.sources);
    small.lineCount = 1;
    small.lines = Low(lb.lines);
    small.pieceCount = 1;
    small.pieces = Low(lb.pieces);
    YatDmaXferRecord32 in{Header(), Low(handle_), 1, Low(Address(&small))};
    return Send(device_, YAT_IOCTRL_SET_LB_XFERS, &in, sizeof in);
  }

  // `count` host buffers of the frame's size; `offset` bytes into their first page.
  void MakeBuffers(const Frame& f, std::uint32_t count, std::uint32_t offset = 0) {
    // Only the list is cleared. The arena memory of earlier buffers is not reused.
    buffers_.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
      HostBuffer buffer;
      // Frame bytes plus offset, rounded up to whole pages: 7680 bytes with offset 0 or 100 both
      // give 8192.
      const std::size_t size = (f.Bytes() + offset + 4095) / 4096 * 4096;
      buffer.memory = static_cast<std::uint8_t*>(arena_.Take(size, 4096)) + offset;
      buffer.entry = static_cast<std::uint8_t*>(arena_.Take(YAT_HOST_BUFFER_ENTRY_SIZE));
      plat::kernel::QelMemLockRecord lock{};
      lock.user_address = Address(buffer.memory);
      // The lock record gives the driver the frame's byte count, not the rounded allocation.
      lock.buffer_size = f.Bytes();
      std::memcpy(buffer.entry + YAT_HOST_BUFFER_LOCK_OFFSET, &lock, sizeof lock);
      buffers_.push_back(buffer);
    }
  }

  std::int32_t SetBh(const Frame& f, std::uint32_t mode, std::uint32_t notifyOptions = 0, std::uint32_t hostChannel = 0) {
    *header_ = YatBhHeader{0, 0, 1, 0, 0, 0, 0};
    *region_ = YatBhPiece{YAT_BH_LEFT_TO_RIGHT, {1, 0}, 0, 0, 0, 0, f.width, f.height};
    if (shapeRegion) shapeRegion(*region_);
    // Records are allocated anew on each call, one per buffer, and all share the one region_
    // piece.
    records_ = static_cast<YatBhBufferRecord*>(arena_.Take(sizeof(YatBhBufferRecord) * buffers_.size()));
    recordCount_ = buffers_.size();
    for (std::size_t i = 0; i < recordCount_; ++i) {
      YatBhBufferRecord& r = records_[i];
      r.endNotify = 1;
      r.notifyOptions = notifyOptions;
      r.bufferIndex = static_cast<std::uint32_t>(i);
      r.geometry = {f.width, f.height, f.format, 0, 0, f.width, f.height};
      r.lockRecord = Address(buffers_[i].entry + YAT_HOST_BUFFER_LOCK_OFFSET);
      r.regionCount = 1;
      r.regions = Address(region_);
    }
    const auto count = static_cast<std::uint32_t>(recordCount_);
    if (!narrow_) {
      *element_ = YatBhElement{hostChannel, mode, count, Address(records_)};
      YatBhXferRecord in{Header(), handle_, Address(header_), 1, Address(element_)};
      return Send(device_, YAT_IOCTRL_SET_BH_XFERS, &in, sizeof in);
    }
    auto* small = static_cast<YatBhBufferRecord32*>(arena_.Take(sizeof(YatBhBufferRecord32) * count));
    for (std::size_t i = 0; i < count; ++i) {
      // The first 20 bytes of each wide record are copied unchanged into the narrow one. The
      // remaining fields are copied one by one, with addresses truncated.
      std::memcpy(&small[i], &records_[i], 20);
      small[i].bufferIndex = records_[i].bufferIndex;
      small[i].geometry = records_[i].geometry;
      small[i].lockRecord = Low(records_[i].lockRecord);
      small[i].regionCount = 1;
      small[i].regions = Low(records_[i].regions);
    }
    *element32_ = YatBhElement32{hostChannel, mode, count, Low(Address(small))};
    YatBhXferRecord32 in{Header(), Low(handle_), Low(Address(header_)), 1, Low(Address(element32_))};
    const std::int32_t status = Send(device_, YAT_IOCTRL_SET_BH_XFERS, &in, sizeof in);
    // Copies the driver's outputs from the narrow records back into the wide ones. StateWord and
    // Rearm then read records_ for either width.
    for (std::size_t i = 0; i < count; ++i) {
      records_[i].stateWordAddress = small[i].stateWordAddress;
      records_[i].stateBit = small[i].stateBit;
      records_[i].mapFailed = small[i].mapFailed;
    }
    return status;
  }

  std::int32_t Command(std::uint32_t code) {
    if (!narrow_) {
      YatXferCommandRecord in{Header(), handle_};
      return Send(device_, code, &in, sizeof in);
    }
    YatXferCommandRecord32 in{Header(), Low(handle_)};
    return Send(device_, code, &in, sizeof in);
  }

  // Always sends the 64-bit record layout, whatever narrow_ is.
  std::int32_t CycleMode(std::uint32_t mode) {
    YatCycleModeRecord in{Header(), handle_, mode};
    return Send(device_, YAT_IOCTRL_SET_CYCLE_MODE_XFER, &in, sizeof in);
  }

  // Like CycleMode, this sends the 64-bit layout for either width.
  std::int32_t Position(std::uint32_t type, std::uint32_t channel, std::uint32_t position) {
    YatXferPositionRecord in{Header(), handle_, type, channel, position};
    return Send(device_, YAT_IOCTRL_XFER_POSITION_XFER, &in, sizeof in);
  }

  std::int32_t Destroy() {
    *list_ = YatHostBufferList{0, 0, static_cast<std::uint32_t>(buffers_.size()),
                               buffers_.empty() ? 0 : Address(buffers_[0].entry), 0};
    if (!narrow_) {
      YatDestroyXferRecord in{Header(), handle_, {Address(list_), 0, 0, 0}, 1};
      return Send(device_, YAT_IOCTRL_DESTROY_XFER, &in, sizeof in);
    }
    YatDestroyXferRecord32 in{Header(), Low(handle_), {0, 0, 0, 0}, 0};
    return Send(device_, YAT_IOCTRL_DESTROY_XFER, &in, sizeof in);
  }

  // The state word the driver mapped for buffer i, and its bit.
  std::uint32_t StateWord(std::size_t i) const {
    // Reads 4 bytes at the address SetBh brought back for buffer i. It needs a prior SetBh that
    // produced a usable address.
    std::uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const void*>(records_[i].stateWordAddress), 4);
    return word;
  }
  void Rearm(std::size_t i) {
    // Volatile, so the read and the write of the bit really reach the shared word. This sets
    // buffer i's bit again without touching the others.
    auto* word = reinterpret_cast<volatile std::uint32_t*>(records_[i].stateWordAddress);
    *word = *word | (1u << records_[i].stateBit);
  }

 private:
  // Keeps the low 32 bits, which hold the whole address only for arena memory.
  static std::uint32_t Low(std::uint64_t value) { return static_cast<std::uint32_t>(value); }
  static std::uint64_t Address(const void* at) { return reinterpret_cast<std::uintptr_t>(at); }

  RequestPath device_;
  bool narrow_;
  std::uint32_t board_;
  // 0 until Create, and rewritten by every Create.
  std::uint64_t handle_ = 0;
  std::uint32_t onboard_ = 0;
  // Owns every record and buffer handed to the driver. They live exactly as long as this setup.
  LowArena arena_;
  YatAlElement* al_;
  YatAlRegion* alRegion_;
  YatSourceEntry* source_;
  YatLbElement* lb_;
  YatLbLine* line_;
  YatLbPiece* piece_;
  YatBhHeader* header_;
  YatBhPiece* region_;
  YatBhElement* element_;
  YatHostBufferList* list_;
  YatAlElement32* al32_;
  YatLbElement32* lb32_;
  YatBhElement32* element32_;
  std::vector<HostBuffer> buffers_;
  YatBhBufferRecord* records_ = nullptr;
  std::size_t recordCount_ = 0;
};

}  // namespace transfer_test
