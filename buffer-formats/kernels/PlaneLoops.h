// The block loops of plane split and merge: an interleaved colour line into
// up to three plane lines and back, one table per instruction level (built in
// BlockLoopsSse2.cpp and BlockLoopsAvx2.cpp). Plane 1 always gets the
// component stored highest in the pixel (b2 of a 3- or 4-byte pixel, w2 of
// a 48-bit one, the top field of a packed one, Y of a 4:2:2 pair). Split
// shifts each field to the top of its plane element, leaving the freed low
// bits 0; merge drops the low bits again (truncation) and writes 0 into the
// bits of a pixel that carry no field. Every entry takes any count: whole
// blocks in place, the rest through one-block scratch areas, so no entry
// reads or writes a byte outside its pixels. Counts are pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "buffer-formats/kernels/KernelLevel.h"

using FmtSplitLoop = void (*)(const std::uint8_t* source, std::uint8_t* plane1, std::uint8_t* plane2,
                              std::uint8_t* plane3, std::size_t count);
using FmtMergeLoop = void (*)(const std::uint8_t* plane1, const std::uint8_t* plane2, const std::uint8_t* plane3,
                              std::uint8_t* destination, std::size_t count);

// Runs of 3-byte pixels that write this many bytes or more (a split of all
// three planes, a merge) store their blocks past the caches, as large copies
// do: such a run does not first read the lines it replaces, nor push the
// caches' contents out; a shorter one keeps its results in the caches for
// what reads them next.
inline constexpr std::size_t kFmtStreamBytes = std::size_t{4} << 20;

// The planes a 4:2:2 loop takes: 4 plane 1 (Y), 2 plane 2 (U), 1 plane 3 (V).
inline constexpr std::uint32_t kPlaneMaskY = 4, kPlaneMaskU = 2, kPlaneMaskV = 1, kPlaneMaskAll = 7;

struct FmtPlaneLoops {
  // 3-byte pixels b0 b1 b2 and 8-bit planes.
  FmtSplitLoop SplitPlanes24Mmx;
  FmtMergeLoop MergePlanes24Mmx;
  // 4-byte pixels and 8-bit planes; merge writes b3 = 0.
  FmtSplitLoop SplitPlanes32Mmx;
  FmtMergeLoop MergePlanes32Mmx;
  // 10-bit fields at bits 20, 10, 0 and 16-bit planes (field << 6); merge
  // writes bits 30 and 31 as 0.
  FmtSplitLoop SplitPlanes101010Mmx;
  FmtMergeLoop MergePlanes101010Mmx;
  // Three 16-bit words and 16-bit planes.
  FmtSplitLoop SplitPlanes48Mmx;
  FmtMergeLoop MergePlanes48Mmx;
  // 16-bit pixels with fields 11-15, 5-10, 0-4 (shifts 3, 2, 3) and 8-bit planes.
  FmtSplitLoop SplitPlanes565Mmx;
  FmtMergeLoop MergePlanes565Mmx;
  // 16-bit pixels with fields 10-14, 5-9, 0-4 (shifts 3, 3, 3); merge writes bit 15 as 0.
  FmtSplitLoop SplitPlanes5551Mmx;
  FmtMergeLoop MergePlanes5551Mmx;
  // Pairs Y0 U Y1 V (YUY2, YUYV) and U Y0 V Y1 (UYVY), by the mask of the
  // planes given (entry 0 unused); the first pixel is the first of a pair.
  // Split gives both pixels of a pair its U and V; merge takes U from plane
  // 2 at the first pixel of a pair and V from plane 3 at the second, and
  // fills a missing Y with 0 and a missing U or V with 128. A pair cut by
  // the count has only its bytes inside the line: its V reads 0 and is not
  // written.
  std::array<FmtSplitLoop, 8> SplitPlanesYuy2Mmx;
  std::array<FmtMergeLoop, 8> MergePlanesYuy2Mmx;
  std::array<FmtSplitLoop, 8> SplitPlanesUyvyMmx;
  std::array<FmtMergeLoop, 8> MergePlanesUyvyMmx;
};

extern const FmtPlaneLoops kFmtPlaneLoopsSse2;
extern const FmtPlaneLoops kFmtPlaneLoopsAvx2;

// The loops of a level; none for the plain level.
const FmtPlaneLoops* FmtPlaneLoopsFor(FmtKernelLevel level);
// The loops of the active level, or none when the plain paths are on.
inline const FmtPlaneLoops* FmtActivePlaneLoops() { return FmtPlaneLoopsFor(FmtKernelLevelActive()); }
