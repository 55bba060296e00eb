// The plane split and merge loops (PlaneLoops.h), written once over a set of
// vector operations V and included after BlockLoops.inl by each level's
// translation unit. A unit step handles 8 or 16 pixels; V runs V::kUnits
// units side by side.

// The planes a loop writes or reads, by the mask of PlaneLoops.h.
constexpr bool PlaneGiven(unsigned mask, int plane) { return (mask >> (2 - plane)) & 1u; }

// `count` pixels, fewer than a block, through one-block scratch areas: their
// pixels copied in (bytes past them 0), one block run, and only their results
// of the planes in `mask` copied out.
template <std::size_t Block, std::size_t PixelBytes, std::size_t PlaneBytes, class Loop>
void SplitScratch(Loop&& loop, unsigned mask, const std::uint8_t* s, std::uint8_t* p1, std::uint8_t* p2,
                  std::uint8_t* p3, std::size_t count) {
  alignas(32) std::uint8_t in[Block * PixelBytes] = {};
  alignas(32) std::uint8_t out[3][Block * PlaneBytes];
  std::memcpy(in, s, count * PixelBytes);
  loop(in, out[0], out[1], out[2], Block);
  std::uint8_t* const planes[3] = {p1, p2, p3};
  for (int k = 0; k < 3; ++k)
    if (PlaneGiven(mask, k)) std::memcpy(planes[k], out[k], count * PlaneBytes);
}

template <std::size_t Block, std::size_t PixelBytes, std::size_t PlaneBytes, class Loop>
void MergeScratch(Loop&& loop, unsigned mask, const std::uint8_t* p1, const std::uint8_t* p2, const std::uint8_t* p3,
                  std::uint8_t* d, std::size_t count) {
  alignas(32) std::uint8_t in[3][Block * PlaneBytes] = {};
  alignas(32) std::uint8_t out[Block * PixelBytes];
  const std::uint8_t* const planes[3] = {p1, p2, p3};
  for (int k = 0; k < 3; ++k)
    if (PlaneGiven(mask, k)) std::memcpy(in[k], planes[k], count * PlaneBytes);
  loop(in[0], in[1], in[2], out, Block);
  std::memcpy(d, out, count * PixelBytes);
}

// Whole blocks in place, then the rest through the scratch areas.
template <std::size_t Block, std::size_t PixelBytes, std::size_t PlaneBytes, class Loop>
void SplitRun(Loop&& loop, unsigned mask, const std::uint8_t* s, std::uint8_t* p1, std::uint8_t* p2, std::uint8_t* p3,
              std::size_t count) {
  const std::size_t body = count - count % Block;
  if (body != 0) loop(s, p1, p2, p3, body);
  if (body != count)
    SplitScratch<Block, PixelBytes, PlaneBytes>(loop, mask, s + body * PixelBytes, p1 + body * PlaneBytes,
                                                p2 + body * PlaneBytes, p3 + body * PlaneBytes, count - body);
}

template <std::size_t Block, std::size_t PixelBytes, std::size_t PlaneBytes, class Loop>
void MergeRun(Loop&& loop, unsigned mask, const std::uint8_t* p1, const std::uint8_t* p2, const std::uint8_t* p3,
              std::uint8_t* d, std::size_t count) {
  const std::size_t body = count - count % Block;
  if (body != 0) loop(p1, p2, p3, d, body);
  if (body != count)
    MergeScratch<Block, PixelBytes, PlaneBytes>(loop, mask, p1 + body * PlaneBytes, p2 + body * PlaneBytes,
                                                p3 + body * PlaneBytes, d + body * PixelBytes, count - body);
}

// Elements of `bytes` from `address` until a multiple of `align`; `align` when
// no count below it gets there.
inline std::size_t AlignHead(const std::uint8_t* address, std::size_t bytes, std::size_t align) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::size_t head = 0;
  while (head < align && (at + head * bytes) % align != 0) ++head;
  return head;
}

inline bool SameAlignment(const std::uint8_t* a, const std::uint8_t* b, std::size_t align) {
  return (reinterpret_cast<std::uintptr_t>(a) - reinterpret_cast<std::uintptr_t>(b)) % align == 0;
}

// How a block loop stores: into the caches, or past them, as large copies
// do, so that a long run neither first reads the lines it replaces nor
// pushes the caches' contents out.
enum class Stores { kCached, kStreamed };

