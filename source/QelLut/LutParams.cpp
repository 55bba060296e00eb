// LUT parameters (read-only but for the signed bit) and capabilities (none).
#include <cstring>

#include "source/QelLut/LutObject.h"
#include "source/QelLut/LutReport.h"

namespace {

constexpr QelStatus kNullValue = kQelModuleLut | 0x336;
// Format indexes whose signed bit a client may change.
constexpr std::uint32_t kLastSignable = 5, kAlsoSignable = 24;

bool Known(std::uint32_t id) {
  switch (id) {
    case kLutPrmData: case kLutPrmElementSize: case kLutPrmFormat: case kLutPrmPlanes:
    case kLutPrmEntries: case kLutPrmDataSize: case kLutPrmDataSecond: case kLutPrmSigned:
      return true;
    default:
      return false;
  }
}

template <typename T>
QelStatus Put(void* value, T v) {
  std::memcpy(value, &v, sizeof v);
  return QEL_OK;
}

}  // namespace

QelStatus LutGetPrm(const QelHandle* lut, std::uint32_t id, void* value) {
  const LutHold hold(lut);
  if (!hold) return LutReport(kLutInvalidHandle);
  if (value == nullptr) return LutReport(kNullValue);
  const LutRecord& record = *hold.record();
  const LutShape shape = LutShapeOf(record);
  switch (id) {
    case kLutPrmData: return Put(value, record.data);
    case kLutPrmElementSize: return Put(value, shape.elementSize);
    case kLutPrmFormat: return Put(value, record.format);
    case kLutPrmPlanes: return Put(value, shape.planes);
    case kLutPrmEntries: return Put(value, record.entries);
    case kLutPrmDataSize: return Put(value, static_cast<std::uint32_t>(shape.dataSize));
    case kLutPrmDataSecond: return Put(value, record.dataSecond);
    case kLutPrmSigned: return Put(value, record.format & kLutSignedBit);
    default: return LutReport(LutIdStatus(id, kLutKindUnknownId));
  }
}

QelStatus LutSetPrm(const QelHandle* lut, std::uint32_t id, const void* value) {
  const LutHold hold(lut);
  if (!hold) return LutReport(kLutInvalidHandle);
  if (id != kLutPrmSigned) return LutReport(LutIdStatus(id, Known(id) ? kLutKindReadOnly : kLutKindUnknownId));
  if (value == nullptr) return LutReport(kNullValue);
  LutRecord& record = *hold.record();
  const std::uint32_t index = (record.format >> 16) & 0x3F;
  if (index > kLastSignable && index != kAlsoSignable) return QEL_OK;
  std::uint32_t word = 0;
  std::memcpy(&word, value, sizeof word);
  record.format = word != 0 ? record.format | kLutSignedBit : record.format & ~kLutSignedBit;
  return QEL_OK;
}

QelStatus LutGetCap(const QelHandle* lut, std::uint32_t id, void*) {
  const LutHold hold(lut);
  if (!hold) return LutReport(kLutInvalidHandle);
  return LutReport(LutIdStatus(id, kLutKindCapability));
}
