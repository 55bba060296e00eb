/*
 * Turns an acquisition's values into the size of one on-board staging buffer, then decides how
 * many such buffers fit the memory left, how large a reserve to keep beside them, and how tall
 * strips are when whole frames do not fit. XferStageGeometryOf runs first, and its geometry feeds
 * the byte, count and strip functions. Every function works only on its arguments, with no shared
 * state.
 */
#include "source/QelXfer/board/XferYatSizing.h"

#include <algorithm>

#include "source/QelXfer/XferStatus.h"

namespace {

constexpr std::uint32_t kMono8 = 0x1010800;
constexpr std::uint32_t kMono16 = 0x1021000;
constexpr std::uint32_t kRgb8888 = 0x61092000;
constexpr std::uint32_t kRgb101010 = 0x610A2000;
constexpr std::uint32_t kRgb16161616 = 0x611B4000;
constexpr std::uint32_t kColourBit = 0x40000000;
constexpr std::uint64_t kPage = 4096;

// A depth of 16 picks between two fixed formats by acq.bits. Otherwise the acquired format is kept
// when its bits hold acq.bits; with kColourBit set, those bits are divided by 4 first. Only the
// two cases below widen the format, and any other overflow keeps it.
std::uint32_t StageFormat(const XferAcqGeometry& acq) {
  if (acq.depth == 16) return acq.bits == 8 ? kMono8 : kMono16;
  std::uint32_t bits = XferFormatBits(acq.format);
  if ((acq.format & kColourBit) != 0) bits /= 4;
  if (acq.bits <= bits) return acq.format;
  if (acq.format == kMono8) return kMono16;
  if (acq.bits == 12 && (acq.format == kRgb101010 || acq.format == kRgb8888)) return kRgb16161616;
  return acq.format;
}

// Always adds a page, even on an exact multiple: 5000 gives 8192, and 4096 also gives 8192.
std::uint64_t PageRounded(std::uint64_t bytes) { return (bytes / kPage + 1) * kPage; }

}  // namespace

QelStatus XferStageGeometryOf(const XferAcqGeometry& acq, std::uint32_t busWidth, XferStageGeometry* out) {
  std::uint64_t k = acq.multiplier, width = acq.width;
  // Layout 1 folds pairs of k into double-width lines (k = 4, width 1000 becomes k = 2, width
  // 2000). Layout 4 puts all k side by side.
  if (acq.layout == 1 && k > 1) {
    k /= 2;
    width *= 2;
  } else if (acq.layout == 4) {
    width *= k;
    k = 1;
  }
  const std::uint32_t format = StageFormat(acq);
  const std::uint64_t bits = XferFormatBits(format);
  // Mode 1 stacks every frame into one buffer.
  const std::uint64_t height = acq.mode == 1 ? std::uint64_t{acq.frames} * acq.lines : acq.frameLines;
  // Tested before bits and busWidth are used as divisors.
  if (bits == 0 || busWidth == 0 || k * width == 0 || height == 0) return kXferRegionIncompatible;
  const std::uint64_t lineBytes = bits * width / 8;
  // A line whose bytes are not a whole number of bus words is padded to the next word: bits 8,
  // width 1001, bus 8 and k 1 give (125 + 1) x 8 = 1008 bytes, then 1008 pixels.
  const std::uint64_t pixels =
      lineBytes % busWidth == 0 ? k * width : 8 * (((lineBytes / busWidth + 1) * k * busWidth) / bits);
  // Values too wide for the 32-bit fields are refused rather than truncated.
  if (pixels == 0 || pixels > 0xFFFFFFFFu || height > 0xFFFFFFFFu) return kXferRegionIncompatible;
  *out = XferStageGeometry{format, static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(pixels),
                           static_cast<std::uint32_t>(height)};
  return QEL_OK;
}

std::uint64_t XferStageBytes(const XferStageGeometry& g, std::uint32_t f1, std::uint32_t f2) {
  return std::uint64_t{g.bits} * g.height * g.width / 8 * f2 * f1;
}

std::uint32_t XferFitCount(std::uint32_t count, std::uint32_t reservePercent, std::int64_t memoryLeft,
                           std::uint64_t bufferBytes) {
  // With R = 10, M = 1000 and 100-byte buffers, the room is 900 and fits 9. A fit of 0 is left to
  // the loop below, and R above 100 acts as 100.
  if (count > 2 && bufferBytes != 0 && memoryLeft > 0) {
    const std::uint64_t room = static_cast<std::uint64_t>(100 - std::min(reservePercent, 100u)) *
                               static_cast<std::uint64_t>(memoryLeft) / 100;
    const std::uint64_t fits = room / bufferBytes;
    if (fits < count && fits >= 1) count = static_cast<std::uint32_t>(fits);
  }
  while (count > 2 && static_cast<std::int64_t>(std::uint64_t{count} * bufferBytes) >= memoryLeft) --count;
  return count;
}

std::uint32_t XferFrameReserve(std::uint32_t reservePercent, std::uint64_t total, std::int64_t memoryLeft) {
  if (reservePercent == 0) return 0;
  const std::int64_t smaller = std::max<std::int64_t>(0, std::min(static_cast<std::int64_t>(total), memoryLeft));
  // With R = 10 and 50000 bytes, the result is 5000, which rounds to 8192.
  const auto q = static_cast<std::uint32_t>(static_cast<float>(smaller) / (100.0f / static_cast<float>(reservePercent)));
  return (q / 4096 + 1) * 4096;
}

std::uint64_t XferStripReserve(std::uint32_t reservePercent, std::uint64_t bytes) {
  const double percent = reservePercent == 0 ? 5.0 : static_cast<double>(reservePercent);
  return PageRounded(static_cast<std::uint64_t>(static_cast<double>(bytes) / (100.0 / percent)));
}

QelStatus XferChooseStrips(const XferStageGeometry& g, std::uint32_t count, std::uint32_t f1, std::uint32_t f2,
                           std::uint32_t reservePercent, std::int64_t memoryLeft, XferStripChoice* out) {
  if (g.height < 2 || g.bits == 0) return kXferOutOfMemory;
  for (std::uint64_t k = 3;; ++k) {
    // With H = 1000, k = 3 gives 2 x 167 = 334 lines.
    const std::uint64_t lines = 2 * ((g.height / 2 + k - 1) / k);
    const std::uint64_t bytes = lines * count * f2 * g.width * f1 * g.bits / 8;
    const std::uint64_t reserve = XferStripReserve(reservePercent, bytes);
    // A memory left of zero or less never fits.
    if (memoryLeft > 0 && reserve + bytes < static_cast<std::uint64_t>(memoryLeft)) {
      *out = XferStripChoice{static_cast<std::uint32_t>(lines), bytes, reserve};
      return QEL_OK;
    }
    // Strips of 2 lines cannot get smaller, so the search ends here.
    if (lines <= 2) return kXferOutOfMemory;
  }
}