template <class V, Stores S>
void Put(std::uint8_t* p, typename V::R v, std::size_t stride) {
  if constexpr (S == Stores::kCached) {
    V::Store(p, v, stride);
  } else {
    V::Stream(p, v, stride);
  }
}

// A long run of all three planes (kFmtStreamBytes written or more): the
// pixels before the stores' alignment through the scratch areas, then the
// blocks with stores past the caches, the rest as SplitRun and MergeRun take
// it; any other run as they take it. A split streams when its planes share
// their 16-byte alignment (as from any allocator); the head aligns plane 1
// for the widest stores.
template <class V, std::size_t Block, std::size_t PixelBytes, std::size_t PlaneBytes, class Loops>
void SplitRunStreaming(const std::uint8_t* s, std::uint8_t* p1, std::uint8_t* p2, std::uint8_t* p3,
                       std::size_t count) {
  constexpr auto cached = Loops::template Blocks<Stores::kCached>;
  constexpr std::size_t kUnit = 16, kWhole = 16 * V::kUnits;
  const std::size_t head = AlignHead(p1, PlaneBytes, kWhole);
  if (count * 3 * PlaneBytes < kFmtStreamBytes || head == kWhole || !SameAlignment(p1, p2, kUnit) ||
      !SameAlignment(p1, p3, kUnit))
    return SplitRun<Block, PixelBytes, PlaneBytes>(cached, kPlaneMaskAll, s, p1, p2, p3, count);
  if (head != 0) SplitScratch<Block, PixelBytes, PlaneBytes>(cached, kPlaneMaskAll, s, p1, p2, p3, head);
  s += head * PixelBytes, p1 += head * PlaneBytes, p2 += head * PlaneBytes, p3 += head * PlaneBytes;
  count -= head;
  const std::size_t body = count - count % Block;
  Loops::template Blocks<Stores::kStreamed>(s, p1, p2, p3, body);
  V::Fence();
  SplitRun<Block, PixelBytes, PlaneBytes>(cached, kPlaneMaskAll, s + body * PixelBytes, p1 + body * PlaneBytes,
                                          p2 + body * PlaneBytes, p3 + body * PlaneBytes, count - body);
}

template <class V, std::size_t Block, std::size_t PixelBytes, std::size_t PlaneBytes, class Loops>
void MergeRunStreaming(const std::uint8_t* p1, const std::uint8_t* p2, const std::uint8_t* p3, std::uint8_t* d,
                       std::size_t count) {
  constexpr auto cached = Loops::template Blocks<Stores::kCached>;
  constexpr std::size_t kWhole = 16 * V::kUnits;
  const std::size_t head = AlignHead(d, PixelBytes, kWhole);
  if (count * PixelBytes < kFmtStreamBytes || head == kWhole)
    return MergeRun<Block, PixelBytes, PlaneBytes>(cached, kPlaneMaskAll, p1, p2, p3, d, count);
  if (head != 0) MergeScratch<Block, PixelBytes, PlaneBytes>(cached, kPlaneMaskAll, p1, p2, p3, d, head);
  p1 += head * PlaneBytes, p2 += head * PlaneBytes, p3 += head * PlaneBytes, d += head * PixelBytes;
  count -= head;
  const std::size_t body = count - count % Block;
  Loops::template Blocks<Stores::kStreamed>(p1, p2, p3, d, body);
  V::Fence();
  MergeRun<Block, PixelBytes, PlaneBytes>(cached, kPlaneMaskAll, p1 + body * PlaneBytes, p2 + body * PlaneBytes,
                                          p3 + body * PlaneBytes, d + body * PixelBytes, count - body);
}

// ---- 3-byte pixels: 16 pixels (48 bytes) per unit ----

// One round of the byte permutation that takes 48 bytes apart by three: the
// first and second 24 bytes interleaved byte by byte. Four rounds turn
// b0 b1 b2 b0 b1 b2 ... into sixteen b0, sixteen b1, sixteen b2.
template <class V>
void InterleaveHalves8(typename V::R& a, typename V::R& b, typename V::R& c) {
  using R = typename V::R;
  const R t0 = V::Lo8(a, V::Hi64(b, b));
  const R t1 = V::Lo8(V::Hi64(a, a), c);
  const R t2 = V::Lo8(b, V::Hi64(c, c));
  a = t0, b = t1, c = t2;
}

