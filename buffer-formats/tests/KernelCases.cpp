/*
 * Builds the table of test cases for the line kernels. Each KernelCase pairs a kernel with a
 * reference written pixel by pixel from the ref rules, and adds the input and output bits per
 * pixel, a flag and an Input kind. Most references take a bool that asks for the block path's
 * results where they differ from the plain path's. kCases covers the colour, mono, float and range
 * kernels. WithPlanes appends the packed and 4:2:2 plane split and merge cases, and KernelCases
 * returns that combined table.
 */
#include "KernelCases.h"

#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "buffer-formats/MonoKernels.h"
#include "buffer-formats/PlaneLines.h"

namespace {

using namespace fmtkernels;
using std::uint32_t;
using std::uint8_t;

// Little-endian 16-bit word k of p, whatever the host's order; Word32 reads 4 bytes the same way.
std::uint16_t Word(const uint8_t* p, int k) { return static_cast<std::uint16_t>(p[2 * k] | (p[2 * k + 1] << 8)); }
uint32_t Word32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
// Writes v in the host's byte order.
void PutWord32(uint8_t* d, uint32_t v) { std::memcpy(d, &v, 4); }

// Per-pixel references over n pixels of the given sizes.
template <int In, int Out, class Rule>
void Each(const uint8_t* s, uint8_t* d, uint32_t n, Rule rule) {
  // Calls the rule for pixel i with its source at In * i bytes and its result at Out * i.
  for (uint32_t i = 0; i < n; ++i) rule(s + In * i, d + Out * i);
}

// 4:2:2 pairs (luma byte offsets y0, y1; chroma u, v) into pixels of Out bytes.
template <int Y0, int U, int Y1, int V, int Out, class Rule>
void Pairs(const uint8_t* s, uint8_t* d, uint32_t n, Rule rule) {
  // i counts pixels and each pixel takes 2 source bytes, so its pair starts at byte 2 * i; an odd
  // n leaves the last pixel unwritten, as the kernels do.
  for (uint32_t i = 0; i + 1 < n; i += 2) {
    rule(s[2 * i + Y0], s[2 * i + U], s[2 * i + V], d + Out * i);
    rule(s[2 * i + Y1], s[2 * i + U], s[2 * i + V], d + Out * (i + 1));
  }
}

template <int Out, class Rule>
void Groups(const uint8_t* s, uint8_t* d, uint32_t n, Rule rule) {
  for (uint32_t i = 0; i + 3 < n; i += 4) {
    // Group i / 4 starts at byte 6 * (i / 4); n 11 checks 8 pixels and leaves 3 untouched.
    const uint8_t* g = s + 6 * (i / 4);
    const int luma[4] = {g[1], g[2], g[4], g[5]};
    for (int k = 0; k < 4; ++k) rule(luma[k], g[0], g[3], d + Out * (i + k));
  }
}

// From RGB pixels (blue at byte B, red at byte R) into pairs Y0 U Y1 V (or U Y0 V Y1).
template <int In, int B, int R, bool LumaSecond>
void ToPairs(const uint8_t* s, uint8_t* d, uint32_t n) {
  for (uint32_t i = 0; i + 1 < n; i += 2) {
    const uint8_t *p = s + In * i, *q = p + In;
    // Each luma comes from its own pixel, U and V from the first pixel p only, through the plain
    // chroma rule.
    const int y0 = ref::Luma(p[R], p[1], p[B]), y1 = ref::Luma(q[R], q[1], q[B]);
    const int u = ref::PlainChroma(ref::Du(p[R], p[1], p[B])), v = ref::PlainChroma(ref::Dv(p[R], p[1], p[B]));
    uint8_t* o = d + 2 * i;
    // LumaSecond swaps each luma with the chroma beside it, giving U Y0 V Y1 in place of Y0 U Y1
    // V.
    const int bytes[4] = {LumaSecond ? u : y0, LumaSecond ? y0 : u, LumaSecond ? v : y1, LumaSecond ? y1 : v};
    for (int k = 0; k < 4; ++k) o[k] = static_cast<uint8_t>(bytes[k]);
  }
}

auto Rgb24Out = [](int y, int u, int v, uint8_t* o) {
  const ref::Rgb c = ref::FromYuv(y, u, v);
  o[0] = uint8_t(c.b), o[1] = uint8_t(c.g), o[2] = uint8_t(c.r);
};
// Put32's last argument is !block, set for the plain path and cleared for the block path; the
// colour itself comes from FromYuv alike on both paths.
auto Rgb32Out(bool block) {
  return [block](int y, int u, int v, uint8_t* o) {
    const ref::Rgb c = ref::FromYuv(y, u, v);
    ref::Put32(o, c.r, c.g, c.b, !block);
  };
}
auto Yuv32Out(bool block) {
  return [block](int y, int u, int v, uint8_t* o) { ref::Put32(o, y, u, v, !block); };
}
// Keeps only the luma, for the Y411 grey case.
auto LumaOut = [](int y, int, int, uint8_t* o) { o[0] = uint8_t(y); };

template <void (*Rule)(int, int, int, bool, int*)>
void ColourFromRgb(const uint8_t* s, uint8_t* d, uint32_t n, bool block) {
  // Bytes 2, 1, 0 go to the rule as R, G, B with block passed through; Put32's last argument is
  // false, as in the other cases whose kernel stores the whole 32-bit word.
  Each<4, 4>(s, d, n, [&](const uint8_t* p, uint8_t* o) {
    int c[3];
    Rule(p[2], p[1], p[0], block, c);
    ref::Put32(o, c[0], c[1], c[2], false);
  });
}

template <bool Intensity>
void ColourToRgb(const uint8_t* s, uint8_t* d, uint32_t n, bool) {
  Each<4, 4>(s, d, n, [&](const uint8_t* p, uint8_t* o) {
    int c[3];
    ref::FromHsv(p[2], p[1], p[0], Intensity, c);
    ref::Put32(o, c[0], c[1], c[2], false);
  });
}

template <int In, int Offset>
void Pick(const uint8_t* s, uint8_t* d, uint32_t n, bool) {
  // Byte Offset of every In-byte pixel, the reference for the pickers.
  for (uint32_t i = 0; i < n; ++i) d[i] = s[In * i + Offset];
}

// Value ranges as line kernels: the run is a one-line buffer of the format
// (contiguous, so the integer formats take the whole-run block loops), and
// BufferMinMax's smallest and largest element, two floats, go where the
// first pixel's result would; the other pixels' places stay as they were.
template <std::uint32_t Format>
void RangeLine(const uint8_t* s, uint8_t* d, uint32_t n) {
  // The descriptor holds one line of n elements with pitch equal to width, so the line reads as
  // one contiguous run.
  BufferDescriptor b{};
  b.format = Format;
  b.formatIndex = BufferFormatIndex(Format);
  b.bitsPerElement = BufferFormatBits(Format);
  b.elementSize = BufferFormatElementSize(Format);
  b.planes = 1;
  b.width = b.pitch = n;
  b.height = b.planeLines = 1;
  b.bytesPerLine = n * b.elementSize;
  b.dataAddress = reinterpret_cast<std::uintptr_t>(s);
  // Both slots start at -1, which stays wherever BufferMinMax writes nothing.
  float range[2] = {-1.0f, -1.0f};
  fmtops::BufferMinMax(&b, &range[0], &range[1]);
  // Copies the two floats, 8 bytes, over the first pixel's place in d.
  std::memcpy(d, range, sizeof range);
}
// The smallest and largest element, NaN skipped; none at all gives 0 and 0.
template <class Element>
void RangeRef(const uint8_t* s, uint8_t* d, uint32_t n, bool) {
  // found stays false until the first element that is not NaN, which sets both low and high; an
  // empty or all-NaN run keeps the value-initialised 0 and 0.
  bool found = false;
  Element low{}, high{};
  for (uint32_t i = 0; i < n; ++i) {
    Element e;
    std::memcpy(&e, s + sizeof(Element) * i, sizeof e);
    if constexpr (std::is_floating_point_v<Element>)
      if (std::isnan(e)) continue;
    low = found && low < e ? low : e;
    high = found && high > e ? high : e;
    found = true;
  }
  const float range[2] = {static_cast<float>(low), static_cast<float>(high)};
  std::memcpy(d, range, sizeof range);
}

// FLOAT into integers as line kernels: scales whose results of random bit
// patterns reach both ends of the target and values between.
constexpr FmtFloatScale kFloatToMono8{0.0, 1e-36, 100.0, 1e38}, kFloatToInt8{0.0, 6e-37, -3.0, 2e38},
    kFloatToMono16{0.0, 2e-34, 9.0, 3e38}, kFloatToInt16{0.0, 3e-35, 5.0, 1e38};

template <fmtrules::Target T, const FmtFloatScale& S>
void FloatLine(const uint8_t* s, uint8_t* d, uint32_t n) {
  // The source bytes are read as n floats; T names the target range for fmtops::FloatToIntegers.
  fmtops::FloatToIntegers(T, reinterpret_cast<const float*>(s), d, n, S);
}
// (v - origin) x factor + base in double precision, kept to Out's range (NaN
// to its low end), the high end from `top` above the origin on, truncated.
template <class Out, const FmtFloatScale& S>
void FloatRef(const uint8_t* s, uint8_t* d, uint32_t n, bool) {
  // The limits of Out give the same ends as LowOf and HighOf: 0 to 255, -128 to 127, 0 to 65535,
  // -32768 to 32767.
  static constexpr double low = std::numeric_limits<Out>::min(), high = std::numeric_limits<Out>::max();
  Each<4, sizeof(Out)>(s, d, n, [](const uint8_t* p, uint8_t* o) {
    float v;
    std::memcpy(&v, p, 4);
    const double distance = double(v) - S.origin;
    double t = distance * S.factor + S.base;
    t = t > low ? t : low;
    t = t < high ? t : high;
    // The top test comes last so it overrides both clamps; a NaN fails every comparison, so t
    // becomes low and the top test leaves it there.
    t = distance >= S.top ? high : t;
    // The cast truncates toward zero: 2.9 gives 2 and -1.5 gives -1.
    const auto w = static_cast<Out>(t);
    std::memcpy(o, &w, sizeof w);
  });
}

// Each entry holds the name, the kernel, the reference, the input and output bits per pixel, a
// flag and the kind of input to feed it.
const std::vector<KernelCase> kCases = {
    {"Rgbr888ToRgb888", Rgbr888ToRgb888,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       // Bytes 0 and 2 swap; byte 1 stays.
       Each<3, 3>(s, d, n, [](const uint8_t* p, uint8_t* o) { o[0] = p[2], o[1] = p[1], o[2] = p[0]; });
     },
     24, 24, true, Input::kPixel3},
    {"Rgbr888ToRgb8888", Rgbr888ToRgb8888,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool block) {
       // p[0] is component 0, so it lands in byte 2: the swap of the 3-byte kernel, widened to 4
       // bytes.
       Each<3, 4>(s, d, n, [&](const uint8_t* p, uint8_t* o) { ref::Put32(o, p[0], p[1], p[2], !block); });
     },
     24, 32, true, Input::kPixel3},
    {"Rgb888ToRgb8888", Rgb888ToRgb8888,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool block) {
       Each<3, 4>(s, d, n, [&](const uint8_t* p, uint8_t* o) { ref::Put32(o, p[2], p[1], p[0], !block); });
     },
     24, 32, true, Input::kPixel3},
    {"Rgb8888ToRgb888", Rgb8888ToRgb888,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<4, 3>(s, d, n, [](const uint8_t* p, uint8_t* o) { std::memcpy(o, p, 3); });
     },
     32, 24, false, Input::kPixel3},
    {"Rgb101010ToRgb888", Rgb101010ToRgb888<0>,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<4, 3>(s, d, n, [](const uint8_t* p, uint8_t* o) {
         const uint32_t w = Word32(p);
         // Each field loses its two low bits, and the field at bits 0 to 9 goes to byte 0.
         o[0] = uint8_t((w & 1023) >> 2), o[1] = uint8_t(((w >> 10) & 1023) >> 2), o[2] = uint8_t(((w >> 20) & 1023) >> 2);
       });
     },
     32, 24, false, Input::kWords},
    {"Rgb101010ToRgb8888", Rgb101010ToRgb8888<0>,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<4, 4>(s, d, n, [](const uint8_t* p, uint8_t* o) {
         const uint32_t w = Word32(p);
         // Put32's last argument is false because the kernel stores the whole word, top byte 0.
         ref::Put32(o, ((w >> 20) & 1023) >> 2, ((w >> 10) & 1023) >> 2, (w & 1023) >> 2, false);
       });
     },
     32, 32, true, Input::kWords},
    {"Rgb101010ToMono16", Rgb101010ToMono16<6>,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<4, 2>(s, d, n, [](const uint8_t* p, uint8_t* o) {
         const uint32_t w = Word32(p), r = (w >> 20) & 1023, g = (w >> 10) & 1023, b = w & 1023;
         // Dividing the unsigned sum by 16384 equals the kernel's shift by 14.
         const uint32_t luma = (9617 * g + 4899 * r + 1868 * b) / 16384;
         // Written low byte first; with Shift 6 the luma is not shifted, so the word holds 0 to
         // 1023.
         o[0] = uint8_t(luma), o[1] = uint8_t(luma >> 8);
       });
     },
     32, 16, false, Input::kWords},
    {"Rgb16161616ToRgb8888", Rgb16161616ToRgb8888<0>,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<8, 4>(s, d, n, [](const uint8_t* p, uint8_t* o) {
         // The high byte of each of the four words, the fourth going to byte 3.
         for (int k = 0; k < 4; ++k) o[k] = uint8_t(Word(p, k) >> 8);
       });
     },
     64, 32, false, Input::kWords},
    {"Rgb16161616ToRgb101010", Rgb16161616ToRgb101010<0>,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<8, 4>(s, d, n, [](const uint8_t* p, uint8_t* o) {
         // The top 10 bits of words 2, 1 and 0 at bits 20, 10 and 0; word 3 has no place.
         PutWord32(o, (uint32_t(Word(p, 2) >> 6) << 20) | (uint32_t(Word(p, 1) >> 6) << 10) | (Word(p, 0) >> 6));
       });
     },
     64, 32, false, Input::kWords},
    {"Rgb8888ToMono8", Rgb8888ToMono8,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<4, 1>(s, d, n, [](const uint8_t* p, uint8_t* o) { o[0] = uint8_t(ref::Luma(p[2], p[1], p[0])); });
     },
     32, 8, true, Input::kPixel3},
    {"Rgb8888ToYuv", Rgb8888ToYuv,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool block) {
       Each<4, 4>(s, d, n, [&](const uint8_t* p, uint8_t* o) {
         const int r = p[2], g = p[1], b = p[0];
         // The chroma rule follows the path under test; the block rule is one lower for a negative
         // difference.
         const auto chroma = block ? ref::BlockChroma : ref::PlainChroma;
         ref::Put32(o, ref::Luma(r, g, b), chroma(ref::Du(r, g, b)), chroma(ref::Dv(r, g, b)), false);
       });
     },
     32, 32, true, Input::kPixel3},
    {"Rgb8888ToYuy2", Rgb8888ToYuy2, [](const uint8_t* s, uint8_t* d, uint32_t n, bool) { ToPairs<4, 0, 2, false>(s, d, n); },
     32, 16, false, Input::kPixel3},
    {"Rgb8888ToUyvy", Rgb8888ToUyvy, [](const uint8_t* s, uint8_t* d, uint32_t n, bool) { ToPairs<4, 0, 2, true>(s, d, n); },
     32, 16, false, Input::kPixel3},
    {"Rgb888ToYuy2", Rgb888ToYuy2, [](const uint8_t* s, uint8_t* d, uint32_t n, bool) { ToPairs<3, 0, 2, false>(s, d, n); },
     24, 16, false, Input::kPixel3},
    {"Rgb888ToUyvy", Rgb888ToUyvy, [](const uint8_t* s, uint8_t* d, uint32_t n, bool) { ToPairs<3, 0, 2, true>(s, d, n); },
     24, 16, false, Input::kPixel3},
    {"Yuy2ToRgb888", Yuy2ToRgb888, [](const uint8_t* s, uint8_t* d, uint32_t n, bool) { Pairs<0, 1, 2, 3, 3>(s, d, n, Rgb24Out); },
     16, 24, false, Input::kPair},
    {"Yuy2ToRgb8888", Yuy2ToRgb8888,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool block) { Pairs<0, 1, 2, 3, 4>(s, d, n, Rgb32Out(block)); }, 16, 32,
     true, Input::kPair},
    {"Yuy2ToYuv", Yuy2ToYuv,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool block) { Pairs<0, 1, 2, 3, 4>(s, d, n, Yuv32Out(block)); }, 16, 32,
     true, Input::kPair},
    {"Yuy2ToMono8", Yuy2ToMono8, Pick<2, 0>, 16, 8, true, Input::kPair},
    {"UyvyToRgb888", UyvyToRgb888, [](const uint8_t* s, uint8_t* d, uint32_t n, bool) { Pairs<1, 0, 3, 2, 3>(s, d, n, Rgb24Out); },
     16, 24, false, Input::kPair},
    {"UyvyToRgb8888", UyvyToRgb8888,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool block) { Pairs<1, 0, 3, 2, 4>(s, d, n, Rgb32Out(block)); }, 16, 32,
     true, Input::kPair},
    {"UyvyToYuv", UyvyToYuv,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) { Pairs<1, 0, 3, 2, 4>(s, d, n, Yuv32Out(false)); }, 16, 32, false,
     Input::kPair},
    {"UyvyToMono8", UyvyToMono8, Pick<2, 1>, 16, 8, true, Input::kPair},
    {"Y411ToRgb888", Y411ToRgb888, [](const uint8_t* s, uint8_t* d, uint32_t n, bool) { Groups<3>(s, d, n, Rgb24Out); }, 12,
     24, false, Input::kGroup},
    {"Y411ToRgb8888", Y411ToRgb8888,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool block) { Groups<4>(s, d, n, Rgb32Out(block)); }, 12, 32, true,
     Input::kGroup},
    {"Y411ToYuv", Y411ToYuv, [](const uint8_t* s, uint8_t* d, uint32_t n, bool) { Groups<4>(s, d, n, Yuv32Out(false)); }, 12,
     32, false, Input::kGroup},
    {"Y411ToMono8", Y411ToMono8, [](const uint8_t* s, uint8_t* d, uint32_t n, bool) { Groups<1>(s, d, n, LumaOut); }, 12, 8,
     false, Input::kGroup},
    {"UyvToRgb888", UyvToRgb888,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<3, 3>(s, d, n, [](const uint8_t* p, uint8_t* o) { Rgb24Out(p[1], p[0], p[2], o); });
     },
     24, 24, false, Input::kPixel3},
    {"UyvToRgb8888", UyvToRgb8888,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       // UyvToRgb8888 has no block loop, so only the plain expectation applies.
       Each<3, 4>(s, d, n, [](const uint8_t* p, uint8_t* o) { Rgb32Out(false)(p[1], p[0], p[2], o); });
     },
     24, 32, false, Input::kPixel3},
    {"UyvToYuv", UyvToYuv,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       // true here goes with the kernel's Store24KeepTop, and Y, the source's byte 1, is passed
       // first.
       Each<3, 4>(s, d, n, [](const uint8_t* p, uint8_t* o) { ref::Put32(o, p[1], p[0], p[2], true); });
     },
     24, 32, false, Input::kPixel3},
    {"UyvToMono8", UyvToMono8, Pick<3, 1>, 24, 8, false, Input::kPixel3},
    {"YuvToRgb8888", YuvToRgb8888,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool block) {
       // Bytes 2, 1, 0 of a 32-bit YUV pixel are Y, U, V.
       Each<4, 4>(s, d, n, [&](const uint8_t* p, uint8_t* o) { Rgb32Out(block)(p[2], p[1], p[0], o); });
     },
     32, 32, true, Input::kPixel3},
    {"YuvToMono8", YuvToMono8, Pick<4, 2>, 32, 8, false, Input::kPixel3},
    {"Rgb8888ToHsv", Rgb8888ToHsv, ColourFromRgb<ref::Hsv>, 32, 32, true, Input::kPixel3},
    {"Rgb8888ToHsi", Rgb8888ToHsi, ColourFromRgb<ref::Hsi>, 32, 32, true, Input::kPixel3},
    {"HsvToRgb8888", HsvToRgb8888, ColourToRgb<false>, 32, 32, true, Input::kPixel3},
    {"HsiToRgb8888", HsiToRgb8888, ColourToRgb<true>, 32, 32, false, Input::kPixel3},
    {"Rgb8888ToLab", Rgb8888ToLab,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<4, 4>(s, d, n, [](const uint8_t* p, uint8_t* o) {
         int c[3];
         // R, G, B come from bytes 2, 1, 0; LAB has no block loop, so the bool is unused.
         ref::Lab(p[2], p[1], p[0], c);
         ref::Put32(o, c[0], c[1], c[2], false);
       });
     },
     32, 32, false, Input::kPixel3},
    {"LabToRgb8888", LabToRgb8888,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<4, 4>(s, d, n, [](const uint8_t* p, uint8_t* o) {
         int c[3];
         // L, a, b come from bytes 2, 1, 0, the order in which RgbToLab's Pack3 stores them.
         ref::FromLab(p[2], p[1], p[0], c);
         ref::Put32(o, c[0], c[1], c[2], false);
       });
     },
     32, 32, false, Input::kPixel3},
    {"HsvToMono8", HsvToMono8, Pick<4, 0>, 32, 8, false, Input::kPixel3},
    {"LabToMono8", LabToMono8, Pick<4, 2>, 32, 8, false, Input::kPixel3},
    {"Mono8ToRgb8888", Mono8ToRgb8888,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       // Every byte of the pixel, byte 3 included, takes the grey value.
       Each<1, 4>(s, d, n, [](const uint8_t* p, uint8_t* o) { std::memset(o, p[0], 4); });
     },
     8, 32, true, Input::kOther},
    // The mono kernels, as line kernels of one argument set each.
    {"Mono8ToYuy2Mmx", [](const uint8_t* s, uint8_t* d, uint32_t n) { fmtops::Mono8ToYuy2Mmx(s, d, n); },
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       // Each grey byte becomes a Y with a chroma of 128 beside it.
       Each<1, 2>(s, d, n, [](const uint8_t* p, uint8_t* o) { o[0] = p[0], o[1] = 128; });
     },
     8, 16, true, Input::kOther},
    {"Mono16ToYuy2Mmx", [](const uint8_t* s, uint8_t* d, uint32_t n) { fmtops::Mono16ToYuy2Mmx(s, d, n, 4); },
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       // The word shifted right by 4 and cut to its low 8 bits: 0x0ABC gives 0xAB, and bits 12 to
       // 15 are lost.
       Each<2, 2>(s, d, n, [](const uint8_t* p, uint8_t* o) { o[0] = uint8_t(Word(p, 0) >> 4), o[1] = 128; });
     },
     16, 16, true, Input::kOther},
    {"Mono16ShiftToMono8", [](const uint8_t* s, uint8_t* d, uint32_t n) { fmtops::Mono16ShiftToMono8(s, d, n, 3); },
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       // Shifted right by 3, then the low 8 bits: 0x07F8 gives 0xFF.
       Each<2, 1>(s, d, n, [](const uint8_t* p, uint8_t* o) { o[0] = uint8_t(Word(p, 0) >> 3); });
     },
     16, 8, true, Input::kOther},
    {"BitReverseBytesMmx", [](const uint8_t* s, uint8_t* d, uint32_t n) { fmtops::BitReverseBytesMmx(s, d, n); },
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<1, 1>(s, d, n, [](const uint8_t* p, uint8_t* o) {
         o[0] = 0;
         // Bit k moves to bit 7 - k: 0x01 gives 0x80 and 0x0F gives 0xF0.
         for (int k = 0; k < 8; ++k) o[0] = uint8_t(o[0] | (((p[0] >> k) & 1) << (7 - k)));
       });
     },
     8, 8, true, Input::kOther},
    {"Mono1Expand", [](const uint8_t* s, uint8_t* d, uint32_t n) { fmtops::Mono1ExpandLine(s, d, n, 0xC0, 0x03); },
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<1, 8>(s, d, n, [](const uint8_t* p, uint8_t* o) {
         // Bit k of the source byte, lowest first, chooses output byte k: set gives 0xC0, clear
         // 0x03, so 0x05 gives C0 03 C0 03 03 03 03 03.
         for (int k = 0; k < 8; ++k) o[k] = (p[0] >> k) & 1 ? 0xC0 : 0x03;
       });
     },
     8, 64, true, Input::kOther},
    {"ThresholdU8", [](const uint8_t* s, uint8_t* d, uint32_t n) { fmtops::ThresholdLine(s, d, n, 128, false); },
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       // Pixel i sets or clears bit i % 8 of byte i / 8, lowest bit first, by s[i] >= 128; the
       // other bits of a partly used last byte keep their value.
       for (uint32_t i = 0; i < n; ++i)
         d[i / 8] = uint8_t((d[i / 8] & ~(1u << (i % 8))) | ((s[i] >= 128 ? 1u : 0u) << (i % 8)));
     },
     8, 1, true, Input::kOther},
    {"ThresholdI8", [](const uint8_t* s, uint8_t* d, uint32_t n) { fmtops::ThresholdLine(s, d, n, 1, true); },
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       // The bytes are read as signed, so 0 and 0x80 to 0xFF give 0, while 1 to 127 give 1.
       for (uint32_t i = 0; i < n; ++i)
         d[i / 8] = uint8_t((d[i / 8] & ~(1u << (i % 8))) | ((std::int8_t(s[i]) >= 1 ? 1u : 0u) << (i % 8)));
     },
     8, 1, true, Input::kOther},
    {"FloatToMono8", FloatLine<fmtrules::Target::kMono8, kFloatToMono8>, FloatRef<std::uint8_t, kFloatToMono8>, 32, 8,
     true, Input::kOther},
    {"FloatToInt8", FloatLine<fmtrules::Target::kInt8, kFloatToInt8>, FloatRef<std::int8_t, kFloatToInt8>, 32, 8, true,
     Input::kOther},
    {"FloatToMono16", FloatLine<fmtrules::Target::kMono16, kFloatToMono16>, FloatRef<std::uint16_t, kFloatToMono16>, 32,
     16, true, Input::kOther},
    {"FloatToInt16", FloatLine<fmtrules::Target::kInt16, kFloatToInt16>, FloatRef<std::int16_t, kFloatToInt16>, 32, 16,
     true, Input::kOther},
    {"MinMaxU8Mmx", RangeLine<kBufferFormatMono8>, RangeRef<std::uint8_t>, 8, 64, false, Input::kOther},
    {"MinMaxI8Mmx", RangeLine<kBufferFormatInt8>, RangeRef<std::int8_t>, 8, 64, false, Input::kOther},
    {"MinMaxU16Mmx", RangeLine<kBufferFormatMono16>, RangeRef<std::uint16_t>, 16, 64, false, Input::kOther},
    {"MinMaxI16Mmx", RangeLine<kBufferFormatInt16>, RangeRef<std::int16_t>, 16, 64, false, Input::kOther},
    {"MinMaxFloat", RangeLine<kBufferFormatFloat>, RangeRef<float>, 32, 64, false, Input::kOther},
};

