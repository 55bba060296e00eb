// What every road that changes a device holds: the device's board mutex
// ("Tramond-CL_RZ6_ACQ_<b>") for the whole change, so that two changes of
// one device never interleave, and the device's ownership, so that a process
// whose device was released (or never opened) changes nothing. Roads that
// only read a device take neither.
#pragma once

#include <optional>

#include "source/QelAcq/AcqApi.h"
#include "source/QelAcq/AcqModule.h"

// A device that is not open by this process: the module's "not open" status.
inline constexpr QelStatus kAcqApiNotOpen = kQelModuleAcquisition | kAcqNotOpen;

class AcqDeviceChange {
 public:
  // The device of a handle of this process (checked by the caller): its
  // record found, its board mutex taken, this process its owner. status()
  // says what failed first (the record's status, 0x400080, 0x40004B).
  explicit AcqDeviceChange(const QelHandle* handle);
  AcqDeviceChange(const AcqDeviceChange&) = delete;
  AcqDeviceChange& operator=(const AcqDeviceChange&) = delete;

  QelStatus status() const { return status_; }
  AcqDeviceRecord* record() const { return record_; }

 private:
  AcqDeviceRecord* record_ = nullptr;
  std::optional<AcqBoardMutex> mutex_;
  QelStatus status_ = 0;
};

// The record of a handle's device for a road that changes it (`change` then
// holds the device as above) or that only reads it (any device a handle of
// this process names).
QelStatus AcqDeviceFor(const QelHandle* handle, bool changes, std::optional<AcqDeviceChange>* change,
                       AcqDeviceRecord** record);
