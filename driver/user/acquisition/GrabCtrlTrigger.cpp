// Frame and line triggers of a camera's grab controller: the trigger set-up
// from the caller's 144-byte record, the software trigger, the trigger mode,
// count and line mode.
#include <array>
#include <cstdint>

#include "driver/user/acquisition/GrabCtrl.h"

namespace {

// Reads the caller's trigger record as 36 words of 32 bits, which is the full 144 bytes (36 × 4).
constexpr std::size_t kTriggerWords = 36;
using TriggerRecord = std::array<std::uint32_t, kTriggerWords>;

// Words of the frame trigger record.
constexpr std::size_t kFrameTriggerOn = 2, kSource = 3, kTriggerCount = 5, kDelay = 7, kEdge = 9,
                      kSecondTriggerOn = 11, kSecondValue = 12, kSecondKind = 13, kThirdTriggerOn = 15,
                      kFramesPerTrigger = 16, kLineTriggerOn = 19, kLineMode = 20, kLineValue = 21,
                      kFourthTriggerOn = 23, kFilter = 34, kFramesPerGroup = 35;

// Maps the record's source word, 0 to 7, onto the 4-bit source field of trigger control. Entries 0
// and 4 both give 0. FrameTriggerBits refuses any source of 8 or more before it indexes this
// table.
constexpr std::array<std::uint32_t, 8> kSourceCode = {0, 2, 3, 1, 0, 4, 9, 8};

// Trigger control (logical 7) bits.
constexpr std::uint32_t kSourceBits = 0xF, kSecondKindBits = 0x30, kDelayInThousands = 1u << 9,
                        kSoftwareTrigger = 1u << 8, kEdgeBit = 1u << 11, kFrameTriggerBit = 1u << 12,
                        kSecondTriggerBit = 1u << 13, kThirdTriggerBit = 1u << 14, kDelayOn = 1u << 15,
                        kDelayBits = 0xFFFF0000, kAnyTrigger = kFrameTriggerBit | kSecondTriggerBit | kThirdTriggerBit;

// kMaxDelay is the largest delay whose thousands still fit 16 bits: (65535000 + 500) / 1000 =
// 65535. kMaxFilter works the same way for the 14-bit filter field, giving 16383. Filters up to
// kFilterDirect go into that field unscaled.
constexpr std::uint32_t kMaxDelay = 65535000, kMaxFilter = 16383000, kFilterDirect = 16383;
// Only the low 30 bits of trigger value take the second trigger's value. The top two bits keep
// what was read.
constexpr std::uint32_t kTriggerValueBits = 0x3FFFFFFF;

// Rounds half up to whole thousands, for example 70499 → 70 and 70500 → 71.
std::uint32_t Thousands(std::uint32_t value) {
  // The sum is made in 64 bits, so values near 2^32 do not wrap when 500 is added.
  return static_cast<std::uint32_t>((std::uint64_t{value} + 500) / 1000);
}

// Steps 1 and 2: the frame trigger's source, edge and delay.
QelHwStatus FrameTriggerBits(const TriggerRecord& r, std::uint32_t* c7) {
  *c7 &= ~kAnyTrigger;
  // With the frame trigger off, only the three trigger-enable bits are cleared. The source, edge
  // and delay fields keep what the register held.
  if (r[kFrameTriggerOn] == 0) return QELHW_OK;
  // Checked before kSourceCode is indexed.
  if (r[kSource] >= kSourceCode.size()) return QELHW_ERROR_ARG_INVALID;
  *c7 |= kFrameTriggerBit;
  *c7 = (*c7 & ~kSourceBits) | kSourceCode[r[kSource]];
  *c7 = r[kDelay] != 0 ? *c7 | kDelayOn : *c7 & ~kDelayOn;
  *c7 = r[kEdge] == 2 ? *c7 | kEdgeBit : *c7 & ~kEdgeBit;
  // A zero delay has already cleared kDelayOn. The 16-bit delay field is left as it was.
  if (r[kDelay] == 0) return QELHW_OK;
  // c7 is already altered here, but the caller writes nothing once a step fails.
  if (r[kDelay] > kMaxDelay) return QELHW_ERROR_ARG_INVALID;
  // Long delays go in thousands so that they fit the 16-bit field.
  if (r[kDelay] > 0xFFFF)
    *c7 = (*c7 & ~kDelayBits) | (Thousands(r[kDelay]) << 16) | kDelayInThousands;
  else
    *c7 = ((*c7 & ~kDelayBits) | (r[kDelay] << 16)) & ~kDelayInThousands;
  // Worked example: a delay of 70000 is above 0xFFFF, so the field gets 70 and bit 9 is set. A
  // delay of 1000 goes in unscaled with bit 9 cleared.
  return QELHW_OK;
}

// Steps 3 and 4: the second and third trigger inputs.
QelHwStatus OtherTriggerBits(const TriggerRecord& r, std::uint32_t* c7, std::uint32_t* c6) {
  // The enable bits are set on their own, even with the frame trigger off. FrameTriggerBits
  // cleared all three first, so an input that is off stays off.
  if (r[kSecondTriggerOn] != 0) *c7 |= kSecondTriggerBit;
  if (r[kThirdTriggerOn] != 0) *c7 |= kThirdTriggerBit;
  // Only the second trigger carries a value and a kind. With it off, c6 and bits 4-5 keep the
  // values read.
  if (r[kSecondTriggerOn] == 0) return QELHW_OK;
  *c6 = (*c6 & ~kTriggerValueBits) | (r[kSecondValue] & kTriggerValueBits);
  std::uint32_t kind = 0;
  // Record kinds 1, 2 and 4 map onto the 2-bit field in bits 4-5. Kind 1 depends on whether the
  // frame trigger is also on: 3 if it is, 2 if not.
  switch (r[kSecondKind]) {
    case 1: kind = r[kFrameTriggerOn] != 0 ? 3 : 2; break;
    case 2: kind = 0; break;
    case 4: kind = 1; break;
    // Any other kind is refused. c6 was already changed, but the caller then writes neither
    // register.
    default: return QELHW_ERROR_ARG_INVALID;
  }
  *c7 = (*c7 & ~kSecondKindBits) | (kind << 4);
  return QELHW_OK;
}

// Step 5: the trigger filter word (logical 31); only with a trigger in use.
QelHwStatus FilterWord(const TriggerRecord& r, std::uint32_t c7, std::uint32_t* t) {
  *t = 0;
  // The filter needs the final enable bits, so it must run after OtherTriggerBits. A zero filter,
  // or no trigger enabled, writes 0, which leaves enable bit 15 clear.
  if (r[kFilter] == 0 || (c7 & kAnyTrigger) == 0) return QELHW_OK;
  // Larger filters would not fit the 14-bit field even in thousands.
  if (r[kFilter] > kMaxFilter) return QELHW_ERROR_ARG_INVALID;
  *t = 1u << 15;
  *t |= r[kFilter] <= kFilterDirect ? r[kFilter] : Thousands(r[kFilter]) | (1u << 14);
  return QELHW_OK;
}

// Step 7: the line trigger (logical 10, then logical 9).
QelHwStatus LineTrigger(YatGrabCtrlContext* context, const TriggerRecord& r) {
  // Bit 0 of line control is the low bit of the record's line-trigger word.
  std::uint32_t c9 = r[kLineTriggerOn] & 1;
  if (r[kLineTriggerOn] != 0) {
    std::uint32_t value = r[kLineValue];
    if (r[kLineMode] == 1) {
      // In mode 1, values above the context's word 2 are sent in thousands, and the mode field in
      // bits 2-3 gets 3. For example, 123456 becomes 123.
      const std::uint32_t threshold = context->words[2];
      if (r[kLineValue] > threshold) {
        c9 |= 3u << 2;
        value = Thousands(r[kLineValue]);
      }
    } else if (r[kLineMode] == 3) {
      // Mode 3 sets field value 2 and sends the value unscaled.
      c9 |= 2u << 2;
    } else {
      // Any other mode is refused before either line register is written.
      return QELHW_ERROR_ARG_INVALID;
    }
    // The value register is written before line control, and only its low 16 bits are sent.
    const QelHwStatus status = GrabCtrlWrite(context, YAT_GC_REG_LINE_TRIGGER_VALUE, value & 0xFFFF);
    if (status != QELHW_OK) return status;
  }
  // Line control is written even with the line trigger off, which leaves bit 0 and bits 2-3 clear.
  return GrabCtrlWrite(context, YAT_GC_REG_LINE_TRIGGER_CONTROL, c9);
}

// Step 8: frames per group without a trigger, frames per trigger with one.
void KeepCounts(YatGrabCtrlContext* context, const TriggerRecord& r) {
  // The fourth trigger word also counts here, even though nothing in this file programs it.
  const bool triggered = r[kFourthTriggerOn] != 0 || r[kThirdTriggerOn] != 0 || r[kSecondTriggerOn] != 0 ||
                         r[kFrameTriggerOn] != 0;
  if (!triggered) {
    // A zero in the record is taken as 1, both here and for frames per trigger.
    context->framesPerGroup = r[kFramesPerGroup] != 0 ? r[kFramesPerGroup] : 1;
    context->extTriggerFrameCount = 1;
  } else {
    context->framesPerGroup = 1;
    context->extTriggerFrameCount = r[kFramesPerTrigger] != 0 ? r[kFramesPerTrigger] : 1;
  }
}

}  // namespace

