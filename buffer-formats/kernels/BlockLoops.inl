// The block loops, written once over a set of vector operations V (VecSse2.inl,
// VecAvx2.inl) and included, in an unnamed namespace, by each level's
// translation unit. A loop body works on 16-byte units; V runs V::kUnits of
// them side by side, so a block is kUnits units. Loops without vector code of
// their own are per-pixel loops that the compiler vectorises for the level.
// Nothing here may call a function shared with other translation units
// (templates of the standard library included), since this code is built
// for wider instruction sets than the rest of the library.

constexpr std::size_t kScratchBytes = 512;

// count pixels (fewer than one block) through the scratch areas: the pixels
// are copied in, one whole block is converted, and only their results are
// copied out.
template <class Loop>
void ThroughScratch(Loop&& loop, std::size_t block, std::size_t sourceBytes, std::size_t destinationBytes,
                    const std::uint8_t* source, std::uint8_t* destination, std::size_t count) {
  alignas(32) std::uint8_t in[kScratchBytes] = {};
  alignas(32) std::uint8_t out[kScratchBytes];
  std::memcpy(in, source, count * sourceBytes);
  loop(in, out, block);
  std::memcpy(destination, out, count * destinationBytes);
}

// Pixels before the destination reaches a 16-byte boundary, when whole pixels
// (and whole units of `unit` pixels, the pairs of a 4:2:2 source) get it
// there in less than a block; else none.
inline std::size_t HeadPixels(const std::uint8_t* destination, std::size_t destinationBytes, std::size_t unit,
                              std::size_t block, std::size_t count) {
  const std::size_t misalign = (0 - reinterpret_cast<std::uintptr_t>(destination)) & 15;
  if (misalign % destinationBytes != 0) return 0;
  const std::size_t head = misalign / destinationBytes;
  return head % unit == 0 && head < block && head <= count ? head : 0;
}

// The block entry: a head up to the destination's alignment and the tail go
// through the scratch areas, the whole blocks between them in place.
template <std::size_t Block, std::size_t SourceBytes, std::size_t DestinationBytes, std::size_t Unit = 1,
          class Loop>
void RunBlocks(Loop&& loop, const std::uint8_t* source, std::uint8_t* destination, std::size_t count) {
  static_assert(Block * SourceBytes <= kScratchBytes && Block * DestinationBytes <= kScratchBytes);
  const std::size_t head = HeadPixels(destination, DestinationBytes, Unit, Block, count);
  if (head != 0) {
    ThroughScratch(loop, Block, SourceBytes, DestinationBytes, source, destination, head);
    source += head * SourceBytes;
    destination += head * DestinationBytes;
    count -= head;
  }
  const std::size_t body = count - count % Block;
  if (body != 0) loop(source, destination, body);
  if (count > body)
    ThroughScratch(loop, Block, SourceBytes, DestinationBytes, source + body * SourceBytes,
                   destination + body * DestinationBytes, count - body);
}

inline std::uint32_t LoadWord(const std::uint8_t* p) {
  std::uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}
inline void StoreWord(std::uint8_t* p, std::uint32_t value) { std::memcpy(p, &value, 4); }
inline float LoadFloat(const float* p) {
  float value;
  std::memcpy(&value, p, 4);
  return value;
}

// ---- Rearrangements of 3- and 4-byte pixels (per-pixel loops) ----

void Swap24(const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, s += 3, d += 3) {
    const std::uint8_t b0 = s[0], b1 = s[1], b2 = s[2];
    d[0] = b2;
    d[1] = b1;
    d[2] = b0;
  }
}

void Swap24To32(const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, s += 3, d += 4) StoreWord(d, fmtrules::Pack3(s[0], s[1], s[2]));
}

void Rgb24To32(const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, s += 3, d += 4) StoreWord(d, fmtrules::Pack3(s[2], s[1], s[0]));
}

void Fields101010To32(const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, s += 4, d += 4) {
    const std::uint32_t w = LoadWord(s);
    StoreWord(d, (((w >> 22) & 255) << 16) | (((w >> 12) & 255) << 8) | ((w >> 2) & 255));
  }
}

// ---- 4:2:2 and YUV sources ----