// ---- Plane split and merge: the three planes lie one after another, n
// elements each (in the destination of a split, the source of a merge) ----

template <int PlaneBytes>
std::uint32_t PlaneAt(const uint8_t* planes, uint32_t n, int k, uint32_t i) {
  // The three planes lie one after another, n elements each, so plane k starts at element k * n.
  const uint8_t* p = planes + std::size_t{PlaneBytes} * (std::size_t(k) * n + i);
  // 2-byte elements are read little-endian.
  return PlaneBytes == 1 ? p[0] : Word(p, 0);
}
template <int PlaneBytes>
void PutPlane(uint8_t* planes, uint32_t n, int k, uint32_t i, std::uint32_t v) {
  uint8_t* p = planes + std::size_t{PlaneBytes} * (std::size_t(k) * n + i);
  p[0] = uint8_t(v);
  if (PlaneBytes == 2) p[1] = uint8_t(v >> 8);
}
uint32_t Pixel(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  // Builds the value from the pixel's bytes with the last byte highest, so a multi-byte pixel
  // reads little-endian.
  for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | p[k];
  return v;
}
// Writes the low `bytes` bytes of v, lowest first; the 64-bit value can hold a 48-bit pixel.
void PutPixel(uint8_t* p, int bytes, std::uint64_t v) {
  for (int k = 0; k < bytes; ++k) p[k] = uint8_t(v >> (8 * k));
}