// With a byte shuffle. Byte j of chunk k of the 48 (byte n = 16k + j) is
// component n % 3 = (k + j) % 3 of pixel n / 3, as 16 is 1 more than a
// multiple of 3: at each place j every component lies in exactly one chunk,
// k = (c - j) mod 3. A split takes at each place the byte of the chunk that
// holds component c there (two blends), and one shuffle puts the component's
// bytes in pixel order: pixel i's lies at (3i + c) % 16. A merge shuffles
// each plane once, so that pixel (16k + j) / 3 of plane c stands at every
// place j where chunk k wants component c, and each chunk takes at each place
// its component (two blends). Three shuffles each way instead of nine.
struct Rotations24 {
  alignas(16) std::uint8_t inChunk[3][3][16];  // [component][chunk]: 0xFF where the chunk holds it
  alignas(16) std::uint8_t split[3][16];        // [component]: place of each pixel's byte
  alignas(16) std::uint8_t merge[3][16];        // [component]: pixel whose byte each place takes
};
constexpr Rotations24 MakeRotations24() {
  Rotations24 t{};
  for (int c = 0; c < 3; ++c) {
    for (int j = 0; j < 16; ++j) {
      const int k = ((c - j) % 3 + 3) % 3;
      for (int chunk = 0; chunk < 3; ++chunk) t.inChunk[c][chunk][j] = chunk == k ? 0xFF : 0;
      t.merge[c][j] = static_cast<std::uint8_t>((16 * k + j) / 3);
      t.split[c][j] = static_cast<std::uint8_t>((3 * j + c) % 16);
    }
  }
  return t;
}
alignas(16) constexpr Rotations24 kRotations24 = MakeRotations24();

template <class V, Stores S>
void Split24Blocks(const std::uint8_t* s, std::uint8_t* p1, std::uint8_t* p2, std::uint8_t* p3, std::size_t count) {
  using R = typename V::R;
  if constexpr (V::kShuffleBytes) {
    // Written out component by component, so that the tables stay in registers.
    const Rotations24& t = kRotations24;
    const R b0From1 = V::Table16(t.inChunk[0][1]), b0From2 = V::Table16(t.inChunk[0][2]);
    const R b1From1 = V::Table16(t.inChunk[1][1]), b1From2 = V::Table16(t.inChunk[1][2]);
    const R b2From1 = V::Table16(t.inChunk[2][1]), b2From2 = V::Table16(t.inChunk[2][2]);
    const R b0Order = V::Table16(t.split[0]), b1Order = V::Table16(t.split[1]), b2Order = V::Table16(t.split[2]);
    for (std::size_t done = 0; done < count; done += 16 * V::kUnits, s += 48 * V::kUnits) {
      R k0, k1, k2;  // the three chunks
      if constexpr (V::kUnits == 2) {
        // Three whole loads of 96 bytes regrouped into halves of 48 bytes apart.
        const R c0 = V::Load(s, 16), c1 = V::Load(s + 32, 16), c2 = V::Load(s + 64, 16);
        k0 = V::BlendHalves(c0, c1), k1 = V::CrossHalves(c0, c2), k2 = V::BlendHalves(c1, c2);
      } else {
        k0 = V::Load(s, 48), k1 = V::Load(s + 16, 48), k2 = V::Load(s + 32, 48);
      }
      const auto plane = [&](R from1, R from2, R order) {
        return V::Shuffle8(V::Blend8(V::Blend8(k0, k1, from1), k2, from2), order);
      };
      Put<V, S>(p3 + done, plane(b0From1, b0From2, b0Order), 16);  // component 0 (b0) goes to plane 3
      Put<V, S>(p2 + done, plane(b1From1, b1From2, b1Order), 16);
      Put<V, S>(p1 + done, plane(b2From1, b2From2, b2Order), 16);
    }
    return;
  }
  for (std::size_t done = 0; done < count; done += 16 * V::kUnits, s += 48 * V::kUnits) {
    // The first round straight from 8-byte loads of the halves it pairs.
    const auto pair = [&](std::size_t first) { return V::Lo8(V::Load8(s + first, 48), V::Load8(s + first + 24, 48)); };
    R a = pair(0), b = pair(8), c = pair(16);
    for (int round = 1; round < 4; ++round) InterleaveHalves8<V>(a, b, c);
    Put<V, S>(p1 + done, c, 16);
    Put<V, S>(p2 + done, b, 16);
    Put<V, S>(p3 + done, a, 16);
  }
}

