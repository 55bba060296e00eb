// The plane split and merge loops (PlaneLoops.h), written once over a set of
// vector operations V and included after BlockLoops.inl by each level's
// translation unit. A unit step handles 8 or 16 pixels; V runs V::kUnits
// units side by side.

// The planes a loop writes or reads, by the mask of PlaneLoops.h.
constexpr bool PlaneGiven(unsigned mask, int plane) { return (mask >> (2 - plane)) & 1u; }

// Whole blocks in place, then the rest through one-block scratch areas: the
// rest's pixels copied in (bytes past them 0), one block run, and only the
// rest's results of the planes in `mask` copied out.
template <std::size_t Block, std::size_t PixelBytes, std::size_t PlaneBytes, class Loop>
void SplitRun(Loop&& loop, unsigned mask, const std::uint8_t* s, std::uint8_t* p1, std::uint8_t* p2, std::uint8_t* p3,
              std::size_t count) {
  const std::size_t body = count - count % Block;
  if (body != 0) loop(s, p1, p2, p3, body);
  if (body == count) return;
  alignas(32) std::uint8_t in[Block * PixelBytes] = {};
  alignas(32) std::uint8_t out[3][Block * PlaneBytes];
  const std::size_t rest = count - body;
  std::memcpy(in, s + body * PixelBytes, rest * PixelBytes);
  loop(in, out[0], out[1], out[2], Block);
  std::uint8_t* const planes[3] = {p1, p2, p3};
  for (int k = 0; k < 3; ++k)
    if (PlaneGiven(mask, k)) std::memcpy(planes[k] + body * PlaneBytes, out[k], rest * PlaneBytes);
}

template <std::size_t Block, std::size_t PixelBytes, std::size_t PlaneBytes, class Loop>
void MergeRun(Loop&& loop, unsigned mask, const std::uint8_t* p1, const std::uint8_t* p2, const std::uint8_t* p3,
              std::uint8_t* d, std::size_t count) {
  const std::size_t body = count - count % Block;
  if (body != 0) loop(p1, p2, p3, d, body);
  if (body == count) return;
  alignas(32) std::uint8_t in[3][Block * PlaneBytes] = {};
  alignas(32) std::uint8_t out[Block * PixelBytes];
  const std::size_t rest = count - body;
  const std::uint8_t* const planes[3] = {p1, p2, p3};
  for (int k = 0; k < 3; ++k)
    if (PlaneGiven(mask, k)) std::memcpy(in[k], planes[k] + body * PlaneBytes, rest * PlaneBytes);
  loop(in[0], in[1], in[2], out, Block);
  std::memcpy(d + body * PixelBytes, out, rest * PixelBytes);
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

// Its inverse direction: the even bytes of the 48, then the odd ones. Four
// rounds turn sixteen b0, sixteen b1, sixteen b2 into b0 b1 b2 b0 b1 b2 ...
template <class V>
void EvensThenOdds8(typename V::R& a, typename V::R& b, typename V::R& c) {
  using R = typename V::R;
  const R low = V::Set16(0x00FF);
  const R evensAb = V::PackU16(V::And(a, low), V::And(b, low));
  const R evensC = V::PackU16(V::And(c, low), V::And(c, low));
  const R oddsAb = V::PackU16(V::template Srli16<8>(a), V::template Srli16<8>(b));
  const R oddsC = V::PackU16(V::template Srli16<8>(c), V::template Srli16<8>(c));
  a = evensAb, b = V::Lo64(evensC, oddsAb), c = V::Hi64(oddsAb, oddsC);
}

// With a byte shuffle: byte j of chunk k of the 48 (global byte n = 16k + j)
// is component n % 3 of pixel n / 3. Split: plane c's byte i comes from
// chunk (3i + c) / 16; merge: chunk k's byte j from plane n % 3. Every other
// place of a table is 0x80, which the shuffle makes 0.
struct Shuffles24 {
  alignas(16) std::uint8_t split[3][3][16];  // [component][chunk]
  alignas(16) std::uint8_t merge[3][3][16];  // [chunk][component]
};
constexpr Shuffles24 MakeShuffles24() {
  Shuffles24 t{};
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 16; ++j) t.split[c][k][j] = t.merge[k][c][j] = 0x80;
  for (int n = 0; n < 48; ++n) {
    const int c = n % 3, i = n / 3, k = n / 16, j = n % 16;
    t.split[c][k][i] = static_cast<std::uint8_t>(j);
    t.merge[k][c][j] = static_cast<std::uint8_t>(i);
  }
  return t;
}
alignas(16) constexpr Shuffles24 kShuffles24 = MakeShuffles24();