// Pairs Y0 U Y1 V (or U Y0 V Y1) to 32-bit RGB, 8 pixels per unit.
template <class V, bool LumaSecond>
void PairsToRgb32(const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
  using R = typename V::R;
  const R low = V::Set16(0x00FF), half = V::Set16(128);
  const R kBlue = V::Set32(29147);
  const R kGreen = V::Set32(static_cast<int>(0xD21E0000u | 0xE9E3u));  // v x -11746, u x -5661
  const R kRed = V::Set32(23060 << 16);
  for (std::size_t done = 0; done < count; done += 8 * V::kUnits, s += 16 * V::kUnits, d += 32 * V::kUnits) {
    const R in = V::Load(s, 16);
    const R y = LumaSecond ? V::template Srli16<8>(in) : V::And(in, low);
    const R uv = V::Sub16(LumaSecond ? V::And(in, low) : V::template Srli16<8>(in), half);
    // (16384 Y + c) >> 14 = Y + (c >> 14): the chroma term of each pair, for both its pixels.
    const R blue = V::Add16(y, V::DupEvenWords(V::template Srai32<14>(V::Madd(uv, kBlue))));
    const R green = V::Add16(y, V::DupEvenWords(V::template Srai32<14>(V::Madd(uv, kGreen))));
    const R red = V::Add16(y, V::DupEvenWords(V::template Srai32<14>(V::Madd(uv, kRed))));
    const R blueRed = V::PackU16(blue, red);
    const R blueGreen = V::Lo8(blueRed, V::PackU16(green, V::Zero()));
    const R redZero = V::Hi8(blueRed, V::Zero());
    V::Store(d, V::Lo16(blueGreen, redZero), 32);
    V::Store(d + 16, V::Hi16(blueGreen, redZero), 32);
  }
}

void Yuy2ToYuv32(const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
  for (std::size_t i = 0; i < count; i += 2, s += 4, d += 8) {
    const std::uint32_t chroma = (std::uint32_t{s[1]} << 8) | s[3];
    StoreWord(d, chroma | (std::uint32_t{s[0]} << 16));
    StoreWord(d + 4, chroma | (std::uint32_t{s[2]} << 16));
  }
}

// The luma bytes of 16 pixels per unit: the even bytes of YUY2, the odd of UYVY.
template <class V, bool LumaSecond>
void PairsToMono8(const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
  using R = typename V::R;
  const R low = V::Set16(0x00FF);
  for (std::size_t done = 0; done < count; done += 16 * V::kUnits, s += 32 * V::kUnits, d += 16 * V::kUnits) {
    R a = V::Load(s, 32), b = V::Load(s + 16, 32);
    if (LumaSecond) {
      a = V::template Srli16<8>(a);
      b = V::template Srli16<8>(b);
    } else {
      a = V::And(a, low);
      b = V::And(b, low);
    }
    V::Store(d, V::PackU16(a, b), 16);
  }
}

void Yuv32ToRgb32(const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, s += 4, d += 4) {
    const fmtrules::Bgr c = fmtrules::YuvToBgr(s[2], s[1], s[0]);
    StoreWord(d, fmtrules::Pack3(c.r, c.g, c.b));
  }
}

void Y411ToRgb32(const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
  for (std::size_t i = 0; i < count; i += 4, s += 6, d += 16) {
    const std::uint8_t luma[4] = {s[1], s[2], s[4], s[5]};
    for (int k = 0; k < 4; ++k) {
      const fmtrules::Bgr c = fmtrules::YuvToBgr(luma[k], s[0], s[3]);
      StoreWord(d + 4 * k, fmtrules::Pack3(c.r, c.g, c.b));
    }
  }
}

// ---- RGB8888 sources ----

// Luma of 16 pixels per unit: (601 G + 306 R + 117 B) >> 10 with two
// multiply-adds per 4 pixels.
template <class V>
void Rgb32ToMono8(const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
  using R = typename V::R;
  const R even = V::Set32(0x00FF00FF);
  const R kBlueRed = V::Set32((306 << 16) | 117), kGreen = V::Set32(601);
  for (std::size_t done = 0; done < count; done += 16 * V::kUnits, s += 64 * V::kUnits, d += 16 * V::kUnits) {
    R luma[4];
    for (int k = 0; k < 4; ++k) {
      const R p = V::Load(s + 16 * k, 64);
      const R blueRed = V::Madd(V::And(p, even), kBlueRed);
      const R green = V::Madd(V::And(V::template Srli32<8>(p), even), kGreen);
      luma[k] = V::template Srli32<10>(V::Add32(blueRed, green));
    }
    V::Store(d, V::PackU16(V::PackS32(luma[0], luma[1]), V::PackS32(luma[2], luma[3])), 16);
  }
}

