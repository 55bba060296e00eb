// Line kernels from the RGB formats: byte order, wide colour, luma, YUV and
// 4:2:2 pairs, and grey to RGB8888.
#include "buffer-formats/kernels/LineAccess.h"
#include "buffer-formats/kernels/LineKernels.h"
#include "buffer-formats/kernels/PixelRules.h"

namespace fmtkernels {

using namespace fmtrules;

// Swaps bytes 0 and 2 of each 3-byte pixel; all three are read before any is written, so source
// and destination may be the same line.
void Rgbr888ToRgb888(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  if (OnBlockPath(&FmtBlockLoops::LineSwap24Mmx, s, d, count)) return;
  for (std::uint32_t i = 0; i < count; ++i, s += 3, d += 3) {
    const std::uint8_t b0 = s[0], b1 = s[1], b2 = s[2];
    d[0] = b2;
    d[1] = b1;
    d[2] = b0;
  }
}

// Pack3(s[0], s[1], s[2]) puts s[0] in byte 2, so the outer bytes swap on the way to 4 bytes;
// Store24KeepTop leaves each destination byte 3 as it was.
void Rgbr888ToRgb8888(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  if (OnBlockPath(&FmtBlockLoops::Line24To32SwapMmx, s, d, count)) return;
  for (std::uint32_t i = 0; i < count; ++i, s += 3, d += 4) Store24KeepTop(d, Pack3(s[0], s[1], s[2]));
}

// Pack3 of bytes 2, 1, 0 reproduces the source order, so this only widens each pixel from 3 to 4
// bytes.
void Rgb888ToRgb8888(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  if (OnBlockPath(&FmtBlockLoops::LineRgb24ToRgb32Mmx, s, d, count)) return;
  for (std::uint32_t i = 0; i < count; ++i, s += 3, d += 4) Store24KeepTop(d, Pack3(s[2], s[1], s[0]));
}

// Drops byte 3 and copies bytes 0 to 2 unchanged; there is no block loop.
void Rgb8888ToRgb888(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i, s += 4, d += 3) std::memcpy(d, s, 3);
}

template <unsigned Shift>
void Rgb101010ToRgb888(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  // Each 10-bit field loses its low 2 - Shift bits; with Shift 0 the field 515 becomes 128, and
  // bits 0 to 9 land in byte 0.
  for (std::uint32_t i = 0; i < count; ++i, s += 4, d += 3) {
    const std::uint32_t w = Load32(s);
    d[0] = static_cast<std::uint8_t>((w & 0x3FF) >> (2 - Shift));
    d[1] = static_cast<std::uint8_t>(((w >> 10) & 0x3FF) >> (2 - Shift));
    d[2] = static_cast<std::uint8_t>(((w >> 20) & 0x3FF) >> (2 - Shift));
  }
}

template <unsigned Shift>
void Rgb101010ToRgb8888(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  // Only Shift 0 has a block loop. Shifting by 22 - Shift and masking with 255 keeps the top 8
  // bits of the field at bits 20 to 29, which becomes component 0 (byte 2); the word's top 8 bits
  // are 0.
  if (Shift == 0 && OnBlockPath(&FmtBlockLoops::Line101010To32Mmx, s, d, count)) return;
  for (std::uint32_t i = 0; i < count; ++i, s += 4, d += 4) {
    const std::uint32_t w = Load32(s);
    Store32(d, Pack3((w >> (22 - Shift)) & 255, (w >> (12 - Shift)) & 255, (w >> (2 - Shift)) & 255));
  }
}

template <unsigned Shift>
void Rgb101010ToMono16(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i, s += 4, d += 2) {
    const std::uint32_t w = Load32(s);
    // The Luma10 weights sum to 16384, so 1023 in every field gives 1023; with Shift 6, as
    // instantiated, that 10-bit luma is stored unshifted.
    const std::uint32_t luma = Luma10((w >> 20) & 0x3FF, (w >> 10) & 0x3FF, w & 0x3FF);
    Store16(d, static_cast<std::uint16_t>(luma << (6 - Shift)));
  }
}

// Word k of the source into byte k of the destination.
template <unsigned Shift>
void Rgb16161616ToRgb8888(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  // Each word keeps its high 8 + Shift bits, cut to a byte: with Shift 0, 0xABCD gives 0xAB, and
  // the fourth word fills byte 3.
  for (std::uint32_t i = 0; i < count; ++i, s += 8, d += 4)
    for (int k = 0; k < 4; ++k) d[k] = static_cast<std::uint8_t>(Load16(s + 2 * k) >> (8 - Shift));
}