// The order is: busy check, read trigger control and value, build all three words, write them, set
// the line trigger, keep the counts, then write the trigger count.
QelHwStatus GrabCtrl_FrameTriggerEnable(YatGrabCtrlContext* context, const void* frameTrigger) {
  // The null check comes before the busy check, so a null record never touches the controller.
  if (frameTrigger == nullptr) return QELHW_ERROR_ARG_INVALID;
  QelHwStatus status = GrabCtrlBusyCheck(context);
  if (status != QELHW_OK) return status;
  const TriggerRecord r = GrabCtrlWords<kTriggerWords>(frameTrigger);
  std::uint32_t c7 = 0, c6 = 0, t = 0;
  // Read-modify-write, so bits this code does not set keep their register values.
  status = GrabCtrlRead(context, YAT_GC_REG_TRIGGER_CONTROL, &c7);
  if (status == QELHW_OK) status = GrabCtrlRead(context, YAT_GC_REG_TRIGGER_VALUE, &c6);
  // A refused value leaves every register as it was.
  if (status == QELHW_OK) status = FrameTriggerBits(r, &c7);
  if (status == QELHW_OK) status = OtherTriggerBits(r, &c7, &c6);
  if (status == QELHW_OK) status = FilterWord(r, c7, &t);
  if (status == QELHW_OK) status = GrabCtrlWrite(context, YAT_GC_REG_TRIGGER_CONTROL, c7);
  if (status == QELHW_OK) status = GrabCtrlWrite(context, YAT_GC_REG_TRIGGER_VALUE, c6);
  if (status == QELHW_OK) status = GrabCtrlWrite(context, YAT_GC_REG_TRIGGER_FILTER, t);
  if (status == QELHW_OK) status = LineTrigger(context, r);
  if (status != QELHW_OK) return status;
  // The counts reach the context only after every register write above has succeeded.
  KeepCounts(context, r);
  // Record word 5 is written as given, with no range check.
  return GrabCtrlWrite(context, YAT_GC_REG_TRIGGER_COUNT, r[kTriggerCount]);
}

