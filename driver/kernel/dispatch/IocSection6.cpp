// Section 6: flash memory. Every request but the flag holds the board's flash
// mutex (waited for without time-out), so flash requests run one at a time.
#include <cstring>

#include "driver/kernel/flash/FlashBus.h"
#include "driver/kernel/flash/FlashMemory.h"
#include "driver/kernel/dispatch/IocSections.h"
#include "driver/kernel/records/YatFlashRecords.h"
#include "platform/kernel/sync/sync.h"

using namespace plat::kernel;

namespace {

// Indexes YAT_IOC_SECTION_RANGES in YatIocEnter, which fixes the range of codes that validation
// accepts for this section.
constexpr std::uint32_t kFlashSection = 6;

// Carries what the helpers need once the flash mutex is held; value is written only by the
// IS_PROTECTED and READ_ID paths and later copied into the output after the status word.
struct FlashRequest {
  YatBoardExtension* board;
  YatManagerExtension* manager;
  std::uint32_t code;
  const void* input;
  // True when the caller's raw code lacked the width bit; it selects the 32-bit transfer record
  // layout.
  bool caller32;
  std::uint32_t value;  // the answer's u32 after the status
};

// Minimum input and output of a code; false for a code without a case.
bool Lengths(std::uint32_t code, bool caller32, std::uint32_t* input, std::uint32_t* output) {
  *output = sizeof(YatIocStatus);
  // The output minimum starts at the status word, and only RESERVED and IS_PROTECTED raise it to
  // the value answer.
  switch (code) {
    case YAT_IOCTRL_FLASH_WRITE:
    case YAT_IOCTRL_FLASH_READ:
      *input = caller32 ? sizeof(YatFlashTransferIn32) : sizeof(YatFlashTransferIn);
      return true;
    case YAT_IOCTRL_FLASH_LOCK_PROBE:
    case YAT_IOCTRL_FLASH_SET_FLAG: *input = sizeof(YatIocHeader); return true;
    case YAT_IOCTRL_FLASH_RESERVED:
      *input = sizeof(YatIocValueIn);
      *output = sizeof(YatIocValueOut);
      return true;
    // IS_PROTECTED needs room for the value answer and then falls through to share the block-range
    // input with protect, unprotect and erase.
    case YAT_IOCTRL_FLASH_IS_PROTECTED: *output = sizeof(YatIocValueOut); [[fallthrough]];
    case YAT_IOCTRL_FLASH_PROTECT:
    case YAT_IOCTRL_FLASH_UNPROTECT:
    case YAT_IOCTRL_FLASH_ERASE: *input = sizeof(YatFlashBlocksIn); return true;
    case YAT_IOCTRL_FLASH_READ_ID: *input = sizeof(YatFlashIdIn); return true;
    default: return false;
  }
}

// Copies into a local record instead of reading the caller's buffer through a cast pointer,
// whatever its alignment; the length check in Yat_Ioc_Section6 guarantees the input holds
// sizeof(Record) for every code that reaches here.
template <typename Record>
Record Take(const void* input) {
  Record record{};
  std::memcpy(&record, input, sizeof record);
  return record;
}

// Both record layouts are widened into the same offset, count and 64-bit buffer, so one call
// serves either caller; any code other than WRITE is treated as a read.
QelHwStatus Transfer(FlashRequest& request) {
  std::uint32_t offset = 0, count = 0;
  std::uint64_t buffer = 0;
  if (request.caller32) {
    const auto record = Take<YatFlashTransferIn32>(request.input);
    offset = record.offset, count = record.count, buffer = record.buffer;
  } else {
    const auto record = Take<YatFlashTransferIn>(request.input);
    offset = record.offset, count = record.count, buffer = record.buffer;
  }
  return request.code == YAT_IOCTRL_FLASH_WRITE ? WriteFlash(request.board, buffer, offset, count)
                                                : ReadFlash(request.board, offset, count, buffer);
}

QelHwStatus EraseBlocks(YatBoardExtension* board, std::uint32_t first, std::uint32_t last) {
  // The range check applies only when first <= last; with first > last the loop below runs zero
  // times and QELHW_OK comes back with nothing erased.
  if (first <= last && last >= kFlashBlockCount) return QELHW_ERROR_PARAMETER_INVALID;
  FlashAccessOn(board);
  QelHwStatus status = QELHW_OK;
  // Stops at the first block that fails, so the blocks after it stay unerased, while flash access
  // is still switched off afterwards.
  for (std::uint32_t block = first; block <= last && status == QELHW_OK; ++block)
    status = _EraseFlashBlock(board, block);
  FlashAccessOff(board);
  return status;
}

// UNPROTECT and ERASE return early, and EraseBlocks brackets its own flash access; only PROTECT
// and IS_PROTECTED fall through to the access bracket below, and IS_PROTECTED stores its answer in
// request.value.
QelHwStatus Blocks(FlashRequest& request) {
  const auto record = Take<YatFlashBlocksIn>(request.input);
  YatBoardExtension* board = request.board;
  switch (request.code) {
    case YAT_IOCTRL_FLASH_UNPROTECT: return _UnlockBlock_N(board, record.firstBlock, record.lastBlock);
    case YAT_IOCTRL_FLASH_ERASE: return EraseBlocks(board, record.firstBlock, record.lastBlock);
    default: break;
  }
  FlashAccessOn(board);
  const QelHwStatus status = request.code == YAT_IOCTRL_FLASH_PROTECT
                                 ? ProtectFlashBlocks(board, record.firstBlock, record.lastBlock)
                                 : IsFlashBlockProtected(board, record.firstBlock, record.lastBlock, &request.value);
  FlashAccessOff(board);
  return status;
}

QelHwStatus Run(FlashRequest& request, std::uint32_t outputLength) {
  switch (request.code) {
    case YAT_IOCTRL_FLASH_WRITE:
    case YAT_IOCTRL_FLASH_READ: return Transfer(request);
    // LOCK_PROBE and RESERVED pass the length check but always answer an error status.
    case YAT_IOCTRL_FLASH_LOCK_PROBE: return QELHW_ERROR_GENERIC;
    case YAT_IOCTRL_FLASH_RESERVED: return QELHW_ERROR_NOT_IMPLEMENTED;
    case YAT_IOCTRL_FLASH_READ_ID:
      // Lengths required only the status word for READ_ID, so room for the value answer is checked
      // here, and a shortfall is reported as QELHW_ERROR_FLASH_READ.
      if (outputLength < sizeof(YatIocValueOut)) return QELHW_ERROR_FLASH_READ;
      return ReadFlashIdentifier(request.board, Take<YatFlashIdIn>(request.input).index, &request.value);
    default: return Blocks(request);
  }
}

}  // namespace

