// Packing plane lines into the destination's pixels. Byte planes into
// RGB888 or RGB8888 without a LUT are the plane merge loops' work.
#include "buffer-formats/BayerEngine.h"
#include "buffer-formats/kernels/PlaneLoops.h"

namespace fmtbayer {

template <class P>
void BayerPacker::Line(const P* red, const P* green, const P* blue, std::uint8_t* out, std::uint32_t x0,
                       std::uint32_t x1) const {
  if constexpr (sizeof(P) == 1) {
    const FmtPlaneLoops* loops = FmtActivePlaneLoops();
    if (loops != nullptr && lut == nullptr && shift == 0 && !wide) {
      const FmtMergeLoop merge = pixelBytes == 3 ? loops->MergePlanes24Mmx : loops->MergePlanes32Mmx;
      merge(red + x0, green + x0, blue + x0, out + std::size_t{x0} * pixelBytes, x1 - x0);
      return;
    }
  }
  for (std::uint32_t x = x0; x < x1; ++x)
    Put(out + std::size_t{x} * pixelBytes, Component(red[x], kRed), Component(green[x], kGreen),
        Component(blue[x], kBlue));
}

template void BayerPacker::Line(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                                std::uint32_t, std::uint32_t) const;
template void BayerPacker::Line(const std::uint16_t*, const std::uint16_t*, const std::uint16_t*, std::uint8_t*,
                                std::uint32_t, std::uint32_t) const;

}  // namespace fmtbayer
