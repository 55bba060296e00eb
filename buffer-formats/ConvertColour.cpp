// The Convert handlers of the colour formats: each source format has a list
// of destination codes and how each is reached (a line kernel over the line
// driver, the whole-buffer copy, or the split into planes). A code that is
// not in the list answers 70.
#include <span>

#include "buffer-formats/ConvertHandlers.h"
#include "buffer-formats/ConvertLines.h"
#include "buffer-formats/kernels/PlaneLoops.h"
#include "buffer-formats/kernels/LineKernels.h"

namespace fmtops {

namespace {

using namespace fmtkernels;

enum class Shape {
  kCopy,         // the buffer module's whole-buffer copy
  kLines,        // the kernel over every line
  kPairSource,   // from 4:2:2: an odd region x starts at the next whole pair
  kPairTarget,   // into 4:2:2: an odd destination region x starts at its next pair
  kGroupSource,  // from Y411: the region x must start a group of four
  kPlanes,       // RGB8888 into three planes
};

struct Route {
  std::uint32_t destination;
  Shape shape;
  FmtLineKernel kernel;
};

std::uint32_t RunLines(const BufferDescriptor& s, const BufferDescriptor& d, FmtLineKernel kernel,
                       std::uint64_t sourceSkip, std::uint64_t destinationSkip, std::uint32_t count) {
  EachLine(s, d, [&](const std::uint8_t* in, std::uint8_t* out) { kernel(in + sourceSkip, out + destinationSkip, count); });
  return kFmtOk;
}

// RGB8888 into RGBP8: plane 0 R, plane 1 G, plane 2 B.
std::uint32_t SplitIntoPlanes(const BufferDescriptor& s, const BufferDescriptor& d) {
  const FmtPlaneLoops* loops = FmtActivePlaneLoops();
  for (std::uint32_t y = 0; y < s.height; ++y) {
    const std::uint8_t* in = LineStart(s, y);
    std::uint8_t* planes[3] = {LineStart(d, y, 0), LineStart(d, y, 1), LineStart(d, y, 2)};
    if (loops != nullptr) {
      loops->SplitPlanes32Mmx(in, planes[0], planes[1], planes[2], s.width);
      continue;
    }
    for (std::uint32_t x = 0; x < s.width; ++x, in += 4) {
      planes[0][x] = in[2];
      planes[1][x] = in[1];
      planes[2][x] = in[0];
    }
  }
  return kFmtOk;
}

std::uint32_t Run(const BufferDescriptor& s, const BufferDescriptor& d, const Route& route) {
  if (route.shape == Shape::kCopy) return CopyWhole(s, d);
  if (const std::uint32_t status = CheckCovers(s, d)) return status;
  if (route.shape == Shape::kGroupSource && s.regionX % 4 != 0) return kFmtSplitGroup;
  if (s.height == 0) return kFmtOk;
  const bool odd = (route.shape == Shape::kPairSource ? s.regionX : d.regionX) % 2 != 0;
  switch (route.shape) {
    case Shape::kPlanes:
      return SplitIntoPlanes(s, d);
    case Shape::kPairSource:
      // The line begins with the second pixel of a pair: convert from the next pair.
      if (odd && s.width > 0) return RunLines(s, d, route.kernel, 2, 0, s.width - 1);
      break;
    case Shape::kPairTarget:
      // The destination begins inside a pair: skip the first pixel, write from the next pair.
      if (odd && s.width > 0) return RunLines(s, d, route.kernel, s.elementSize, 2, s.width - 1);
      break;
    default:
      break;
  }
  return RunLines(s, d, route.kernel, 0, 0, s.width);
}

std::uint32_t Convert(const BufferDescriptor* s, const BufferDescriptor* d, std::span<const Route> routes) {
  if (d == nullptr) return FmtStatus(2, kFmtKindNoMemory);
  for (const Route& route : routes) {
    if (route.destination == d->format) return Run(*s, *d, route);
  }
  return kFmtNoConversion;
}

constexpr Route Copy(std::uint32_t format) { return {format, Shape::kCopy, nullptr}; }
constexpr Route Lines(std::uint32_t format, FmtLineKernel kernel) { return {format, Shape::kLines, kernel}; }
constexpr Route FromPairs(std::uint32_t format, FmtLineKernel kernel) { return {format, Shape::kPairSource, kernel}; }
constexpr Route ToPairs(std::uint32_t format, FmtLineKernel kernel) { return {format, Shape::kPairTarget, kernel}; }
constexpr Route FromGroups(std::uint32_t format, FmtLineKernel kernel) {
  return {format, Shape::kGroupSource, kernel};
}

constexpr Route kRgb5551[] = {Copy(kBufferFormatRgb5551)};
constexpr Route kRgb565[] = {Copy(kBufferFormatRgb565)};
constexpr Route kRgb888[] = {
    Copy(kBufferFormatRgb888),
    Lines(kBufferFormatRgb8888, Rgb888ToRgb8888),
    ToPairs(kBufferFormatUyvy, Rgb888ToUyvy),
    ToPairs(kBufferFormatYuy2, Rgb888ToYuy2),
    ToPairs(kBufferFormatYuyv, Rgb888ToYuy2),
};
constexpr Route kRgb8888[] = {
    Lines(kBufferFormatMono8, Rgb8888ToMono8),
    {kBufferFormatRgbp8, Shape::kPlanes, nullptr},
    Lines(kBufferFormatRgb888, Rgb8888ToRgb888),
    Copy(kBufferFormatRgb8888),
    Lines(kBufferFormatHsv, Rgb8888ToHsv),
    ToPairs(kBufferFormatUyvy, Rgb8888ToUyvy),
    ToPairs(kBufferFormatYuy2, Rgb8888ToYuy2),
    ToPairs(kBufferFormatYuyv, Rgb8888ToYuy2),
    Lines(kBufferFormatYuv, Rgb8888ToYuv),
    Lines(kBufferFormatHsi, Rgb8888ToHsi),
    Lines(kBufferFormatLab, Rgb8888ToLab),
};
constexpr Route kRgb101010[] = {
    Lines(kBufferFormatMono16, Rgb101010ToMono16<6>),
    Lines(kBufferFormatRgb888, Rgb101010ToRgb888<0>),
    Lines(kBufferFormatRgb8888, Rgb101010ToRgb8888<0>),
    Copy(kBufferFormatRgb101010),
};
constexpr Route kRgb161616[] = {Copy(kBufferFormatRgb161616)};
constexpr Route kHsv[] = {
    Lines(kBufferFormatMono8, HsvToMono8),
    Lines(kBufferFormatRgb8888, HsvToRgb8888),
    Copy(kBufferFormatHsv),
};
constexpr Route kUyvy[] = {
    Lines(kBufferFormatMono8, UyvyToMono8),
    FromPairs(kBufferFormatRgb888, UyvyToRgb888),
    FromPairs(kBufferFormatRgb8888, UyvyToRgb8888),
    Copy(kBufferFormatUyvy),
    FromPairs(kBufferFormatYuv, UyvyToYuv),
};
// YUY2 and YUYV: YUY2 is the one copy; YUYV as a destination converts not.
constexpr Route kYuy2[] = {
    Lines(kBufferFormatMono8, Yuy2ToMono8),
    FromPairs(kBufferFormatRgb888, Yuy2ToRgb888),
    FromPairs(kBufferFormatRgb8888, Yuy2ToRgb8888),
    Copy(kBufferFormatYuy2),
    FromPairs(kBufferFormatYuv, Yuy2ToYuv),
};
constexpr Route kY411[] = {
    Lines(kBufferFormatMono8, Y411ToMono8),
    FromGroups(kBufferFormatRgb888, Y411ToRgb888),
    FromGroups(kBufferFormatRgb8888, Y411ToRgb8888),
    Copy(kBufferFormatY411),
    FromGroups(kBufferFormatYuv, Y411ToYuv),
};
constexpr Route kYuv[] = {
    Lines(kBufferFormatMono8, YuvToMono8),
    Lines(kBufferFormatRgb8888, YuvToRgb8888),
    Copy(kBufferFormatYuv),
};
constexpr Route kHsi[] = {Lines(kBufferFormatRgb8888, HsiToRgb8888), Copy(kBufferFormatHsi)};
constexpr Route kUyv[] = {
    Lines(kBufferFormatMono8, UyvToMono8),
    Lines(kBufferFormatRgb888, UyvToRgb888),
    Lines(kBufferFormatRgb8888, UyvToRgb8888),
    Lines(kBufferFormatYuv, UyvToYuv),
    Copy(kBufferFormatUyv),
};
constexpr Route kRgb16161616[] = {
    Lines(kBufferFormatRgb8888, Rgb16161616ToRgb8888<0>),
    Lines(kBufferFormatRgb101010, Rgb16161616ToRgb101010<0>),
    Copy(kBufferFormatRgb16161616),
};
constexpr Route kLab[] = {
    Lines(kBufferFormatMono8, LabToMono8),
    Lines(kBufferFormatRgb8888, LabToRgb8888),
    Copy(kBufferFormatLab),
};
constexpr Route kLab16161616[] = {Copy(kBufferFormatLab16161616)};
// LAB101010 has RGB101010's layout and runs its kernels.
constexpr Route kLab101010[] = {
    Lines(kBufferFormatMono16, Rgb101010ToMono16<6>),
    Lines(kBufferFormatLab, Rgb101010ToRgb8888<0>),
    Copy(kBufferFormatLab101010),
};
constexpr Route kRgbr888[] = {
    Lines(kBufferFormatRgb888, Rgbr888ToRgb888),
    Lines(kBufferFormatRgb8888, Rgbr888ToRgb8888),
    Copy(kBufferFormatRgbr888),
};

}  // namespace

#define FMT_CONVERT_HANDLER(Name, routes)                                                        \
  std::uint32_t Name(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t) { \
    return Convert(source, destination, routes);                                                \
  }

FMT_CONVERT_HANDLER(ConvertRgb5551, kRgb5551)
FMT_CONVERT_HANDLER(ConvertRgb565, kRgb565)
FMT_CONVERT_HANDLER(ConvertRgb888, kRgb888)
FMT_CONVERT_HANDLER(ConvertRgb8888, kRgb8888)
FMT_CONVERT_HANDLER(ConvertRgb101010, kRgb101010)
FMT_CONVERT_HANDLER(ConvertRgb161616, kRgb161616)
FMT_CONVERT_HANDLER(ConvertHsv, kHsv)
FMT_CONVERT_HANDLER(ConvertUyvy, kUyvy)
FMT_CONVERT_HANDLER(ConvertYuy2, kYuy2)
FMT_CONVERT_HANDLER(ConvertY411, kY411)
FMT_CONVERT_HANDLER(ConvertYuv, kYuv)
FMT_CONVERT_HANDLER(ConvertHsi, kHsi)
FMT_CONVERT_HANDLER(ConvertUyv, kUyv)
FMT_CONVERT_HANDLER(ConvertRgb16161616, kRgb16161616)
FMT_CONVERT_HANDLER(ConvertLab, kLab)
FMT_CONVERT_HANDLER(ConvertLab16161616, kLab16161616)
FMT_CONVERT_HANDLER(ConvertLab101010, kLab101010)
FMT_CONVERT_HANDLER(ConvertRgbr888, kRgbr888)

#undef FMT_CONVERT_HANDLER

}  // namespace fmtops