template <class V, Stores S>
void Merge24Blocks(const std::uint8_t* p1, const std::uint8_t* p2, const std::uint8_t* p3, std::uint8_t* d,
                   std::size_t count) {
  using R = typename V::R;
  if constexpr (V::kShuffleBytes) {
    const Rotations24& t = kRotations24;
    const R b0Order = V::Table16(t.merge[0]), b1Order = V::Table16(t.merge[1]), b2Order = V::Table16(t.merge[2]);
    const R k0Takes1 = V::Table16(t.inChunk[1][0]), k0Takes2 = V::Table16(t.inChunk[2][0]);
    const R k1Takes1 = V::Table16(t.inChunk[1][1]), k1Takes2 = V::Table16(t.inChunk[2][1]);
    const R k2Takes1 = V::Table16(t.inChunk[1][2]), k2Takes2 = V::Table16(t.inChunk[2][2]);
    for (std::size_t done = 0; done < count; done += 16 * V::kUnits, d += 48 * V::kUnits) {
      // Component 0 (b0) comes from plane 3.
      const R b0 = V::Shuffle8(V::Load(p3 + done, 16), b0Order), b1 = V::Shuffle8(V::Load(p2 + done, 16), b1Order),
              b2 = V::Shuffle8(V::Load(p1 + done, 16), b2Order);
      const auto chunk = [&](R takes1, R takes2) { return V::Blend8(V::Blend8(b0, b1, takes1), b2, takes2); };
      const R k0 = chunk(k0Takes1, k0Takes2), k1 = chunk(k1Takes1, k1Takes2), k2 = chunk(k2Takes1, k2Takes2);
      if constexpr (V::kUnits == 2) {
        // Halves 48 bytes apart regrouped into three whole stores of 96 bytes.
        Put<V, S>(d, V::LowHalves(k0, k1), 16);
        Put<V, S>(d + 32, V::BlendHalves(k2, k0), 16);
        Put<V, S>(d + 64, V::HighHalves(k1, k2), 16);
      } else {
        Put<V, S>(d, k0, 48);
        Put<V, S>(d + 16, k1, 48);
        Put<V, S>(d + 32, k2, 48);
      }
    }
    return;
  }
  // Without a byte shuffle: four pixels i of bytes b0 b1 b2 (b0i: byte 0 of
  // pixel i) are three 32-bit words, t0 = b00 b10 b20 b01, t1 = b11 b21 b02
  // b12, t2 = b22 b03 b13 b23, made from the planes' 32-bit words of four
  // pixels by masks and shifts; word shuffles then interleave the four
  // groups' t0, t1 and t2.
  const R m0 = V::Set32(0xFF), m1 = V::Set32(0xFF00), m2 = V::Set32(0xFF0000);
  const R m3 = V::Set32(static_cast<int>(0xFF000000u));
  for (std::size_t done = 0; done < count; done += 16 * V::kUnits, d += 48 * V::kUnits) {
    // Bytes 0, 1 and 2 of the pixels come from planes 3, 2 and 1.
    const R x0 = V::Load(p3 + done, 16), x1 = V::Load(p2 + done, 16), x2 = V::Load(p1 + done, 16);
    const R t0 = V::Or(V::Or(V::And(x0, m0), V::template Slli32<8>(V::And(x1, m0))),
                       V::template Slli32<16>(V::Or(V::And(x2, m0), V::And(x0, m1))));
    const R t1 = V::Or(V::Or(V::And(V::template Srli32<8>(x1), m0), V::And(x2, m1)),
                       V::Or(V::And(x0, m2), V::And(V::template Slli32<8>(x1), m3)));
    const R t2 = V::Or(V::Or(V::template Srli32<16>(V::Or(V::And(x2, m2), V::And(x0, m3))),
                             V::And(V::template Srli32<8>(x1), m2)),
                       V::And(x2, m3));
    const R t01Low = V::Lo32(t0, t1), t20Low = V::Lo32(t2, t0), t01High = V::Hi32(t0, t1);
    const R t1t2 = V::template Shuffle32<3, 3, 2, 2>(t01Low, t20Low);  // t1 and t2 of pixel group 1
    const R t2t0 = V::template Shuffle32<2, 2, 2, 2>(t2, t01High);      // t2 of group 2, t0 of group 3
    const R t1t2Last = V::template Shuffle32<3, 3, 3, 3>(t01High, t2);  // t1 and t2 of group 3
    Put<V, S>(d, V::template Shuffle32<0, 1, 0, 3>(t01Low, t20Low), 48);
    Put<V, S>(d + 16, V::template Shuffle32<0, 2, 0, 1>(t1t2, t01High), 48);
    Put<V, S>(d + 32, V::template Shuffle32<0, 2, 0, 2>(t2t0, t1t2Last), 48);
  }
}