template <unsigned Shift>
void Rgb16161616ToRgb101010(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i, s += 8, d += 4) {
    // The top 10 bits of a word (Shift 0); word 2 goes to bits 20 to 29, word 3 is dropped and
    // bits 30 and 31 stay 0.
    const auto field = [&](int k) { return (std::uint32_t{Load16(s + 2 * k)} >> (6 - Shift)) & 0x3FF; };
    Store32(d, (field(2) << 20) | (field(1) << 10) | field(0));
  }
}

template void Rgb101010ToRgb888<0>(const std::uint8_t*, std::uint8_t*, std::uint32_t);
template void Rgb101010ToRgb8888<0>(const std::uint8_t*, std::uint8_t*, std::uint32_t);
template void Rgb101010ToMono16<6>(const std::uint8_t*, std::uint8_t*, std::uint32_t);
template void Rgb16161616ToRgb8888<0>(const std::uint8_t*, std::uint8_t*, std::uint32_t);
template void Rgb16161616ToRgb101010<0>(const std::uint8_t*, std::uint8_t*, std::uint32_t);

void Rgb8888ToMono8(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  if (OnBlockPath(&FmtBlockLoops::LineRgb32ToMono8Mmx, s, d, count)) return;
  // The luma weights sum to 1024, so equal R, G and B give that value back; pure red 255 gives 306
  // * 255 >> 10 = 76.
  for (std::uint32_t i = 0; i < count; ++i, s += 4) d[i] = Luma(s[2], s[1], s[0]);
}

void Rgb8888ToYuv(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  // Y goes to byte 2, U to byte 1, V to byte 0. PlainChroma is used here; the block path's
  // BlockChroma is one lower for a negative difference, and grey gives 128 either way.
  if (OnBlockPath(&FmtBlockLoops::LineRgb32ToYuv32Mmx, s, d, count)) return;
  for (std::uint32_t i = 0; i < count; ++i, s += 4, d += 4) {
    const std::int32_t b = s[0], g = s[1], r = s[2];
    Store32(d, Pack3(Luma(r, g, b), PlainChroma(ChromaDu(r, g, b)), PlainChroma(ChromaDv(r, g, b))));
  }
}

namespace {

// Whole pairs of pixels of `Step` bytes with blue at `Blue` and red at `Red`,
// into 4-byte pairs: the luma of each pixel at `Y0` and `Y1`, the chroma of
// the pair's first pixel at `U` and `V`.
template <int Step, int Blue, int Red, int Y0, int U, int Y1, int V>
void RgbToPairs(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  // An odd count leaves the last pixel unconverted and its destination untouched: count 5 writes
  // two pairs, 8 bytes. The second pixel's colour feeds only its own luma.
  for (std::uint32_t i = 0; i + 1 < count; i += 2, s += 2 * Step, d += 4) {
    const std::int32_t b = s[Blue], g = s[1], r = s[Red];
    d[Y0] = Luma(r, g, b);
    d[Y1] = Luma(s[Step + Red], s[Step + 1], s[Step + Blue]);
    d[U] = PlainChroma(ChromaDu(r, g, b));
    d[V] = PlainChroma(ChromaDv(r, g, b));
  }
}

}  // namespace

void Rgb8888ToYuy2(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  // YUY2 puts Y0, U, Y1, V at bytes 0 to 3; UYVY puts them at 1, 0, 3, 2.
  RgbToPairs<4, 0, 2, 0, 1, 2, 3>(s, d, count);
}
void Rgb8888ToUyvy(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  RgbToPairs<4, 0, 2, 1, 0, 3, 2>(s, d, count);
}
void Rgb888ToYuy2(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  RgbToPairs<3, 0, 2, 0, 1, 2, 3>(s, d, count);
}
void Rgb888ToUyvy(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  RgbToPairs<3, 0, 2, 1, 0, 3, 2>(s, d, count);
}

void Mono8ToRgb8888(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  if (OnBlockPath(&FmtBlockLoops::LineMono8ToRgb32Mmx, s, d, count)) return;
  // Multiplying by 0x01010101 copies the grey byte into all four bytes, byte 3 too: 0x5A gives
  // 0x5A5A5A5A.
  for (std::uint32_t i = 0; i < count; ++i, d += 4) Store32(d, s[i] * 0x01010101u);
}

}  // namespace fmtkernels
