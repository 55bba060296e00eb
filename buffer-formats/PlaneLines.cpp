/*
 * Moves one line of pixels between a colour buffer and up to three planes, both for packed formats
 * whose components are bit fields and for 4:2:2 pairs. Each public routine first tries the active
 * block loop and otherwise walks pixel by pixel, applying the shifts of PlaneScale. The 4:2:2
 * lines send only a leading odd pixel through the per-pixel walk, so their block loop starts on a
 * pair. PlaceOf maps a pixel to its pair's byte offset, which is negative for the first pixel of a
 * phase-1 line.
 */
#include "buffer-formats/PlaneLines.h"

#include <cstring>

namespace fmtops {

namespace {

// Plane elements are 1 or 2 bytes. Two-byte elements go through memcpy, so the plane needs no
// 2-byte alignment, and they use native byte order.
std::uint32_t LoadPlane(const std::uint8_t* plane, std::uint32_t bytes, std::uint32_t x) {
  if (bytes == 1) return plane[x];
  std::uint16_t value;
  std::memcpy(&value, plane + 2 * std::size_t{x}, 2);
  return value;
}

void StorePlane(std::uint8_t* plane, std::uint32_t bytes, std::uint32_t x, std::uint32_t value) {
  if (bytes == 1) {
    plane[x] = static_cast<std::uint8_t>(value);
    return;
  }
  const auto word = static_cast<std::uint16_t>(value);
  std::memcpy(plane + 2 * std::size_t{x}, &word, 2);
}

// Positive shifts go left and negative ones right, so one signed shift serves a split and,
// negated, a merge.
std::uint32_t Shifted(std::uint32_t value, int shift) { return shift >= 0 ? value << shift : value >> -shift; }

// A plane value as its field.
std::uint32_t Narrowed(std::uint32_t value, int shift, bool saturate, std::uint32_t fieldMax) {
  // With saturate, a plane value of 200 into a 5-bit field gives 31. Without it, at shift 3, 200
  // >> 3 = 25 stays 25, while 300 >> 3 = 37 is masked to 5.
  if (saturate) return value < fieldMax ? value : fieldMax;
  return Shifted(value, -shift) & fieldMax;
}

bool AllGiven(const SplitPlaneLines& planes) { return planes[0] && planes[1] && planes[2]; }
bool AllGiven(const MergePlaneLines& planes) { return planes[0] && planes[1] && planes[2]; }

template <class Planes>
Planes InLoopOrder(const PackedPlaneLayout& layout, const Planes& planes) {
  // The block loops take the highest-stored field first. In a reversed layout that field is
  // component 2, so planes 1 and 3 trade places.
  return layout.reversed ? Planes{planes[2], planes[1], planes[0]} : planes;
}

}  // namespace

void SplitPackedLine(const PackedPlaneLayout& layout, const PlaneScale& scale, const std::uint8_t* pixels,
                     const SplitPlaneLines& planes, std::uint32_t count) {
  const FmtPlaneLoops* loops = FmtActivePlaneLoops();
  // The block loop writes all three planes with its own fixed shifts, so a missing plane or any
  // other scale falls back to the per-pixel walk.
  if (loops != nullptr && AllGiven(planes) && scale == layout.kernelScale) {
    const SplitPlaneLines p = InLoopOrder(layout, planes);
    return (loops->*layout.split)(pixels, p[0], p[1], p[2], count);
  }
  const PackedLayout& f = layout.fields;
  // Keeps the shifted field within the plane element's 8 or 16 bits.
  const std::uint32_t planeMask = layout.planeBytes == 1 ? 0xFFu : 0xFFFFu;
  for (std::uint32_t x = 0; x < count; ++x, pixels += f.elementBytes) {
    // Zeroed first, so the bytes past elementBytes (past 3 for RGB888) never reach the fields.
    std::uint64_t element = 0;
    std::memcpy(&element, pixels, f.elementBytes);
    for (std::uint32_t k = 0; k < 3; ++k) {
      if (planes[k] == nullptr) continue;
      const auto field = static_cast<std::uint32_t>((element >> f.fields[k].shift) & FieldMask(f.fields[k]));
      StorePlane(planes[k], layout.planeBytes, x, Shifted(field, scale.shift[k]) & planeMask);
    }
  }
}

void MergePackedLine(const PackedPlaneLayout& layout, const PlaneScale& scale, const MergePlaneLines& planes,
                     std::uint8_t* pixels, std::uint32_t count) {
  const FmtPlaneLoops* loops = FmtActivePlaneLoops();
  if (loops != nullptr && AllGiven(planes) && scale == layout.kernelScale) {
    const MergePlaneLines p = InLoopOrder(layout, planes);
    return (loops->*layout.merge)(p[0], p[1], p[2], pixels, count);
  }
  const PackedLayout& f = layout.fields;
  for (std::uint32_t x = 0; x < count; ++x, pixels += f.elementBytes) {
    // Fields of absent planes stay 0 in the built element.
    std::uint64_t element = 0;
    for (std::uint32_t k = 0; k < 3; ++k) {
      if (planes[k] == nullptr) continue;
      const auto fieldMax = static_cast<std::uint32_t>(FieldMask(f.fields[k]));
      const std::uint32_t value = LoadPlane(planes[k], layout.planeBytes, x);
      element |= std::uint64_t{Narrowed(value, scale.shift[k], scale.saturate, fieldMax)} << f.fields[k].shift;
    }
    // The whole element is written, so any bits outside the three fields end up 0.
    std::memcpy(pixels, &element, f.elementBytes);
  }
}

namespace {

// Where the pair of pixel x lies, from the line's start (before it for the
// first pixel of a line of phase 1), and which pixel of the pair x is.
struct PairPlace {
  std::int64_t pair;
  std::uint32_t second;
};
PairPlace PlaceOf(std::uint32_t phase, std::uint32_t x) {
  const std::uint64_t a = std::uint64_t{x} + phase;
  // With phase 1, x 0 gives a = 1, pair -2 and second 1, so the pair starts two bytes before the
  // line. x 1 gives a = 2, pair 2 and second 0. The pair offset is signed for that first case.
  return {static_cast<std::int64_t>(a & ~std::uint64_t{1}) * 2 - 2 * std::int64_t{phase}, static_cast<std::uint32_t>(a & 1)};
}

// Plane 1 sets bit 4, plane 2 bit 2 and plane 3 bit 1, giving the index into the eight block
// loops, one for each subset of planes.
unsigned MaskOf(const SplitPlaneLines& p) { return (p[0] ? 4u : 0u) | (p[1] ? 2u : 0u) | (p[2] ? 1u : 0u); }
unsigned MaskOf(const MergePlaneLines& p) { return (p[0] ? 4u : 0u) | (p[1] ? 2u : 0u) | (p[2] ? 1u : 0u); }

const std::array<FmtSplitLoop, 8>& SplitPairLoops(const FmtPlaneLoops& loops, const ChromaGroupLayout& layout) {
  // The layout is matched by address, so any layout other than kUyvy itself takes the YUY2 loops.
  return &layout == &kUyvy ? loops.SplitPlanesUyvyMmx : loops.SplitPlanesYuy2Mmx;
}
const std::array<FmtMergeLoop, 8>& MergePairLoops(const FmtPlaneLoops& loops, const ChromaGroupLayout& layout) {
  return &layout == &kUyvy ? loops.MergePlanesUyvyMmx : loops.MergePlanesYuy2Mmx;
}

// The per-pixel routines over pixels [from, to) of the line.
void SplitPairPixels(const ChromaGroupLayout& layout, std::uint32_t phase, const std::uint8_t* line,
                     const SplitPlaneLines& planes, std::uint32_t from, std::uint32_t to, std::uint32_t count) {
  // The line's own bytes, two per pixel. Reads at or past them give 0, which is how a pair cut by
  // the line's end yields V 0. Reads before the start are not bounded.
  const auto bytes = static_cast<std::int64_t>(2 * std::uint64_t{count});
  for (std::uint32_t x = from; x < to; ++x) {
    const PairPlace place = PlaceOf(phase, x);
    const auto byte = [&](std::uint8_t k) -> std::uint8_t {
      return place.pair + k < bytes ? line[place.pair + k] : 0;
    };
    const std::uint8_t values[3] = {byte(layout.yByte[place.second]), byte(layout.uByte), byte(layout.vByte)};
    for (std::uint32_t k = 0; k < 3; ++k)
      if (planes[k] != nullptr) planes[k][x] = values[k];
  }
}

// Each pixel writes its own two bytes: its Y, and the U of a pair's first
// pixel or the V of its second.
void MergePairPixels(const ChromaGroupLayout& layout, std::uint32_t phase, const MergePlaneLines& planes,
                     std::uint8_t* line, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t x = from; x < to; ++x) {
    const PairPlace place = PlaceOf(phase, x);
    // A pair's first pixel writes U from plane 2 and its second writes V from plane 3. Absent
    // chroma writes 128 and absent luma writes 0.
    const std::uint8_t* chroma = planes[place.second == 0 ? 1 : 2];
    line[place.pair + layout.yByte[place.second]] = planes[0] != nullptr ? planes[0][x] : 0;
    line[place.pair + (place.second == 0 ? layout.uByte : layout.vByte)] = chroma != nullptr ? chroma[x] : 128;
  }
}

}  // namespace

