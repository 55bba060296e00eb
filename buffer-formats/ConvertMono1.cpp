// MONO1 into MONO8 and INT8: bit k of a byte (least significant first) is
// pixel k; a set bit becomes 2^depth - 1 kept to 8 bits (depth: the
// destination's significant bits), a clear bit 0; INT8 takes 128 off both.
// Each line expands its width / 8 whole bytes.
#include "buffer-formats/ConvertHandlers.h"
#include "buffer-formats/ConvertLines.h"
#include "buffer-formats/MonoKernels.h"

namespace fmtops {

namespace {

// Buffers of one size, both contiguous, into unsigned 8-bit pixels of depth 8:
// the whole buffer is one run.
bool OneRun(const BufferDescriptor& s, const BufferDescriptor& d) {
  return FmtBlockPathOn() && d.format == kBufferFormatMono8 && d.significantBits == 8 && Contiguous(s) &&
         Contiguous(d) && s.width == d.width && s.height == d.height && s.width % 8 == 0;
}

}  // namespace

std::uint32_t ConvertMono1(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t) {
  if (destination == nullptr) return FmtStatus(2, kFmtKindNoMemory);
  if (destination->format == source->format) return CopyWhole(*source, *destination);
  if (destination->format != kBufferFormatMono8 && destination->format != kBufferFormatInt8) return kFmtNoConversion;
  if (OneRun(*source, *destination)) {
    Mono1ToMono8(source, destination);
    return kFmtOk;
  }
  if (const std::uint32_t status = CheckCovers(*source, *destination)) return status;
  const std::uint32_t depth = destination->significantBits;
  std::uint8_t set = static_cast<std::uint8_t>(depth >= 8 ? 0xFF : (1u << depth) - 1);
  std::uint8_t clear = 0;
  if (destination->format == kBufferFormatInt8) {
    set = static_cast<std::uint8_t>(set - 128);
    clear = static_cast<std::uint8_t>(clear - 128);
  }
  EachLine(*source, *destination, [&](const std::uint8_t* in, std::uint8_t* out) {
    Mono1ExpandLine(in, out, source->width / 8, set, clear);
  });
  return kFmtOk;
}

}  // namespace fmtops
