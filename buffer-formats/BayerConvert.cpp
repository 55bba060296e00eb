// BayerConvert: the checks, in their order, before anything is written; the
// alignment, method, gains, LUT and destination of one conversion; the
// method's run.
#include "buffer-formats/BayerEngine.h"
#include "buffer-formats/BayerHandlers.h"
#include "buffer-formats/kernels/KernelLevel.h"

namespace fmtops {

namespace {

using namespace fmtbayer;

inline constexpr std::uint32_t kLutBadFormat = FmtStatus(2, 0x11);   // 0x800211
inline constexpr std::uint32_t kLutBadEntries = FmtStatus(4, 0x11);  // 0x800411
inline constexpr std::uint32_t kNoAlignmentOrMethod = FmtStatus(3, 0x35);  // 0x800335
inline constexpr std::uint32_t kLutFormat8 = 0x43000800, kLutFormat16 = 0x43001000;

template <class T>
bool DestinationTaken(std::uint32_t format) {
  // RGB101010 is accepted only for 16-bit samples, so the 8-bit engine takes the two byte formats
  // alone.
  return format == kBufferFormatRgb888 || format == kBufferFormatRgb8888 ||
         (sizeof(T) == 2 && format == kBufferFormatRgb101010);
}

// 8-bit: 256 entries; 16-bit: 2^k entries, 8 <= k <= 16.
template <class T>
bool EntriesTaken(std::uint32_t entries) {
  if (sizeof(T) == 1) return entries == 256;
  return entries >= 256 && entries <= 65536 && (entries & (entries - 1)) == 0;
}

// Bits are tried from 0x10 upward, so the lowest method bit wins: flags 0x30 give bilinear (0x10),
// not ratio.
std::uint32_t MethodOf(std::uint32_t flags) {
  for (std::uint32_t method : {kMethodBilinear, kMethodRatio, kMethodPattern, kMethodCell, kMethodFiveByFive})
    if ((flags & method) != 0) return method;
  return 0;
}

// Smallest k with 2^k >= power: 4096 gives 12, 300 gives 9, and 0 or 1 give 0.
int Log2(std::uint32_t power) {
  int k = 0;
  while ((1u << k) < power) ++k;
  return k;
}

// 16-bit samples carry S significant bits (16 when the buffer names none).
std::uint32_t SignificantBits(const BufferDescriptor& source) {
  // A count of 0 or above 16 falls back to 16.
  return source.significantBits >= 1 && source.significantBits <= 16 ? source.significantBits : 16;
}

template <class T>
BayerPacker PackerFor(const BufferDescriptor& source, const BufferDescriptor& destination, const LutRecord* lut) {
  BayerPacker p;
  p.wide = destination.format == kBufferFormatRgb101010;
  p.pixelBytes = destination.format == kBufferFormatRgb888 ? 3 : 4;
  const int bits = static_cast<int>(SignificantBits(source));
  if (lut != nullptr) {
    p.lut = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(lut->data));
    p.entries = lut->entries;
    p.entryBytes = sizeof(T);
    // 16-bit entries drop 6 bits for 10-bit components and 8 for 8-bit ones; 8-bit entries are
    // read unchanged.
    p.entryShift = p.wide ? 6 : 8;
    // Maps S significant bits onto the table's index range: 12 bits with 4096 entries give shift
    // 0, and 16 bits with 1024 entries give 6.
    p.shift = sizeof(T) == 1 ? 0 : bits - Log2(lut->entries);
  } else if (sizeof(T) == 2) {
    // Without a LUT, 16-bit samples are scaled to the output depth: 12 significant bits give shift
    // 4 into RGB888 (limit 255), or shift 2 into RGB101010 (limit 1023). 8-bit samples keep shift
    // 0 and limit 255.
    p.shift = bits - (p.wide ? 10 : 8);
    p.limit = p.wide ? 1023 : 255;
  }
  return p;
}

// Every check returns before the frame is built, so a rejected call writes nothing; the LUT's
// format is tested before its entry count, and a missing alignment or method share one status.
template <class T>
std::uint32_t Convert(const BufferDescriptor* source, const BufferDescriptor* destination, std::uint32_t flags,
                      const float* gains, const LutRecord* lut) {
  if (Empty(*source)) return kFmtEmptySource;
  if (!DestinationTaken<T>(destination->format)) return kFmtMismatch;
  if (const std::uint32_t status = CheckCovers(*source, *destination); status != kFmtOk) return status;
  if (lut != nullptr && lut->format != (sizeof(T) == 1 ? kLutFormat8 : kLutFormat16)) return kLutBadFormat;
  if (lut != nullptr && !EntriesTaken<T>(lut->entries)) return kLutBadEntries;
  const int id = BayerAlignment(*source, flags);
  const std::uint32_t method = MethodOf(flags);
  if (id < 0 || method == 0) return kNoAlignmentOrMethod;

  // The frame is value-initialised, so gained starts false and becomes true only when some gain
  // differs from 1.0; null gains leave every gain at 1.0.
  BayerFrame f{};
  f.source = source;
  f.width = source->width;
  f.height = source->height;
  f.id = static_cast<unsigned>(id);
  for (int c = 0; c < 3; ++c) {
    const float g = gains != nullptr ? gains[c] : 1.0f;
    f.gains[c] = g == g ? g : 1.0f;  // NaN counts as 1.0
    f.gained = f.gained || f.gains[c] != 1.0f;
  }
  // Read once here; the methods that have a block path test f.block before taking it.
  f.block = FmtBlockPathOn();
  f.packer = PackerFor<T>(*source, *destination, lut);
  f.writer = {destination, f.width, f.packer.pixelBytes};
  // Ratio and pattern share one routine, told apart by the bool. MethodOf has already excluded 0,
  // so the default case can only be 0x100.
  switch (method) {
    case kMethodBilinear: return BayerBilinear<T>(f);
    case kMethodRatio: return BayerPattern<T>(f, true);
    case kMethodPattern: return BayerPattern<T>(f, false);
    case kMethodCell: return BayerCell<T>(f);
    default: return BayerFiveByFive<T>(f);
  }
}

}  // namespace

// The lowest flag bit wins. For example, flag bit 2 with regionX 3 and regionY 4 gives 2 ^ 1 ^ 0 =
// 3.
int BayerAlignment(const BufferDescriptor& buffer, std::uint32_t flags) {
  for (int id = 0; id < 4; ++id) {
    if ((flags & (1u << id)) != 0)
      return id ^ static_cast<int>(buffer.regionX & 1u) ^ static_cast<int>((buffer.regionY & 1u) << 1);
  }
  return -1;
}

std::uint32_t BayerConvert8(const BufferDescriptor* source, const BufferDescriptor* destination, std::uint32_t flags,
                            const float* gains, const LutRecord* lut) {
  return Convert<std::uint8_t>(source, destination, flags, gains, lut);
}

std::uint32_t BayerConvert16(const BufferDescriptor* source, const BufferDescriptor* destination,
                             std::uint32_t flags, const float* gains, const LutRecord* lut) {
  return Convert<std::uint16_t>(source, destination, flags, gains, lut);
}

}  // namespace fmtops
