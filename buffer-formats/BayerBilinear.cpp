// Method 0x10, bilinear: line 0 and the last line black, columns 0 and
// width - 1 black, every other pixel's two missing colours the mean of their
// nearest samples. The block path (lines of 10 pixels or more) gains the
// samples in fixed point and fills in each line with the block loops; the
// plain path gains them in single precision.
#include "buffer-formats/BayerEngine.h"
#include "buffer-formats/kernels/BayerLoops.h"

namespace fmtbayer {

namespace {

// The block loops' narrowest line.
constexpr std::uint32_t kBlockWidth = 10;

template <class T>
std::uint32_t Block(const BayerFrame& f) {
  const FmtBayerLoops& loops = *FmtActiveBayerLoops();
  const std::uint32_t w = f.width;
  BayerScratch scratch;
  if (!scratch.Take(BayerRing<T>::Bytes(w) + BayerScratch::Bytes<T>(3, w))) return kBayerNoMemory;
  BayerRing<T> ring(scratch, w);
  T* const planes[3] = {scratch.Next<T>(w), scratch.Next<T>(w), scratch.Next<T>(w)};
  const auto line = [&](std::uint32_t y) {
    if (!f.gained) return f.SourceLine<T>(y);
    return ring.At(y, [&](std::uint32_t yy, T* out) {
      const unsigned id = f.LineId(yy);
      BayerGainsLoop<T>(loops)(f.SourceLine<T>(yy), out, w, f.Factor(ColourOfClass(id)), f.Factor(ColourOfClass(id ^ 1)));
    });
  };
  for (std::uint32_t y = 1; y + 1 < f.height; ++y) {
    const T* a = line(y - 1);
    const T* l = line(y);
    const T* b = line(y + 1);
    BayerBilinearLoop<T>(loops)(a, l, b, planes[0], planes[1], planes[2], w, f.LineId(y));
    f.writer.Pack(f.packer, y, planes[0], planes[1], planes[2], 1, w - 1);
  }
  return kFmtOk;
}

template <class T>
std::uint32_t Plain(const BayerFrame& f) {
  BayerPlainLines<T> lines(f, GainStage::kFloat, false);
  if (!lines.Taken()) return kBayerNoMemory;
  for (std::uint32_t y = 1; y + 1 < f.height; ++y) {
    const std::uint16_t* a = lines.Gained(y - 1);
    const std::uint16_t* l = lines.Gained(y);
    const std::uint16_t* b = lines.Gained(y + 1);
    for (std::uint32_t x = 1; x + 1 < f.width; ++x) lines.Set(x, BilinearAt(f.ClassOf(x, y), a, l, b, x));
    lines.Pack(y, 1, f.width - 1);
  }
  return kFmtOk;
}

}  // namespace

template <class T>
std::uint32_t BayerBilinear(const BayerFrame& f) {
  if (f.height < 3) {
    f.writer.BlackLines(0, 1);
    return kFmtOk;
  }
  // The borders only once the lines between them are written: a conversion
  // without working memory leaves the destination as it was.
  const std::uint32_t status = f.block && f.width >= kBlockWidth ? Block<T>(f) : Plain<T>(f);
  if (status != kFmtOk) return status;
  f.writer.BlackLines(0, 1);
  f.writer.BlackLines(f.height - 1, f.height);
  return kFmtOk;
}

template std::uint32_t BayerBilinear<std::uint8_t>(const BayerFrame&);
template std::uint32_t BayerBilinear<std::uint16_t>(const BayerFrame&);

}  // namespace fmtbayer
