// The device operations that sit on the appliers' parameters (othStruct slots
// 14, 15, 20, 23, 24 and 30): the user LUT stored and written, the
// board-library handle opened again, the entries of the camera-control table
// (CAM 73) and the camera status word.
//
// Bounds of ours: a stored LUT lies within the board's four (channel + LUT
// number below 4, at most 4096 entries of 1 or 2 bytes), else 0x400333; the
// camera-control entries a value spreads over stop at entry 31.
#include <algorithm>
#include <cstring>

#include "driver/user/library/Pardow.h"
#include "source/QelAcq/AcqBlocks.h"
#include "source/QelAcq/devices/AcqDeviceHandles.h"
#include "source/QelAcq/devices/AcqDeviceOps.h"
#include "source/QelAcq/apply/AcqFeatureApply.h"
#include "source/QelAcq/devices/AcqHwHandles.h"
#include "source/QelAcq/AcqLutShadows.h"
#include "source/QelAcq/AcqOthStruct.h"
#include "source/QelAcq/AcqPrmAccess.h"

namespace {

constexpr std::uint32_t kCameraControl = 73;
// The CAM 73 table holds 32 entries of 9 words, so 288 words are copied and restored as a whole.
constexpr std::uint32_t kEntries = 32, kEntryWords = 9;
constexpr std::uint32_t kWidthWord = 4, kValueWord = 8;

// The tag is checked before the record is fetched. A failing lookup gets the acquisition module
// bit added, while success stays exactly 0.
QelStatus DeviceOf(const QelHandle* handle, AcqDeviceRecord** record) {
  if (handle == nullptr || !AcqIsDeviceTag(handle->tag)) return kAcqInvalidHandle;
  const QelStatus status = AcqGetDeviceRecord(handle, record);
  return status == 0 ? 0 : status | kQelModuleAcquisition;
}

bool Present(const std::uint32_t* table, std::uint32_t entry) {
  // The entry bound is tested first, so no word beyond the table is read. An entry counts as
  // present when the low byte of its first word is nonzero.
  return entry < kEntries && (table[entry * kEntryWords] & 0xFF) != 0;
}

// CAM 73 set on the device as the set road sets one parameter: the new table
// current, its validator and apply handler run, the old table put back and
// applied again when they refuse.
QelStatus SetCameraControlTable(AcqValidationContext* c, const std::uint32_t* table) {
  std::uint32_t* current = AcqPrmWords(c->camCurrent, kCameraControl);
  std::uint32_t old[kEntries * kEntryWords];
  std::memcpy(old, current, sizeof old);
  // The new table is written into the current block because the validator and the applier both
  // read it from the context.
  std::memcpy(current, table, sizeof old);
  const othStruct* device = AcqGetOthStructOf(c->record);
  // A device with no othStruct or no handler skips that step; with neither handler, the new table
  // is kept and 0 is returned.
  const AcqPrmHandler validate = device == nullptr ? nullptr : device->camValidators[kCameraControl];
  const AcqPrmHandler apply = device == nullptr ? nullptr : device->camApplyTable[kCameraControl];
  QelStatus status = validate != nullptr ? validate(c) : 0;
  if (status == 0 && apply != nullptr) status = apply(c);
  if (status == 0) return 0;
  // On refusal the old table is restored, and the applier runs again so the board matches it. The
  // status of that second apply is not checked.
  std::memcpy(current, old, sizeof old);
  if (apply != nullptr) apply(c);
  return status | kQelModuleAcquisition;
}

}  // namespace

QelStatus YatAcqStoreLut(QelHandle* handle, std::uint32_t lut, std::uint32_t count, std::uint32_t elementSize,
                         std::uint32_t, void* data) {
  // The data pointer is checked before the context is fetched, so a null buffer fails without
  // touching the device.
  if (data == nullptr) return kAcqMissingPointer;
  AcqValidationContext c{};
  QelStatus status = AcqGetContext(handle, &c);
  if (status != 0) return status;
  // The sum is formed in 64 bits so that a huge lut number cannot wrap below the limit. For
  // example, connector 1 with lut 2 gives entry 3, which is accepted, while lut 3 gives 4, which
  // is refused.
  const std::uint64_t entry = std::uint64_t{AcqGetConnectorIndexOfContext(&c)} + lut;
  if (entry >= kAcqLutsPerBoard || count > kAcqLutEntries || (elementSize != 1 && elementSize != 2))
    return kAcqLutOutOfRange;
  std::uint16_t* stored = AcqMonoLut(c.record->boardIndex, static_cast<std::uint32_t>(entry));
  // One-byte elements are widened to the 16-bit stored entries. Entries past count keep their
  // earlier contents.
  for (std::uint32_t i = 0; i < count; ++i)
    stored[i] = elementSize == 1 ? static_cast<const std::uint8_t*>(data)[i]
                                 : static_cast<const std::uint16_t*>(data)[i];
  // In this case the LUT is only stored and AcqWriteLutData is not called.
  if (AcqNewPrm(&c, 2075) == 0 && AcqLutIsWider(&c)) return 0;
  return AcqWriteLutData(&c);
}