// ---- 4-byte pixels: 16 pixels per unit ----

template <class V>
void Split32Blocks(const std::uint8_t* s, std::uint8_t* p1, std::uint8_t* p2, std::uint8_t* p3, std::size_t count) {
  using R = typename V::R;
  const R byte = V::Set32(0xFF);
  for (std::size_t done = 0; done < count; done += 16 * V::kUnits, s += 64 * V::kUnits) {
    R b0[4], b1[4], b2[4];
    for (int k = 0; k < 4; ++k) {
      const R p = V::Load(s + 16 * k, 64);
      b0[k] = V::And(p, byte);
      b1[k] = V::And(V::template Srli32<8>(p), byte);
      b2[k] = V::And(V::template Srli32<16>(p), byte);
    }
    const auto pack = [](const R* c) { return V::PackU16(V::PackS32(c[0], c[1]), V::PackS32(c[2], c[3])); };
    V::Store(p1 + done, pack(b2), 16);
    V::Store(p2 + done, pack(b1), 16);
    V::Store(p3 + done, pack(b0), 16);
  }
}

template <class V>
void Merge32Blocks(const std::uint8_t* p1, const std::uint8_t* p2, const std::uint8_t* p3, std::uint8_t* d,
                   std::size_t count) {
  using R = typename V::R;
  for (std::size_t done = 0; done < count; done += 16 * V::kUnits, d += 64 * V::kUnits) {
    const R b2 = V::Load(p1 + done, 16), b1 = V::Load(p2 + done, 16), b0 = V::Load(p3 + done, 16);
    const R low01 = V::Lo8(b0, b1), high01 = V::Hi8(b0, b1);
    const R low2 = V::Lo8(b2, V::Zero()), high2 = V::Hi8(b2, V::Zero());
    V::Store(d, V::Lo16(low01, low2), 64);
    V::Store(d + 16, V::Hi16(low01, low2), 64);
    V::Store(d + 32, V::Lo16(high01, high2), 64);
    V::Store(d + 48, V::Hi16(high01, high2), 64);
  }
}

// ---- Words: 8 of them per unit ----

// Unsigned words kept in 32-bit lanes (at most 0xFFFF) packed into 16-bit
// lanes: each sign-extended from its low word first, so the signed pack
// keeps its bits.
template <class V>
typename V::R PackWords(typename V::R a, typename V::R b) {
  const auto extend = [](typename V::R x) { return V::template Srai32<16>(V::template Slli32<16>(x)); };
  return V::PackS32(extend(a), extend(b));
}

// The words of 16 bytes in 32-bit lanes, the first four and the last four.
template <class V>
typename V::R LowWords(typename V::R x) { return V::Lo16(x, V::Zero()); }
template <class V>
typename V::R HighWords(typename V::R x) { return V::Hi16(x, V::Zero()); }

// 10-bit fields, 8 pixels per unit.
template <class V>
void Split101010Blocks(const std::uint8_t* s, std::uint8_t* p1, std::uint8_t* p2, std::uint8_t* p3,
                       std::size_t count) {
  using R = typename V::R;
  const R top = V::Set32(0xFFC0);
  for (std::size_t done = 0; done < count; done += 8 * V::kUnits, s += 32 * V::kUnits) {
    const R a = V::Load(s, 32), b = V::Load(s + 16, 32);
    const auto field1 = [&](R x) { return V::And(V::template Srli32<14>(x), top); };
    const auto field2 = [&](R x) { return V::And(V::template Srli32<4>(x), top); };
    const auto field3 = [&](R x) { return V::And(V::template Slli32<6>(x), top); };
    V::Store(p1 + 2 * done, PackWords<V>(field1(a), field1(b)), 16);
    V::Store(p2 + 2 * done, PackWords<V>(field2(a), field2(b)), 16);
    V::Store(p3 + 2 * done, PackWords<V>(field3(a), field3(b)), 16);
  }
}

