// The camera-control timer records and the line period they are rounded to.
#include "source/QelAcq/apply/AcqRecordKit.h"
#include "source/QelAcq/apply/AcqTimerRecords.h"

using namespace acq_records;

namespace {

constexpr QelStatus kLineTimeBaseRefused = 0x8702B;  // VIC 2160, kind 0x2B

// Reads each index from the context's new blocks through AcqNewPrm; it holds only the context
// pointer.
struct Prms {
  explicit Prms(const AcqValidationContext* context) : context_(context) {}
  std::uint32_t operator()(std::uint32_t index) const { return AcqNewPrm(context_, index); }

 private:
  const AcqValidationContext* context_;
};

// Time bases: the count and source words of the first descriptor (w11, w12)
// and of the second (w27, w28).
QelStatus TimeBases(const Prms& prm, std::uint32_t* w) {
  // Either of the two low bits of VIC 2119 makes the line time base (source 6) possible for both
  // descriptors.
  const bool lineBits = (prm(2119) & 3) != 0;
  const bool cam33LineMode = prm(2084) != 0 && prm(33) == 2;
  // With VIC 2159 = 1 the first time base is always on, on the line when line bits exist and else
  // source 2. With VIC 2159 = 0 it moves to the line only when there are line bits and either CAM
  // 38 control (VIC 2087) or CAM 33 mode 2 is active. Any other case leaves w11 and w12 as the
  // caller cleared them.
  if (prm(2159) == 1) {
    w[11] = 1;
    w[12] = lineBits ? 6 : 2;
  } else if (prm(2159) == 0 && lineBits && (prm(2087) != 0 || cam33LineMode)) {
    w[11] = 1;
    w[12] = 6;
  }
  QelStatus status = 0;
  // VIC 2160 = 1 without line bits only sets the refusal status; the rest of the record is still
  // formed.
  if (prm(2160) == 1) {
    if (lineBits) {
      w[27] = 1;
      w[28] = 6;
    } else {
      status = kLineTimeBaseRefused;
    }
  } else if (prm(2160) == 0 && lineBits && cam33LineMode) {
    w[27] = 1;
    w[28] = 6;
  }
  return status;
}

// The words every first descriptor carries.
void FirstDescriptor(const Prms& prm, std::uint32_t* w) {
  w[1] = 1;
  w[2] = Not(prm(110));
  w[6] = 1;
  w[7] = 4;
  w[8] = 1;
  w[9] = 1;
  w[10] = 14;
  w[13] = 1;
}

// The second descriptor's usual words after its time: width CAM 72.
void Tail(const Prms& prm, std::uint32_t* w, bool withWidth) {
  if (withWidth) w[20] = prm(72);
  w[21] = ConvPolarityToHw(prm(70));
  w[22] = 1;
  w[23] = 4;
  w[24] = 1;
  w[25] = 1;
  w[26] = 15;
  w[29] = 1;
}

void FormCam38(const Prms& prm, std::uint32_t* w, AcqCameraControlSummary* summary) {
  // Only CAM 38 = 1 forms a record; any other value leaves the descriptor words untouched.
  if (prm(38) != 1) return;
  FirstDescriptor(prm, w);
  w[3] = prm(2139);
  w[4] = prm(40);
  w[5] = ConvPolarityToHw(prm(39));
  w[17] = 0;
  summary->s1 = 0;
}

void FormCam35(const Prms& prm, std::uint32_t* w, AcqCameraControlSummary* summary) {
  const std::uint32_t mode = prm(35);
  if (mode != 1 && mode != 2) return;
  FirstDescriptor(prm, w);
  w[3] = prm(2140);
  // In mode 2 the width is the sum of prm 19, 13, 2068 and 2066; for example 100 + 20 + 5 + 3
  // gives 128.
  w[4] = mode == 1 ? prm(37) : prm(19) + prm(13) + prm(2068) + prm(2066);
  w[5] = ConvPolarityToHw(prm(36));
  w[17] = 0;
  summary->s1 = 0;
}

// CAM 33 = 2: both pulses CAM 72 wide; counted in lines when their time base is the line.
void FormCam33Mode2(const Prms& prm, std::uint32_t* w, float line) {
  const std::uint32_t delay = prm(2138);
  w[3] = delay;
  w[4] = prm(72);
  w[5] = ConvPolarityToHw(prm(70));
  w[10] = 15;
  // This reads the time base that TimeBases wrote. It must run after TimeBases, so that w8 and the
  // rounding follow the line source.
  w[8] = w[12] == 6 ? 6 : 1;
  if (w[12] == 6) {
    // For example, a delay of 3750 with a line period of 2500 becomes trunc((3750 + 1250) / 2500)
    // = 2 lines.
    w[3] = AcqRoundToLines(w[3], line);
    w[4] = AcqRoundToLines(w[4], line);
  }
  w[17] = 1;
  // The second pulse starts one period after the first pulse's delay; for example 1000 + 50 gives
  // 1050.
  w[19] = prm(2085) + delay;
  Tail(prm, w, true);
  // This is set after Tail, which writes 1 to w24, so that a line time base on the second
  // descriptor wins.
  w[24] = w[28] == 6 ? 6 : 1;
  if (w[28] == 6) {
    w[19] = AcqRoundToLines(w[19], line);
    w[20] = AcqRoundToLines(w[20], line);
  }
}

void FormCam33(const Prms& prm, std::uint32_t* w, AcqCameraControlSummary* summary, float line) {
  const std::uint32_t mode = prm(33), delay = prm(2138), period = prm(2085);
  const std::uint32_t polarity34 = ConvPolarityToHw(prm(34));
  switch (mode) {
    // Only these single-bit modes form a record. Any other mode returns before a descriptor word
    // is written, although the time-base words may already be set.
    case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 256: break;
    default: return;
  }
  FirstDescriptor(prm, w);
  w[3] = delay;
  w[4] = period;
  w[5] = polarity34;
  // Modes 1 and 2 replace the whole summary below. The other modes change only s1 and leave s2 and
  // s3 as they were.
  summary->s1 = 0;
  switch (mode) {
    case 1:
      w[17] = 0;
      *summary = {1, 1, delay + period};
      return;
    case 2:
      FormCam33Mode2(prm, w, line);
      *summary = {1, 3, 1};
      return;
    case 4:
      w[19] = prm(71) + period + delay;
      break;
    case 8:
      w[4] = prm(76);
      w[17] = 1;
      w[19] = period + delay;
      w[20] = prm(76);
      w[21] = polarity34;
      w[22] = 1;
      w[23] = 4;
      w[24] = 1;
      w[25] = 1;
      w[26] = 14;
      w[29] = 1;
      *summary = {1, 3, 1};
      return;
    case 16:
    case 32:
      w[4] = prm(76);
      // Mode 32 moves the second pulse earlier by its own width; with delay 10, period 100 and
      // width 20, w19 is 90, against 110 for mode 16.
      w[19] = period + delay - (mode == 32 ? prm(72) : 0);
      break;
    case 64:
      w[2] = 0;
      w[4] = prm(72);
      w[5] = ConvPolarityToHw(prm(70));
      w[10] = 15;
      w[19] = period + delay;
      break;
    case 256:
      w[2] = 0;
      w[6] = 3;
      w[13] = 2;
      // Mode 256 turns timer 1 and its first two times off, and Tail is told not to write w20, so
      // the second pulse keeps only its constant words.
      w[17] = w[18] = w[19] = w[20] = 0;
      Tail(prm, w, false);
      return;
  }
  // Modes 4, 16, 32 and 64: the second pulse follows the first.
  w[17] = 1;
  // Mode 64 fixes the second pulse's level at 0. Modes 4, 16 and 32 take the inverse of CAM 110,
  // as the first pulse does.
  w[18] = mode == 64 ? 0 : Not(prm(110));
  Tail(prm, w, true);
}

}  // namespace