QelHwStatus Yat_Ioc_Section6(YatManagerExtension* manager, std::uint32_t code, void* input,
                             std::uint32_t inputLength, void* output, std::uint32_t outputLength) {
  // Tested on the raw code, because YatIocEnter ORs the width bit into context.code, after which
  // every caller would look like a 64-bit one.
  const bool caller32 = (code & YAT_IOCTRL_WIDTH_BIT) == 0;
  YatIocContext context{};
  QelHwStatus status = YatIocEnter(&context, manager, kFlashSection, code, input, inputLength, output, outputLength);
  if (status != QELHW_OK) return YatIocAnswer(output, outputLength, status);
  std::uint32_t inputNeeded = 0, outputNeeded = 0;
  // An unknown code is reported before a missing board, and a missing board before short buffers.
  if (!Lengths(context.code, caller32, &inputNeeded, &outputNeeded))
    return YatIocAnswer(output, outputLength, QELHW_ERROR_IOC_FUNCTION);
  if (context.board == nullptr) return YatIocAnswer(output, outputLength, QELHW_ERROR_NO_BOARD_FOUND);
  if (inputLength < inputNeeded || outputLength < outputNeeded)
    return YatIocAnswer(output, outputLength, QELHW_ERROR_IOC_BUFFER);
  // The flag is set on the manager without taking the flash mutex, which is why it is handled
  // before the lock.
  if (context.code == YAT_IOCTRL_FLASH_SET_FLAG) {
    context.manager->flashFlag = 1;
    return YatIocAnswer(output, outputLength, QELHW_OK);
  }
  FlashRequest request{context.board, context.manager, context.code, input, caller32, 0};
  // Waits with no time-out, and the wait's return value is not checked before Run.
  wait_for_object(&context.board->flashMutex, nullptr);
  status = Run(request, outputLength);
  release_mutex(&context.board->flashMutex);
  // The value is copied whatever the status, so a failed request still returns whatever
  // request.value holds; for IS_PROTECTED the length check already guaranteed room, and for
  // READ_ID Run has rejected a short output.
  if (outputLength >= sizeof(YatIocValueOut) &&
      (context.code == YAT_IOCTRL_FLASH_IS_PROTECTED || context.code == YAT_IOCTRL_FLASH_READ_ID))
    std::memcpy(static_cast<std::uint8_t*>(output) + sizeof(YatIocStatus), &request.value, sizeof request.value);
  return YatIocAnswer(output, outputLength, status);
}
