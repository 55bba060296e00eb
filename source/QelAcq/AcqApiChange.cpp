/*
 * Turns a handle into a device held for change: its record is looked up, its board mutex is taken,
 * a dead owner's hold is reclaimed and ownership is checked, and the first failure is stored as
 * the status. AcqDeviceFor takes this path only for roads that change a device.
 */
#include "source/QelAcq/AcqApiChange.h"

#include "source/QelAcq/devices/AcqDeviceHandles.h"

AcqDeviceChange::AcqDeviceChange(const QelHandle* handle) {
  AcqDeviceRecord* record = nullptr;
  if (const QelStatus status = AcqGetDeviceRecord(handle, &record); status != 0) {
    status_ = status | kQelModuleAcquisition;
    return;
  }
  mutex_.emplace(record->boardIndex);
  if (!mutex_->held()) {
    status_ = kAcqBoardMutexMissed;
    return;
  }
  // A dead owner's device is reclaimed first: it is then not open either.
  if (!AcqRecoverHandle(record->boardIndex, record->slotIndex) ||
      !AcqIsOwnDevice(record->boardIndex, record->slotIndex)) {
    status_ = kAcqApiNotOpen;
    return;
  }
  // Set only after every check passes, so record() stays null whenever status() is nonzero.
  record_ = record;
}

QelStatus AcqDeviceFor(const QelHandle* handle, bool changes, std::optional<AcqDeviceChange>* change,
                       AcqDeviceRecord** record) {
  if (!changes) {
    const QelStatus status = AcqGetDeviceRecord(handle, record);
    return status == 0 ? 0 : status | kQelModuleAcquisition;
  }
  // The change lives in the caller's optional, so the board mutex stays held until the caller's
  // scope ends.
  change->emplace(handle);
  *record = (*change)->record();
  return (*change)->status();
}
