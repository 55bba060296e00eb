#include "KernelCases.h"

#include "buffer-formats/MonoKernels.h"

namespace {

using namespace fmtkernels;
using std::uint32_t;
using std::uint8_t;

std::uint16_t Word(const uint8_t* p, int k) { return static_cast<std::uint16_t>(p[2 * k] | (p[2 * k + 1] << 8)); }
uint32_t Word32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
void PutWord32(uint8_t* d, uint32_t v) { std::memcpy(d, &v, 4); }

// Per-pixel references over n pixels of the given sizes.
template <int In, int Out, class Rule>
void Each(const uint8_t* s, uint8_t* d, uint32_t n, Rule rule) {
  for (uint32_t i = 0; i < n; ++i) rule(s + In * i, d + Out * i);
}

// 4:2:2 pairs (luma byte offsets y0, y1; chroma u, v) into pixels of Out bytes.
template <int Y0, int U, int Y1, int V, int Out, class Rule>
void Pairs(const uint8_t* s, uint8_t* d, uint32_t n, Rule rule) {
  for (uint32_t i = 0; i + 1 < n; i += 2) {
    rule(s[2 * i + Y0], s[2 * i + U], s[2 * i + V], d + Out * i);
    rule(s[2 * i + Y1], s[2 * i + U], s[2 * i + V], d + Out * (i + 1));
  }
}

template <int Out, class Rule>
void Groups(const uint8_t* s, uint8_t* d, uint32_t n, Rule rule) {
  for (uint32_t i = 0; i + 3 < n; i += 4) {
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
    const int y0 = ref::Luma(p[R], p[1], p[B]), y1 = ref::Luma(q[R], q[1], q[B]);
    const int u = ref::PlainChroma(ref::Du(p[R], p[1], p[B])), v = ref::PlainChroma(ref::Dv(p[R], p[1], p[B]));
    uint8_t* o = d + 2 * i;
    const int bytes[4] = {LumaSecond ? u : y0, LumaSecond ? y0 : u, LumaSecond ? v : y1, LumaSecond ? y1 : v};
    for (int k = 0; k < 4; ++k) o[k] = static_cast<uint8_t>(bytes[k]);
  }
}

auto Rgb24Out = [](int y, int u, int v, uint8_t* o) {
  const ref::Rgb c = ref::FromYuv(y, u, v);
  o[0] = uint8_t(c.b), o[1] = uint8_t(c.g), o[2] = uint8_t(c.r);
};
auto Rgb32Out(bool block) {
  return [block](int y, int u, int v, uint8_t* o) {
    const ref::Rgb c = ref::FromYuv(y, u, v);
    ref::Put32(o, c.r, c.g, c.b, !block);
  };
}
auto Yuv32Out(bool block) {
  return [block](int y, int u, int v, uint8_t* o) { ref::Put32(o, y, u, v, !block); };
}
auto LumaOut = [](int y, int, int, uint8_t* o) { o[0] = uint8_t(y); };

template <void (*Rule)(int, int, int, bool, int*)>
void ColourFromRgb(const uint8_t* s, uint8_t* d, uint32_t n, bool block) {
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
  for (uint32_t i = 0; i < n; ++i) d[i] = s[In * i + Offset];
}

const std::vector<KernelCase> kCases = {
    {"Rgbr888ToRgb888", Rgbr888ToRgb888,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<3, 3>(s, d, n, [](const uint8_t* p, uint8_t* o) { o[0] = p[2], o[1] = p[1], o[2] = p[0]; });
     },
     24, 24, true, Input::kPixel3},
    {"Rgbr888ToRgb8888", Rgbr888ToRgb8888,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool block) {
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
         o[0] = uint8_t((w & 1023) >> 2), o[1] = uint8_t(((w >> 10) & 1023) >> 2), o[2] = uint8_t(((w >> 20) & 1023) >> 2);
       });
     },
     32, 24, false, Input::kWords},
    {"Rgb101010ToRgb8888", Rgb101010ToRgb8888<0>,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<4, 4>(s, d, n, [](const uint8_t* p, uint8_t* o) {
         const uint32_t w = Word32(p);
         ref::Put32(o, ((w >> 20) & 1023) >> 2, ((w >> 10) & 1023) >> 2, (w & 1023) >> 2, false);
       });
     },
     32, 32, true, Input::kWords},
    {"Rgb101010ToMono16", Rgb101010ToMono16<6>,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<4, 2>(s, d, n, [](const uint8_t* p, uint8_t* o) {
         const uint32_t w = Word32(p), r = (w >> 20) & 1023, g = (w >> 10) & 1023, b = w & 1023;
         const uint32_t luma = (9617 * g + 4899 * r + 1868 * b) / 16384;
         o[0] = uint8_t(luma), o[1] = uint8_t(luma >> 8);
       });
     },
     32, 16, false, Input::kWords},
    {"Rgb16161616ToRgb8888", Rgb16161616ToRgb8888<0>,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<8, 4>(s, d, n, [](const uint8_t* p, uint8_t* o) {
         for (int k = 0; k < 4; ++k) o[k] = uint8_t(Word(p, k) >> 8);
       });
     },
     64, 32, false, Input::kWords},
    {"Rgb16161616ToRgb101010", Rgb16161616ToRgb101010<0>,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<8, 4>(s, d, n, [](const uint8_t* p, uint8_t* o) {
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
       Each<3, 4>(s, d, n, [](const uint8_t* p, uint8_t* o) { Rgb32Out(false)(p[1], p[0], p[2], o); });
     },
     24, 32, false, Input::kPixel3},
    {"UyvToYuv", UyvToYuv,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<3, 4>(s, d, n, [](const uint8_t* p, uint8_t* o) { ref::Put32(o, p[1], p[0], p[2], true); });
     },
     24, 32, false, Input::kPixel3},
    {"UyvToMono8", UyvToMono8, Pick<3, 1>, 24, 8, false, Input::kPixel3},
    {"YuvToRgb8888", YuvToRgb8888,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool block) {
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
         ref::Lab(p[2], p[1], p[0], c);
         ref::Put32(o, c[0], c[1], c[2], false);
       });
     },
     32, 32, false, Input::kPixel3},
    {"LabToRgb8888", LabToRgb8888,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<4, 4>(s, d, n, [](const uint8_t* p, uint8_t* o) {
         int c[3];
         ref::FromLab(p[2], p[1], p[0], c);
         ref::Put32(o, c[0], c[1], c[2], false);
       });
     },
     32, 32, false, Input::kPixel3},
    {"HsvToMono8", HsvToMono8, Pick<4, 0>, 32, 8, false, Input::kPixel3},
    {"LabToMono8", LabToMono8, Pick<4, 2>, 32, 8, false, Input::kPixel3},
    {"Mono8ToRgb8888", Mono8ToRgb8888,
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<1, 4>(s, d, n, [](const uint8_t* p, uint8_t* o) { std::memset(o, p[0], 4); });
     },
     8, 32, true, Input::kOther},
    // The mono kernels, as line kernels of one argument set each.
    {"Mono8ToYuy2Mmx", [](const uint8_t* s, uint8_t* d, uint32_t n) { fmtops::Mono8ToYuy2Mmx(s, d, n); },
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<1, 2>(s, d, n, [](const uint8_t* p, uint8_t* o) { o[0] = p[0], o[1] = 128; });
     },
     8, 16, true, Input::kOther},
    {"Mono16ToYuy2Mmx", [](const uint8_t* s, uint8_t* d, uint32_t n) { fmtops::Mono16ToYuy2Mmx(s, d, n, 4); },
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<2, 2>(s, d, n, [](const uint8_t* p, uint8_t* o) { o[0] = uint8_t(Word(p, 0) >> 4), o[1] = 128; });
     },
     16, 16, true, Input::kOther},
    {"Mono16ShiftToMono8", [](const uint8_t* s, uint8_t* d, uint32_t n) { fmtops::Mono16ShiftToMono8(s, d, n, 3); },
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<2, 1>(s, d, n, [](const uint8_t* p, uint8_t* o) { o[0] = uint8_t(Word(p, 0) >> 3); });
     },
     16, 8, true, Input::kOther},
    {"BitReverseBytesMmx", [](const uint8_t* s, uint8_t* d, uint32_t n) { fmtops::BitReverseBytesMmx(s, d, n); },
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<1, 1>(s, d, n, [](const uint8_t* p, uint8_t* o) {
         o[0] = 0;
         for (int k = 0; k < 8; ++k) o[0] = uint8_t(o[0] | (((p[0] >> k) & 1) << (7 - k)));
       });
     },
     8, 8, true, Input::kOther},
    {"Mono1Expand", [](const uint8_t* s, uint8_t* d, uint32_t n) { fmtops::Mono1ExpandLine(s, d, n, 0xC0, 0x03); },
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<1, 8>(s, d, n, [](const uint8_t* p, uint8_t* o) {
         for (int k = 0; k < 8; ++k) o[k] = (p[0] >> k) & 1 ? 0xC0 : 0x03;
       });
     },
     8, 64, true, Input::kOther},
    {"ThresholdU8", [](const uint8_t* s, uint8_t* d, uint32_t n) { fmtops::ThresholdLine(s, d, n, 128, false); },
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       for (uint32_t i = 0; i < n; ++i)
         d[i / 8] = uint8_t((d[i / 8] & ~(1u << (i % 8))) | ((s[i] >= 128 ? 1u : 0u) << (i % 8)));
     },
     8, 1, true, Input::kOther},
    {"ThresholdI8", [](const uint8_t* s, uint8_t* d, uint32_t n) { fmtops::ThresholdLine(s, d, n, 1, true); },
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       for (uint32_t i = 0; i < n; ++i)
         d[i / 8] = uint8_t((d[i / 8] & ~(1u << (i % 8))) | ((std::int8_t(s[i]) >= 1 ? 1u : 0u) << (i % 8)));
     },
     8, 1, true, Input::kOther},
    {"FloatToInt16",
     [](const uint8_t* s, uint8_t* d, uint32_t n) {
       fmtops::FloatToIntegers(fmtrules::Target::kInt16, reinterpret_cast<const float*>(s), d, n, 3e-35f, -5.0f);
     },
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<4, 2>(s, d, n, [](const uint8_t* p, uint8_t* o) {
         float v;
         std::memcpy(&v, p, 4);
         float t = 3e-35f * v + 5.0f;
         t = t > -32768.0f ? t : -32768.0f;
         t = t < 32767.0f ? t : 32767.0f;
         const auto w = static_cast<std::int16_t>(t);
         std::memcpy(o, &w, 2);
       });
     },
     32, 16, true, Input::kOther},
    {"FloatToMono8",
     [](const uint8_t* s, uint8_t* d, uint32_t n) {
       fmtops::FloatToIntegers(fmtrules::Target::kMono8, reinterpret_cast<const float*>(s), d, n, 1e-36f, -100.0f);
     },
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       Each<4, 1>(s, d, n, [](const uint8_t* p, uint8_t* o) {
         float v;
         std::memcpy(&v, p, 4);
         float t = 1e-36f * v + 100.0f;
         t = t > 0.0f ? t : 0.0f;
         t = t < 255.0f ? t : 255.0f;
         o[0] = static_cast<uint8_t>(t);
       });
     },
     32, 8, true, Input::kOther},
    // RGB8888 into three planes, laid one after another in the destination.
    {"SplitRgb32ToPlanes",
     [](const uint8_t* s, uint8_t* d, uint32_t n) {
       if (const FmtBlockLoops* loops = FmtActiveBlockLoops()) {
         loops->SplitRgb32ToPlanes(s, d, d + n, d + 2 * n, n);
       } else {
         for (uint32_t i = 0; i < n; ++i) d[i] = s[4 * i + 2], d[n + i] = s[4 * i + 1], d[2 * n + i] = s[4 * i];
       }
     },
     [](const uint8_t* s, uint8_t* d, uint32_t n, bool) {
       for (uint32_t i = 0; i < n; ++i)
         for (uint32_t k = 0; k < 3; ++k) d[k * n + i] = s[4 * i + 2 - k];
     },
     32, 24, true, Input::kOther},
};

}  // namespace

const std::vector<KernelCase>& KernelCases() { return kCases; }
