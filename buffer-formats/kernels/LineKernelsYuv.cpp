// Line kernels from the YUV formats: 4:2:2 pairs (YUY2 and YUYV: Y0 U Y1 V;
// UYVY: U Y0 V Y1), Y411 groups (U Y0 Y1 V Y2 Y3), UYV (U Y V) and 32-bit YUV
// (V U Y).
#include "buffer-formats/kernels/LineAccess.h"
#include "buffer-formats/kernels/LineKernels.h"
#include "buffer-formats/kernels/PixelRules.h"

namespace fmtkernels {

using namespace fmtrules;

namespace {

// Byte offsets of the two lumas and the shared chroma inside a 4-byte pair.
struct PairLayout {
  int y0, u, y1, v;
};
constexpr PairLayout kYuy2{0, 1, 2, 3};
constexpr PairLayout kUyvy{1, 0, 3, 2};

// One pixel from Y, U and V in the destination's form: 3 bytes (B, G, R),
// 4 bytes with byte 3 kept, or 32-bit YUV (V, U, Y) with byte 3 kept.
enum class Out { kRgb24, kRgb32, kYuv32 };

// Destination bytes per pixel: 3 for kRgb24, 4 for the others.
template <Out O>
constexpr int OutBytes() {
  return O == Out::kRgb24 ? 3 : 4;
}

template <Out O>
void Put(std::uint8_t* d, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  // Pack3(y, u, v) puts V in byte 0, U in byte 1 and Y in byte 2, and Store24KeepTop keeps byte 3;
  // the RGB forms write only bytes 0 to 2, so a kRgb32 pixel's byte 3 also stays as it was.
  if constexpr (O == Out::kYuv32) {
    Store24KeepTop(d, Pack3(y, u, v));
  } else {
    const Bgr c = YuvToBgr(y, u, v);
    d[0] = c.b;
    d[1] = c.g;
    d[2] = c.r;
  }
}

template <const PairLayout& L, Out O>
void FromPairs(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  // Both pixels of a pair take its U and V. An odd count skips the last pixel: count 5 reads two
  // pairs (8 bytes) and writes four pixels.
  for (std::uint32_t i = 0; i + 1 < count; i += 2, s += 4, d += 2 * OutBytes<O>()) {
    Put<O>(d, s[L.y0], s[L.u], s[L.v]);
    Put<O>(d + OutBytes<O>(), s[L.y1], s[L.u], s[L.v]);
  }
}

template <Out O>
void FromGroups(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  // A 6-byte group holds U, Y0, Y1, V, Y2, Y3, and its four pixels share U at byte 0 and V at byte
  // 3. Up to three pixels past the last whole group are left unwritten.
  for (std::uint32_t i = 0; i + 3 < count; i += 4, s += 6, d += 4 * OutBytes<O>()) {
    const std::uint8_t luma[4] = {s[1], s[2], s[4], s[5]};
    for (int k = 0; k < 4; ++k) Put<O>(d + k * OutBytes<O>(), luma[k], s[0], s[3]);
  }
}

template <Out O>
void FromUyv(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  // UYV bytes are U, Y, V, so Y is byte 1.
  for (std::uint32_t i = 0; i < count; ++i, s += 3, d += OutBytes<O>()) Put<O>(d, s[1], s[0], s[2]);
}

// Every pixel's byte at `Offset`, pixels `Step` bytes apart.
template <int Step, int Offset>
void PickBytes(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) d[i] = s[std::size_t{i} * Step + Offset];
}

// Rounds a count down to whole pairs, 7 to 6, so the block loop leaves the odd last pixel
// unwritten, as FromPairs does.
constexpr std::uint32_t Even(std::uint32_t count) { return count & ~1u; }

}  // namespace

void Yuy2ToRgb888(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  FromPairs<kYuy2, Out::kRgb24>(s, d, count);
}
void Yuy2ToRgb8888(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  if (OnBlockPath(&FmtBlockLoops::LineYuy2ToRgb32Mmx, s, d, Even(count))) return;
  FromPairs<kYuy2, Out::kRgb32>(s, d, count);
}
void Yuy2ToYuv(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  if (OnBlockPath(&FmtBlockLoops::LineYuy2ToYuv32Mmx, s, d, Even(count))) return;
  FromPairs<kYuy2, Out::kYuv32>(s, d, count);
}
void Yuy2ToMono8(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  if (OnBlockPath(&FmtBlockLoops::ExtractLumaYuy2Mmx, s, d, count)) return;
  // Each 2-byte step is one pixel whose byte 0 is its Y, so unlike the colour conversions an odd
  // last pixel still gets its luma.
  PickBytes<2, 0>(s, d, count);
}

void UyvyToRgb888(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  FromPairs<kUyvy, Out::kRgb24>(s, d, count);
}
void UyvyToRgb8888(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  if (OnBlockPath(&FmtBlockLoops::LineUyvyToRgb32Mmx, s, d, Even(count))) return;
  FromPairs<kUyvy, Out::kRgb32>(s, d, count);
}
void UyvyToYuv(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  FromPairs<kUyvy, Out::kYuv32>(s, d, count);
}
void UyvyToMono8(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  if (OnBlockPath(&FmtBlockLoops::LineUyvyToMono8Mmx, s, d, count)) return;
  PickBytes<2, 1>(s, d, count);
}

void Y411ToRgb888(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  FromGroups<Out::kRgb24>(s, d, count);
}
void Y411ToRgb8888(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  // The block loop gets whole groups only, 11 pixels becoming 8, which is also what FromGroups
  // converts.
  if (OnBlockPath(&FmtBlockLoops::LineY411ToRgb32Mmx, s, d, count & ~3u)) return;
  FromGroups<Out::kRgb32>(s, d, count);
}
void Y411ToYuv(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) { FromGroups<Out::kYuv32>(s, d, count); }
void Y411ToMono8(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  // Copies the luma bytes 1, 2, 4 and 5 of each group; pixels short of a whole group stay
  // untouched.
  for (std::uint32_t i = 0; i + 3 < count; i += 4, s += 6, d += 4) {
    d[0] = s[1];
    d[1] = s[2];
    d[2] = s[4];
    d[3] = s[5];
  }
}

void UyvToRgb888(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) { FromUyv<Out::kRgb24>(s, d, count); }
void UyvToRgb8888(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) { FromUyv<Out::kRgb32>(s, d, count); }
void UyvToYuv(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) { FromUyv<Out::kYuv32>(s, d, count); }
void UyvToMono8(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) { PickBytes<3, 1>(s, d, count); }

void YuvToRgb8888(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  if (OnBlockPath(&FmtBlockLoops::LineYuv32ToRgb32Mmx, s, d, count)) return;
  // 32-bit YUV stores V, U, Y in bytes 0 to 2.
  for (std::uint32_t i = 0; i < count; ++i, s += 4, d += 4) Put<Out::kRgb32>(d, s[2], s[1], s[0]);
}
// Byte 2 of a 32-bit YUV pixel is its Y.
void YuvToMono8(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) { PickBytes<4, 2>(s, d, count); }

}  // namespace fmtkernels