void Rgb32ToYuv32(const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, s += 4, d += 4) {
    const std::int32_t b = s[0], g = s[1], r = s[2];
    StoreWord(d, fmtrules::Pack3(fmtrules::Luma(r, g, b), fmtrules::BlockChroma(fmtrules::ChromaDu(r, g, b)),
                                 fmtrules::BlockChroma(fmtrules::ChromaDv(r, g, b))));
  }
}

void Rgb32ToHsv(const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, s += 4, d += 4) StoreWord(d, fmtrules::RgbToHsv(s[2], s[1], s[0], true));
}

void Rgb32ToHsi(const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, s += 4, d += 4) StoreWord(d, fmtrules::RgbToHsi(s[2], s[1], s[0], true));
}

void HsvToRgb32(const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, s += 4, d += 4) StoreWord(d, fmtrules::HsvToRgb(s[2], s[1], s[0]));
}

// ---- Mono sources ----

template <class V>
void Mono8ToRgb32(const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
  for (std::size_t done = 0; done < count; done += 16 * V::kUnits, s += 16 * V::kUnits, d += 64 * V::kUnits) {
    const typename V::R x = V::Load(s, 16);
    const typename V::R low = V::Lo8(x, x), high = V::Hi8(x, x);
    V::Store(d, V::Lo16(low, low), 64);
    V::Store(d + 16, V::Hi16(low, low), 64);
    V::Store(d + 32, V::Lo16(high, high), 64);
    V::Store(d + 48, V::Hi16(high, high), 64);
  }
}

template <class V>
void Mono8ToYuy2(const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
  const typename V::R chroma = V::Set8(128);
  for (std::size_t done = 0; done < count; done += 16 * V::kUnits, s += 16 * V::kUnits, d += 32 * V::kUnits) {
    const typename V::R x = V::Load(s, 16);
    V::Store(d, V::Lo8(x, chroma), 32);
    V::Store(d + 16, V::Hi8(x, chroma), 32);
  }
}

// The mask keeps bits above the buffer's depth out of the chroma byte: every
// path writes luma 0xFF, chroma 0x80 for 0x1FFF at 12 bits (MonoKernels.h).
template <class V>
void Mono16ToYuy2(const std::uint8_t* s, std::uint8_t* d, std::size_t count, unsigned shift) {
  const typename V::R low = V::Set16(0x00FF), chroma = V::Set16(0x8000);
  for (std::size_t done = 0; done < count; done += 8 * V::kUnits, s += 16 * V::kUnits, d += 16 * V::kUnits)
    V::Store(d, V::Or(V::And(V::Srl16(V::Load(s, 16), static_cast<int>(shift)), low), chroma), 16);
}

template <class V>
void Mono16ShiftToMono8(const std::uint8_t* s, std::uint8_t* d, std::size_t count, unsigned shift) {
  const typename V::R low = V::Set16(0x00FF);
  const int n = static_cast<int>(shift);
  for (std::size_t done = 0; done < count; done += 16 * V::kUnits, s += 32 * V::kUnits, d += 16 * V::kUnits) {
    const typename V::R a = V::And(V::Srl16(V::Load(s, 32), n), low);
    const typename V::R b = V::And(V::Srl16(V::Load(s + 16, 32), n), low);
    V::Store(d, V::PackU16(a, b), 16);
  }
}

// 16 bytes per unit with their bit order reversed: with a byte shuffle, each
// nibble reversed by table lookup and the two exchanged; without one, by
// exchanging neighbouring bits, pairs and nibbles (the masks keep every shift
// within its byte).
template <class V>
void BitReverseBlocks(const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
  using R = typename V::R;
  for (std::size_t done = 0; done < count; done += 16 * V::kUnits) {
    const R x = V::Load(s + done, 16);
    if constexpr (V::kShuffleBytes) {
      alignas(16) static constexpr std::uint8_t kHigh[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                                             0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};
      alignas(16) static constexpr std::uint8_t kLow[16] = {0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0,
                                                            0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0};
      const R nibble = V::Set8(0x0F);
      const R low = V::Shuffle8(V::Table16(kLow), V::And(x, nibble));
      const R high = V::Shuffle8(V::Table16(kHigh), V::And(V::template Srli16<4>(x), nibble));
      V::Store(d + done, V::Or(low, high), 16);
    } else {
      R b = x;
      b = V::Or(V::And(V::template Srli16<1>(b), V::Set8(0x55)), V::template Slli16<1>(V::And(b, V::Set8(0x55))));
      b = V::Or(V::And(V::template Srli16<2>(b), V::Set8(0x33)), V::template Slli16<2>(V::And(b, V::Set8(0x33))));
      b = V::Or(V::And(V::template Srli16<4>(b), V::Set8(0x0F)), V::template Slli16<4>(V::And(b, V::Set8(0x0F))));
      V::Store(d + done, b, 16);
    }
  }
}

