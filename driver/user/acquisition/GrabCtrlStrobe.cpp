// The strobe output and the double-pulse generator of a camera's grab
// controller, from the caller's 52-byte and 68-byte records.
#include <array>
#include <cstring>

#include "driver/user/acquisition/GrabCtrl.h"

namespace {

// 13 words, 52 bytes; words 0, 11 and 12 are not read here.
constexpr std::size_t kStrobeWords = 13;
using StrobeRecord = std::array<std::uint32_t, kStrobeWords>;

// Words of the strobe record.
constexpr std::size_t kOn = 1, kPolarity = 2, kPhase = 3, kValueA = 4, kValueB = 5, kValueC = 6, kMode = 7,
                      kEdge = 8, kOutput = 9, kUnit = 10;
// ChooseBase handles units 1 and 5 only; any other unit keeps the slot's time base.
constexpr std::uint32_t kUnitTimed = 1, kUnitFine = 5, kMaxBase = 4;
// Indexes into slot.limits: the largest count for values A and B, and the largest for value C.
constexpr std::uint32_t kLimitFirst = 1, kLimitSecond = 2;

constexpr const auto& kOutputCode = YAT_GC_OUTPUT_CODE;
// Indexed by time base 0..4; the code goes into bits 12..13 of the strobe control word.
constexpr std::array<std::uint32_t, 5> kClockCode = {0, 2, 2, 1, 2};
// Indexed by time base; for example, base 2 divides every value by 100.
constexpr std::array<std::uint32_t, 5> kDivisor = {1, 1000, 100, 1000, 100000};

constexpr std::size_t kPulseWords = 17;
using PulseRecord = std::array<std::uint32_t, kPulseWords>;

// Writes a word back into the raw record bytes with memcpy, so no alignment is needed.
void PutWord(std::uint8_t* record, std::size_t word, std::uint32_t value) {
  std::memcpy(record + 4 * word, &value, sizeof value);
}

// The base whose counts hold the values; values too long for the fine base
// are taken in thousands on the plain one.
void ChooseBase(YatGrabCtrlStrobeSlot& slot) {
  const StrobeRecord r = GrabCtrlWords<kStrobeWords>(slot.record);
  const std::uint32_t maxAB = slot.limits[kLimitFirst], maxC = slot.limits[kLimitSecond];
  // A strobe that is off keeps its previous time base.
  if (r[kOn] == 0) return;
  if (r[kUnit] == kUnitTimed) {
    // Base 0 is chosen when A, B and C all fit their limits; otherwise base 1 is chosen, whose
    // divisor is 1000.
    slot.timeBase = r[kValueC] <= maxC && r[kValueA] <= maxAB && r[kValueB] <= maxAB ? 0 : 1;
  } else if (r[kUnit] == kUnitFine) {
    // Base 2 is chosen when each value divided by 100 fits. Example: with a limit of 1000, A =
    // 90000 gives 900, which fits.
    if (r[kValueC] / 100 <= maxC && r[kValueA] / 100 <= maxAB && r[kValueB] / 100 <= maxAB) {
      slot.timeBase = 2;
    } else {
      // The stored record itself is divided by 1000, so later ApplyStrobe calls send these
      // thousands unchanged. For example, 250000 is stored as 250.
      for (std::size_t word : {kValueA, kValueB, kValueC}) PutWord(slot.record, word, r[word] / 1000);
      slot.timeBase = 0;
    }
  }
}

QelHwStatus ControlBits(const YatGrabCtrlStrobeSlot& slot, std::uint32_t* bits) {
  const StrobeRecord r = GrabCtrlWords<kStrobeWords>(slot.record);
  // The output word must be 0..4 and the base at most 4. The control word packs on into bit 0, bit
  // 2 when the mode is not 1, polarity into bit 3, phase into bits 4..5, the output code into bits
  // 6..7, the clock code into bits 12..13, and bit 14 for edge 2.
  if (r[kOutput] >= kOutputCode.size() || slot.timeBase > kMaxBase) return QELHW_ERROR_ARG_INVALID;
  *bits = (r[kOn] & 1) | (r[kMode] != 1 ? 0x4u : 0u) | (r[kPolarity] & 1) << 3 | (r[kPhase] & 3) << 4 |
          kOutputCode[r[kOutput]] << 6 | kClockCode[slot.timeBase] << 12 | (r[kEdge] == 2 ? 0x4000u : 0u);
  return QELHW_OK;
}

std::uint32_t Rounded(std::uint32_t value, std::uint32_t divisor) {
  // Rounds to the nearest count in 64 bits so that adding half the divisor cannot overflow. For
  // example, 1499 / 1000 gives 1 and 1500 / 1000 gives 2.
  return static_cast<std::uint32_t>((std::uint64_t{value} + divisor / 2) / divisor);
}

QelHwStatus SetStrobe(YatGrabCtrlContext* context) {
  QelHwStatus status = GrabCtrlBusyCheck(context);
  if (status != QELHW_OK) return status;
  // ChooseBase may rewrite the stored record and the time base before the control word is built.
  ChooseBase(context->strobe);
  std::uint32_t bits = 0;
  status = ControlBits(context->strobe, &bits);
  // Bit 15 is in the mask but never in `bits`, so each call clears it. Bit 1 and bits 8..11 keep
  // their values.
  constexpr std::uint32_t kFields = 0x1 | 0x4 | 0x8 | 0x30 | 0xC0 | 0x3000 | 0x4000 | 0x8000;
  if (status == QELHW_OK) status = GrabCtrlUpdate(context, YAT_GC_REG_STROBE_CONTROL, kFields, bits);
  // The value registers are written only after the control word was accepted.
  if (status == QELHW_OK) status = GrabCtrl_ApplyStrobe(context);
  return status;
}

}  // namespace

