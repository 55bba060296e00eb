// One line of plane split or merge: the per-pixel routines of the plane
// handlers, and the lines that take their block loop (kernels/PlaneLoops.h)
// when the block paths are on. Planes are passed in component order (plane 1
// gets component 0); an absent plane is null: a split skips it, a merge
// takes 0 for its component (4:2:2: Y 0, U and V 128).
#pragma once

#include <array>
#include <cstdint>

#include "buffer-formats/ColourPacked.h"
#include "buffer-formats/ColourSharedChroma.h"
#include "buffer-formats/kernels/PlaneLoops.h"

namespace fmtops {

using SplitPlaneLines = std::array<std::uint8_t*, 3>;
using MergePlaneLines = std::array<const std::uint8_t*, 3>;

// How each field meets its plane element: a split stores field << shift
// (field >> -shift for a negative one); a merge takes (value >> shift)
// (value << -shift) kept to the field, or with `saturate` the value itself
// saturated to the field.
struct PlaneScale {
  std::array<int, 3> shift;
  bool saturate;
  bool operator==(const PlaneScale&) const = default;
};

// A colour format whose pixel holds its three components as bit fields.
struct PackedPlaneLayout {
  const PackedLayout& fields;  // pixel bytes and where components 0, 1, 2 lie
  std::uint32_t planeBytes;    // of a plane element: 1 or 2
  PlaneScale kernelScale;      // the scaling the block loop has built in
  // The block loops, which give plane 1 the highest-stored field; `reversed`
  // when that field is component 2 (RGBR888).
  FmtSplitLoop FmtPlaneLoops::*split;
  FmtMergeLoop FmtPlaneLoops::*merge;
  bool reversed;
};

inline constexpr PackedPlaneLayout kPlanesRgb888{kLayoutRgb888, 1, {{0, 0, 0}, false},
                                                 &FmtPlaneLoops::SplitPlanes24Mmx, &FmtPlaneLoops::MergePlanes24Mmx,
                                                 false};
inline constexpr PackedPlaneLayout kPlanesRgbr888{kLayoutRgbr888, 1, {{0, 0, 0}, false},
                                                  &FmtPlaneLoops::SplitPlanes24Mmx, &FmtPlaneLoops::MergePlanes24Mmx,
                                                  true};
inline constexpr PackedPlaneLayout kPlanes32{kLayoutRgb8888, 1, {{0, 0, 0}, false}, &FmtPlaneLoops::SplitPlanes32Mmx,
                                             &FmtPlaneLoops::MergePlanes32Mmx, false};
inline constexpr PackedPlaneLayout kPlanes101010{kLayout101010, 2, {{6, 6, 6}, false},
                                                 &FmtPlaneLoops::SplitPlanes101010Mmx,
                                                 &FmtPlaneLoops::MergePlanes101010Mmx, false};
inline constexpr PackedPlaneLayout kPlanesRgb161616{kLayoutRgb161616, 2, {{0, 0, 0}, false},
                                                    &FmtPlaneLoops::SplitPlanes48Mmx,
                                                    &FmtPlaneLoops::MergePlanes48Mmx, false};
inline constexpr PackedPlaneLayout kPlanesRgb565{kLayoutRgb565, 1, {{3, 2, 3}, false},
                                                 &FmtPlaneLoops::SplitPlanes565Mmx, &FmtPlaneLoops::MergePlanes565Mmx,
                                                 false};
inline constexpr PackedPlaneLayout kPlanesRgb5551{kLayoutRgb5551, 1, {{3, 3, 3}, false},
                                                  &FmtPlaneLoops::SplitPlanes5551Mmx,
                                                  &FmtPlaneLoops::MergePlanes5551Mmx, false};

// `count` pixels from `pixels` into the planes, and back. The block loop
// runs when the block paths are on, all three planes are there and the scale
// is the loop's own; else the per-pixel routine.
void SplitPackedLine(const PackedPlaneLayout& layout, const PlaneScale& scale, const std::uint8_t* pixels,
                     const SplitPlaneLines& planes, std::uint32_t count);
void MergePackedLine(const PackedPlaneLayout& layout, const PlaneScale& scale, const MergePlaneLines& planes,
                     std::uint8_t* pixels, std::uint32_t count);

// 4:2:2 lines (kYuy2 or kUyvy). With `phase` 1 the line begins with the
// second pixel of a pair (a region at an odd x): that pixel's U lies before
// the line's start, where a split reads it and a merge writes nothing. A
// pair cut by the line's end has only its bytes inside the line: its V reads
// as 0 and is not written. Any subset of the planes takes the block loop.
void SplitPairLine(const ChromaGroupLayout& layout, std::uint32_t phase, const std::uint8_t* line,
                   const SplitPlaneLines& planes, std::uint32_t count);
void MergePairLine(const ChromaGroupLayout& layout, std::uint32_t phase, const MergePlaneLines& planes,
                   std::uint8_t* line, std::uint32_t count);

}  // namespace fmtops