template <class V>
void Split24Blocks(const std::uint8_t* s, std::uint8_t* p1, std::uint8_t* p2, std::uint8_t* p3, std::size_t count) {
  using R = typename V::R;
  if constexpr (V::kShuffleBytes) {
    std::uint8_t* const planes[3] = {p3, p2, p1};  // component 0 (b0) goes to plane 3
    for (std::size_t done = 0; done < count; done += 16 * V::kUnits, s += 48 * V::kUnits) {
      R chunks[3];
      if constexpr (V::kUnits == 2) {
        // Three whole loads of 96 bytes regrouped into halves of 48 bytes apart.
        const R c0 = V::Load(s, 16), c1 = V::Load(s + 32, 16), c2 = V::Load(s + 64, 16);
        chunks[0] = V::BlendHalves(c0, c1), chunks[1] = V::CrossHalves(c0, c2), chunks[2] = V::BlendHalves(c1, c2);
      } else {
        chunks[0] = V::Load(s, 48), chunks[1] = V::Load(s + 16, 48), chunks[2] = V::Load(s + 32, 48);
      }
      for (int c = 0; c < 3; ++c) {
        R plane = V::Zero();
        for (int k = 0; k < 3; ++k) plane = V::Or(plane, V::Shuffle8(chunks[k], V::Table16(kShuffles24.split[c][k])));
        V::Store(planes[c] + done, plane, 16);
      }
    }
    return;
  }
  for (std::size_t done = 0; done < count; done += 16 * V::kUnits, s += 48 * V::kUnits) {
    R a = V::Load(s, 48), b = V::Load(s + 16, 48), c = V::Load(s + 32, 48);
    for (int round = 0; round < 4; ++round) InterleaveHalves8<V>(a, b, c);
    V::Store(p1 + done, c, 16);
    V::Store(p2 + done, b, 16);
    V::Store(p3 + done, a, 16);
  }
}

template <class V>
void Merge24Blocks(const std::uint8_t* p1, const std::uint8_t* p2, const std::uint8_t* p3, std::uint8_t* d,
                   std::size_t count) {
  using R = typename V::R;
  if constexpr (V::kShuffleBytes) {
    for (std::size_t done = 0; done < count; done += 16 * V::kUnits, d += 48 * V::kUnits) {
      const R planes[3] = {V::Load(p3 + done, 16), V::Load(p2 + done, 16), V::Load(p1 + done, 16)};
      R chunks[3];
      for (int k = 0; k < 3; ++k) {
        chunks[k] = V::Zero();
        for (int c = 0; c < 3; ++c)
          chunks[k] = V::Or(chunks[k], V::Shuffle8(planes[c], V::Table16(kShuffles24.merge[k][c])));
      }
      if constexpr (V::kUnits == 2) {
        // Halves 48 bytes apart regrouped into three whole stores of 96 bytes.
        V::Store(d, V::LowHalves(chunks[0], chunks[1]), 16);
        V::Store(d + 32, V::BlendHalves(chunks[2], chunks[0]), 16);
        V::Store(d + 64, V::HighHalves(chunks[1], chunks[2]), 16);
      } else {
        for (int k = 0; k < 3; ++k) V::Store(d + 16 * k, chunks[k], 48);
      }
    }
    return;
  }
  for (std::size_t done = 0; done < count; done += 16 * V::kUnits, d += 48 * V::kUnits) {
    R a = V::Load(p3 + done, 16), b = V::Load(p2 + done, 16), c = V::Load(p1 + done, 16);
    for (int round = 0; round < 4; ++round) EvensThenOdds8<V>(a, b, c);
    V::Store(d, a, 48);
    V::Store(d + 16, b, 48);
    V::Store(d + 32, c, 48);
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

  static constexpr FmtPlaneLoops Table() {
    constexpr auto masks = std::make_integer_sequence<unsigned, 7>();
    return {Split<16 * U, 3, 1, Split24Blocks<V>>,
            Merge<16 * U, 3, 1, Merge24Blocks<V>>,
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
