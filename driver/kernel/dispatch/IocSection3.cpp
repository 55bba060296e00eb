// Section 3: registers, FPGA and on-board memory access.
#include <cstring>

#include "driver/kernel/board/FpgaConfig.h"
#include "driver/kernel/board/IoLineRegister.h"
#include "driver/kernel/dispatch/IocSections.h"
#include "driver/kernel/core/MutexHold.h"
#include "driver/kernel/memory/OnboardMemoryAccess.h"
#include "driver/kernel/board/ResourceManager.h"
#include "driver/kernel/core/StavroGlobals.h"
#include "driver/kernel/core/StavroLog.h"
#include "platform/kernel/io/client.h"
#include "platform/kernel/memory/memory.h"
#include "platform/kernel/sync/sync.h"

using namespace plat::kernel;

namespace {

// Serves the register, cache, FPGA and on-board memory requests of section 3. Yat_Ioc_Section3
// builds the context and refuses any request without a board, and Serve routes the code to one
// handler. Each handler checks input and output lengths through Need and reads its record with
// Read, widening the 32-bit form for narrow callers. Any caller array moves through a ListBuffer:
// copied in before a write, copied out after a read. Memory, fill and size requests hold the
// board's on-board memory mutex through OnboardMemoryLock for the board call.
constexpr std::uint32_t kTagList = StavroPoolTag('L');
// Words in one cache block; Cache refuses a wordCount above it, so its buffer is at most 1024
// bytes.
constexpr std::uint32_t kCacheBlockWords = 256;
// Lists far longer than the register space are refused before any allocation.
constexpr std::uint32_t kMaxListEntries = 1u << 16;
// Processing transfers stop at 1,048,576 words, so their buffer is at most 4 MiB.
constexpr std::uint32_t kMaxProcessingWords = 1u << 20;
// Largest abort delay WriteCommand accepts; a delay of 0 is refused as well.
constexpr std::uint32_t kMaxAbortDelay = 10000;

struct Request {
  const YatIocContext* context;
  bool narrow;  // a 32-bit caller
};

template <typename Record>
Record Read(const Request& r) {
  Record record{};
  std::memcpy(&record, r.context->input, sizeof record);
  return record;
}

// Unlike section 1, the output minimum here is the same for both widths.
QelHwStatus Need(const Request& r, std::uint32_t wide, std::uint32_t narrow, std::uint32_t output) {
  const std::uint32_t input = r.narrow ? narrow : wide;
  if (r.context->inputLength < input || r.context->outputLength < output) return QELHW_ERROR_IOC_BUFFER;
  return QELHW_OK;
}

// Writes a 32-bit answer just past the status at the start of the output.
void AnswerValue(const Request& r, std::uint32_t value) {
  std::memcpy(static_cast<char*>(r.context->output) + sizeof(YatIocStatus), &value, sizeof value);
}

// A zero-filled pool buffer for the words a request moves to or from the caller.
class ListBuffer {
 public:
  // Zero bytes allocate nothing and ok() is true. from and to then succeed without touching caller
  // memory, so a count of 0 reaches the board call with a null buffer.
  explicit ListBuffer(std::size_t bytes) : bytes_(bytes) {
    if (bytes_ == 0) return;
    data_ = allocate_pool(PoolType::kPaged, bytes_, kTagList);
    if (data_ != nullptr) std::memset(data_, 0, bytes_);
  }
  ~ListBuffer() {
    if (data_ != nullptr) free_pool_with_tag(data_, kTagList);
  }
  ListBuffer(const ListBuffer&) = delete;
  ListBuffer& operator=(const ListBuffer&) = delete;
  bool ok() const { return bytes_ == 0 || data_ != nullptr; }
  template <typename T>
  T* as() const {
    return static_cast<T*>(data_);
  }
  QelHwStatus from(std::uint64_t user) {
    // Copies exactly bytes_ from the caller; an unreadable range gives
    // QELHW_ERROR_PARAMETER_INVALID.
    return bytes_ == 0 || plat::nt_success(copy_from_caller(user, data_, bytes_)) ? QELHW_OK
                                                                                    : QELHW_ERROR_PARAMETER_INVALID;
  }
  QelHwStatus to(std::uint64_t user) const {
    return bytes_ == 0 || plat::nt_success(copy_to_caller(user, data_, bytes_)) ? QELHW_OK
                                                                                  : QELHW_ERROR_PARAMETER_INVALID;
  }