template <class V>
void Merge101010Blocks(const std::uint8_t* p1, const std::uint8_t* p2, const std::uint8_t* p3, std::uint8_t* d,
                       std::size_t count) {
  using R = typename V::R;
  const R top = V::Set32(0xFFC0);
  for (std::size_t done = 0; done < count; done += 8 * V::kUnits, d += 32 * V::kUnits) {
    const R w1 = V::Load(p1 + 2 * done, 16), w2 = V::Load(p2 + 2 * done, 16), w3 = V::Load(p3 + 2 * done, 16);
    const auto pixels = [&](R f1, R f2, R f3) {
      return V::Or(V::Or(V::template Slli32<14>(V::And(f1, top)), V::template Slli32<4>(V::And(f2, top))),
                   V::template Srli32<6>(f3));
    };
    V::Store(d, pixels(LowWords<V>(w1), LowWords<V>(w2), LowWords<V>(w3)), 32);
    V::Store(d + 16, pixels(HighWords<V>(w1), HighWords<V>(w2), HighWords<V>(w3)), 32);
  }
}

// One round of the word permutation that takes 24 words apart by three (the
// word form of InterleaveHalves8); three rounds.
template <class V>
void InterleaveHalves16(typename V::R& a, typename V::R& b, typename V::R& c) {
  using R = typename V::R;
  const R t0 = V::Lo16(a, V::Hi64(b, b));
  const R t1 = V::Lo16(V::Hi64(a, a), c);
  const R t2 = V::Lo16(b, V::Hi64(c, c));
  a = t0, b = t1, c = t2;
}

template <class V>
void EvensThenOdds16(typename V::R& a, typename V::R& b, typename V::R& c) {
  using R = typename V::R;
  const auto odd = [](R x) { return V::template Srai32<16>(x); };
  const R evensAb = PackWords<V>(a, b), evensC = PackWords<V>(c, c);
  const R oddsAb = V::PackS32(odd(a), odd(b)), oddsC = V::PackS32(odd(c), odd(c));
  a = evensAb, b = V::Lo64(evensC, oddsAb), c = V::Hi64(oddsAb, oddsC);
}

template <class V>
void Split48Blocks(const std::uint8_t* s, std::uint8_t* p1, std::uint8_t* p2, std::uint8_t* p3, std::size_t count) {
  using R = typename V::R;
  for (std::size_t done = 0; done < count; done += 8 * V::kUnits, s += 48 * V::kUnits) {
    R a = V::Load(s, 48), b = V::Load(s + 16, 48), c = V::Load(s + 32, 48);
    for (int round = 0; round < 3; ++round) InterleaveHalves16<V>(a, b, c);
    V::Store(p1 + 2 * done, c, 16);
    V::Store(p2 + 2 * done, b, 16);
    V::Store(p3 + 2 * done, a, 16);
  }
}

template <class V>
void Merge48Blocks(const std::uint8_t* p1, const std::uint8_t* p2, const std::uint8_t* p3, std::uint8_t* d,
                   std::size_t count) {
  using R = typename V::R;
  for (std::size_t done = 0; done < count; done += 8 * V::kUnits, d += 48 * V::kUnits) {
    R a = V::Load(p3 + 2 * done, 16), b = V::Load(p2 + 2 * done, 16), c = V::Load(p1 + 2 * done, 16);
    for (int round = 0; round < 3; ++round) EvensThenOdds16<V>(a, b, c);
    V::Store(d, a, 48);
    V::Store(d + 16, b, 48);
    V::Store(d + 32, c, 48);
  }
}

// ---- 16-bit packed pixels: 16 pixels per unit ----

// Field positions of the top, middle and low field and the planes' shifts.
struct Packed16 {
  int topShift, middleShift, middleBits;  // the low field is bits 0-4
};
inline constexpr Packed16 kRgb565Fields{11, 5, 6};
inline constexpr Packed16 kRgb5551Fields{10, 5, 5};

