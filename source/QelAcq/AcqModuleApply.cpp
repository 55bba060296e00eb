// A device's initialisation and the apply of whole parameter sets: every
// marked parameter validated before any is applied, then applied in
// increasing index through the device's apply tables.
#include <algorithm>
#include <array>

#include "source/QelAcq/devices/AcqDeviceHandles.h"
#include "source/QelAcq/AcqModule.h"
#include "source/QelAcq/AcqPrmAccess.h"
#include "source/QelCam/AcqPrmObjects.h"
#include "source/QelAcq/AcqStatus.h"
#include "source/QelCam/AcqValidators.h"

namespace {

// The CAM indices that ApplyMarked makes current without an apply handler. AcqIsSoftwareCamPrm
// searches this list in order.
constexpr std::array<std::uint32_t, 23> kSoftwareCamPrms = {0x1a, 0x29, 0x3d, 0x3f, 0x40, 0x41, 0x42, 0x43,
                                                            0x44, 0x45, 0x4a, 0x51, 0x52, 0x53, 0x54, 0x59,
                                                            0x5a, 0x5b, 0x5c, 0x5d, 0x5e, 0x61, 0x62};
// The single VIC index treated the same way.
constexpr std::uint32_t kSoftwareVicPrm = 0x82d;

// Slot n is counted from the block's first index, not from the parameter index. A null table gives
// no handler for any index.
AcqPrmHandler HandlerOf(AcqPrmHandler* handlers, std::uint32_t n) { return handlers != nullptr ? handlers[n] : nullptr; }

// Without a handler only a software-only parameter becomes current; any other
// stays marked for the check below (its group's handler may still take it).
template <typename Block>
QelStatus ApplyMarked(AcqValidationContext* context, Block* block, std::uint32_t first, std::uint32_t count,
                      AcqPrmHandler* handlers, bool (*software)(std::uint32_t)) {
  // For the VIC pass, index starts at kAcqVicPrmFirst while the handler table is still read at n.
  for (std::uint32_t n = 0; n < count; ++n) {
    const std::uint32_t index = first + n;
    if (!AcqIsModified(block, index)) continue;
    if (AcqPrmHandler apply = HandlerOf(handlers, n)) {
      // The first failing handler ends the pass, and later marked parameters stay unapplied. The
      // mark of a parameter a handler took is not cleared here.
      if (const QelStatus status = apply(context); status != 0) return status;
      continue;
    }
    // A parameter that is neither handled nor software-only keeps its mark, so RefuseUntaken
    // compares its value afterwards.
    if (!software(index)) continue;
    AcqTakePrm(context, index);
    AcqClearModified(block, index);
  }
  return 0;
}

// A marked parameter that no handler took keeps its value: the set may give
// it only the value it has (as the set road of one parameter), else 0x29
// with its index.
template <typename Block>
QelStatus RefuseUntaken(Block* newBlock, const Block* current, std::uint32_t first, std::uint32_t count,
                        AcqPrmHandler* handlers) {
  for (std::uint32_t n = 0; n < count; ++n) {
    const std::uint32_t index = first + n;
    // Parameters that have a handler are skipped here, whether or not that handler took them.
    if (!AcqIsModified(newBlock, index) || HandlerOf(handlers, n) != nullptr) continue;
    const std::uint32_t* wanted = AcqPrmWords(newBlock, index);
    const std::uint32_t* kept = AcqPrmWords(current, index);
    // A refusal needs both word spans present, distinct and unequal. For example, a differing
    // index 0x12 gives kQelModuleAcquisition | 0x1200 | kAcqKindNotAvailable.
    if (wanted != nullptr && kept != nullptr && wanted != kept &&
        !std::equal(wanted, wanted + AcqPrmSpanWords(index), kept))
      return kQelModuleAcquisition | ((index & 0xFFFu) << 8) | kAcqKindNotAvailable;
    // Once its value matches, or there is nothing to compare, the mark is dropped.
    AcqClearModified(newBlock, index);
  }
  return 0;
}

}  // namespace

bool AcqIsSoftwareCamPrm(std::uint32_t index) {
  return std::find(kSoftwareCamPrms.begin(), kSoftwareCamPrms.end(), index) != kSoftwareCamPrms.end();
}