void SplitPairLine(const ChromaGroupLayout& layout, std::uint32_t phase, const std::uint8_t* line,
                   const SplitPlaneLines& planes, std::uint32_t count) {
  const FmtPlaneLoops* loops = FmtActivePlaneLoops();
  const unsigned mask = MaskOf(planes);
  // The whole line goes per-pixel when there is no loop, no plane, or only the odd leading pixel.
  // For example, with phase 1 and count 5, pixel 0 goes per-pixel and the block loop takes pixels
  // 1 to 4, from byte 2 of the line and index 1 of each plane.
  if (loops == nullptr || mask == 0 || count <= phase) return SplitPairPixels(layout, phase, line, planes, 0, count, count);
  // The block loop starts on a pair.
  SplitPairPixels(layout, phase, line, planes, 0, phase, count);
  // Absent planes stay null, and the mask has already chosen the loop that skips them.
  const auto at = [&](std::uint8_t* plane) { return plane != nullptr ? plane + phase : nullptr; };
  SplitPairLoops(*loops, layout)[mask](line + 2 * phase, at(planes[0]), at(planes[1]), at(planes[2]), count - phase);
}

void MergePairLine(const ChromaGroupLayout& layout, std::uint32_t phase, const MergePlaneLines& planes,
                   std::uint8_t* line, std::uint32_t count) {
  const FmtPlaneLoops* loops = FmtActivePlaneLoops();
  const unsigned mask = MaskOf(planes);
  // Follows the same division as the split: a leading odd pixel writes its Y and V per-pixel, and
  // the block loop takes the rest from the next pair.
  if (loops == nullptr || mask == 0 || count <= phase) return MergePairPixels(layout, phase, planes, line, 0, count);
  MergePairPixels(layout, phase, planes, line, 0, phase);
  const auto at = [&](const std::uint8_t* plane) { return plane != nullptr ? plane + phase : nullptr; };
  MergePairLoops(*loops, layout)[mask](at(planes[0]), at(planes[1]), at(planes[2]), line + 2 * phase, count - phase);
}

}  // namespace fmtops