QelStatus YatAcqRewriteLut(QelHandle* handle) {
  AcqValidationContext c{};
  const QelStatus status = AcqGetContext(handle, &c);
  return status != 0 ? status : AcqWriteLutData(&c);
}

QelStatus YatAcqReopenHwHandle(QelHandle* handle) {
  AcqDeviceRecord* record = nullptr;
  const QelStatus status = DeviceOf(handle, &record);
  if (status != 0) return status;
  // The close result is not checked; only the reopen status is translated and returned.
  AcqCloseHwHandle(record->boardIndex, record->slotIndex);
  return TranslateStatus(AcqOpenHwHandle(record->boardIndex, record->slotIndex, LowestBitIndex(record->resourceMask)));
}

QelStatus YatAcqGetCameraControl(QelHandle* handle, std::uint32_t entry, std::uint32_t* out, CamPrmBlock* cam) {
  AcqDeviceRecord* record = nullptr;
  const QelStatus status = DeviceOf(handle, &record);
  if (status != 0) return status;
  if (out == nullptr) return kAcqMissingPointer;
  // A caller-supplied block is read in place of the device's own CAM block.
  const std::uint32_t* table = AcqPrmWords(cam != nullptr ? cam : &record->cam, kCameraControl);
  if (!Present(table, entry)) return kQelModuleAcquisition | kAcqCameraControlAbsent;
  *out = table[entry * kEntryWords + kValueWord];
  return 0;
}

QelStatus YatAcqSetCameraControl(QelHandle* handle, std::uint32_t entry, std::uint32_t value,
                                 AcqValidationContext* context) {
  AcqValidationContext own{};
  // When a context is passed, the handle is not used to build one.
  QelStatus status = context != nullptr ? 0 : AcqGetContext(handle, &own);
  if (status != 0) return status;
  AcqValidationContext* c = context != nullptr ? context : &own;
  std::uint32_t table[kEntries * kEntryWords];
  // A copy is edited so the current block changes only inside SetCameraControlTable, which can
  // restore it.
  std::memcpy(table, AcqPrmWords(c->camCurrent, kCameraControl), sizeof table);
  if (Present(table, entry)) {
    const std::uint32_t width = table[entry * kEntryWords + kWidthWord];
    // The value is spread one bit per entry across `width` consecutive entries, clipped at entry
    // 31. For example, entry 30 with width 4 and value 0b1011 gets 1 at entry 30 and 1 at entry
    // 31, and bits 2 and 3 are dropped. An absent entry leaves the table unchanged, but it is
    // still set and applied.
    for (std::uint32_t bit = 0; bit < width && entry + bit < kEntries; ++bit)
      table[(entry + bit) * kEntryWords + kValueWord] = (value >> bit) & 1;
  }
  return SetCameraControlTable(c, table);
}

QelStatus YatAcqGetCameraStatus(QelHandle* handle, std::uint32_t* out) {
  AcqDeviceRecord* record = nullptr;
  const QelStatus status = DeviceOf(handle, &record);
  if (status != 0) return status;
  // The device needs bit 0 or bit 1 of its resource mask. This check comes before the null-out
  // check, so it wins.
  if ((record->resourceMask & 0x3) == 0) return kAcqNoCameraStatus;
  if (out == nullptr) return kAcqMissingPointer;
  *out = 0;
  // The first word of CAM 49 is passed to the board call as its taps argument.
  const std::uint32_t taps = *AcqPrmWords(&record->cam, 49);
  // `second` is 1 only when bit 1 alone is set; a device holding both bits uses 0.
  const std::uint32_t second = (record->resourceMask & 0x1) == 0 ? 1 : 0;
  return TranslateStatus(Yat_FPGA_Camera_Status(record->boardIndex, second, taps, out));
}
