// The strobe and frame-trigger records, and the line trigger's internal line
// periods.
#include <algorithm>
#include <array>

#include "source/QelAcq/apply/AcqRecordKit.h"
#include "source/QelAcq/apply/AcqTimerRecords.h"

using namespace acq_records;

namespace {

// Strobe words by method (VIC 2078): w1, w2, w3, w8, w9, w10, w11, w12.
struct StrobeRow {
  // These are the VIC 2078 values that select a row. Only single-bit values are listed, and any
  // other method writes only w0 and w1.
  std::uint32_t method;
  std::array<std::uint32_t, 8> words;
};
// These two markers never appear as real row words, so the loop can tell them apart and replace
// them with values computed per device.
constexpr std::uint32_t kLevelFromCam110 = 0xFFFFFFFFu;
constexpr std::uint32_t kPulsesFromCam9 = 0xFFFFFFFEu;
constexpr std::array<StrobeRow, 5> kStrobeRows = {{
    {1, {1, kLevelFromCam110, 1, 1, 4, 1, 1, 6}},
    {2, {1, 0, 2, 2, kPulsesFromCam9, 1, 1, 6}},
    {4, {1, 1, 1, 0, 4, 5, 1, 6}},
    {8, {1, 0, 3, 2, 4, 1, 1, 6}},
    {16, {0, 0, 1, 2, 4, 1, 1, 6}},
}};
constexpr std::array<std::uint32_t, 8> kStrobeWordIndexes = {1, 2, 3, 8, 9, 10, 11, 12};

// Method 2 counts pulses by the interlace: 3, or by CAM 9 for an interlaced
// camera (1: 2, 2: 1, 4: 3; other values write nothing).
bool PulseCount(const AcqValidationContext* context, std::uint32_t* count) {
  // Any CAM 1 other than 1 gives 3 pulses; only CAM 1 = 1 consults CAM 9.
  if (AcqNewPrm(context, 1) != 1) {
    *count = 3;
    return true;
  }
  switch (AcqNewPrm(context, 9)) {
    case 1: *count = 2; return true;
    case 2: *count = 1; return true;
    case 4: *count = 3; return true;
    // A false return makes the caller skip w9, leaving the zero the caller cleared.
    default: return false;
  }
}

}  // namespace

QelStatus AcqComputeStrobeTimer(AcqValidationContext* context, AcqStrobeRecord* record) {
  if (context == nullptr) return NullArgument(1);
  if (record == nullptr) return NullArgument(2);
  TakeRange(context, 2077, 2081);
  TakeAll(context, {2114, 2133});
  std::uint32_t* w = record->w;
  // w0 and w1 are written even when the strobe is off, so a disabled strobe still sends a sized
  // record with w1 = 0.
  w[0] = sizeof(AcqStrobeRecord);
  w[1] = 0;
  if (AcqNewPrm(context, 2077) == 0) return 0;
  const std::uint32_t method = AcqNewPrm(context, 2078);
  // At most one row matches, since the methods in the table are distinct.
  for (const StrobeRow& row : kStrobeRows) {
    if (row.method != method) continue;
    for (std::size_t i = 0; i < row.words.size(); ++i) {
      std::uint32_t value = row.words[i];
      if (value == kLevelFromCam110) value = Not(AcqNewPrm(context, 110));
      // If PulseCount fails, w9 is not written.
      if (value == kPulsesFromCam9 && !PulseCount(context, &value)) continue;
      w[kStrobeWordIndexes[i]] = value;
    }
    // Method 16 clears the three time words w4-w6; every matched method still gets its polarity in
    // w7.
    const bool timed = method != 16;
    w[4] = timed ? AcqNewPrm(context, 2081) : 0;
    w[5] = timed ? AcqNewPrm(context, 2133) : 0;
    w[6] = timed ? AcqNewPrm(context, 2080) : 0;
    w[7] = ConvPolarityToHw(AcqNewPrm(context, 2079));
  }
  return 0;
}