// A packed layout's split and merge as line kernels (all planes, the loops' own shifts).
template <const fmtops::PackedPlaneLayout& L>
void SplitLine(const uint8_t* s, uint8_t* d, uint32_t n) {
  // Bytes per plane; the kernel gets the three plane starts and the layout's own kernelScale.
  const std::size_t plane = std::size_t{L.planeBytes} * n;
  fmtops::SplitPackedLine(L, L.kernelScale, s, {d, d + plane, d + 2 * plane}, n);
}
template <const fmtops::PackedPlaneLayout& L>
void MergeLine(const uint8_t* s, uint8_t* d, uint32_t n) {
  const std::size_t plane = std::size_t{L.planeBytes} * n;
  fmtops::MergePackedLine(L, L.kernelScale, {s, s + plane, s + 2 * plane}, d, n);
}

// Split references: plane k from the pixel's bytes b or value p.
template <int PixelBytes, int PlaneBytes, class Rule>
void SplitRef(const uint8_t* s, uint8_t* d, uint32_t n, Rule rule) {
  for (uint32_t i = 0; i < n; ++i) {
    std::uint32_t planes[3];
    // The rule fills the three plane values of pixel i, plane 1 first.
    rule(s + PixelBytes * i, planes);
    for (int k = 0; k < 3; ++k) PutPlane<PlaneBytes>(d, n, k, i, planes[k]);
  }
}
template <int PixelBytes, int PlaneBytes, class Rule>
void MergeRef(const uint8_t* s, uint8_t* d, uint32_t n, Rule rule) {
  for (uint32_t i = 0; i < n; ++i)
    PutPixel(d + PixelBytes * i, PixelBytes,
             rule(PlaneAt<PlaneBytes>(s, n, 0, i), PlaneAt<PlaneBytes>(s, n, 1, i), PlaneAt<PlaneBytes>(s, n, 2, i)));
}

