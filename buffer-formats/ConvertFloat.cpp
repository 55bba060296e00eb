// FLOAT into MONO8, INT8, MONO16 and INT16. Mode 1 clips every value to the
// target's range; mode 2 maps the buffer's smallest value onto the target's
// low end and its largest onto the high end: v becomes
// trunc((v - minimum) x f + low), f = span / (maximum - minimum), in double
// precision. Values clamp to the target before the truncation, NaN to its
// low end; a buffer whose values are all one (or no number) maps every pixel
// to the low end.
#include <cmath>

#include "buffer-formats/ConvertHandlers.h"
#include "buffer-formats/ConvertLines.h"
#include "buffer-formats/MonoKernels.h"

namespace fmtops {

namespace {

using fmtrules::Target;

bool TargetOf(std::uint32_t format, Target* target) {
  switch (format) {
    case kBufferFormatMono8: *target = Target::kMono8; return true;
    case kBufferFormatInt8: *target = Target::kInt8; return true;
    case kBufferFormatMono16: *target = Target::kMono16; return true;
    case kBufferFormatInt16: *target = Target::kInt16; return true;
    default: return false;
  }
}

double SpanOf(Target target) { return target == Target::kMono8 || target == Target::kInt8 ? 255.0 : 65535.0; }

// Mode 2's scale: the smallest value gives the low end exactly, the largest,
// the range away from it, the high end. A range without width maps every
// value to the low end.
FmtFloatScale RangeScale(Target target, const BufferDescriptor& source) {
  float minimum = 0, maximum = 0;
  BufferMinMax(&source, &minimum, &maximum);
  const double low = fmtrules::LowOf(target);
  if (!(maximum > minimum)) return {minimum, 0.0, low, HUGE_VAL};
  const double range = static_cast<double>(maximum) - static_cast<double>(minimum);
  return {minimum, SpanOf(target) / range, low, range};
}

}  // namespace

std::uint32_t ConvertFloat(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags) {
  if (destination == nullptr) return FmtStatus(2, kFmtKindNoMemory);
  if (destination->format == kBufferFormatFloat) return CopyWhole(*source, *destination);
  Target target{};
  if (!TargetOf(destination->format, &target)) return kFmtNoConversion;
  if (const std::uint32_t status = CheckCovers(*source, *destination)) return status;
  const std::uint32_t mode = ConvertMode(flags);
  if (mode != kConvertSaturate && mode != kConvertRescale) return kFmtBadFloatMode;
  const FmtFloatScale scale = mode == kConvertRescale ? RangeScale(target, *source) : FmtFloatScale{0.0, 1.0, 0.0, HUGE_VAL};
  EachLine(*source, *destination, [&](const std::uint8_t* in, std::uint8_t* out) {
    FloatToIntegers(target, reinterpret_cast<const float*>(in), out, source->width, scale);
  });
  return kFmtOk;
}

}  // namespace fmtops
