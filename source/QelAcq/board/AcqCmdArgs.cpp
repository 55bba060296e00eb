/*
 * Builds the AcqCmdArgs of a board-private command from a device handle and holds the checks the
 * commands share. These are exact input and output sizes, bounded copies of client (register,
 * value) pairs from this process's memory, and the firmware option and kernel queries. A command
 * calls AcqCmdArgsOf first, then the size checks, and only then reads fields or client blocks, so
 * field reads stay inside a buffer of the checked size.
 */
#include "source/QelAcq/board/AcqCmdArgs.h"

#include <array>

#include "driver/user/library/YatBoardManager.h"
#include "source/QelAPI/QelRequestOrigin.h"
#include "platform/win/memory/memory_probe.h"
#include "source/QelAcq/devices/AcqBoardInputs.h"
#include "source/QelAcq/devices/AcqDetect.h"
#include "source/QelAcq/devices/AcqDeviceHandles.h"

namespace {
// The firmware info record is 92 bytes; the option bits are the 16-bit field at byte 72.
constexpr std::uint32_t kFirmwareRecordBytes = 92;
constexpr std::uint32_t kFirmwareOptionsOffset = 72;
}  // namespace

QelStatus AcqCmdArgsOf(const QelHandle* handle, const void* in, std::uint32_t inSize, void* out,
                       std::uint32_t outSize, AcqCmdArgs* args) {
  if (handle == nullptr || !AcqIsDeviceTag(handle->tag)) return kAcqInvalidHandle;
  AcqDeviceRecord* record = nullptr;
  const QelStatus status = AcqGetDeviceRecord(handle, &record);
  // The lookup's status goes back with the acquisition module bits ORed in.
  if (status != 0) return status | kQelModuleAcquisition;
  args->board = record->boardIndex;
  args->connector = LowestBitIndex(record->resourceMask);
  args->in = static_cast<const std::uint8_t*>(in);
  args->inSize = inSize;
  args->out = static_cast<std::uint8_t*>(out);
  args->outSize = outSize;
  return 0;
}

QelStatus AcqCmdNeedInput(const AcqCmdArgs& args, std::uint32_t size) {
  // A null input answers 566 before its size is looked at. Any size other than the exact one
  // answers 818.
  if (args.in == nullptr) return kAcqCmdInputMissing;
  return args.inSize == size ? 0 : kAcqCmdInputSize;
}

QelStatus AcqCmdNeedOutput(const AcqCmdArgs& args, std::uint64_t size) {
  if (args.out == nullptr) return kAcqCmdOutputMissing;
  return args.outSize == size ? 0 : kAcqCmdOutputSize;
}

QelStatus AcqCheckClientBlock(std::uint64_t address, std::uint64_t bytes) {
  // A request of another process names that process's memory, never this one's.
  if (!QelRequestAddressesAreOurs()) return kAcqCmdInputMissing;
  // A null address is refused, and so is a block that would wrap past 2^64, such as 32 bytes
  // starting 16 bytes below the top.
  if (address == 0 || address + bytes < address) return kAcqCmdInputMissing;
  return plat::memory_readable(reinterpret_cast<const void*>(address), bytes) ? 0 : kAcqCmdInputMissing;
}

QelStatus AcqReadClientPairs(std::uint64_t address, std::uint32_t count, std::uint32_t limit,
                             std::vector<YatRegisterPairs>* pairs) {
  // The count is bounded before the vector is sized, so it holds at most `limit` pairs. A zero
  // count gives an empty vector with no address check.
  if (count > limit) return kAcqCmdInputMissing;
  pairs->assign(count, YatRegisterPairs{});
  if (count == 0) return 0;
  const std::uint64_t bytes = std::uint64_t{count} * sizeof(YatRegisterPairs);
  const QelStatus status = AcqCheckClientBlock(address, bytes);
  if (status != 0) return status;
  // The pairs are copied once, so the later range checks and the board call see the same values.
  std::memcpy(pairs->data(), reinterpret_cast<const void*>(address), bytes);
  return 0;
}

QelStatus AcqFirmwareOptions(std::uint32_t board, std::uint16_t* options) {
  std::array<std::uint8_t, kFirmwareRecordBytes> record{};
  const QelStatus status = TranslateStatus(Yat_Man_GetVirtex2Info(board, record.data()));
  *options = status == 0 ? AcqField16(record.data(), kFirmwareOptionsOffset) : 0;
  return status;
}

// A failing query counts as no kernel.
bool AcqKernelAvailable(std::uint32_t board) {
  std::uint32_t available = 0;
  // True only when the query succeeds and reports a nonzero flag.
  return Yat_FPGA_IsKerneldAvailable(board, 0, &available) == QELHW_OK && available != 0;
}
