// The conversions of the 8-bit (MONO8, INT8, RGBP8) and 16-bit (MONO16,
// INT16) families, chosen by the pair of full format codes. Mode 1
// saturates: values are kept and clipped to the destination's range; mode 2
// rescales: unsigned and signed ranges meet by an offset, widths by a shift
// of the significant bits. Divisions truncate toward zero.
#include <algorithm>
#include <array>

#include "buffer-formats/ConvertHandlers.h"
#include "buffer-formats/ConvertLines.h"
#include "buffer-formats/MonoKernels.h"
#include "buffer-formats/kernels/LineKernels.h"

namespace fmtops {

namespace {

using Converter = std::uint32_t (*)(const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t mode);

// memcpy reads the element whatever the alignment of the line byte, without breaking aliasing
// rules.
template <class T>
T LoadAs(const std::uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
// Writes through memcpy for the same reason as LoadAs.
template <class T>
void StoreAs(std::uint8_t* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

// The op result is cast to Out, which wraps modulo its width; several rescale rules rely on this,
// for example MONO8 200 + 128 = 328 stored in a byte gives 72, the INT8 value 72.
template <class In, class Out, class Op>
void EachElement(const BufferDescriptor& s, const BufferDescriptor& d, Op op) {
  EachLine(s, d, [&](const std::uint8_t* in, std::uint8_t* out) {
    for (std::uint32_t x = 0; x < s.width; ++x)
      StoreAs<Out>(out + sizeof(Out) * x, static_cast<Out>(op(LoadAs<In>(in + sizeof(In) * x))));
  });
}

// Mode 1 takes the saturate op, mode 2 the rescale op; any other mode writes nothing and returns
// kFmtBadMode.
template <class In, class Out, class Saturate, class Rescale>
std::uint32_t ByMode(const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t mode, Saturate saturate,
                     Rescale rescale) {
  if (mode == kConvertSaturate) {
    EachElement<In, Out>(s, d, saturate);
  } else if (mode == kConvertRescale) {
    EachElement<In, Out>(s, d, rescale);
  } else {
    return kFmtBadMode;
  }
  return kFmtOk;
}

// Significant bits of a 16-bit buffer, taken within 8..16; of an 8-bit one within 1..8.
std::uint32_t Bits16(const BufferDescriptor& b) { return std::clamp<std::uint32_t>(b.significantBits, 8, 16); }
// Example: significantBits 12 clamps to 8 and 0 to 1, giving a MONO1 threshold of 128 or 1.
std::uint32_t Bits8(const BufferDescriptor& b) { return std::clamp<std::uint32_t>(b.significantBits, 1, 8); }

// The flags' mode is ignored; every 8- and 16-bit value is exact in a float.
template <class In>
std::uint32_t ToFloat(const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t) {
  EachElement<In, float>(s, d, [](In v) { return static_cast<float>(v); });
  return kFmtOk;
}

// 8-bit pixels into MONO1 bits: one run for buffers of one size that are
// both contiguous, else line by line; the bits of a line's last byte beyond
// its pixels keep their values.
std::uint32_t ToMono1(const BufferDescriptor& s, const BufferDescriptor& d, std::int32_t threshold, bool isSigned) {
  // The single run needs whole bytes on every line (width a multiple of 8) and no gaps in either
  // buffer; FmtBlockPathOn also has to allow it.
  if (FmtBlockPathOn() && Contiguous(s) && Contiguous(d) && s.width == d.width && s.height == d.height &&
      s.width % 8 == 0) {
    (isSigned ? Int8ThresholdToMono1 : Mono8ThresholdToMono1)(&s, &d, threshold);
    return kFmtOk;
  }
  // Otherwise each line is thresholded on its own, so pitch gaps and a wider destination are
  // handled.
  EachLine(s, d, [&](const std::uint8_t* in, std::uint8_t* out) { ThresholdLine(in, out, s.width, threshold, isSigned); });
  return kFmtOk;
}

// The kernel gets the source width as its count; the mode is never consulted.
template <class Kernel>
std::uint32_t ByLines(const BufferDescriptor& s, const BufferDescriptor& d, Kernel&& kernel) {
  EachLine(s, d, [&](const std::uint8_t* in, std::uint8_t* out) { kernel(in, out, s.width); });
  return kFmtOk;
}

// ---- 8-bit sources ----

constexpr Converter kMono8ToInt8 = [](const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t mode) {
  // Rescale flips the top bit by wrapping: 0 + 128 = 128 gives INT8 -128, 255 + 128 = 383 gives
  // 127.
  return ByMode<std::uint8_t, std::uint8_t>(
      s, d, mode, [](std::uint8_t v) { return std::min<int>(v, 127); }, [](std::uint8_t v) { return v + 128; });
};
constexpr Converter kMono8ToMono16 = [](const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t mode) {
  // Shift is 0 to 8; with 12 destination bits it is 4, so 255 becomes 4080.
  const std::uint32_t shift = Bits16(d) - 8;
  return ByMode<std::uint8_t, std::uint16_t>(
      s, d, mode, [](std::uint8_t v) { return v; }, [=](std::uint8_t v) { return std::uint32_t{v} << shift; });
};
constexpr Converter kMono8ToInt16 = [](const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t mode) {
  // Example with 12 bits: scale 16, and 0 becomes (0 - 128) x 16 = -2048, stored as the 16-bit
  // pattern 0xF800.
  const std::int32_t scale = 1 << (Bits16(d) - 8);
  return ByMode<std::uint8_t, std::uint16_t>(
      s, d, mode, [](std::uint8_t v) { return v; }, [=](std::uint8_t v) { return (v - 128) * scale; });
};
// The threshold is half the source range (128 for 8 bits); the mode is ignored.
constexpr Converter kMono8ToMono1 = [](const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t) {
  return ToMono1(s, d, 1 << (Bits8(s) - 1), false);
};
constexpr Converter kMono8ToRgb8888 = [](const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t) {
  return ByLines(s, d, fmtkernels::Mono8ToRgb8888);
};
constexpr Converter kMono8ToYuy2 = [](const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t) {
  // Mode ignored; the MMX kernel writes each line.
  return ByLines(s, d, [](const std::uint8_t* in, std::uint8_t* out, std::uint32_t n) { Mono8ToYuy2Mmx(in, out, n); });
};
constexpr Converter kInt8ToMono8 = [](const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t mode) {
  // Rescale: -128 - 128 = -256 wraps to 0, and 127 - 128 = -1 wraps to 255.
  return ByMode<std::int8_t, std::uint8_t>(
      s, d, mode, [](std::int8_t v) { return std::max<int>(v, 0); }, [](std::int8_t v) { return v - 128; });
};
constexpr Converter kInt8ToMono16 = [](const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t mode) {
  // Example with 12 bits: -128 becomes 0 and 127 becomes 255 << 4 = 4080.
  const std::uint32_t shift = Bits16(d) - 8;
  return ByMode<std::int8_t, std::uint16_t>(
      s, d, mode, [](std::int8_t v) { return std::max<int>(v, 0); },
      [=](std::int8_t v) { return static_cast<std::uint32_t>(v + 128) << shift; });
};
constexpr Converter kInt8ToInt16 = [](const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t mode) {
  // The signed product is stored as a 16-bit two's complement pattern.
  const std::int32_t scale = 1 << (Bits16(d) - 8);
  return ByMode<std::int8_t, std::uint16_t>(
      s, d, mode, [](std::int8_t v) { return v; }, [=](std::int8_t v) { return v * scale; });
};
// Threshold 1 with signed comparison; the mode is ignored.
constexpr Converter kInt8ToMono1 = [](const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t) {
  return ToMono1(s, d, 1, true);
};
// Planes 0, 1, 2 into bytes 2, 1, 0; the top byte 0.
constexpr Converter kRgbp8ToRgb8888 = [](const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t) {
  // LineStart's plane argument steps planeLines lines per plane, so the three planes are read at
  // the same y; mode is ignored.
  for (std::uint32_t y = 0; y < s.height; ++y) {
    const std::uint8_t *p0 = LineStart(s, y, 0), *p1 = LineStart(s, y, 1), *p2 = LineStart(s, y, 2);
    std::uint8_t* out = LineStart(d, y);
    for (std::uint32_t x = 0; x < s.width; ++x)
      StoreAs<std::uint32_t>(out + 4 * x, fmtrules::Pack3(p0[x], p1[x], p2[x]));
  }
  return kFmtOk;
};

// ---- 16-bit sources ----

constexpr Converter kMono16ToMono8 = [](const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t mode) {
  // Rescaling takes the shift loop; ByMode below serves saturation (and
  // refuses other modes).
  if (mode == kConvertRescale) {
    // Example with 12 source bits: shift 4, so 4095 becomes 255.
    const unsigned shift = Bits16(s) - 8;
    return ByLines(s, d, [=](const std::uint8_t* in, std::uint8_t* out, std::uint32_t n) {
      Mono16ShiftToMono8(in, out, n, shift);
    });
  }
  // Saturation clips at 255.
  return ByMode<std::uint16_t, std::uint8_t>(
      s, d, mode, [](std::uint16_t v) { return std::min<int>(v, 255); }, [](std::uint16_t v) { return v; });
};
constexpr Converter kMono16ToInt8 = [](const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t mode) {
  // Saturation clips at 127; the rescale form depends on the source's significant bits.
  const std::uint32_t bits = Bits16(s);
  return ByMode<std::uint16_t, std::uint8_t>(
      s, d, mode, [](std::uint16_t v) { return std::min<int>(v, 127); },
      [=](std::uint16_t v) {
        // Full 16 bits: 0 gives 128, stored as INT8 -128, and 65535 gives 383, which wraps to 127.
        if (bits == 16) return (v >> 8) + 128;
        // Example with 12 bits: 4095 >> 4 = 255 gives 127, and a value above the significant range
        // clamps to 127.
        return std::clamp((v >> (bits - 8)) - 128, -128, 127);
      });
};
constexpr Converter kMono16ToMono16 = [](const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t mode) {
  // Positive difference shifts left, negative right: source 12 bits, destination 16 gives 4, so
  // 4095 becomes 65520. Saturation copies values unchanged.
  const int difference = static_cast<int>(Bits16(d)) - static_cast<int>(Bits16(s));
  return ByMode<std::uint16_t, std::uint16_t>(
      s, d, mode, [](std::uint16_t v) { return v; },
      [=](std::uint16_t v) -> std::uint32_t {
        return difference >= 0 ? std::uint32_t{v} << difference : std::uint32_t{v} >> -difference;
      });
};
constexpr Converter kMono16ToInt16 = [](const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t mode) {
  // Rescale wraps into 16 bits: 0 becomes 32768 (-32768), 65535 becomes 98303, which wraps to
  // 32767.
  return ByMode<std::uint16_t, std::uint16_t>(
      s, d, mode, [](std::uint16_t v) { return std::min<int>(v, 32767); }, [](std::uint16_t v) { return v + 32768; });
};
constexpr Converter kMono16ToRgb8888 = [](const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t mode) {
  // Multiplying by 0x01010101 repeats the byte in all four bytes; rescale keeps the top eight
  // significant bits, for example 4095 >> 4 = 255 with 12 bits.
  const std::uint32_t shift = Bits16(s) - 8;
  return ByMode<std::uint16_t, std::uint32_t>(
      s, d, mode, [](std::uint16_t v) { return std::min<std::uint32_t>(v, 255) * 0x01010101u; },
      [=](std::uint16_t v) { return ((std::uint32_t{v} >> shift) & 255) * 0x01010101u; });
};
// Luma from the top eight significant bits, chroma 128 (see Mono16ToYuy2Mmx).
constexpr Converter kMono16ToYuy2 = [](const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t) {
  // Mode ignored; shift as in kMono16ToMono8's rescale.
  const unsigned shift = Bits16(s) - 8;
  return ByLines(s, d, [=](const std::uint8_t* in, std::uint8_t* out, std::uint32_t n) {
    Mono16ToYuy2Mmx(in, out, n, shift);
  });
};
constexpr Converter kInt16ToMono8 = [](const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t mode) {
  // Saturation clips to 0 to 255.
  const std::uint32_t bits = Bits16(s);
  return ByMode<std::int16_t, std::uint8_t>(
      s, d, mode, [](std::int16_t v) { return std::clamp<int>(v, 0, 255); },
      [=](std::int16_t v) {
        // -32768 gives 0 and 32767 gives 255.
        if (bits == 16) return (v + 32768) >> 8;
        // Division truncates toward zero: with 12 bits, -1 / 16 = 0 gives 128, -17 / 16 = -1 gives
        // 127.
        return std::clamp(v / (1 << (bits - 8)) + 128, 0, 255);
      });
};
constexpr Converter kInt16ToInt8 = [](const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t mode) {
  // Saturation clips to the INT8 range.
  const std::uint32_t bits = Bits16(s);
  return ByMode<std::int16_t, std::uint8_t>(
      s, d, mode, [](std::int16_t v) { return std::clamp<int>(v, -128, 127); },
      [=](std::int16_t v) {
        // -32768 gives 128, stored as -128; 32767 gives 383, which wraps to 127.
        if (bits == 16) return ((v + 32768) >> 8) + 128;
        // Example with 12 bits: 2047 / 16 = 127, and -2048 / 16 = -128.
        return std::clamp(v / (1 << (bits - 8)), -128, 127);
      });
};
constexpr Converter kInt16ToMono16 = [](const BufferDescriptor& s, const BufferDescriptor& d, std::uint32_t mode) {
  // Rescale: -32768 becomes 0 and 32767 becomes 65535.
  return ByMode<std::int16_t, std::uint16_t>(
      s, d, mode, [](std::int16_t v) { return std::max<int>(v, 0); }, [](std::int16_t v) { return v + 32768; });
};

// A pair of full format codes and the rule between them.
struct Pair {
  std::uint32_t source, destination;
  Converter converter;
};

// Searched in order by Find, and each pair appears once; MONO16 to MONO16 is here, so that
// same-format case takes kMono16ToMono16 rather than a whole copy.
constexpr std::array kPairs = {
    Pair{kBufferFormatMono8, kBufferFormatInt8, kMono8ToInt8},
    Pair{kBufferFormatMono8, kBufferFormatMono16, kMono8ToMono16},
    Pair{kBufferFormatMono8, kBufferFormatInt16, kMono8ToInt16},
    Pair{kBufferFormatMono8, kBufferFormatFloat, ToFloat<std::uint8_t>},
    Pair{kBufferFormatMono8, kBufferFormatMono1, kMono8ToMono1},
    Pair{kBufferFormatMono8, kBufferFormatRgb8888, kMono8ToRgb8888},
    // The luma-first 4:2:2 layouts; UYVY (luma second) converts not.
    Pair{kBufferFormatMono8, kBufferFormatYuy2, kMono8ToYuy2},
    Pair{kBufferFormatMono8, kBufferFormatYuyv, kMono8ToYuy2},
    Pair{kBufferFormatInt8, kBufferFormatMono8, kInt8ToMono8},
    Pair{kBufferFormatInt8, kBufferFormatMono16, kInt8ToMono16},
    Pair{kBufferFormatInt8, kBufferFormatInt16, kInt8ToInt16},
    Pair{kBufferFormatInt8, kBufferFormatFloat, ToFloat<std::int8_t>},
    Pair{kBufferFormatInt8, kBufferFormatMono1, kInt8ToMono1},
    Pair{kBufferFormatRgbp8, kBufferFormatRgb8888, kRgbp8ToRgb8888},
    Pair{kBufferFormatMono16, kBufferFormatMono8, kMono16ToMono8},
    Pair{kBufferFormatMono16, kBufferFormatInt8, kMono16ToInt8},
    Pair{kBufferFormatMono16, kBufferFormatMono16, kMono16ToMono16},
    Pair{kBufferFormatMono16, kBufferFormatInt16, kMono16ToInt16},
    Pair{kBufferFormatMono16, kBufferFormatFloat, ToFloat<std::uint16_t>},
    Pair{kBufferFormatMono16, kBufferFormatRgb8888, kMono16ToRgb8888},
    Pair{kBufferFormatMono16, kBufferFormatYuy2, kMono16ToYuy2},
    Pair{kBufferFormatMono16, kBufferFormatYuyv, kMono16ToYuy2},
    Pair{kBufferFormatInt16, kBufferFormatMono8, kInt16ToMono8},
    Pair{kBufferFormatInt16, kBufferFormatInt8, kInt16ToInt8},
    Pair{kBufferFormatInt16, kBufferFormatMono16, kInt16ToMono16},
    Pair{kBufferFormatInt16, kBufferFormatFloat, ToFloat<std::int16_t>},
};

// A null result means the pair has no rule.
Converter Find(std::uint32_t source, std::uint32_t destination) {
  for (const Pair& pair : kPairs) {
    if (pair.source == source && pair.destination == destination) return pair.converter;
  }
  return nullptr;
}

// Flag 0x100 on one buffer: converted in place by the rule into the other
// signedness, then relabelled.
struct Relabel {
  // A format and the one of the other signedness with the same element size.
  std::uint32_t from, to;
};
// Each pair here is also in kPairs, so Find never returns null for them.
constexpr Relabel kRelabels[] = {{kBufferFormatMono8, kBufferFormatInt8},
                                 {kBufferFormatInt8, kBufferFormatMono8},
                                 {kBufferFormatMono16, kBufferFormatInt16},
                                 {kBufferFormatInt16, kBufferFormatMono16}};
// Bit 0x100 of the flags.
constexpr std::uint32_t kInPlaceSign = 0x100;

// Without the flag, or for a format not in kRelabels, the buffer is left as it is and kFmtOk
// returned. Converting in place works because input and output elements have one size, so each
// element is read before its own bytes are written.
std::uint32_t InPlace(BufferDescriptor* buffer, std::uint32_t flags) {
  if ((flags & kInPlaceSign) == 0) return kFmtOk;
  for (const Relabel& relabel : kRelabels) {
    if (relabel.from != buffer->format) continue;
    // The mode is the low four bits of the same flags that carry 0x100.
    const std::uint32_t status = Find(relabel.from, relabel.to)(*buffer, *buffer, ConvertMode(flags));
    // The format changes only when the conversion succeeded; a bad mode leaves both data and label
    // untouched.
    if (status == kFmtOk) buffer->format = relabel.to;
    return status;
  }
  return kFmtOk;
}

// Checks run in this order: null destination, same buffer (in place), same format (whole copy),
// known pair, then destination size.
std::uint32_t ConvertFamily(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags) {
  if (destination == nullptr) return FmtStatus(2, kFmtKindNoMemory);
  // Identity of pointers, not equal contents, selects the in-place path.
  if (source == destination) return InPlace(source, flags);
  // Different buffers of one format: MONO8, INT8 and INT16 are copied whole
  // (MONO16 follows its own rule, which shifts between depths).
  const std::uint32_t format = source->format;
  // MONO16 is left out so a same-format copy can still shift between significant-bit depths.
  if (format == destination->format &&
      (format == kBufferFormatMono8 || format == kBufferFormatInt8 || format == kBufferFormatInt16))
    return CopyWhole(*source, *destination);
  // Both codes are full format codes, not table indices.
  const Converter converter = Find(source->format, destination->format);
  if (converter == nullptr) return kFmtNoConversion;
  // An unknown pair reports kFmtNoConversion even when the destination is also too small.
  if (const std::uint32_t status = CheckCovers(*source, *destination)) return status;
  // The converter gets only the mode bits of the flags.
  return converter(*source, *destination, ConvertMode(flags));
}

}  // namespace

// Both entry points run the same dispatch; either accepts any pair in kPairs.
std::uint32_t ConvertMono8Family(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags) {
  return ConvertFamily(source, destination, flags);
}

// Identical to ConvertMono8Family.
std::uint32_t ConvertMono16Family(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags) {
  return ConvertFamily(source, destination, flags);
}

}  // namespace fmtops
