// The Convert handlers of the format-operation tables: each takes the source
// descriptor, the destination descriptor and the flags, and chooses the
// conversion by the destination's full format code.
#pragma once

#include "buffer-formats/BufferFormatOps.h"

namespace fmtops {

// The colour formats, one handler each (YUY2 and YUYV share one).
std::uint32_t ConvertRgb5551(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);
std::uint32_t ConvertRgb565(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);
std::uint32_t ConvertRgb888(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);
std::uint32_t ConvertRgb8888(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);
std::uint32_t ConvertRgb101010(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);
std::uint32_t ConvertRgb161616(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);
std::uint32_t ConvertHsv(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);
std::uint32_t ConvertUyvy(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);
std::uint32_t ConvertYuy2(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);
std::uint32_t ConvertY411(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);
std::uint32_t ConvertYuv(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);
std::uint32_t ConvertHsi(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);
std::uint32_t ConvertUyv(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);
std::uint32_t ConvertRgb16161616(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);
std::uint32_t ConvertLab(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);
std::uint32_t ConvertLab16161616(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);
std::uint32_t ConvertLab101010(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);
std::uint32_t ConvertRgbr888(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);

// FLOAT into the 8- and 16-bit mono formats, by clipping (mode 1) or by
// scaling its range onto theirs (mode 2).
std::uint32_t ConvertFloat(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);
// MONO1 into MONO8 and INT8.
std::uint32_t ConvertMono1(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);
// The 8-bit (MONO8, INT8, RGBP8) and 16-bit (MONO16, INT16) families; flag
// 0x100 on one buffer changes its signedness in place.
std::uint32_t ConvertMono8Family(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);
std::uint32_t ConvertMono16Family(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags);

}  // namespace fmtops
