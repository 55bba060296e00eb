// COMPLEX into planes and back: a pair of single-precision floats (real and
// imaginary part) per element, as two planes of cartesian parts or of
// magnitude and phase in degrees, computed in double precision.
#include <cmath>
#include <cstring>
#include <numbers>

#include "buffer-formats/PlaneHandlers.h"

namespace fmtops {

namespace {

// The flags' bits 4 to 7 choose the mode. Both polar modes give magnitude as the first part and
// phase in degrees as the second. kPolarBoth differs from kPolar only in merging, where both
// planes must be present.
constexpr std::uint32_t kPolar = 0x00, kPolarBoth = 0x10, kCartesian = 0x20;
// Degrees from radians and back, multiplied and divided as written.
double ToDegrees(double radians) { return radians * 180.0 / std::numbers::pi; }
double ToRadians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// The low four bits and any bits above bit 7 are ignored. For example, flags 0x23 gives 0x20,
// which is kCartesian, and flags 0x30 gives a mode KnownMode rejects.
std::uint32_t ComplexMode(std::uint32_t flags) { return flags & 0xF0; }
bool KnownMode(std::uint32_t mode) { return mode == kPolar || mode == kPolarBoth || mode == kCartesian; }
// Both functions return this only after CheckPlanes has passed, so a plane error is reported
// before a bad mode.
constexpr std::uint32_t kBadComplexMode = FmtStatus(4, kFmtKindBadMethod);

// Split only writes FLOAT planes, one single-precision part per element.
bool IsFloatPlane(std::uint32_t code) { return code == kBufferFormatFloat; }
// Merge reads any of these five formats and turns each element into a double through PlaneValue.
bool IsMergePlane(std::uint32_t code) {
  return code == kBufferFormatMono8 || code == kBufferFormatMono16 || code == kBufferFormatInt8 ||
         code == kBufferFormatInt16 || code == kBufferFormatFloat;
}

float LoadFloat(const std::uint8_t* p) {
  float value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
void StoreFloat(std::uint8_t* p, float value) { std::memcpy(p, &value, sizeof value); }

// Element x of a merge plane as a number.
double PlaneValue(const BufferDescriptor& plane, const std::uint8_t* line, std::uint32_t x) {
  // The MONO formats read as unsigned and the INT formats as signed, so byte 0xFF gives 255 from
  // MONO8 and -1 from INT8. The default case is FLOAT, because IsMergePlane admits nothing else.
  switch (plane.format) {
    case kBufferFormatMono8: return line[x];
    case kBufferFormatInt8: return static_cast<std::int8_t>(line[x]);
    case kBufferFormatMono16:
    case kBufferFormatInt16: {
      std::uint16_t word;
      // memcpy reads the 16-bit word at any alignment of the line.
      std::memcpy(&word, line + 2 * std::size_t{x}, 2);
      return plane.format == kBufferFormatInt16 ? static_cast<double>(static_cast<std::int16_t>(word)) : word;
    }
    default: return LoadFloat(line + 4 * std::size_t{x});
  }
}

}  // namespace

std::uint32_t SplitPlanesComplex(const BufferDescriptor* colour, BufferDescriptor* p1, BufferDescriptor* p2,
                                 BufferDescriptor* p3, std::uint32_t flags) {
  const PlaneDescriptors planes{p1, p2, p3};
  // With no output plane there is nothing to write and the call succeeds. Merge instead returns
  // kPlanesNone.
  if (FirstPlane(planes) == nullptr) return kFmtOk;
  if (const std::uint32_t status = CheckPlanes(planes, *colour, true, IsFloatPlane)) return status;
  const std::uint32_t mode = ComplexMode(flags);
  if (!KnownMode(mode)) return kBadComplexMode;
  for (std::uint32_t y = 0; y < colour->height; ++y) {
    const std::uint8_t* in = LineStart(*colour, y);
    const SplitPlaneLines out = SplitLinesAt(planes, y);
    for (std::uint32_t x = 0; x < colour->width; ++x) {
      // Each colour element is 8 bytes, with the real part at offset 0 and the imaginary part at
      // offset 4.
      const float re = LoadFloat(in + 8 * std::size_t{x}), im = LoadFloat(in + 8 * std::size_t{x} + 4);
      // Squaring in double keeps large parts from overflowing. For example, re = 3e20 squares to
      // 9e40, which is beyond float's range, yet its root 3e20 fits in a float again.
      const double a = re, b = im;
      const float first = mode == kCartesian ? re : static_cast<float>(std::sqrt(a * a + b * b));
      // For re = 3 and im = 4 this gives magnitude 5 and phase about 53.13. atan2 keeps the phase
      // in -180..180, so re = -1, im = 0 gives 180.
      const float second = mode == kCartesian ? im : static_cast<float>(ToDegrees(std::atan2(b, a)));
      // Only out[0] and out[1] are written, and each is skipped when its plane is absent.
      if (out[0] != nullptr) StoreFloat(out[0] + 4 * std::size_t{x}, first);
      if (out[1] != nullptr) StoreFloat(out[1] + 4 * std::size_t{x}, second);
    }
  }
  return kFmtOk;
}

std::uint32_t MergePlanesComplex(const BufferDescriptor* p1, const BufferDescriptor* p2, const BufferDescriptor* p3,
                                 BufferDescriptor* colour, std::uint32_t flags) {
  const PlaneDescriptors planes{p1, p2, p3};
  // The loops take height and width from the first present plane, not from colour.
  const BufferDescriptor* first = FirstPlane(planes);
  if (first == nullptr) return kPlanesNone;
  if (const std::uint32_t status = CheckPlanes(planes, *colour, false, IsMergePlane)) return status;
  const std::uint32_t mode = ComplexMode(flags);
  if (!KnownMode(mode)) return kBadComplexMode;
  // Without the magnitude plane the answer is kPlanesNone. Without the phase plane it is the
  // status of the next line.
  if (mode == kPolarBoth && p1 == nullptr) return kPlanesNone;
  if (mode == kPolarBoth && p2 == nullptr) return FmtStatus(2, kFmtKindNoMemory);
  // An absent plane gives 0.0 for its part, in every mode.
  for (std::uint32_t y = 0; y < first->height; ++y) {
    const MergePlaneLines in = MergeLinesAt(planes, y);
    std::uint8_t* out = LineStart(*colour, y);
    for (std::uint32_t x = 0; x < first->width; ++x) {
      const double u = p1 != nullptr ? PlaneValue(*p1, in[0], x) : 0.0;
      const double v = p2 != nullptr ? PlaneValue(*p2, in[1], x) : 0.0;
      // In the polar modes u is the magnitude and v is degrees. For example, u = 2 and v = 90 give
      // re of about 1.2e-16 (cos of pi/2 in double is not exactly 0) and im = 2.
      const double re = mode == kCartesian ? u : u * std::cos(ToRadians(v));
      const double im = mode == kCartesian ? v : u * std::sin(ToRadians(v));
      // Both parts are narrowed to float only after the double-precision arithmetic.
      StoreFloat(out + 8 * std::size_t{x}, static_cast<float>(re));
      StoreFloat(out + 8 * std::size_t{x} + 4, static_cast<float>(im));
    }
  }
  return kFmtOk;
}

}  // namespace fmtops
