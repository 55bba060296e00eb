// Selecting a device's camera input and acquisition control over several
// connectors at once.
#include <array>

#include "driver/user/library/Pardow.h"
#include "source/QelAcq/devices/AcqDetect.h"
#include "source/QelAcq/devices/AcqDeviceHandles.h"
#include "source/QelAcq/devices/AcqDeviceOps.h"
#include "source/QelAcq/devices/AcqHwHandles.h"
#include "source/QelXfer/acqbuffers/YatAcqBuffers.h"

namespace {

// Values of `frames` that pick a special board-library call in AcqControl; any other value is
// taken as a frame count.
constexpr std::int32_t kContinuous = -1;
constexpr std::int32_t kFreeze = 0;
constexpr std::int32_t kAbort = -2;

}  // namespace

QelStatus AcqSelectInput(std::uint32_t board, std::uint32_t select, std::uint32_t slot) {
  // Teardown runs only when deselecting and this process has a handle object for the slot.
  // Selecting, or deselecting without a handle object, goes straight to the board library.
  if (select == 0 && AcqGetHandle(board, slot) != nullptr) {
    if (AcqDeviceRecord* record = AcqSharedRecord(AcqGetSharedTables(), board, slot)) record->prm70d = 0;
    YatAcqFreeInternalBuffers(board, slot);
    // Onboard buffers left behind would outlive their memory, which the
    // driver gives back when the process ends.
    if (const AcqDeviceRecord* record = AcqSharedRecord(AcqGetSharedTables(), board, slot))
      YatAcqFreeOnboardBuffers(board, LowestBitIndex(record->resourceMask));
  }
  // Both select and deselect end here, so the board library is called even after the buffer
  // teardown above.
  return TranslateStatus(QelHw_Acq_Select(AcqGetHwHandle(board, slot), select));
}

// The slot argument is ignored: devices are picked by connector mask. Each picked device's bits
// are cleared from `mask`, so a later device is picked only if it still shares an uncleared bit.
// Example: mask 0b011; device 0 (0b001) is picked and mask becomes 0b010; device 1 (0b011) is
// picked and mask becomes 0; device 2 (0b010) is skipped.
QelStatus AcqControl(std::uint32_t board, std::uint32_t, std::uint32_t mask, std::int32_t frames, std::int32_t* out) {
  std::array<YatAcqHandle*, kAcqSlotsPerBoard> handles{};
  std::uint32_t count = 0;
  const std::uint32_t devices = AcqGetDeviceCount(board);
  for (std::uint32_t device = 0; device < devices && device < kAcqSlotsPerBoard; ++device) {
    const AcqDeviceRecord* record = AcqSharedRecord(AcqGetSharedTables(), board, device);
    // A missing record fails the whole call before any board-library call, even when earlier
    // devices were already collected.
    if (record == nullptr) return kAcqNoSuchDevice;
    if ((record->resourceMask & mask) == 0 || !AcqHasHwHandle(board, device)) continue;
    mask &= ~record->resourceMask;
    handles[count++] = AcqGetHwHandle(board, device);
  }
  // With no matching device, 0 is returned without a board call and *out is left unwritten.
  if (count == 0) return 0;
  QelHwStatus status;
  std::int32_t answer = 0;
  switch (frames) {
    case kContinuous:
      status = QelHw_Acq_AcquireVideoEx(handles.data(), count);
      answer = kContinuous;
      break;
    case kFreeze: status = QelHw_Acq_FreezeVideoEx(handles.data(), count); break;
    case kAbort: status = QelHw_Acq_AbortVideoEx(handles.data(), count); break;
    default:
      status = QelHw_Acq_AcquireNFramesEx(handles.data(), count, static_cast<std::uint32_t>(frames));
      // N frames reports N - 1, e.g. 10 frames gives *out = 9.
      answer = frames - 1;
      break;
  }
  // *out is written even when the board call failed.
  if (out != nullptr) *out = answer;
  return TranslateStatus(status);
}