float AcqLinePeriod(const AcqValidationContext* context) {
  const Prms prm(context);
  const std::uint32_t clock = prm(25);
  if (clock == 0) return 0.0f;
  // The sum is formed in 64 bits so that four large parameters cannot wrap. For example, 1000
  // pixels at a CAM 25 of 400000 give 1000 × 100 / 40 = 2500.
  const auto pixels = static_cast<float>(std::uint64_t{prm(10)} + prm(15) + prm(11) + prm(14));
  return pixels * 100.0f / (static_cast<float>(clock) / 10000.0f);
}

std::uint32_t AcqRoundToLines(std::uint32_t value, float linePeriod) {
  // A line period of 0 comes from a pixel clock of 0; the value is passed through unrounded.
  if (linePeriod == 0.0f) return value;
  return Truncated((static_cast<float>(value) + linePeriod / 2.0f) / linePeriod);
}

QelStatus AcqComputeCameraControlTimer(AcqValidationContext* context, AcqTimerRecordPair* records,
                                       AcqCameraControlSummary* summary) {
  if (context == nullptr) return NullArgument(1);
  if (records == nullptr) return NullArgument(2);
  if (summary == nullptr) return NullArgument(3);
  // The parameters are taken before any mode is checked, so they are taken even when no form runs.
  TakeRange(context, 33, 40);
  TakeAll(context, {70, 71, 72, 75, 76, 110, 2138, 2139, 2140, 2159, 2160});
  TakeRange(context, 2084, 2087);
  const Prms prm(context);
  std::uint32_t* w = records->w;
  // The time bases are written first because FormCam33Mode2 reads w12 and w28 to decide whether to
  // count in lines.
  const QelStatus status = TimeBases(prm, w);
  // Only one form runs, by priority: CAM 38 control (VIC 2087) before CAM 35 (VIC 2086) before CAM
  // 33 (VIC 2084).
  if (prm(2087) != 0)
    FormCam38(prm, w, summary);
  else if (prm(2086) != 0)
    FormCam35(prm, w, summary);
  else if (prm(2084) != 0)
    FormCam33(prm, w, summary, AcqLinePeriod(context));
  // The status comes only from TimeBases; the forms themselves never refuse.
  return status;
}