// 8 source bytes per unit, each into 8 bytes: every byte repeated eight times
// by three rounds of unpacking, then its own bit tested in each copy.
// White and black (255 and 0) are the comparison's own bytes.
template <class V, bool WhiteOnBlack>
void Mono1ExpandBlocks(const std::uint8_t* s, std::uint8_t* d, std::size_t bytes, std::uint8_t set,
                       std::uint8_t clear) {
  using R = typename V::R;
  const R bits = V::Set64(static_cast<long long>(0x8040201008040201ull));
  const R clearValue = V::Set8(clear), flip = V::Set8(set ^ clear);
  for (std::size_t done = 0; done < bytes; done += 8 * V::kUnits, s += 8 * V::kUnits, d += 64 * V::kUnits) {
    const R x = V::Load8(s, 8);
    const R twice = V::Lo8(x, x);
    const R low = V::Lo16(twice, twice), high = V::Hi16(twice, twice);
    const R eight[4] = {V::Lo32(low, low), V::Hi32(low, low), V::Lo32(high, high), V::Hi32(high, high)};
    for (int k = 0; k < 4; ++k) {
      const R hit = V::CmpEq8(V::And(eight[k], bits), bits);
      V::Store(d + 16 * k, WhiteOnBlack ? hit : V::Xor(clearValue, V::And(hit, flip)), 64);
    }
  }
}

// Bits of whole bytes: pixel 8j + k into bit k of byte j.
template <class Test>
void ThresholdBytes(const std::uint8_t* s, std::uint8_t* d, std::size_t bytes, Test&& test) {
  for (std::size_t j = 0; j < bytes; ++j, s += 8) {
    std::uint32_t bits = 0;
    for (unsigned k = 0; k < 8; ++k) bits |= test(s[k]) ? 1u << k : 0u;
    d[j] = static_cast<std::uint8_t>(bits);
  }
}

// 16 pixels per unit into two bytes: each byte's top bit gathered.
template <class V, class Mask, class Test>
void ThresholdBlocks(const std::uint8_t* s, std::uint8_t* d, std::size_t count, Mask&& mask, Test&& test) {
  constexpr std::size_t kBlock = 16 * V::kUnits;
  const std::size_t body = count - count % kBlock;
  for (std::size_t done = 0; done < body; done += kBlock, s += kBlock, d += kBlock / 8)
    V::StoreMask16(d, mask(V::Load(s, 16)), 2);
  ThresholdBytes(s, d, (count - body) / 8, test);
}

template <class V>
void ThresholdU8(const std::uint8_t* s, std::uint8_t* d, std::size_t count, std::int32_t threshold) {
  if (threshold <= 0 || threshold > 255) {
    std::memset(d, threshold <= 0 ? 0xFF : 0x00, count / 8);
    return;
  }
  const typename V::R t = V::Set8(threshold);
  ThresholdBlocks<V>(
      s, d, count, [&](typename V::R x) { return V::CmpEq8(V::MaxU8(x, t), x); },
      [&](std::uint8_t x) { return x >= threshold; });
}

template <class V>
void ThresholdI8(const std::uint8_t* s, std::uint8_t* d, std::size_t count, std::int32_t threshold) {
  if (threshold <= -128 || threshold > 127) {
    std::memset(d, threshold <= -128 ? 0xFF : 0x00, count / 8);
    return;
  }
  const typename V::R below = V::Set8(threshold - 1);
  ThresholdBlocks<V>(
      s, d, count, [&](typename V::R x) { return V::CmpGt8(x, below); },
      [&](std::uint8_t x) { return static_cast<std::int8_t>(x) >= threshold; });
}

// ---- FLOAT to integers ----

using fmtrules::FloatRule;
using fmtrules::HighOf;
using fmtrules::LowOf;
using fmtrules::Target;

