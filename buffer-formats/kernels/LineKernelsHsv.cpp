// Line kernels between RGB8888 and HSV, HSI and LAB, and their luma pickers.
#include "buffer-formats/kernels/LineAccess.h"
#include "buffer-formats/kernels/LineKernels.h"
#include "buffer-formats/kernels/PixelRules.h"

namespace fmtkernels {

using namespace fmtrules;

namespace {

// Hands each 4-byte pixel's bytes 2, 1 and 0 to the rule as components 0, 1 and 2, the order Pack3
// builds, and stores the rule's whole 32-bit result.
template <class Rule>
void EachPixel(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count, Rule&& rule) {
  for (std::uint32_t i = 0; i < count; ++i, s += 4, d += 4) Store32(d, rule(s[2], s[1], s[0]));
}

}  // namespace

void Rgb8888ToHsv(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  // When OnBlockPath reports that the active level's block loop took the line, the plain loop is
  // skipped; that loop writes hue 255 where this path rounds it to 0.
  if (OnBlockPath(&FmtBlockLoops::LineRgb32ToHsvMmx, s, d, count)) return;
  EachPixel(s, d, count, [](std::uint8_t r, std::uint8_t g, std::uint8_t b) { return RgbToHsv(r, g, b, false); });
}

void Rgb8888ToHsi(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  if (OnBlockPath(&FmtBlockLoops::LineRgb32ToHsiMmx, s, d, count)) return;
  EachPixel(s, d, count, [](std::uint8_t r, std::uint8_t g, std::uint8_t b) { return RgbToHsi(r, g, b, false); });
}

void HsvToRgb8888(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  if (OnBlockPath(&FmtBlockLoops::LineHsvToRgb32Mmx, s, d, count)) return;
  EachPixel(s, d, count, HsvToRgb);
}

// HSI to RGB and both LAB directions have no block loop and always run the plain rules.
void HsiToRgb8888(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) { EachPixel(s, d, count, HsiToRgb); }
void Rgb8888ToLab(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) { EachPixel(s, d, count, RgbToLab); }
void LabToRgb8888(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) { EachPixel(s, d, count, LabToRgb); }

// Byte 0 of an HSV pixel is component 2, the value (the largest of R, G, B); LabToMono8 takes byte
// 2, component 0, the L.
void HsvToMono8(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) d[i] = s[4 * std::size_t{i}];
}
void LabToMono8(const std::uint8_t* s, std::uint8_t* d, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) d[i] = s[4 * std::size_t{i} + 2];
}

}  // namespace fmtkernels
