/*
 * Checks and set-up that the plane handler templates share. FirstPlane and CheckPlanes vet the
 * planes against the colour buffer before any pixel moves. PlaneScaleOf turns flags bits 0-3 into
 * the per-field shifts that the line routines apply. SplitLinesAt, MergeLinesAt and LinesAreOneRun
 * supply the line pointers and decide whether the whole image goes as one run. A handler calls
 * them in that order: CheckPlanes, then PlaneScaleOf, then either one run or one call per line.
 */
#include "buffer-formats/PlaneHandlers.h"

namespace fmtops {

const BufferDescriptor* FirstPlane(const PlaneDescriptors& planes) {
  for (const BufferDescriptor* plane : planes)
    if (plane != nullptr) return plane;
  return nullptr;
}

// Needs at least one given plane, since the first plane is dereferenced unchecked. An empty merge
// plane is reported by its 1-based position, so an empty plane 2 gives FmtStatus(2,
// kFmtKindTooSmall).
std::uint32_t CheckPlanes(const PlaneDescriptors& planes, const BufferDescriptor& colour, bool split,
                          bool (*accepted)(std::uint32_t code)) {
  const BufferDescriptor& first = *FirstPlane(planes);
  for (const BufferDescriptor* plane : planes)
    if (plane != nullptr && plane->format != first.format) return kFmtMismatch;
  if (!accepted(first.format)) return kFmtMismatch;
  // The source has pixels: the colour buffer of a split, each plane of a merge.
  if (split && Empty(colour)) return kFmtEmptySource;
  for (std::uint32_t k = 0; k < planes.size(); ++k)
    if (!split && planes[k] != nullptr && Empty(*planes[k])) return FmtStatus(k + 1, kFmtKindTooSmall);
  for (const BufferDescriptor* plane : planes) {
    if (plane == nullptr) continue;
    if (split) {
      if (const std::uint32_t status = CheckCovers(colour, *plane)) return status;
    } else {
      // Merge planes must match the first plane exactly, so the colour buffer is then checked
      // against the first plane alone.
      if (plane->width != first.width) return kFmtNarrower;
      if (plane->height != first.height) return kFmtLower;
    }
  }
  return split ? kFmtOk : CheckCovers(first, colour);
}

SplitPlaneLines SplitLinesAt(const PlaneDescriptors& planes, std::uint32_t y) {
  SplitPlaneLines lines{};
  for (std::uint32_t k = 0; k < 3; ++k)
    if (planes[k] != nullptr) lines[k] = LineStart(*planes[k], y);
  return lines;
}

MergePlaneLines MergeLinesAt(const PlaneDescriptors& planes, std::uint32_t y) {
  const SplitPlaneLines lines = SplitLinesAt(planes, y);
  return {lines[0], lines[1], lines[2]};
}

bool LinesAreOneRun(const PackedPlaneLayout& layout, const BufferDescriptor& colour, const PlaneDescriptors& planes,
                    std::uint32_t width, std::uint32_t height) {
  const auto adjoin = [&](const BufferDescriptor& buffer, std::uint32_t bytes) {
    // A buffer's lines adjoin when its line bytes equal its pixels' bytes, as 640 RGB888 pixels in
    // a 1920-byte line.
    return ConvertLineBytes(buffer) == std::uint64_t{width} * bytes;
  };
  // The products are taken in 64 bits because the single run passes width * height as a 32-bit
  // count, so 70000 by 70000 pixels falls back to per-line calls.
  if (std::uint64_t{width} * height > UINT32_MAX || !adjoin(colour, layout.fields.elementBytes)) return false;
  for (const BufferDescriptor* plane : planes)
    if (plane != nullptr && !adjoin(*plane, layout.planeBytes)) return false;
  return true;
}

namespace {

constexpr std::uint32_t kScaleNone = 1, kScaleDepth = 2;

int Depth(const BufferDescriptor& plane) { return static_cast<int>(plane.significantBits); }

}  // namespace

std::uint32_t PlaneScaleOf(const PackedPlanes& format, const PlaneDescriptors& planes, std::uint32_t flags,
                           PlaneScale* scale) {
  *scale = {{0, 0, 0}, false};
  // A format without scaling keeps the reset scale and ignores the flags, so it never reports a
  // bad mode.
  if (format.scaling == PlaneScaling::kNone) return kFmtOk;
  const std::uint32_t mode = flags & 0xF;
  if (mode != kScaleNone && mode != kScaleDepth) return kPlanesBadScaling;
  if (format.scaling == PlaneScaling::kFields) {
    if (mode == kScaleNone) {
      scale->saturate = true;
      return kFmtOk;
    }
    // In mode 2, a 5-bit RGB565 field in an 8-bit plane gets shift 3, so a split stores field <<
    // 3. Absent planes keep shift 0.
    for (std::uint32_t k = 0; k < 3; ++k)
      if (planes[k] != nullptr) scale->shift[k] = Depth(*planes[k]) - format.layout.fields.fields[k].bits;
    return kFmtOk;
  }
  // One shift for the three fields, taken from plane 1, whose depth the
  // other planes must share.
  if (planes[0] == nullptr) return kPlanesDepths;
  for (const BufferDescriptor* plane : planes)
    if (plane != nullptr && plane->significantBits != planes[0]->significantBits) return kPlanesDepths;
  // A 16-bit plane gives 6 for each field, which equals kPlanes101010's built-in scale, so in mode
  // 2 that depth can take the block loop.
  const int shift = mode == kScaleNone ? 0 : Depth(*planes[0]) - 10;
  scale->shift = {shift, shift, shift};
  return kFmtOk;
}

}  // namespace fmtops