template <Target T>
inline void StoreRule(std::uint8_t* d, std::size_t i, std::int32_t value) {
  if constexpr (T == Target::kMono8 || T == Target::kInt8) {
    d[i] = static_cast<std::uint8_t>(value);
  } else {
    const auto word = static_cast<std::uint16_t>(value);
    std::memcpy(d + 2 * i, &word, 2);
  }
}

// 16 values per unit.
template <class V, Target T>
void FloatToInteger(const float* s, void* destination, std::size_t count, const FmtFloatScale& scale) {
  using R = typename V::R;
  using D = typename V::D;
  auto* d = static_cast<std::uint8_t*>(destination);
  constexpr std::size_t kBlock = 16 * V::kUnits;
  constexpr std::size_t kOut = T == Target::kMono8 || T == Target::kInt8 ? 1 : 2;
  const D origin = V::SetD(scale.origin), factor = V::SetD(scale.factor), base = V::SetD(scale.base),
          top = V::SetD(scale.top), low = V::SetD(LowOf(T)), high = V::SetD(HighOf(T));
  const std::size_t body = count - count % kBlock;
  for (std::size_t done = 0; done < body; done += kBlock, s += kBlock, d += kBlock * kOut) {
    R v[4];
    for (int k = 0; k < 4; ++k) v[k] = V::ScaleTruncF(V::LoadF(s + 4 * k, 64), {origin, factor, base, top, low, high});
    if constexpr (T == Target::kMono8) {
      V::Store(d, V::PackU16(V::PackS32(v[0], v[1]), V::PackS32(v[2], v[3])), 16);
    } else if constexpr (T == Target::kInt8) {
      V::Store(d, V::PackS16(V::PackS32(v[0], v[1]), V::PackS32(v[2], v[3])), 16);
    } else if constexpr (T == Target::kInt16) {
      V::Store(d, V::PackS32(v[0], v[1]), 32);
      V::Store(d + 16, V::PackS32(v[2], v[3]), 32);
    } else {
      // Unsigned words through the signed pack: biased down, then back up.
      const R bias = V::Set32(-32768), flip = V::Set16(static_cast<int>(0x8000));
      for (int k = 0; k < 4; ++k) v[k] = V::Add32(v[k], bias);
      V::Store(d, V::Xor(V::PackS32(v[0], v[1]), flip), 32);
      V::Store(d + 16, V::Xor(V::PackS32(v[2], v[3]), flip), 32);
    }
  }
  for (std::size_t i = 0; i < count - body; ++i)
    StoreRule<T>(d, i, FloatRule<T>(LoadFloat(s + i), scale.origin, scale.factor, scale.base, scale.top));
}

// ---- Ranges ----

// The byte lanes' smallest and largest values over a run of at least one
// block: whole blocks from its start, then the block that ends at its last
// byte (it overlaps the one before, which changes no minimum or maximum).
template <class V, class Step>
void OverBlocks(const std::uint8_t* run, std::size_t bytes, Step&& step) {
  constexpr std::size_t kBlock = 16 * V::kUnits;
  std::size_t at = 0;
  for (; at + kBlock <= bytes; at += kBlock) step(V::Load(run + at, 16));
  if (at < bytes) step(V::Load(run + bytes - kBlock, 16));
}

// Bytes, compared unsigned; signed ones biased by 0x80 into that order first.
template <class V, bool Signed>
FmtRange MinMax8(const std::uint8_t* run, std::size_t bytes) {
  using R = typename V::R;
  const R bias = V::Set8(Signed ? 0x80 : 0);
  R lo = V::Set8(-1), hi = V::Zero();
  OverBlocks<V>(run, bytes, [&](R x) {
    x = V::Xor(x, bias);
    lo = V::MinU8(lo, x);
    hi = V::MaxU8(hi, x);
  });
  alignas(32) std::uint8_t l[16 * V::kUnits], h[16 * V::kUnits];
  V::Spill(l, lo);
  V::Spill(h, hi);
  FmtRange range{255, 0};
  for (std::size_t k = 0; k < 16 * V::kUnits; ++k) {
    range.min = l[k] < range.min ? l[k] : range.min;
    range.max = h[k] > range.max ? h[k] : range.max;
  }
  const std::int32_t offset = Signed ? 128 : 0;
  return {range.min - offset, range.max - offset};
}