QelHwStatus GrabCtrl_ApplyStrobe(YatGrabCtrlContext* context) {
  if (!GrabCtrlUsable(context) || context->strobe.timeBase > kMaxBase) return QELHW_ERROR_ARG_INVALID;
  const StrobeRecord r = GrabCtrlWords<kStrobeWords>(context->strobe.record);
  // Example: base 2 and A = 12345 write 123.
  const std::uint32_t divisor = kDivisor[context->strobe.timeBase];
  const std::uint32_t a = Rounded(r[kValueA], divisor), b = Rounded(r[kValueB], divisor),
                      c = Rounded(r[kValueC], divisor);
  // Written in the order A, B, C; B goes to logical 23 and C to logical 22.
  QelHwStatus status = GrabCtrlWrite(context, YAT_GC_REG_STROBE_A, a);
  // An end before the start: the strobe never ends.
  if (status == QELHW_OK) status = GrabCtrlWrite(context, YAT_GC_REG_STROBE_B, b < a ? 0xFFFFFFFF : b);
  if (status == QELHW_OK) status = GrabCtrlWrite(context, YAT_GC_REG_STROBE_C, c);
  return status;
}

QelHwStatus GrabCtrl_SetStrobeTimer(YatGrabCtrlContext* context, const void* strobe) {
  if (!GrabCtrlUsable(context) || strobe == nullptr) return QELHW_ERROR_ARG_INVALID;
  // Copies the whole context, so a failure also undoes ChooseBase's rewrite of the record and the
  // base.
  const YatGrabCtrlContext kept = *context;
  std::memcpy(context->strobe.record, strobe, sizeof context->strobe.record);
  const QelHwStatus status = SetStrobe(context);
  // A refused strobe leaves the previous set-up in the handle.
  if (status != QELHW_OK) *context = kept;
  return status;
}

QelHwStatus GrabCtrl_SetDoublePulseTimers(YatGrabCtrlContext* context, const void* doublePulse) {
  if (!GrabCtrlUsable(context) || doublePulse == nullptr) return QELHW_ERROR_ARG_INVALID;
  // The record is stored before any write and stays stored even when a register write fails.
  std::memcpy(context->doublePulse, doublePulse, sizeof context->doublePulse);
  const PulseRecord r = GrabCtrlWords<kPulseWords>(context->doublePulse);
  // Bit 0 comes from word 1, bit 1 from word 2 minus 1, bits 2..3 are set when word 3 is not 1,
  // and bits 4..6 are set for nonzero words 5..7.
  std::uint32_t control = (r[1] & 1) | ((r[2] - 1) & 1) << 1 | (r[3] != 1 ? 0xCu : 0u) | (r[5] != 0 ? 0x10u : 0u) |
                          (r[6] != 0 ? 0x20u : 0u) | (r[7] != 0 ? 0x40u : 0u);
  // Long gaps are counted in thousands to fit the 16-bit field.
  const bool thousands = r[8] >= 0x10000;
  // Word 8 goes into bits 12..27. From 65536 upward it is divided by 1000 and bit 11 is set; for
  // example, 200000 becomes 200.
  control |= (thousands ? 0x800u : 0u) | ((thousands ? r[8] / 1000 : r[8]) & 0xFFFF) << 12;
  QelHwStatus status = GrabCtrlWrite(context, YAT_GC_REG_DOUBLE_PULSE_CONTROL, control);
  for (std::uint32_t pair = 0; pair < 4 && status == QELHW_OK; ++pair) {
    // Each pair packs one word's low half-word with the next word shifted up 16 bits. Pair 0 takes
    // words 9 and 10 into logical 27.
    const std::uint32_t low = r[9 + 2 * pair] & 0xFFFF, high = r[10 + 2 * pair];
    status = GrabCtrlWrite(context, YAT_GC_REG_DOUBLE_PULSE_CONTROL + 1 + pair, low + (high << 16));
  }
  return status;
}