// 4:2:2 pairs of the planes in `mask` (4 Y, 2 U, 1 V); Y at byte y0 of a
// pair, U at u, V at v. A pixel whose pair is cut by the line's end reads V as 0.
template <bool LumaSecond, unsigned Mask>
void SplitPairsLine(const uint8_t* s, uint8_t* d, uint32_t n) {
  // Mask bit 2 - k chooses plane k (4 Y, 2 U, 1 V); a plane not chosen goes as nullptr, so mask 5
  // passes Y and V only.
  const auto at = [&](int k) { return (Mask >> (2 - k)) & 1 ? d + std::size_t(k) * n : nullptr; };
  fmtops::SplitPairLine(LumaSecond ? fmtops::kUyvy : fmtops::kYuy2, 0, s, {at(0), at(1), at(2)}, n);
}
template <bool LumaSecond, unsigned Mask>
void MergePairsLine(const uint8_t* s, uint8_t* d, uint32_t n) {
  const auto at = [&](int k) -> const uint8_t* { return (Mask >> (2 - k)) & 1 ? s + std::size_t(k) * n : nullptr; };
  fmtops::MergePairLine(LumaSecond ? fmtops::kUyvy : fmtops::kYuy2, 0, {at(0), at(1), at(2)}, d, n);
}
template <bool LumaSecond, unsigned Mask>
void SplitPairsRef(const uint8_t* s, uint8_t* d, uint32_t n, bool) {
  // Offsets inside a pair: YUY2 has Y0 at 0, U at 1, V at 3; UYVY has U at 0, Y0 at 1, V at 2.
  // Luma is indexed from 2 * i because there is one luma every 2 bytes.
  const uint32_t y = LumaSecond ? 1 : 0, u = LumaSecond ? 0 : 1, v = LumaSecond ? 2 : 3;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t pair = 4 * (i / 2);
    // The source line has 2 * n bytes, so a pair cut by an odd n reads V as 0: with n 3, pixel 2's
    // V would be byte 7, past the 6 bytes.
    const int values[3] = {s[2 * i + y], s[pair + u], pair + v < 2 * n ? s[pair + v] : 0};
    for (int k = 0; k < 3; ++k)
      if ((Mask >> (2 - k)) & 1) d[std::size_t(k) * n + i] = uint8_t(values[k]);
  }
}
template <bool LumaSecond, unsigned Mask>
void MergePairsRef(const uint8_t* s, uint8_t* d, uint32_t n, bool) {
  for (uint32_t i = 0; i < n; ++i) {
    // A plane missing from the mask reads as 0 for Y and 128 for U or V.
    const int luma = Mask & 4 ? s[i] : 0;
    // An even pixel carries its pair's U from plane 2 at its own index; an odd pixel carries V
    // from plane 3 at its own index.
    const int chroma = i % 2 == 0 ? (Mask & 2 ? s[n + i] : 128) : (Mask & 1 ? s[2 * std::size_t{n} + i] : 128);
    d[2 * i] = uint8_t(LumaSecond ? chroma : luma);
    d[2 * i + 1] = uint8_t(LumaSecond ? luma : chroma);
  }
}