QelHwStatus GrabCtrl_SoftwareTrigger(YatGrabCtrlContext* context) {
  // Unlike FrameTriggerEnable there is no busy check here; only GrabCtrlUsable is tested.
  if (!GrabCtrlUsable(context)) return QELHW_ERROR_ARG_INVALID;
  std::uint32_t c7 = 0;
  QelHwStatus status = GrabCtrlRead(context, YAT_GC_REG_TRIGGER_CONTROL, &c7);
  // The controller takes the rising edge of the bit as the trigger.
  if (status == QELHW_OK) status = GrabCtrlWrite(context, YAT_GC_REG_TRIGGER_CONTROL, c7 | kSoftwareTrigger);
  // The second write restores the value read, with bit 8 low. If the first write fails, nothing
  // more is written. If only the second one fails, bit 8 stays set.
  if (status == QELHW_OK) status = GrabCtrlWrite(context, YAT_GC_REG_TRIGGER_CONTROL, c7 & ~kSoftwareTrigger);
  return status;
}

QelHwStatus GrabCtrl_SetTriggerMode(YatGrabCtrlContext* context, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  QelHwStatus status = GrabCtrlBusyCheck(context);
  if (status != QELHW_OK) return status;
  std::uint32_t control = 0;
  status = GrabCtrlRead(context, YAT_GC_REG_ACQ_CONTROL, &control);
  if (status != QELHW_OK) return status;
  // Bit 5 and the 2-bit field in bits 6-7 of acquisition control.
  constexpr std::uint32_t kModeBit = 1u << 5, kModeField = 3u << 6;
  if (a != 1) {
    // When a is not 1, bit 5 is cleared and the field gets 2 if a is 3, otherwise 3. The values of
    // b and c are ignored.
    control = (control & ~(kModeBit | kModeField)) | ((a == 3 ? 2u : 3u) << 6);
  } else if (c != 2) {
    // When a is 1 and c is not 2, bit 5 is set and the field comes from b: 2 → 2, 1 → 3, anything
    // else → 0.
    const std::uint32_t field = b == 2 ? 2 : b == 1 ? 3 : 0;
    control = (control & ~kModeField) | kModeBit | (field << 6);
  } else {
    // When a is 1 and c is 2, bit 5 and the field are both cleared.
    control &= ~(kModeBit | kModeField);
  }
  // The low three bits are always written as zero, whatever the register held.
  return GrabCtrlWrite(context, YAT_GC_REG_ACQ_CONTROL, control & ~0x7u);
}

QelHwStatus GrabCtrl_SetTriggerCount(YatGrabCtrlContext* context, std::uint32_t count) {
  if (!GrabCtrlUsable(context)) return QELHW_ERROR_ARG_INVALID;
  // The count is written as given. No busy check and no range check are made.
  return GrabCtrlWrite(context, YAT_GC_REG_TRIGGER_COUNT, count);
}

QelHwStatus GrabCtrl_SetLineMode(YatGrabCtrlContext* context, std::uint32_t a, std::uint32_t b) {
  if (!GrabCtrlUsable(context)) return QELHW_ERROR_ARG_INVALID;
  // Every other bit of the register is written as zero. For example, a = 2 and b = 1 give 1 + 8 =
  // 9.
  return GrabCtrlWrite(context, YAT_GC_REG_LINE_MODE, (a == 2 ? 1u : 0u) + (b == 1 ? 8u : 0u));
}