template <class V, const Packed16& F>
void Split16Blocks(const std::uint8_t* s, std::uint8_t* p1, std::uint8_t* p2, std::uint8_t* p3, std::size_t count) {
  using R = typename V::R;
  const R five = V::Set16(31), middle = V::Set16((1 << F.middleBits) - 1);
  for (std::size_t done = 0; done < count; done += 16 * V::kUnits, s += 32 * V::kUnits) {
    const R a = V::Load(s, 32), b = V::Load(s + 16, 32);
    const auto top = [&](R x) { return V::template Slli16<3>(V::And(V::template Srli16<F.topShift>(x), five)); };
    const auto mid = [&](R x) {
      return V::template Slli16<8 - F.middleBits>(V::And(V::template Srli16<F.middleShift>(x), middle));
    };
    const auto low = [&](R x) { return V::template Slli16<3>(V::And(x, five)); };
    V::Store(p1 + done, V::PackU16(top(a), top(b)), 16);
    V::Store(p2 + done, V::PackU16(mid(a), mid(b)), 16);
    V::Store(p3 + done, V::PackU16(low(a), low(b)), 16);
  }
}

template <class V, const Packed16& F>
void Merge16Blocks(const std::uint8_t* p1, const std::uint8_t* p2, const std::uint8_t* p3, std::uint8_t* d,
                   std::size_t count) {
  using R = typename V::R;
  // The top five bits of each byte at the field's place.
  const R topMask = V::Set16(31 << F.topShift), middleMask = V::Set16(((1 << F.middleBits) - 1) << F.middleShift);
  for (std::size_t done = 0; done < count; done += 16 * V::kUnits, d += 32 * V::kUnits) {
    const R c1 = V::Load(p1 + done, 16), c2 = V::Load(p2 + done, 16), c3 = V::Load(p3 + done, 16);
    const auto pixels = [&](R w1, R w2, R w3) {
      const R top = V::And(V::template Slli16<F.topShift - 3>(w1), topMask);
      const R mid = V::And(V::template Slli16<F.middleShift + F.middleBits - 8>(w2), middleMask);
      return V::Or(V::Or(top, mid), V::template Srli16<3>(w3));
    };
    const R zero = V::Zero();
    V::Store(d, pixels(V::Lo8(c1, zero), V::Lo8(c2, zero), V::Lo8(c3, zero)), 32);
    V::Store(d + 16, pixels(V::Hi8(c1, zero), V::Hi8(c2, zero), V::Hi8(c3, zero)), 32);
  }
}

// ---- 4:2:2 pairs: 16 pixels (8 pairs, 32 bytes) per unit ----

template <class V, bool LumaSecond, unsigned Mask>
void SplitPairsBlocks(const std::uint8_t* s, std::uint8_t* p1, std::uint8_t* p2, std::uint8_t* p3, std::size_t count) {
  using R = typename V::R;
  const R low = V::Set16(0x00FF);
  for (std::size_t done = 0; done < count; done += 16 * V::kUnits, s += 32 * V::kUnits) {
    const R a = V::Load(s, 32), b = V::Load(s + 16, 32);
    if constexpr (PlaneGiven(Mask, 0)) {
      const R luma = LumaSecond ? V::PackU16(V::template Srli16<8>(a), V::template Srli16<8>(b))
                                : V::PackU16(V::And(a, low), V::And(b, low));
      V::Store(p1 + done, luma, 16);
    }
    if constexpr (PlaneGiven(Mask, 1) || PlaneGiven(Mask, 2)) {
      // Words U, V, U, V ... of the pairs, each byte then doubled, so that a
      // pair's chroma goes to both its pixels.
      const auto chroma = [&](R x) {
        const R c = LumaSecond ? V::And(x, low) : V::template Srli16<8>(x);
        return V::Or(c, V::template Slli16<8>(c));
      };
      const R ca = chroma(a), cb = chroma(b);
      if constexpr (PlaneGiven(Mask, 1)) V::Store(p2 + done, PackWords<V>(ca, cb), 16);
      if constexpr (PlaneGiven(Mask, 2))
        V::Store(p3 + done, V::PackS32(V::template Srai32<16>(ca), V::template Srai32<16>(cb)), 16);
    }
  }
}

template <class V, bool LumaSecond, unsigned Mask>
void MergePairsBlocks(const std::uint8_t* p1, const std::uint8_t* p2, const std::uint8_t* p3, std::uint8_t* d,
                      std::size_t count) {
  using R = typename V::R;
  const R low = V::Set16(0x00FF), half = V::Set8(128);
  for (std::size_t done = 0; done < count; done += 16 * V::kUnits, d += 32 * V::kUnits) {
    const R y = PlaneGiven(Mask, 0) ? V::Load(p1 + done, 16) : V::Zero();
    const R u = PlaneGiven(Mask, 1) ? V::Load(p2 + done, 16) : half;
    const R v = PlaneGiven(Mask, 2) ? V::Load(p3 + done, 16) : half;
    // U of each pair's first pixel, V of its second.
    const R chroma = V::Or(V::And(u, low), V::AndNot(low, v));
    V::Store(d, LumaSecond ? V::Lo8(chroma, y) : V::Lo8(y, chroma), 32);
    V::Store(d + 16, LumaSecond ? V::Hi8(chroma, y) : V::Hi8(y, chroma), 32);
  }
}