template <bool LumaSecond, unsigned... Masks>
void AddPairCases(std::vector<KernelCase>& cases, std::integer_sequence<unsigned, Masks...>) {
  // A deque keeps its elements in place as more are pushed at the back, and static keeps them past
  // this call, so every stored c_str pointer stays valid.
  static std::deque<std::string> names;  // the cases keep pointers to their names
  // Masks + 1 turns 0 to 6 into the masks 1 to 7, skipping the empty mask.
  const FmtLineKernel splits[] = {SplitPairsLine<LumaSecond, Masks + 1>...};
  const RefLine splitRules[] = {SplitPairsRef<LumaSecond, Masks + 1>...};
  const FmtLineKernel merges[] = {MergePairsLine<LumaSecond, Masks + 1>...};
  const RefLine mergeRules[] = {MergePairsRef<LumaSecond, Masks + 1>...};
  const std::string layout = LumaSecond ? "Uyvy" : "Yuy2";
  for (unsigned m = 0; m < sizeof...(Masks); ++m) {
    names.push_back("SplitPlanes" + layout + "Mask" + std::to_string(m + 1));
    // 16 bits per source pixel into three 8-bit planes, 24 bits per pixel; the merge goes the
    // other way.
    cases.push_back({names.back().c_str(), splits[m], splitRules[m], 16, 24, true, Input::kPair});
    names.push_back("MergePlanes" + layout + "Mask" + std::to_string(m + 1));
    cases.push_back({names.back().c_str(), merges[m], mergeRules[m], 24, 16, true, Input::kOther});
  }
}