// 16-bit elements, compared signed; unsigned ones biased by 0x8000 first.
template <class V, bool Unsigned>
FmtRange MinMax16(const std::uint8_t* run, std::size_t bytes) {
  using R = typename V::R;
  const R bias = V::Set16(Unsigned ? static_cast<int>(0x8000) : 0);
  R lo = V::Set16(0x7FFF), hi = V::Set16(-0x8000);
  OverBlocks<V>(run, bytes, [&](R x) {
    x = V::Xor(x, bias);
    lo = V::MinI16(lo, x);
    hi = V::MaxI16(hi, x);
  });
  alignas(32) std::int16_t l[8 * V::kUnits], h[8 * V::kUnits];
  V::Spill(l, lo);
  V::Spill(h, hi);
  FmtRange range{0x7FFF, -0x8000};
  for (std::size_t k = 0; k < 8 * V::kUnits; ++k) {
    range.min = l[k] < range.min ? l[k] : range.min;
    range.max = h[k] > range.max ? h[k] : range.max;
  }
  const std::int32_t offset = Unsigned ? 0x8000 : 0;
  return {range.min + offset, range.max + offset};
}

// NaN is skipped: a NaN operand of the vector minimum and maximum gives the
// other operand, which is the running value.
template <class V>
FmtFloatRange MinMaxFloat(const float* run, std::size_t count) {
  using F = typename V::F;
  constexpr float kInf = __builtin_inff();
  constexpr std::size_t kBlock = 4 * V::kUnits;
  F lo = V::SetF(kInf), hi = V::SetF(-kInf);
  std::size_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    const F x = V::LoadF(run + i, 16);
    lo = V::MinF(x, lo);
    hi = V::MaxF(x, hi);
  }
  alignas(32) float l[kBlock], h[kBlock];
  V::SpillF(l, lo);
  V::SpillF(h, hi);
  FmtFloatRange range{kInf, -kInf, false};
  for (std::size_t k = 0; k < kBlock; ++k) {
    range.min = l[k] < range.min ? l[k] : range.min;
    range.max = h[k] > range.max ? h[k] : range.max;
  }
  for (; i < count; ++i) {
    const float v = LoadFloat(run + i);
    range.min = v < range.min ? v : range.min;
    range.max = v > range.max ? v : range.max;
  }
  range.found = range.min <= range.max;
  return range;
}

// ---- The table of one level ----

template <class V>
struct Loops {
  static constexpr std::size_t U = V::kUnits;