bool AcqIsSoftwareVicPrm(std::uint32_t index) { return index == kSoftwareVicPrm; }

QelStatus AcqApplyPrms(AcqDeviceRecord* record, const othStruct* table, VicPrmBlock* newVic, CamPrmBlock* newCam) {
  if (record == nullptr || table == nullptr || newVic == nullptr || newCam == nullptr) return kAcqNoSuchDevice;
  AcqValidationContext context = AcqRecordContext(record);
  context.vicNew = newVic;
  context.camNew = newCam;
  // The marks are saved so that the apply passes see the caller's marks, whatever the validation
  // does to them.
  const AcqModifiedSet vicBits = newVic->modified, camBits = newCam->modified;
  const std::uint32_t refused = AcqValidateMarkedPrms(&context, table->camValidators, table->vicValidators, nullptr);
  // A refusal here comes before any handler has run, so nothing has been applied yet.
  if (refused != 0) return refused | kQelModuleAcquisition;
  newVic->modified = vicBits;
  newCam->modified = camBits;
  // CAM is applied before VIC, and VIC runs only if every CAM handler succeeded.
  QelStatus status = ApplyMarked(&context, newCam, 0, kAcqCamPrmCount, table->camApplyTable, AcqIsSoftwareCamPrm);
  if (status == 0)
    status = ApplyMarked(&context, newVic, kAcqVicPrmFirst, kAcqVicPrmCount, table->vicApplyTable, AcqIsSoftwareVicPrm);
  // Values are compared with the record's current blocks only after both apply passes have
  // succeeded.
  if (status == 0) status = RefuseUntaken(newCam, &record->cam, 0, kAcqCamPrmCount, table->camApplyTable);
  if (status == 0)
    status = RefuseUntaken(newVic, &record->vic, kAcqVicPrmFirst, kAcqVicPrmCount, table->vicApplyTable);
  return status;
}

QelStatus AcqApplyAllPrms(std::uint32_t board, std::uint32_t device) {
  AcqDeviceRecord* record = AcqGetShadowRecord(board, device);
  // The marks are set on copies, so the record's own modified sets are left alone. Because each
  // copy equals the record, RefuseUntaken finds no differing value.
  VicPrmBlock vic = record->vic;
  CamPrmBlock cam = record->cam;
  AcqMarkAllModified(&vic);
  AcqMarkAllModified(&cam);
  return AcqApplyPrms(record, AcqGetOthStruct(board, device), &vic, &cam);
}

QelStatus AcqInitDevice(std::uint32_t board, std::uint32_t device) {
  AcqDeviceRecord* record = AcqGetShadowRecord(board, device);
  const othStruct* table = AcqGetOthStruct(board, device);
  if (record == nullptr || table == nullptr) return kAcqNoSuchDevice;
  if (table->defaultPrms == nullptr || table->capabilities == nullptr) return kAcqSlotMissing;
  AcqValidationContext context = AcqRecordContext(record);
  QelStatus status = 0;
  // Capabilities run only while the shared tables show this board as not yet initialised.
  if (AcqGetSharedTables()->boardInitialised[board] == 0) status = table->capabilities(&context);
  if (status == 0) status = CamSetDefaultsToBlock(&record->cam);
  if (status == 0) status = VicSetDefaultsToBlock(&record->vic);
  if (status == 0) status = table->defaultPrms(&context);
  QelHandle* handle = AcqGetHandle(board, device);
  if (status == 0 && table->reopenHwHandle != nullptr) status = table->reopenHwHandle(handle);
  if (status != 0) return status;
  AcqMarkAllModified(&record->vic);
  AcqMarkAllModified(&record->cam);
  // The record's own blocks are passed as both new and current. Each span then compares with
  // itself, so no value is refused.
  status = AcqApplyPrms(record, table, &record->vic, &record->cam);
  // A refused set leaves no mark behind in the record.
  std::fill(std::begin(record->vic.modified.words), std::end(record->vic.modified.words), 0u);
  std::fill(std::begin(record->cam.modified.words), std::end(record->cam.modified.words), 0u);
  // The LUT is initialised only after the whole set has been applied without error.
  if (status == 0 && table->lutInit != nullptr) status = table->lutInit(handle);
  return status;
}
