// The support operations of the device operations: lookups, the board-library
// queries of a device, and the small appliers the apply engine calls for a
// few parameters (frame trigger, strobe, data valid, camera-control lines).
#include <array>
#include <cstring>

#include "driver/user/library/Pardow.h"
#include "source/QelAPI/QelConvert.h"
#include "source/QelAcq/devices/AcqDeviceHandles.h"
#include "source/QelAcq/devices/AcqDeviceOps.h"
#include "source/QelAcq/devices/AcqHwHandles.h"
#include "source/QelAcq/AcqPrmAccess.h"
#include "source/QelAcq/apply/AcqTimerRecords.h"

namespace {

YatAcqHandle* HwOf(const AcqValidationContext* context) {
  // A null context or record gives a null hardware handle, which the callers below pass on to the
  // board library unchecked.
  const AcqDeviceRecord* record = context == nullptr ? nullptr : context->record;
  return record == nullptr ? nullptr : AcqGetHwHandle(record->boardIndex, record->slotIndex);
}

// Checks `out` first (kAcqMissingPointer), then resolves the record through the handle table;
// `field` picks the one word copied out.
template <typename Field>
QelStatus RecordWord(const QelHandle* handle, std::uint32_t* out, Field field) {
  if (out == nullptr) return kAcqMissingPointer;
  AcqDeviceRecord* record = nullptr;
  const QelStatus status = AcqGetDeviceRecord(handle, &record);
  if (status != 0) return status;
  *out = field(*record);
  return 0;
}

// A control-line parameter: 0 (unused) or 0x0102nnnn with a line 1-4.
constexpr std::uint32_t kControlLineTag = 0x01020000;
constexpr std::uint32_t kLineWords = 5;
constexpr std::uint32_t kLineModeWord = 4;

bool LineOf(std::uint32_t value, std::uint32_t* line) {
  const std::uint32_t number = value & 0xFFFF;
  if ((value & 0xFFFF0000) != kControlLineTag || number < 1 || number > 4) return false;
  *line = number;
  return true;
}

// `line` must be 1-4. Both callers pass only lines that LineOf or their own range check accepted.
void SetLineMode(std::uint32_t* lines, std::uint32_t line, std::uint32_t mode) {
  lines[(line - 1) * kLineWords + kLineModeWord] = mode;
}

}  // namespace

QelStatus AcqGetDeviceSlot(const QelHandle* handle, std::uint32_t* out) {
  return RecordWord(handle, out, [](const AcqDeviceRecord& r) { return r.slotIndex; });
}

QelStatus AcqGetDeviceResourceMask(const QelHandle* handle, std::uint32_t* out) {
  return RecordWord(handle, out, [](const AcqDeviceRecord& r) { return r.resourceMask; });
}

std::uint32_t AcqGetMaxCamera(std::uint32_t board) {
  std::uint32_t count = 0;
  // A failing call or a zero count both give 1.
  return Yat_Man_GetMaxCamera(board, &count) == QELHW_OK && count != 0 ? count : 1;
}

std::uint32_t AcqGetConnectorIndexOfContext(const AcqValidationContext* context) {
  // The connector is the lowest set bit of the resource mask (bits 0-4). A null context gives 0.
  return context == nullptr || context->record == nullptr ? 0 : LowestBitIndex(context->record->resourceMask);
}

bool AcqIsDigitalPresent() { return Yat_Digital_IsPresent(0) != 0; }

QelStatus AcqGetStdVideoFormat(const AcqValidationContext* context, std::uint32_t standard, void* out) {
  return TranslateStatus(QelHw_Acq_GetStdVideoFormat(HwOf(context), standard, out));
}

QelStatus AcqGetAcqWindowCaps(const AcqValidationContext* context, void* out) {
  if (context == nullptr || context->record == nullptr) return kAcqMissingPointer;
  // Only the board index reaches this query, not the slot.
  return TranslateStatus(Yat_Digital_GetAcqWindowCaps(context->record->boardIndex, out));
}

QelStatus AcqFrameTriggerEnable(AcqValidationContext* context) {
  AcqFrameTriggerRecord record{};
  // The first word carries the record's byte size and is filled before AcqComputeFrameTrigger
  // writes the rest.
  record.w[0] = sizeof record;
  const QelStatus status = AcqComputeFrameTrigger(context, &record);
  if (status != 0) return status;
  return TranslateStatus(QelHw_Acq_FrameTriggerEnable(HwOf(context), &record));
}

// The double-pulse control timers take the control record (t1-t16) the
// double-pulse builder fills: that is the record the board library reads.
QelStatus AcqApplyStrobe(AcqValidationContext* context) {
  // Only while parameter 2077 is nonzero, two method/scan pairings are refused, both reported
  // against 2078: method 1 or 2 with scan 2, and method 4 with scan 1.
  if (AcqNewPrm(context, 2077) != 0) {
    const std::uint32_t method = AcqNewPrm(context, 2078), scan = AcqNewPrm(context, 3);
    if (((method == 1 || method == 2) && scan == 2) || (method == 4 && scan == 1))
      return kQelModuleAcquisition | QelStatusMake(2078, kAcqKindNotSupported);
  }
  AcqStrobeRecord strobe{};
  QelStatus status = AcqComputeStrobeTimer(context, &strobe);
  // The strobe timer reaches the board only if it was computed. A failure of either step returns
  // before the double-pulse timers.
  if (status == 0) status = TranslateStatus(QelHw_Acq_SetStrobeTimer(HwOf(context), &strobe));
  if (status != 0) return status;
  AcqTimerRecordPair pulses{};
  std::uint32_t summary = 0;
  AcqDoublePulseControlRecord control{};
  status = AcqComputeDoublePulseTimers(context, &pulses, &summary, &control);
  // The double-pulse timers are computed for every connector, but only connector index 0 sends the
  // control record to the board. Other connectors return just the compute status.
  if (status != 0 || AcqGetConnectorIndexOfContext(context) != 0) return status;
  return TranslateStatus(QelHw_Acq_SetDoublePulseControlTimers(HwOf(context), &control));
}

