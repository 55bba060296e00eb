// LUT files for LUT handles: the file's work on the held LUT's record.
#include "source/QelLut/LutFile.h"
#include "source/QelLut/LutOperations.h"
#include "source/QelLut/LutReport.h"

QelStatus LutSave(const QelHandle* lut, const char* path) {
  const LutHold hold(lut);
  if (!hold) return LutReport(kLutInvalidHandle);
  return LutReport(LutFileSave(*hold.record(), path));
}

QelStatus LutLoad(const QelHandle* lut, const char* path) {
  const LutHold hold(lut);
  if (!hold) return LutReport(kLutInvalidHandle);
  return LutReport(LutFileLoad(hold.memory(), *hold.record(), path));
}

// LutFileMake reads only the legacy record layout, so a new LUT is made only from a legacy file.
// LutLoad reads either layout into an existing LUT.
QelStatus LutNewFromFile(const char* path, QelHandle** out) {
  return LutNewFromFileIn(LutContiguousMemory(), path, out);
}

QelStatus LutNewFromFileIn(const LutMemory& memory, const char* path, QelHandle** out) {
  if (out == nullptr) return LutReport(kLutInvalidHandle);
  *out = nullptr;
  LutRecord* record = nullptr;
  std::uint64_t second = 0;
  // LutFileMake leaves no record when it fails, and LutAdopt destroys the record itself on
  // failure, so nothing is cleaned up here.
  if (const QelStatus status = LutFileMake(memory, path, &record, &second); status != QEL_OK)
    return LutReport(status);
  return LutAdopt(memory, record, second, out);
}
