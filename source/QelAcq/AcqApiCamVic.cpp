// Whole parameter sets exchanged with CAM and VIC objects under the
// parameter lock, with the roll-back of a set the device refuses.
#include <algorithm>
#include <cstring>

#include "source/QelAcq/AcqApi.h"
#include "source/QelAcq/AcqApiChange.h"
#include "source/QelAcq/devices/AcqDeviceHandles.h"
#include "source/QelAcq/AcqModule.h"

namespace {

constexpr std::uint32_t kBlockHeader = 8;  // kind and size; the bit set follows

// The caller's VIC and CAM blocks and the device record; CheckPair fills them in order and stops
// at the first failure, leaving later fields null.
struct Pair {
  AcqDeviceRecord* record = nullptr;
  VicPrmBlock* vic = nullptr;
  CamPrmBlock* cam = nullptr;
};

QelStatus WithModule(QelStatus status) { return status == 0 ? 0 : status | kQelModuleAcquisition; }

// The three handles, then the device: held for a change (the lock taken or
// given back, a set applied), or only read.
QelStatus CheckPair(QelHandle* handle, const QelHandle* vic, const QelHandle* cam, bool changes,
                    std::optional<AcqDeviceChange>* change, Pair* pair) {
  if (const QelStatus checked = AcqCheckHandle(handle); checked != 0) return checked;
  pair->vic = static_cast<VicPrmBlock*>(HandleRecordOf(vic, kQelTagVideoInputPrm));
  if (pair->vic == nullptr) return kAcqApiBadVic;
  pair->cam = static_cast<CamPrmBlock*>(HandleRecordOf(cam, kQelTagCameraPrm));
  if (pair->cam == nullptr) return kAcqApiBadCam;
  return AcqDeviceFor(handle, changes, change, &pair->record);
}

// From the bit set on, up to the smaller of the two blocks.
template <typename Block>
void CopyFromBitSet(Block* to, const Block* from) {
  // Capping at sizeof(Block) keeps a block that claims more than its type from being overrun. For
  // example, to->size 64, from->size 48 and sizeof 72 copy bytes 8 to 47, and the header of `to`
  // is never written.
  const std::uint32_t size = std::min<std::uint32_t>({to->size, from->size, sizeof(Block)});
  if (size <= kBlockHeader) return;
  std::memcpy(reinterpret_cast<std::uint8_t*>(to) + kBlockHeader, reinterpret_cast<const std::uint8_t*>(from) + kBlockHeader,
              size - kBlockHeader);
}

// Checked again after an apply: if any of the three handles no longer names its object, the
// caller's blocks are neither updated nor rolled back.
bool PairStillValid(QelHandle* handle, const QelHandle* vic, const QelHandle* cam) {
  return AcqCheckHandle(handle) == 0 && HandleRecordOf(vic, kQelTagVideoInputPrm) != nullptr &&
         HandleRecordOf(cam, kQelTagCameraPrm) != nullptr;
}

}  // namespace

QelStatus AcqUnlockCamVic(QelHandle* handle, const QelHandle* vic, const QelHandle* cam) {
  Pair pair;
  std::optional<AcqDeviceChange> change;
  // Taken as a change, so the unlock runs under the board mutex and only for this process's own
  // device.
  if (const QelStatus status = CheckPair(handle, vic, cam, true, &change, &pair); status != 0) return status;
  return WithModule(AcqUnlockPrms(pair.record, pair.vic, pair.cam));
}

QelStatus AcqGetCamVic(QelHandle* handle, const QelHandle* vic, const QelHandle* cam, std::uint32_t lock) {
  Pair pair;
  std::optional<AcqDeviceChange> change;
  if (const QelStatus status = CheckPair(handle, vic, cam, lock != 0, &change, &pair); status != 0) return status;
  // Read before any locking, so it tells whether the parameters were already locked before this
  // call.
  const bool wasLocked = AcqIsLocked(pair.record);
  if (lock != 0) {
    if (const QelStatus status = AcqLockPrms(pair.record, pair.vic, pair.cam); status != 0) return WithModule(status);
  }
  // The VIC block is filled before the device's hook runs; the CAM block is filled only once the
  // hook succeeds.
  CopyFromBitSet(pair.vic, &pair.record->vic);
  const othStruct* table = AcqGetOthStructOf(pair.record);
  const QelStatus status = table->getCamVicHook != nullptr ? table->getCamVicHook(handle) : 0;
  if (status == 0) {
    CopyFromBitSet(pair.cam, &pair.record->cam);
    return 0;
  }
  if (lock != 0 && wasLocked) AcqUnlockPrms(pair.record, pair.vic, pair.cam);
  return WithModule(status);
}

QelStatus AcqSetCamVic(QelHandle* handle, const QelHandle* vic, const QelHandle* cam, std::uint32_t unlock) {
  Pair pair;
  std::optional<AcqDeviceChange> change;
  if (const QelStatus status = CheckPair(handle, vic, cam, true, &change, &pair); status != 0) return status;
  AcqDeviceRecord* record = pair.record;
  const bool locked = AcqIsLocked(record);
  // While parameters are locked, this caller must be able to take the lock as well; otherwise the
  // set is refused before anything is applied.
  if (locked && AcqLockPrms(record, pair.vic, pair.cam) != 0) return WithModule(kAcqLockHeldByOther);
  // Kept for the roll-back if the device refuses the new set.
  const VicPrmBlock oldVic = record->vic;
  const CamPrmBlock oldCam = record->cam;
  VicPrmBlock newVic = record->vic;
  CamPrmBlock newCam = record->cam;
  // The new blocks start from the device's current ones, with the caller's bit sets and values
  // laid over them past the header.
  CopyFromBitSet(&newVic, pair.vic);
  CopyFromBitSet(&newCam, pair.cam);
  // Unlocked, every parameter is applied; locked, only those the caller marked as modified.
  if (!locked) {
    AcqMarkAllModified(&newVic);
    AcqMarkAllModified(&newCam);
  }
  const othStruct* table = AcqGetOthStructOf(record);
  const QelStatus status = AcqApplyPrms(record, table, &newVic, &newCam);
  if (!PairStillValid(handle, vic, cam)) return status;
  // On refusal the caller gets the refused set's modified bits, and the old blocks, all marked,
  // are applied again. The roll-back's own status is dropped in favour of the first failure.
  if (status != 0) {
    pair.vic->modified = newVic.modified;
    pair.cam->modified = newCam.modified;
    VicPrmBlock backVic = oldVic;
    CamPrmBlock backCam = oldCam;
    AcqMarkAllModified(&backVic);
    AcqMarkAllModified(&backCam);
    AcqApplyPrms(record, table, &backVic, &backCam);
    return WithModule(status);
  }
  pair.vic->modified = record->vic.modified;
  pair.cam->modified = record->cam.modified;
  return unlock != 0 ? WithModule(AcqUnlockPrms(record, pair.vic, pair.cam)) : 0;
}