// Takes its own copy of the cases and appends the plane cases to it.
std::vector<KernelCase> WithPlanes(std::vector<KernelCase> cases) {
  using fmtops::kPlanes101010;
  using fmtops::kPlanes32;
  using fmtops::kPlanesRgb161616;
  using fmtops::kPlanesRgb565;
  using fmtops::kPlanesRgb5551;
  using fmtops::kPlanesRgb888;
  const auto row = [&](const char* name, FmtLineKernel kernel, RefLine reference, uint32_t in, uint32_t out, Input input) {
    // Every plane case gets the flag true.
    cases.push_back({name, kernel, reference, in, out, true, input});
  };
  row("SplitPlanes24", SplitLine<kPlanesRgb888>,
      [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
        // Plane 1 takes b2, the byte stored highest, and plane 3 takes b0.
        SplitRef<3, 1>(s, d, n, [](const uint8_t* b, std::uint32_t* p) { p[0] = b[2], p[1] = b[1], p[2] = b[0]; });
      },
      24, 24, Input::kPixel3);
  row("MergePlanes24", MergeLine<kPlanesRgb888>,
      [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
        // Plane 1 goes back to byte 2.
        MergeRef<3, 1>(s, d, n, [](uint32_t p1, uint32_t p2, uint32_t p3) { return (p1 << 16) | (p2 << 8) | p3; });
      },
      24, 24, Input::kOther);
  row("SplitPlanes32", SplitLine<kPlanes32>,
      [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
        SplitRef<4, 1>(s, d, n, [](const uint8_t* b, std::uint32_t* p) { p[0] = b[2], p[1] = b[1], p[2] = b[0]; });
      },
      32, 24, Input::kPixel3);
  row("MergePlanes32", MergeLine<kPlanes32>,
      [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
        // The value's top byte is 0, so the merged pixel's byte 3 is expected as 0.
        MergeRef<4, 1>(s, d, n, [](uint32_t p1, uint32_t p2, uint32_t p3) { return (p1 << 16) | (p2 << 8) | p3; });
      },
      24, 32, Input::kOther);
  row("SplitPlanes101010", SplitLine<kPlanes101010>,
      [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
        SplitRef<4, 2>(s, d, n, [](const uint8_t* b, std::uint32_t* p) {
          const uint32_t w = Pixel(b, 4);
          // Each field moves to the top of its 16-bit element with the low 6 bits 0: 0x3FF gives
          // 0xFFC0.
          p[0] = ((w >> 20) & 1023) << 6, p[1] = ((w >> 10) & 1023) << 6, p[2] = (w & 1023) << 6;
        });
      },
      32, 48, Input::kWords);
  row("MergePlanes101010", MergeLine<kPlanes101010>,
      [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
        // Dropping each element's low 6 bits truncates it back to 10; bits 30 and 31 are expected
        // as 0.
        MergeRef<4, 2>(s, d, n,
                       [](uint32_t p1, uint32_t p2, uint32_t p3) { return ((p1 >> 6) << 20) | ((p2 >> 6) << 10) | (p3 >> 6); });
      },
      48, 32, Input::kOther);
  row("SplitPlanes48", SplitLine<kPlanesRgb161616>,
      [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
        SplitRef<6, 2>(s, d, n, [](const uint8_t* b, std::uint32_t* p) { p[0] = Word(b, 2), p[1] = Word(b, 1), p[2] = Word(b, 0); });
      },
      48, 48, Input::kWords);
  row("MergePlanes48", MergeLine<kPlanesRgb161616>,
      [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
        MergeRef<6, 2>(s, d, n, [](uint32_t p1, uint32_t p2, uint32_t p3) {
          // A 48-bit pixel needs the 64-bit value, with plane 1 in the highest word.
          return (std::uint64_t{p1} << 32) | (std::uint64_t{p2} << 16) | p3;
        });
      },
      48, 48, Input::kOther);
  row("SplitPlanes565", SplitLine<kPlanesRgb565>,
      [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
        SplitRef<2, 1>(s, d, n, [](const uint8_t* b, std::uint32_t* p) {
          const uint32_t w = Pixel(b, 2);
          // Red at bits 11 to 15 shifts up 3, green's 6 bits up 2, blue up 3: 0xFFFF gives 0xF8,
          // 0xFC, 0xF8.
          p[0] = (w >> 11) << 3, p[1] = ((w >> 5) & 63) << 2, p[2] = (w & 31) << 3;
        });
      },
      16, 24, Input::kWords);
  row("MergePlanes565", MergeLine<kPlanesRgb565>,
      [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
        // Each plane byte loses the low bits its field cannot hold.
        MergeRef<2, 1>(s, d, n, [](uint32_t p1, uint32_t p2, uint32_t p3) { return ((p1 >> 3) << 11) | ((p2 >> 2) << 5) | (p3 >> 3); });
      },
      24, 16, Input::kOther);
  row("SplitPlanes5551", SplitLine<kPlanesRgb5551>,
      [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
        SplitRef<2, 1>(s, d, n, [](const uint8_t* b, std::uint32_t* p) {
          const uint32_t w = Pixel(b, 2);
          // Bit 15 plays no part: it is masked off here and left 0 in the merge below.
          p[0] = ((w >> 10) & 31) << 3, p[1] = ((w >> 5) & 31) << 3, p[2] = (w & 31) << 3;
        });
      },
      16, 24, Input::kWords);
  row("MergePlanes5551", MergeLine<kPlanesRgb5551>,
      [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
        MergeRef<2, 1>(s, d, n, [](uint32_t p1, uint32_t p2, uint32_t p3) { return ((p1 >> 3) << 10) | ((p2 >> 3) << 5) | (p3 >> 3); });
      },
      24, 16, Input::kOther);
  // Seven masks for each of YUY2 and UYVY, each with a split and a merge: 28 cases.
  AddPairCases<false>(cases, std::make_integer_sequence<unsigned, 7>());
  AddPairCases<true>(cases, std::make_integer_sequence<unsigned, 7>());
  return cases;
}

// Built during static initialisation; kCases is defined earlier in this file, so it is ready
// first.
const std::vector<KernelCase> kAllCases = WithPlanes(kCases);

}  // namespace

// Returns the one table built at start-up, the same on every call.
const std::vector<KernelCase>& KernelCases() { return kAllCases; }
