// The SplitPlanes and MergePlanes handlers of the colour formats: a colour
// buffer into up to three mono planes, one component each (plane k takes
// component k - 1), and back. Checks come first, in this order: no plane at
// all (a split has nothing to do; a merge answers 0x800136), the planes'
// format (one code, the one the colour format asks for, else 0x80000b), the
// sizes (0x80060b, 0x80070b), then the modes of the flags. A split walks the
// colour buffer's lines over its width; a merge the planes' lines over theirs.
#pragma once

#include <array>

#include "buffer-formats/ConvertLines.h"
#include "buffer-formats/PlaneLines.h"

namespace fmtops {

using PlaneDescriptors = std::array<const BufferDescriptor*, 3>;

inline constexpr std::uint32_t kPlanesNone = FmtStatus(1, kFmtKindNoMemory);
// Scaling modes (flags bits 0-3) of the components narrower than their plane
// element: 1 none, 2 to the plane's pixel depth; any other 0x800532.
inline constexpr std::uint32_t kPlanesBadScaling = FmtStatus(5, kFmtKindBadMethod);
// 10-bit layouts: no plane 1, or planes of different pixel depths.
inline constexpr std::uint32_t kPlanesDepths = FmtStatus(0x1A, kFmtKindMismatch);

// The first given plane, or none.
const BufferDescriptor* FirstPlane(const PlaneDescriptors& planes);
// Formats and sizes, for at least one given plane: a split's planes each
// hold the colour buffer; a merge's planes are of one size, which the colour
// buffer holds.
std::uint32_t CheckPlanes(const PlaneDescriptors& planes, const BufferDescriptor& colour, bool split,
                          bool (*accepted)(std::uint32_t code));
// Line y of each given plane.
SplitPlaneLines SplitLinesAt(const PlaneDescriptors& planes, std::uint32_t y);
MergePlaneLines MergeLinesAt(const PlaneDescriptors& planes, std::uint32_t y);

// How flags bits 0-3 act on a packed format.
enum class PlaneScaling {
  kNone,    // components as wide as the plane element
  kFields,  // RGB565, RGB5551: mode 2 shifts by each plane's depth less its field's
            // bits; mode 1 splits unshifted and saturates a merge
  kTenBit,  // RGB101010, LAB101010: one shift, plane 1's depth less 10 (0 in mode 1)
};

struct PackedPlanes {
  const PackedPlaneLayout& layout;
  std::uint32_t planeFormat;
  PlaneScaling scaling;
};

inline constexpr PackedPlanes kPackedRgb888{kPlanesRgb888, kBufferFormatMono8, PlaneScaling::kNone};
inline constexpr PackedPlanes kPackedRgbr888{kPlanesRgbr888, kBufferFormatMono8, PlaneScaling::kNone};
// RGB8888, HSV, YUV, HSI and LAB.
inline constexpr PackedPlanes kPacked32{kPlanes32, kBufferFormatMono8, PlaneScaling::kNone};
inline constexpr PackedPlanes kPacked101010{kPlanes101010, kBufferFormatMono16, PlaneScaling::kTenBit};
inline constexpr PackedPlanes kPackedRgb161616{kPlanesRgb161616, kBufferFormatMono16, PlaneScaling::kNone};
inline constexpr PackedPlanes kPackedRgb565{kPlanesRgb565, kBufferFormatMono8, PlaneScaling::kFields};
inline constexpr PackedPlanes kPackedRgb5551{kPlanesRgb5551, kBufferFormatMono8, PlaneScaling::kFields};

// The scale the flags ask of `format` for the given planes.
std::uint32_t PlaneScaleOf(const PackedPlanes& format, const PlaneDescriptors& planes, std::uint32_t flags,
                           PlaneScale* scale);

template <const PackedPlanes& F>
bool IsPlaneFormatOf(std::uint32_t code) {
  return code == F.planeFormat;
}

// Whether the colour buffer's lines and every given plane's, `width` pixels
// each, follow one another with nothing between them (and the pixels count in
// 32 bits): then `height` lines are one run, taken in one call, with one
// alignment head and one tail instead of one per line.
bool LinesAreOneRun(const PackedPlaneLayout& layout, const BufferDescriptor& colour, const PlaneDescriptors& planes,
                    std::uint32_t width, std::uint32_t height);

template <const PackedPlanes& F>
std::uint32_t SplitPacked(const BufferDescriptor* colour, BufferDescriptor* p1, BufferDescriptor* p2,
                          BufferDescriptor* p3, std::uint32_t flags) {
  const PlaneDescriptors planes{p1, p2, p3};
  if (FirstPlane(planes) == nullptr) return kFmtOk;
  if (const std::uint32_t status = CheckPlanes(planes, *colour, true, IsPlaneFormatOf<F>)) return status;
  PlaneScale scale;
  if (const std::uint32_t status = PlaneScaleOf(F, planes, flags, &scale)) return status;
  if (LinesAreOneRun(F.layout, *colour, planes, colour->width, colour->height)) {
    SplitPackedLine(F.layout, scale, LineStart(*colour, 0), SplitLinesAt(planes, 0), colour->width * colour->height);
    return kFmtOk;
  }
  for (std::uint32_t y = 0; y < colour->height; ++y)
    SplitPackedLine(F.layout, scale, LineStart(*colour, y), SplitLinesAt(planes, y), colour->width);
  return kFmtOk;
}

template <const PackedPlanes& F>
std::uint32_t MergePacked(const BufferDescriptor* p1, const BufferDescriptor* p2, const BufferDescriptor* p3,
                          BufferDescriptor* colour, std::uint32_t flags) {
  const PlaneDescriptors planes{p1, p2, p3};
  const BufferDescriptor* first = FirstPlane(planes);
  if (first == nullptr) return kPlanesNone;
  if (const std::uint32_t status = CheckPlanes(planes, *colour, false, IsPlaneFormatOf<F>)) return status;
  PlaneScale scale;
  if (const std::uint32_t status = PlaneScaleOf(F, planes, flags, &scale)) return status;
  if (LinesAreOneRun(F.layout, *colour, planes, first->width, first->height)) {
    MergePackedLine(F.layout, scale, MergeLinesAt(planes, 0), LineStart(*colour, 0), first->width * first->height);
    return kFmtOk;
  }
  for (std::uint32_t y = 0; y < first->height; ++y)
    MergePackedLine(F.layout, scale, MergeLinesAt(planes, y), LineStart(*colour, y), first->width);
  return kFmtOk;
}

inline bool IsMono8Plane(std::uint32_t code) { return code == kBufferFormatMono8; }

// 4:2:2 (kYuy2 for YUY2 and YUYV, kUyvy): MONO8 planes, no scaling. A colour
// region at an odd x begins with the second pixel of a pair.
template <const ChromaGroupLayout& L>
std::uint32_t SplitPairs(const BufferDescriptor* colour, BufferDescriptor* p1, BufferDescriptor* p2,
                         BufferDescriptor* p3, std::uint32_t) {
  const PlaneDescriptors planes{p1, p2, p3};
  if (FirstPlane(planes) == nullptr) return kFmtOk;
  if (const std::uint32_t status = CheckPlanes(planes, *colour, true, IsMono8Plane)) return status;
  for (std::uint32_t y = 0; y < colour->height; ++y)
    SplitPairLine(L, colour->regionX & 1, LineStart(*colour, y), SplitLinesAt(planes, y), colour->width);
  return kFmtOk;
}

template <const ChromaGroupLayout& L>
std::uint32_t MergePairs(const BufferDescriptor* p1, const BufferDescriptor* p2, const BufferDescriptor* p3,
                         BufferDescriptor* colour, std::uint32_t) {
  const PlaneDescriptors planes{p1, p2, p3};
  const BufferDescriptor* first = FirstPlane(planes);
  if (first == nullptr) return kPlanesNone;
  if (const std::uint32_t status = CheckPlanes(planes, *colour, false, IsMono8Plane)) return status;
  for (std::uint32_t y = 0; y < first->height; ++y)
    MergePairLine(L, colour->regionX & 1, MergeLinesAt(planes, y), LineStart(*colour, y), first->width);
  return kFmtOk;
}

// COMPLEX: FLOAT planes on split; MONO8, MONO16, INT8, INT16 or FLOAT
// planes on merge. Flags bits 4-7: 0 or 16 polar (plane 1 the magnitude,
// plane 2 the phase in degrees; 16 needs both on merge: 0x800136, 0x800236),
// 32 cartesian (real and imaginary parts); any other 0x800432.
std::uint32_t SplitPlanesComplex(const BufferDescriptor* colour, BufferDescriptor* p1, BufferDescriptor* p2,
                                 BufferDescriptor* p3, std::uint32_t flags);
std::uint32_t MergePlanesComplex(const BufferDescriptor* p1, const BufferDescriptor* p2, const BufferDescriptor* p3,
                                 BufferDescriptor* colour, std::uint32_t flags);

}  // namespace fmtops