QelStatus AcqComputeFrameTrigger(AcqValidationContext* context, AcqFrameTriggerRecord* record) {
  if (context == nullptr) return NullArgument(1);
  if (record == nullptr) return NullArgument(2);
  TakeAll(context, {2092, 2095, 2104, 2105, 2108, 2113, 2115, 2124, 2125, 2126, 2137, 2146, 2149, 2150, 2161,
                    2167, 110});
  const auto prm = [context](std::uint32_t index) { return AcqNewPrm(context, index); };
  std::uint32_t* w = record->w;
  // This uses the same three VIC flags that choose the camera-control form; w9 is 1 when none is
  // active or CAM 110 is nonzero.
  const bool noCameraControl = prm(2087) == 0 && prm(2086) == 0 && prm(2084) == 0;
  w[9] = noCameraControl || prm(110) != 0 ? 1 : 2;
  w[16] = prm(2124);
  w[35] = prm(2108);
  w[5] = prm(2137);
  w[7] = prm(2161);
  w[8] = 1;
  // A CAM 3 other than 1 uses the line-trigger words (VIC 2104, 2105, 2115, 2149, 2150). CAM 3 = 1
  // uses VIC 2092, 2095, 2113, 2146 and 2167 instead.
  if (prm(3) != 1) {
    const std::uint32_t lineTrigger = prm(2104) != 0 ? 1 : 0;
    w[3] = ConvEnumPow2To1To7(prm(2105));
    w[4] = ConvInputLevelToHw(prm(2115));
    w[2] = w[15] = w[23] = lineTrigger;
    w[6] = prm(2144);
    w[19] = 0;
    w[21] = 0;
    w[31] = lineTrigger != 0 && prm(2149) != 0 ? 1 : 0;
    w[33] = prm(2149);
    w[32] = ConvTimeBaseToHw(prm(2150));
    // On this branch a VIC 2161 of 0 is raised to 1, so w7 is never 0 here.
    if (w[7] == 0) w[7] = 1;
  } else {
    w[3] = ConvEnumPow2To1To7(prm(2095));
    w[4] = ConvInputLevelToHw(prm(2113));
    w[2] = prm(2092) == 8 ? 1 : 0;
    w[6] = prm(2146);
    w[34] = prm(2167);
  }
  w[11] = prm(2125);
  // w12 is written only for a nonzero VIC 2126; for example 1000 gives 1000000. A value of 0
  // leaves w12 as the caller cleared it.
  if (prm(2126) != 0) w[12] = 1000000000u / prm(2126);
  w[13] = 1;
  return 0;
}

QelStatus AcqTriggerWindowLinePeriod(const AcqValidationContext* context, std::uint32_t* period) {
  if (context == nullptr) return NullArgument(1);
  if (period == nullptr) return NullArgument(2);
  const std::uint32_t window = AcqNewPrm(context, 2110);
  if (window == 0) return kQelModuleAcquisition | QelStatusMake(2110, kAcqKindNotSupported);
  *period = 10000000u / window;
  return 0;
}

QelStatus AcqDoublePulseLinePeriod(const AcqValidationContext* context, std::uint32_t* period) {
  if (context == nullptr) return NullArgument(1);
  if (period == nullptr) return NullArgument(2);
  const std::uint32_t clockIndex = PulseClockIndex(context);
  const std::uint32_t clock = AcqNewPrm(context, clockIndex);
  if (clock == 0) return kQelModuleAcquisition | QelStatusMake(clockIndex, kQelKindOutOfRange);
  const auto time = static_cast<float>(std::uint64_t{AcqNewPrm(context, 2102)} + AcqNewPrm(context, 78));
  // For example, VIC 2102 = 100 plus CAM 78 = 28 gives 128, and at a clock of 40000 that is 128 ×
  // 1000 / 40 = 3200, times 10 = 32000. The 64-bit product is capped at 0xFFFFFFFF below.
  const std::uint64_t tenths = std::uint64_t{Truncated(time * 1000.0f / (static_cast<float>(clock) / 1000.0f))} * 10;
  *period = static_cast<std::uint32_t>(std::min<std::uint64_t>(tenths, 0xFFFFFFFFu));
  return 0;
}