QelStatus AcqApplyDataValid(AcqValidationContext* context) {
  const std::uint32_t validOption = AcqNewPrm(context, 95), signal = AcqNewPrm(context, 96);
  const bool parallelThree = AcqNewPrm(context, 50) == 4 && AcqNewPrm(context, 49) == 3;
  // Data valid is disabled (0) only when signal is 2 and either option 95 is set or parameters 50
  // and 49 are 4 and 3. Example: 95 = 0, 50 = 4, 49 = 3, 96 = 2 gives 0.
  const std::uint32_t enable = (validOption != 0 || parallelThree) && signal == 2 ? 0 : 1;
  QelStatus status = TranslateStatus(QelHw_Acq_SetDataValid(HwOf(context), enable));
  // This refusal replaces the board status but comes after the board call has been made.
  // Parameters 95 and 96 are taken either way.
  if (validOption == 0 && AcqNewPrm(context, 108) >= 2) status = kAcqDataValidRefused;
  AcqTakePrm(context, 95);
  AcqTakePrm(context, 96);
  return status;
}

QelStatus AcqControlLinesFromTable(const AcqValidationContext* context, std::uint32_t* lines) {
  // Parameter 73 is read as 32 entries of nine words. An entry counts when the low byte of word 0
  // is nonzero and the low half of word 3 is a line from 1 to 4. That line gets mode 10 if word 8
  // is nonzero, else 11. A null table or null lines writes nothing and returns 0.
  constexpr std::uint32_t kEntries = 32, kEntryWords = 9;
  const std::uint32_t* table = AcqNewPrmWords(context, 73);
  if (table == nullptr || lines == nullptr) return 0;
  for (std::uint32_t entry = 0; entry < kEntries; ++entry) {
    const std::uint32_t* words = table + entry * kEntryWords;
    const std::uint32_t line = words[3] & 0xFFFF;
    if ((words[0] & 0xFF) == 0 || line < 1 || line > 4) continue;
    SetLineMode(lines, line, words[8] != 0 ? 10 : 11);
  }
  return 0;
}

QelStatus AcqControlLinesFromPrms(AcqValidationContext* context, std::uint32_t* lines) {
  struct Role {
    std::uint32_t index, scan, mode;
  };
  // The mode for parameter 74's line is 12 when parameter 33 is 128, otherwise 8.
  const std::uint32_t triggerMode = AcqNewPrm(context, 33) == 128 ? 12 : 8;
  const std::array<Role, 6> roles = {{{85, 2, 8}, {86, 2, 7}, {87, 2, 9}, {74, 1, triggerMode}, {69, 1, 7}, {68, 1, 7}}};
  const std::uint32_t scan = AcqNewPrm(context, 3);
  QelStatus status = 0;
  for (const Role& role : roles) {
    const std::uint32_t value = AcqNewPrm(context, role.index);
    std::uint32_t line = 0;
    // A malformed value records an out-of-range status but the loop goes on, so the last malformed
    // role's status is returned.
    if (value != 0 && !LineOf(value, &line)) {
      status = QelStatusMake(role.index, kQelKindOutOfRange);
    } else if (value != 0 && role.scan == scan && lines != nullptr) {
      SetLineMode(lines, line, role.mode);
    }
  }
  // All six parameters are taken, even when one was refused.
  for (const Role& role : roles) AcqTakePrm(context, role.index);
  return status;
}

// Copies 36 words of the record. The tag must be 0x64000010 or within 0x64000013-0x64000017, and
// words 13 and 33 must index kFactors. The result is true when word 33's factor is below word 13's
// and word 35 is nonzero. Example: word 13 = 0 (1000000) and word 33 = 1 (1000) gives true if word
// 35 is set.
bool AcqTriggerDelayUnitsOrdered(const void* record) {
  constexpr std::uint32_t kFactors[] = {1000000, 1000, 10000000, 0xFFFFFFFF, 10};
  if (record == nullptr) return false;
  std::uint32_t words[36];
  std::memcpy(words, record, sizeof words);
  const std::uint32_t tag = words[0];
  if (tag != 0x64000010 && (tag < 0x64000013 || tag > 0x64000017)) return false;
  const std::uint32_t first = words[13], second = words[33];
  if (first >= std::size(kFactors) || second >= std::size(kFactors)) return false;
  return kFactors[second] < kFactors[first] && words[35] != 0;
}

std::uint32_t AcqPrmValueToHw(const AcqValidationContext* context, std::uint32_t id) {
  // The id's upper half is the parameter index, e.g. id 0x70d0004 reads parameter 0x70d.
  return ConvMask7ToHw(AcqNewPrm(context, id >> 16));
}

// The fpga argument is ignored; only the board and register reach the board library.
QelStatus FpgaReadDataReg(std::uint32_t board, std::uint32_t, std::uint32_t reg, std::uint32_t* value) {
  return TranslateStatus(Yat_ReadDataReg(board, reg, value));
}

QelStatus FpgaWriteDataReg(std::uint32_t board, std::uint32_t, std::uint32_t reg, std::uint32_t value) {
  return TranslateStatus(Yat_WriteDataReg(board, reg, value));
}