  static void LineSwap24(const std::uint8_t* s, std::uint8_t* d, std::size_t n) { Swap24(s, d, n); }
  static void Line24To32Swap(const std::uint8_t* s, std::uint8_t* d, std::size_t n) { Swap24To32(s, d, n); }
  static void LineRgb24ToRgb32(const std::uint8_t* s, std::uint8_t* d, std::size_t n) { Rgb24To32(s, d, n); }
  static void Line101010To32(const std::uint8_t* s, std::uint8_t* d, std::size_t n) { Fields101010To32(s, d, n); }
  static void LineYuy2ToRgb32(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
    RunBlocks<8 * U, 2, 4, 2>(PairsToRgb32<V, false>, s, d, n);
  }
  static void LineUyvyToRgb32(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
    RunBlocks<8 * U, 2, 4, 2>(PairsToRgb32<V, true>, s, d, n);
  }
  static void LineYuy2ToYuv32(const std::uint8_t* s, std::uint8_t* d, std::size_t n) { Yuy2ToYuv32(s, d, n); }
  static void LineUyvyToMono8(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
    RunBlocks<16 * U, 2, 1>(PairsToMono8<V, true>, s, d, n);
  }
  static void ExtractLumaYuy2(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
    RunBlocks<16 * U, 2, 1>(PairsToMono8<V, false>, s, d, n);
  }
  static void LineRgb32ToMono8(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
    RunBlocks<16 * U, 4, 1>(Rgb32ToMono8<V>, s, d, n);
  }
  static void LineRgb32ToYuv32(const std::uint8_t* s, std::uint8_t* d, std::size_t n) { Rgb32ToYuv32(s, d, n); }
  static void LineRgb32ToHsv(const std::uint8_t* s, std::uint8_t* d, std::size_t n) { Rgb32ToHsv(s, d, n); }
  static void LineRgb32ToHsi(const std::uint8_t* s, std::uint8_t* d, std::size_t n) { Rgb32ToHsi(s, d, n); }
  static void LineMono8ToRgb32(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
    RunBlocks<16 * U, 1, 4>(Mono8ToRgb32<V>, s, d, n);
  }
  static void LineYuv32ToRgb32(const std::uint8_t* s, std::uint8_t* d, std::size_t n) { Yuv32ToRgb32(s, d, n); }
  static void LineY411ToRgb32(const std::uint8_t* s, std::uint8_t* d, std::size_t n) { Y411ToRgb32(s, d, n); }
  static void LineHsvToRgb32(const std::uint8_t* s, std::uint8_t* d, std::size_t n) { HsvToRgb32(s, d, n); }
  static void BitReverseBytes(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
    RunBlocks<16 * U, 1, 1>(BitReverseBlocks<V>, s, d, n);
  }
  static void Mono1Expand(const std::uint8_t* s, std::uint8_t* d, std::size_t n, std::uint8_t set,
                          std::uint8_t clear) {
    if (set == 0xFF && clear == 0) {
      RunBlocks<8 * U, 1, 8>([&](const std::uint8_t* a, std::uint8_t* b, std::size_t k) {
        Mono1ExpandBlocks<V, true>(a, b, k, set, clear);
      }, s, d, n);
      return;
    }
    RunBlocks<8 * U, 1, 8>([&](const std::uint8_t* a, std::uint8_t* b, std::size_t k) {
      Mono1ExpandBlocks<V, false>(a, b, k, set, clear);
    }, s, d, n);
  }
  static void Mono8ToYuy2Line(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
    RunBlocks<16 * U, 1, 2>(Mono8ToYuy2<V>, s, d, n);
  }
  static void Mono16ToYuy2Line(const std::uint8_t* s, std::uint8_t* d, std::size_t n, unsigned shift) {
    RunBlocks<8 * U, 2, 2>([&](const std::uint8_t* a, std::uint8_t* b, std::size_t k) {
      Mono16ToYuy2<V>(a, b, k, shift);
    }, s, d, n);
  }
  static void Mono16ShiftLine(const std::uint8_t* s, std::uint8_t* d, std::size_t n, unsigned shift) {
    RunBlocks<16 * U, 2, 1>([&](const std::uint8_t* a, std::uint8_t* b, std::size_t k) {
      Mono16ShiftToMono8<V>(a, b, k, shift);
    }, s, d, n);
  }
  // Runs shorter than one block take the plain walk, which gives the same range.
  template <FmtRange (*Block)(const std::uint8_t*, std::size_t), class Element>
  static FmtRange Range(const std::uint8_t* run, std::size_t bytes) {
    if (bytes >= 16 * U) return Block(run, bytes);
    FmtRange range{0, 0};
    for (std::size_t at = 0; at < bytes; at += sizeof(Element)) {
      Element e;
      std::memcpy(&e, run + at, sizeof e);
      if (at == 0) {
        range = {e, e};
      } else if (e < range.min) {
        range.min = e;
      } else if (e > range.max) {
        range.max = e;
      }
    }
    return range;
  }

  static constexpr FmtBlockLoops Table() {
    return {LineSwap24,
            Line24To32Swap,
            LineRgb24ToRgb32,
            Line101010To32,
            LineYuy2ToRgb32,
            LineYuy2ToYuv32,
            LineUyvyToRgb32,
            LineUyvyToMono8,
            ExtractLumaYuy2,
            LineRgb32ToMono8,
            LineRgb32ToYuv32,
            LineRgb32ToHsv,
            LineRgb32ToHsi,
            LineMono8ToRgb32,
            LineYuv32ToRgb32,
            LineY411ToRgb32,
            LineHsvToRgb32,
            BitReverseBytes,
            Mono1Expand,
            ThresholdU8<V>,
            ThresholdI8<V>,
            Mono8ToYuy2Line,
            Mono16ToYuy2Line,
            Mono16ShiftLine,
            FloatToInteger<V, Target::kMono8>,
            FloatToInteger<V, Target::kInt8>,
            FloatToInteger<V, Target::kMono16>,
            FloatToInteger<V, Target::kInt16>,
            Range<MinMax8<V, false>, std::uint8_t>,
            Range<MinMax8<V, true>, std::int8_t>,
            Range<MinMax16<V, true>, std::uint16_t>,
            Range<MinMax16<V, false>, std::int16_t>,
            MinMaxFloat<V>};
  }
};
