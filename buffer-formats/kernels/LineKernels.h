// The line kernels of the conversions: each takes a source line, a
// destination line and a pixel count, and computes every destination pixel
// from the source pixels. A kernel with a block path asks the processor test
// on every call and, when the block paths are on, hands the line to its block
// loop (BlockLoops.h), whose results differ from the plain path only where
// the comments say so. Pairs (4:2:2) and groups of four (Y411) are converted
// whole: an odd last pixel, or the last one to three pixels of Y411, are left
// as they were. 32-bit colour pixels hold component 0 in byte 2, component 1
// in byte 1, component 2 in byte 0; "byte 3 kept" means the plain path leaves
// the destination's fourth byte as it was.
#pragma once

#include <cstdint>

using FmtLineKernel = void (*)(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);

namespace fmtkernels {

// Byte order (RGBR888 holds R first, RGB888 B first).
void Rgbr888ToRgb888(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void Rgbr888ToRgb8888(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);  // byte 3 kept; block 0
void Rgb888ToRgb8888(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);   // byte 3 kept; block 0
void Rgb8888ToRgb888(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);

// Wide colour; Shift is the scale the conversion driver passes.
template <unsigned Shift>
void Rgb101010ToRgb888(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
template <unsigned Shift>
void Rgb101010ToRgb8888(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);  // byte 3 = 0
template <unsigned Shift>
void Rgb101010ToMono16(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
template <unsigned Shift>
void Rgb16161616ToRgb8888(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
template <unsigned Shift>
void Rgb16161616ToRgb101010(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);

// From RGB: luma, 32-bit YUV (V, U, Y, 0; the block path's chroma is one
// below the plain path's for a negative difference), 4:2:2 pairs with the
// chroma of their first pixel.
void Rgb8888ToMono8(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void Rgb8888ToYuv(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void Rgb8888ToYuy2(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void Rgb8888ToUyvy(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void Rgb888ToYuy2(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void Rgb888ToUyvy(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);

// From 4:2:2 pairs, Y411 groups, UYV and 32-bit YUV (byte 3 kept on the plain
// paths, 0 on the block paths).
void Yuy2ToRgb888(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void Yuy2ToRgb8888(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void Yuy2ToYuv(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void Yuy2ToMono8(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void UyvyToRgb888(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void UyvyToRgb8888(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void UyvyToYuv(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void UyvyToMono8(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void Y411ToRgb888(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void Y411ToRgb8888(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void Y411ToYuv(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void Y411ToMono8(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void UyvToRgb888(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void UyvToRgb8888(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void UyvToYuv(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void UyvToMono8(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void YuvToRgb8888(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void YuvToMono8(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);

// HSV, HSI and LAB (byte 3 = 0). The block paths write hue 255 where the
// plain path's hue rounds to 0, and truncate HSI's intensity.
void Rgb8888ToHsv(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void Rgb8888ToHsi(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void HsvToRgb8888(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void HsiToRgb8888(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void Rgb8888ToLab(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void LabToRgb8888(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void HsvToMono8(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);
void LabToMono8(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);

// Grey into all four bytes.
void Mono8ToRgb8888(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count);

}  // namespace fmtkernels
