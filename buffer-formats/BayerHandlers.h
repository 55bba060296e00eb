// BayerConvert and BayerWhiteBalance of the 8-bit (MONO8, INT8) and 16-bit
// (MONO16, INT16) families: a mosaic of one colour sample per pixel into a
// colour buffer by one of five methods, and the gains that make its colour
// classes equally bright.
#pragma once

#include <cstdint>

#include "buffer-formats/BufferFormatOps.h"

namespace fmtops {

std::uint32_t BayerConvert8(const BufferDescriptor* source, const BufferDescriptor* destination, std::uint32_t flags,
                            const float* gains, const LutRecord* lut);
std::uint32_t BayerConvert16(const BufferDescriptor* source, const BufferDescriptor* destination,
                             std::uint32_t flags, const float* gains, const LutRecord* lut);
std::uint32_t BayerWhiteBalance8(const BufferDescriptor* buffer, std::uint32_t flags, float* gains);
std::uint32_t BayerWhiteBalance16(const BufferDescriptor* buffer, std::uint32_t flags, float* gains);

// The alignment id of a buffer's pixel (0, 0): the lowest of flag bits 0-3,
// bit 0 flipped by an odd region x, bit 1 by an odd region y; -1 without one.
int BayerAlignment(const BufferDescriptor& buffer, std::uint32_t flags);

}  // namespace fmtops
