// Method 0x80, two-by-two cell: pixel x of line y takes the red and blue
// samples of the cell of lines y, y + 1 and columns x, x + 1 and the rounded
// mean of its two greens. The last column reads the column right of it when
// the memory holds one (else its cell is columns x - 1, x); the last line
// pairs with the line above and takes its own green alone. Every pixel is
// written; a source under 2 lines or columns is all black. Gains are fixed
// point. The block path runs the whole blocks of each line through the
// block loops and the rest through the same per-pixel rule.
#include "buffer-formats/BayerEngine.h"
#include "buffer-formats/kernels/BayerLoops.h"

namespace fmtbayer {

namespace {

template <class T>
Rgb CellAt(const T* top, const T* bottom, unsigned topId, std::uint32_t xa, std::uint32_t xb, bool bottomGreenOnly) {
  const std::uint32_t values[4] = {top[xa], top[xb], bottom[xa], bottom[xb]};
  const unsigned classes[4] = {topId ^ (xa & 1u), topId ^ (xb & 1u), topId ^ 2u ^ (xa & 1u), topId ^ 2u ^ (xb & 1u)};
  Rgb c{0, 0, 0};
  std::uint32_t greenTop = 0, greenBottom = 0;
  for (int k = 0; k < 4; ++k) {
    if (classes[k] == 2) c.r = values[k];
    else if (classes[k] == 1) c.b = values[k];
    else (k < 2 ? greenTop : greenBottom) = values[k];
  }
  c.g = bottomGreenOnly ? greenBottom : (greenTop + greenBottom + 1) >> 1;
  return c;
}

template <class T>
void Gains(const BayerFrame& f, std::uint32_t y, std::uint32_t span, T* out) {
  const unsigned id = f.LineId(y);
  const std::int32_t even = f.Factor(ColourOfClass(id)), odd = f.Factor(ColourOfClass(id ^ 1));
  const T* s = f.SourceLine<T>(y);
  if (const FmtBayerLoops* loops = f.block ? FmtActiveBayerLoops() : nullptr; loops != nullptr)
    return BayerGainsLoop<T>(*loops)(s, out, span, even, odd);
  const std::uint32_t limit = sizeof(T) == 1 ? 255 : 32767;
  for (std::uint32_t x = 0; x < span; ++x) out[x] = static_cast<T>(FixedGained(s[x], x % 2 == 0 ? even : odd, limit));
}

}  // namespace

template <class T>
std::uint32_t BayerCell(const BayerFrame& f) {
  const std::uint32_t w = f.width, h = f.height;
  if (h < 2 || w < 2) {
    f.writer.BlackLines(0, h);
    return kFmtOk;
  }
  const bool right = std::uint64_t{f.source->regionX} + w < f.source->pitch;
  const std::uint32_t span = w + (right ? 1 : 0);
  BayerScratch scratch;
  if (!scratch.Take(BayerRing<T>::Bytes(span) + BayerScratch::Bytes<T>(3, w))) return kBayerNoMemory;
  BayerRing<T> ring(scratch, span);
  T* const planes[3] = {scratch.Next<T>(w), scratch.Next<T>(w), scratch.Next<T>(w)};
  const auto line = [&](std::uint32_t y) {
    if (!f.gained) return f.SourceLine<T>(y);
    return ring.At(y, [&](std::uint32_t yy, T* out) { Gains<T>(f, yy, span, out); });
  };
  const FmtBayerLoops* loops = f.block ? FmtActiveBayerLoops() : nullptr;
  const std::uint32_t block = 16 / sizeof(T), computable = right ? w : w - 1;
  const std::uint32_t n = loops != nullptr && computable >= block ? computable - computable % block : 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    const bool last = y + 1 == h;
    const std::uint32_t t = last ? h - 2 : y;
    const T* top = line(t);
    const T* bottom = line(t + 1);
    const unsigned id = f.LineId(t);
    if (n != 0) BayerCellLoop<T>(*loops)(top, bottom, planes[0], planes[1], planes[2], n, id, last);
    for (std::uint32_t x = n; x < w; ++x) {
      const bool edge = x + 1 == w && !right;
      const Rgb c = CellAt(top, bottom, id, edge ? x - 1 : x, edge ? x : x + 1, last);
      planes[0][x] = static_cast<T>(c.r), planes[1][x] = static_cast<T>(c.g), planes[2][x] = static_cast<T>(c.b);
    }
    f.writer.Pack(f.packer, y, planes[0], planes[1], planes[2], 0, w);
  }
  return kFmtOk;
}

template std::uint32_t BayerCell<std::uint8_t>(const BayerFrame&);
template std::uint32_t BayerCell<std::uint16_t>(const BayerFrame&);

}  // namespace fmtbayer