// ---- The table of one level ----

template <class V>
struct PlaneLoops {
  static constexpr std::size_t U = V::kUnits;

  template <std::size_t Block, std::size_t PixelBytes, std::size_t PlaneBytes,
            void (*Loop)(const std::uint8_t*, std::uint8_t*, std::uint8_t*, std::uint8_t*, std::size_t),
            unsigned Mask = kPlaneMaskAll>
  static void Split(const std::uint8_t* s, std::uint8_t* p1, std::uint8_t* p2, std::uint8_t* p3, std::size_t n) {
    SplitRun<Block, PixelBytes, PlaneBytes>(Loop, Mask, s, p1, p2, p3, n);
  }
  template <std::size_t Block, std::size_t PixelBytes, std::size_t PlaneBytes,
            void (*Loop)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t),
            unsigned Mask = kPlaneMaskAll>
  static void Merge(const std::uint8_t* p1, const std::uint8_t* p2, const std::uint8_t* p3, std::uint8_t* d,
                    std::size_t n) {
    MergeRun<Block, PixelBytes, PlaneBytes>(Loop, Mask, p1, p2, p3, d, n);
  }

  template <bool LumaSecond, unsigned... Masks>
  static constexpr std::array<FmtSplitLoop, 8> SplitPairs(std::integer_sequence<unsigned, Masks...>) {
    return {nullptr, Split<16 * U, 2, 1, SplitPairsBlocks<V, LumaSecond, Masks + 1>, Masks + 1>...};
  }
  template <bool LumaSecond, unsigned... Masks>
  static constexpr std::array<FmtMergeLoop, 8> MergePairs(std::integer_sequence<unsigned, Masks...>) {
    return {nullptr, Merge<16 * U, 2, 1, MergePairsBlocks<V, LumaSecond, Masks + 1>, Masks + 1>...};
  }

  // 3-byte pixels, whose long runs stream.
  struct Split24Loops {
    template <Stores S>
    static constexpr auto Blocks = Split24Blocks<V, S>;
  };
  struct Merge24Loops {
    template <Stores S>
    static constexpr auto Blocks = Merge24Blocks<V, S>;
  };
  static void Split24(const std::uint8_t* s, std::uint8_t* p1, std::uint8_t* p2, std::uint8_t* p3, std::size_t n) {
    SplitRunStreaming<V, 16 * U, 3, 1, Split24Loops>(s, p1, p2, p3, n);
  }
  static void Merge24(const std::uint8_t* p1, const std::uint8_t* p2, const std::uint8_t* p3, std::uint8_t* d,
                      std::size_t n) {
    MergeRunStreaming<V, 16 * U, 3, 1, Merge24Loops>(p1, p2, p3, d, n);
  }

  static constexpr FmtPlaneLoops Table() {
    constexpr auto masks = std::make_integer_sequence<unsigned, 7>();
    return {Split24,
            Merge24,
            Split<16 * U, 4, 1, Split32Blocks<V>>,
            Merge<16 * U, 4, 1, Merge32Blocks<V>>,
            Split<8 * U, 4, 2, Split101010Blocks<V>>,
            Merge<8 * U, 4, 2, Merge101010Blocks<V>>,
            Split<8 * U, 6, 2, Split48Blocks<V>>,
            Merge<8 * U, 6, 2, Merge48Blocks<V>>,
            Split<16 * U, 2, 1, Split16Blocks<V, kRgb565Fields>>,
            Merge<16 * U, 2, 1, Merge16Blocks<V, kRgb565Fields>>,
            Split<16 * U, 2, 1, Split16Blocks<V, kRgb5551Fields>>,
            Merge<16 * U, 2, 1, Merge16Blocks<V, kRgb5551Fields>>,
            SplitPairs<false>(masks),
            MergePairs<false>(masks),
            SplitPairs<true>(masks),
            MergePairs<true>(masks)};
  }
};