 private:
  std::size_t bytes_;
  void* data_ = nullptr;
};

// The window engine: one memory job at a time per board.
class OnboardMemoryLock : public YatMutexHold {
 public:
  // Holds onboardMemoryMutex from construction to the end of the enclosing scope.
  explicit OnboardMemoryLock(YatBoardExtension* board) : YatMutexHold(&board->onboardMemoryMutex) {}
};

// A memory job never runs past the board's memory: a range beyond it would
// only alias onto the memory already there, job after job.
QelHwStatus InsideMemory(const Request& r, std::uint32_t localAddress, std::uint32_t byteCount) {
  bool valid = false;
  // An error status from YatOnboardRangeValid is passed back as it is; only a range reported valid
  // lets the job go on.
  const QelHwStatus status = YatOnboardRangeValid(r.context->board, localAddress, byteCount, &valid);
  if (status != QELHW_OK) return status;
  if (valid) return QELHW_OK;
  STAVRO_LOG(kLogError, "%s: On-board memory range past the memory [0x%08x + 0x%08x]", localAddress, byteCount);
  return QELHW_ERROR_ARG_INVALID;
}

QelHwStatus WriteRegister(const Request& r) {
  QelHwStatus status = Need(r, sizeof(YatIocRegisterIn), sizeof(YatIocRegisterIn), sizeof(YatIocStatus));
  if (status != QELHW_OK) return status;
  const auto in = Read<YatIocRegisterIn>(r);
  // Register writes and bit sets take no on-board memory lock.
  return YatWriteRegBesideIsr(r.context->board, in.offset, in.value);
}

QelHwStatus ReadRegister(const Request& r) {
  QelHwStatus status = Need(r, sizeof(YatIocValueIn), sizeof(YatIocValueIn), sizeof(YatIocValueOut));
  if (status != QELHW_OK) return status;
  std::uint32_t value = 0;
  // The read value is answered even when the read fails, alongside the failing status.
  status = Yat_ReadReg(r.context->board, Read<YatIocValueIn>(r).value, &value);
  AnswerValue(r, value);
  return status;
}

QelHwStatus SetBits(const Request& r) {
  QelHwStatus status = Need(r, sizeof(YatIocSetBitsIn), sizeof(YatIocSetBitsIn), sizeof(YatIocStatus));
  if (status != QELHW_OK) return status;
  const auto in = Read<YatIocSetBitsIn>(r);
  return YatSetBitsRegBesideIsr(r.context->board, in.offset, in.value, in.mask);
}

QelHwStatus Cache(const Request& r, bool write) {
  QelHwStatus status = Need(r, sizeof(YatIocCacheIn), sizeof(YatIocCacheIn32), sizeof(YatIocStatus));
  if (status != QELHW_OK) return status;
  YatIocCacheIn in{};
  if (!r.narrow) {
    in = Read<YatIocCacheIn>(r);
  } else {
    const auto narrow = Read<YatIocCacheIn32>(r);
    in = {narrow.header, narrow.offset, narrow.userAddress, narrow.wordCount};
  }
  // A cache access never runs past its block: longer counts are refused as the primitive would.
  if (in.wordCount > kCacheBlockWords) return QELHW_ERROR_PARAMETER_INVALID;
  // Four bytes per word: 256 words take 1024 bytes.
  ListBuffer words(4ull * in.wordCount);
  if (!words.ok()) return QELHW_ERROR_INSUFFICIENT_MEMORY;
  // A write copies the caller's words in first and touches the board only when that copy succeeds;
  // a read copies out only after the board read succeeds.
  if (write) {
    status = words.from(in.userAddress);
    return status == QELHW_OK ? Yat_WriteCacheDwords(r.context->board, in.offset, words.as<std::uint32_t>(), in.wordCount)
                              : status;
  }
  status = Yat_ReadCacheDwords(r.context->board, in.offset, words.as<std::uint32_t>(), in.wordCount);
  return status == QELHW_OK ? words.to(in.userAddress) : status;
}

QelHwStatus Memory(const Request& r, bool write) {
  QelHwStatus status = Need(r, sizeof(YatIocMemoryIn), sizeof(YatIocMemoryIn32), sizeof(YatIocStatus));
  if (status != QELHW_OK) return status;
  YatIocMemoryIn in{};
  if (!r.narrow) {
    in = Read<YatIocMemoryIn>(r);
  } else {
    const auto narrow = Read<YatIocMemoryIn32>(r);
    in = {narrow.header, narrow.localAddress, narrow.userAddress, narrow.byteCount, narrow.engine};
  }
  // The range is checked before the lock is taken, so a refused job never waits for the memory
  // engine.
  status = InsideMemory(r, in.localAddress, in.byteCount);
  if (status != QELHW_OK) return status;
  OnboardMemoryLock held(r.context->board);
  // The lock is held until the board call returns; the caller's address and engine choice are
  // passed on unchanged.
  return write ? YatWriteMemoryFromCaller(r.context->board, in.localAddress, in.byteCount, in.userAddress, in.engine)
               : YatReadMemoryToCaller(r.context->board, in.localAddress, in.byteCount, in.userAddress, in.engine);
}

QelHwStatus LoadFpga(const Request& r) {
  QelHwStatus status = Need(r, sizeof(YatFpgaLoadRecord), sizeof(YatFpgaLoadRecord32), sizeof(YatIocStatus));
  if (status != QELHW_OK) return status;
  YatFpgaLoadArgs args{};
  // Each form is copied field by field into one args record, so the two layouts need not match.
  if (r.narrow) {
    const auto in = Read<YatFpgaLoadRecord32>(r);
    args.fpgaId = in.fpgaId;
    std::memcpy(args.fileName, in.fileName, sizeof args.fileName);
    args.imageAddress = in.imageAddress;
    args.imageSize = in.imageSize;
  } else {
    const auto in = Read<YatFpgaLoadRecord>(r);
    args.fpgaId = in.fpgaId;
    std::memcpy(args.fileName, in.fileName, sizeof args.fileName);
    args.imageAddress = in.imageAddress;
    args.imageSize = in.imageSize;
  }
  // The last byte of the name is forced to zero, so the name always ends inside the array even
  // when the caller filled it.
  args.fileName[sizeof args.fileName - 1] = '\0';
  return FPGA_load(r.context->board, args);
}

QelHwStatus MemorySize(const Request& r) {
  QelHwStatus status = Need(r, sizeof(YatIocHeader), sizeof(YatIocHeader), sizeof(YatIocValueOut));
  if (status != QELHW_OK) return status;
  std::uint32_t megabytes = 0;
  {
    // The lock covers only the size query and is released before the answer is written.
    OnboardMemoryLock held(r.context->board);
    status = GetFpgaMemorySize(r.context->board, &megabytes);
  }
  AnswerValue(r, megabytes);
  return status;
}

QelHwStatus Fill(const Request& r) {
  QelHwStatus status = Need(r, sizeof(YatIocFillIn), sizeof(YatIocFillIn32), sizeof(YatIocStatus));
  if (status != QELHW_OK) return status;
  YatIocFillIn in{};
  if (!r.narrow) {
    in = Read<YatIocFillIn>(r);
  } else {
    const auto narrow = Read<YatIocFillIn32>(r);
    in = {narrow.header, narrow.localAddress, narrow.byteCount, narrow.patternAddress, narrow.patternLength,
          narrow.engine};
  }
  status = InsideMemory(r, in.localAddress, in.byteCount);
  if (status != QELHW_OK) return status;
  OnboardMemoryLock held(r.context->board);
  // The pattern length is cut to 32 bits for FpgaFillMemory.
  return FpgaFillMemory(r.context->board, in.localAddress, in.byteCount, in.patternAddress,
                        static_cast<std::uint32_t>(in.patternLength), in.engine);
}

QelHwStatus Unload(const Request& r) {
  QelHwStatus status = Need(r, sizeof(YatIocValueIn), sizeof(YatIocValueIn), sizeof(YatIocStatus));
  return status == QELHW_OK ? YatUnloadFpga(r.context->board, Read<YatIocValueIn>(r).value) : status;
}

QelHwStatus RegisterList(const Request& r, bool write) {
  QelHwStatus status = Need(r, sizeof(YatIocRegisterListIn), sizeof(YatIocRegisterListIn32),
                            write ? sizeof(YatIocStatus) : sizeof(YatIocValueOut));
  if (status != QELHW_OK) return status;
  YatIocRegisterListIn in{};
  if (!r.narrow) {
    in = Read<YatIocRegisterListIn>(r);
  } else {
    const auto narrow = Read<YatIocRegisterListIn32>(r);
    in = {narrow.header, narrow.userAddress, narrow.count};
  }
  // A count above 65536 is refused as QELHW_ERROR_INSUFFICIENT_MEMORY before allocating; a count
  // of exactly 65536 allocates 65536 pairs.
  if (in.count > kMaxListEntries) return QELHW_ERROR_INSUFFICIENT_MEMORY;
  ListBuffer list(sizeof(YatRegisterPair) * in.count);
  if (!list.ok()) return QELHW_ERROR_INSUFFICIENT_MEMORY;
  // The list is read from the caller for reads as well as writes, so a read starts from the pairs
  // the caller supplied.
  status = list.from(in.userAddress);
  if (status != QELHW_OK) return status;
  if (write) return YatWriteRegisterList(r.context->board, list.as<YatRegisterPair>(), in.count);
  status = YatReadRegisterList(r.context->board, list.as<YatRegisterPair>(), in.count);
  // The list is copied back even when the board read fails; the read's status takes precedence
  // over the copy's.
  const QelHwStatus copied = list.to(in.userAddress);
  return status != QELHW_OK ? status : copied;
}

QelHwStatus IndexList(const Request& r, bool write) {
  QelHwStatus status = Need(r, sizeof(YatIocIndexListIn), sizeof(YatIocIndexListIn32),
                            write ? sizeof(YatIocStatus) : sizeof(YatIocValueOut));
  if (status != QELHW_OK) return status;
  YatIocIndexListIn in{};
  if (!r.narrow) {
    in = Read<YatIocIndexListIn>(r);
  } else {
    const auto narrow = Read<YatIocIndexListIn32>(r);
    in = {narrow.header, narrow.userAddress, narrow.count, narrow.channel};
  }
  if (in.count > kMaxListEntries) return QELHW_ERROR_INSUFFICIENT_MEMORY;
  ListBuffer list(sizeof(YatRegisterPair) * in.count);
  if (!list.ok()) return QELHW_ERROR_INSUFFICIENT_MEMORY;
  status = list.from(in.userAddress);
  if (status != QELHW_OK) return status;
  // Same flow as RegisterList, with the caller's channel passed to each board call.
  if (write) return YatWriteIndexRegisters(r.context->board, in.channel, list.as<YatRegisterPair>(), in.count);
  status = YatReadIndexRegisters(r.context->board, in.channel, list.as<YatRegisterPair>(), in.count);
  const QelHwStatus copied = list.to(in.userAddress);
  return status != QELHW_OK ? status : copied;
}

QelHwStatus ProcessingWrite(const Request& r) {
  QelHwStatus status =
      Need(r, sizeof(YatIocProcessingWriteIn), sizeof(YatIocProcessingWriteIn32), sizeof(YatIocStatus));
  if (status != QELHW_OK) return status;
  YatIocProcessingWriteIn in{};
  if (!r.narrow) {
    in = Read<YatIocProcessingWriteIn>(r);
  } else {
    const auto narrow = Read<YatIocProcessingWriteIn32>(r);
    in = {narrow.header, narrow.unit, narrow.address, narrow.userAddress, narrow.count};
  }
  // Counts past kMaxProcessingWords are refused before anything is allocated.
  if (in.count > kMaxProcessingWords) return QELHW_ERROR_INSUFFICIENT_MEMORY;
  ListBuffer words(4ull * in.count);
  if (!words.ok()) return QELHW_ERROR_INSUFFICIENT_MEMORY;
  status = words.from(in.userAddress);
  return status == QELHW_OK ? Yat_WriteProcessingMemory(r.context->board, in.unit, in.address,
                                                        words.as<std::uint32_t>(), in.count)
                            : status;
}

QelHwStatus ProcessingRead(const Request& r) {
  QelHwStatus status =
      Need(r, sizeof(YatIocProcessingReadIn), sizeof(YatIocProcessingReadIn32), sizeof(YatIocStatus));
  if (status != QELHW_OK) return status;
  YatIocProcessingReadIn in{};
  if (!r.narrow) {
    in = Read<YatIocProcessingReadIn>(r);
  } else {
    const auto narrow = Read<YatIocProcessingReadIn32>(r);
    in = {narrow.header, narrow.unit, narrow.address, narrow.count, narrow.userAddress};
  }
  // A null destination is refused before anything is read from the board.
  if (in.userAddress == 0) return QELHW_ERROR_ARG_INVALID;
  if (in.count > kMaxProcessingWords) return QELHW_ERROR_INSUFFICIENT_MEMORY;
  ListBuffer words(4ull * in.count);
  if (!words.ok()) return QELHW_ERROR_INSUFFICIENT_MEMORY;
  status = Yat_ReadProcessingMemory(r.context->board, in.unit, in.address, words.as<std::uint32_t>(), in.count);
  return status == QELHW_OK ? words.to(in.userAddress) : status;
}

QelHwStatus WriteCommand(const Request& r) {
  QelHwStatus status = Need(r, sizeof(YatIocWriteCmdIn), sizeof(YatIocWriteCmdIn), sizeof(YatIocStatus));
  if (status != QELHW_OK) return status;
  const auto in = Read<YatIocWriteCmdIn>(r);
  // The index is checked for both kinds, though only the pixel-clock kind uses it.
  if (in.index >= kYatChannels) return QELHW_ERROR_IOC_FUNCTION;
  YatBoardExtension* board = r.context->board;
  switch (in.kind) {
    case YAT_WRITE_CMD_PIXEL_CLOCK:
      // The caller's value is stored as given for that channel.
      board->disablePixelClockInterrupt[in.index] = in.value;
      STAVRO_LOG(kLogTrace, "%s: DisablePixelClockInterrupt[%d] = %d", static_cast<int>(in.index),
                 static_cast<int>(in.value));
      return QELHW_OK;
    case YAT_WRITE_CMD_ABORT_DELAY:
      // Abort delays from 1 to 10000 are accepted; 0 or anything larger is logged and refused.
      if (in.value == 0 || in.value > kMaxAbortDelay) {
        STAVRO_LOG(kLogError, "%s: YAT_IOCTRL_WRITE_CMD_XFER_ABORT_DELAY: %d", static_cast<int>(in.value));
        return QELHW_ERROR_PARAMETER_INVALID;
      }
      board->transferAbortDelay = in.value;
      STAVRO_LOG(kLogTrace, "%s: YAT_IOCTRL_WRITE_CMD_XFER_ABORT_DELAY = %d", static_cast<int>(in.value));
      return QELHW_OK;
    default: return QELHW_ERROR_IOC_FUNCTION;
  }
}

QelHwStatus Serve(const Request& r) {
  switch (r.context->code) {
    case YAT_IOCTRL_WRITE_REG: return WriteRegister(r);
    case YAT_IOCTRL_READ_REG: return ReadRegister(r);
    case YAT_IOCTRL_SET_BITS_REG: return SetBits(r);
    case YAT_IOCTRL_WRITE_CACHE: return Cache(r, true);
    case YAT_IOCTRL_READ_CACHE: return Cache(r, false);
    case YAT_IOCTRL_WRITE_MEMORY: return Memory(r, true);
    case YAT_IOCTRL_READ_MEMORY: return Memory(r, false);
    case YAT_IOCTRL_LOAD_FPG: return LoadFpga(r);
    case YAT_IOCTRL_GET_MEMORY_SIZE: return MemorySize(r);
    case YAT_IOCTRL_FILL_MEMORY: return Fill(r);
    case YAT_IOCTRL_UNLOAD_FPG: return Unload(r);
    case YAT_IOCTRL_WRITE_BLOCK_REG: return RegisterList(r, true);
    case YAT_IOCTRL_READ_BLOCK_REG: return RegisterList(r, false);
    case YAT_IOCTRL_WRITE_BLOCK_INDEX_REG: return IndexList(r, true);
    case YAT_IOCTRL_READ_BLOCK_INDEX_REG: return IndexList(r, false);
    case YAT_IOCTRL_WRITE_PROCESSING_MEMORY: return ProcessingWrite(r);
    case YAT_IOCTRL_READ_PROCESSING_MEMORY: return ProcessingRead(r);
    case YAT_IOCTRL_WRITE_CMD: return WriteCommand(r);
    default: return QELHW_ERROR_IOC_FUNCTION;
  }
}

}  // namespace

QelHwStatus Yat_Ioc_Section3(YatManagerExtension* manager, std::uint32_t code, void* input,
                             std::uint32_t inputLength, void* output, std::uint32_t outputLength) {
  // A clear width bit selects the 32-bit record forms.
  const bool narrow = (code & YAT_IOCTRL_WIDTH_BIT) == 0;
  YatIocContext context{};
  QelHwStatus status = YatIocEnter(&context, manager, 3, code, input, inputLength, output, outputLength);
  if (status != QELHW_OK) return YatIocAnswer(output, outputLength, status);
  // Every section 3 code needs a board, so a missing one is refused before Serve.
  if (context.board == nullptr) return YatIocAnswer(output, outputLength, QELHW_ERROR_NO_BOARD_FOUND);
  return YatIocAnswer(output, outputLength, Serve(Request{&context, narrow}));
}
