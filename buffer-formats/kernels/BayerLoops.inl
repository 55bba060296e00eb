// The Bayer block loops (BayerLoops.h), written once over a set of vector
// operations V and included after BlockLoops.inl by each level's translation
// unit. A unit holds 16 bytes: 16 samples of 8 bits or 8 of 16 bits; V runs
// V::kUnits units side by side. Whole units run in place, the pixels left
// over one by one by the same rules.

// Lane arithmetic on 8-bit or 16-bit samples.
template <class V, class T>
struct BayerLanes {
  using R = typename V::R;
  static constexpr std::size_t kPerUnit = 16 / sizeof(T);
  static constexpr std::size_t kStep = kPerUnit * V::kUnits;
  static R Load(const T* p) { return V::Load(p, 16); }
  static void Store(T* p, R v) { V::Store(p, v, 16); }
  // The lanes at even places of a unit (its first lane is place 0).
  static R EvenLanes() { return sizeof(T) == 1 ? V::Set16(0x00FF) : V::Set32(0x0000FFFF); }
  static R One() { return sizeof(T) == 1 ? V::Set8(1) : V::Set16(1); }
  static R RoundedMean(R a, R b) {
    if constexpr (sizeof(T) == 1) return V::Avg8(a, b);
    else return V::Avg16(a, b);
  }
  // (a + b) >> 1 without overflow: the rounded mean less the odd bit.
  static R Mean(R a, R b) {
    const R odd = V::And(V::Xor(a, b), One());
    if constexpr (sizeof(T) == 1) return V::Sub8(V::Avg8(a, b), odd);
    else return V::Sub16(V::Avg16(a, b), odd);
  }
  // (a + b + c + d) >> 2: the mean of the two means, plus the one that
  // both halves' dropped bits add when the means' sum is odd.
  static R Mean4(R a, R b, R c, R d) {
    const R ab = Mean(a, b), cd = Mean(c, d);
    const R carry = V::And(V::And(V::Xor(ab, cd), One()), V::And(V::Xor(a, b), V::Xor(c, d)));
    if constexpr (sizeof(T) == 1) return V::Add8(Mean(ab, cd), carry);
    else return V::Add16(Mean(ab, cd), carry);
  }
  // Lanes of `mask` from a, the others from b.
  static R Select(R mask, R a, R b) { return V::Or(V::And(mask, a), V::AndNot(mask, b)); }
};

// ---- Gain stage ----

inline std::uint32_t BayerGained(std::uint32_t sample, std::int32_t gain, std::uint32_t limit) {
  const std::uint32_t v = (sample * static_cast<std::uint32_t>(gain)) >> 11;
  return v < limit ? v : limit;
}

// 8-bit: the sample widened, shifted left by 5 and multiplied by the factor
// keeping the high half, which is (s x g) >> 11; packing saturates at 255.
template <class V>
void BayerGains8(const std::uint8_t* s, std::uint8_t* d, std::size_t count, std::int32_t even, std::int32_t odd) {
  using L = BayerLanes<V, std::uint8_t>;
  using R = typename V::R;
  const R gains = V::Set32(static_cast<int>((static_cast<std::uint32_t>(odd) << 16) | static_cast<std::uint32_t>(even)));
  const R zero = V::Zero();
  std::size_t x = 0;
  for (; x + L::kStep <= count; x += L::kStep) {
    const R v = L::Load(s + x);
    const R low = V::MulHi16(V::template Slli16<5>(V::Lo8(v, zero)), gains);
    const R high = V::MulHi16(V::template Slli16<5>(V::Hi8(v, zero)), gains);
    L::Store(d + x, V::PackU16(low, high));
  }
  for (; x < count; ++x) d[x] = static_cast<std::uint8_t>(BayerGained(s[x], x % 2 == 0 ? even : odd, 255));
}

// 16-bit: the 32-bit product from its two halves, saturated at 32767.
template <class V>
void BayerGains16(const std::uint16_t* s, std::uint16_t* d, std::size_t count, std::int32_t even, std::int32_t odd) {
  using L = BayerLanes<V, std::uint16_t>;
  using R = typename V::R;
  const R gains = V::Set32(static_cast<int>((static_cast<std::uint32_t>(odd) << 16) | static_cast<std::uint32_t>(even)));
  const R most = V::Set16(32767), over = V::Set16(1023);
  std::size_t x = 0;
  for (; x + L::kStep <= count; x += L::kStep) {
    const R v = L::Load(s + x);
    const R high = V::MulHiU16(v, gains), low = V::MulLo16(v, gains);
    const R value = V::Or(V::template Slli16<5>(high), V::template Srli16<11>(low));
    L::Store(d + x, L::Select(V::CmpGt16(high, over), most, value));
  }
  for (; x < count; ++x) d[x] = static_cast<std::uint16_t>(BayerGained(s[x], x % 2 == 0 ? even : odd, 32767));
}

// ---- Bilinear fill-in ----

// The six line kernels: `EvenFirst` tells which rule the even positions take.
// Units start at x = 1, so their even places are the line's odd positions.
enum class BayerRule { kInLine, kCross, kGreen };

template <BayerRule Rule, bool EvenFirst, class T>
std::uint32_t BayerBilinearPixel(const T* a, const T* l, const T* b, std::size_t x) {
  const bool first = (x % 2 == 0) == EvenFirst;
  switch (Rule) {
    case BayerRule::kInLine: return first ? l[x] : (l[x - 1] + l[x + 1]) >> 1;
    case BayerRule::kCross:
      return first ? (a[x] + b[x]) >> 1 : (std::uint32_t{a[x - 1]} + a[x + 1] + b[x - 1] + b[x + 1]) >> 2;
    case BayerRule::kGreen: return first ? l[x] : (std::uint32_t{l[x - 1]} + l[x + 1] + a[x] + b[x]) >> 2;
  }
  return 0;
}

template <class V, BayerRule Rule, bool EvenFirst, class T>
void BayerBilinearPlane(const T* a, const T* l, const T* b, T* out, std::size_t width) {
  using L = BayerLanes<V, T>;
  using R = typename V::R;
  // Places of a unit at odd positions of the line take the second rule.
  const R firstLanes = EvenFirst ? V::AndNot(L::EvenLanes(), V::Set8(-1)) : L::EvenLanes();
  std::size_t x = 1;
  for (; x + L::kStep < width; x += L::kStep) {
    R first, second;
    switch (Rule) {
      case BayerRule::kInLine:
        first = L::Load(l + x), second = L::Mean(L::Load(l + x - 1), L::Load(l + x + 1));
        break;
      case BayerRule::kCross:
        first = L::Mean(L::Load(a + x), L::Load(b + x));
        second = L::Mean4(L::Load(a + x - 1), L::Load(a + x + 1), L::Load(b + x - 1), L::Load(b + x + 1));
        break;
      case BayerRule::kGreen:
        first = L::Load(l + x);
        second = L::Mean4(L::Load(l + x - 1), L::Load(l + x + 1), L::Load(a + x), L::Load(b + x));
        break;
    }
    L::Store(out + x, L::Select(firstLanes, first, second));
  }
  for (; x + 1 < width; ++x) out[x] = static_cast<T>(BayerBilinearPixel<Rule, EvenFirst>(a, l, b, x));
  out[0] = 0;
  out[width - 1] = 0;
}

// Lines with green at even positions (ids 0 and 3) take the green kernel
// with the sample first, the in-line colour second, the cross colour with
// the vertical mean first; the others the opposite phases. The in-line
// colour is blue on ids 0 and 1, red on 2 and 3.
template <class V, class T>
void BayerBilinearLine(const T* a, const T* l, const T* b, T* red, T* green, T* blue, std::size_t width,
                       unsigned id) {
  T* const inLine = id < 2 ? blue : red;
  T* const cross = id < 2 ? red : blue;
  if (id == 0 || id == 3) {
    BayerBilinearPlane<V, BayerRule::kGreen, true>(a, l, b, green, width);
    BayerBilinearPlane<V, BayerRule::kInLine, false>(a, l, b, inLine, width);
    BayerBilinearPlane<V, BayerRule::kCross, true>(a, l, b, cross, width);
  } else {
    BayerBilinearPlane<V, BayerRule::kGreen, false>(a, l, b, green, width);
    BayerBilinearPlane<V, BayerRule::kInLine, true>(a, l, b, inLine, width);
    BayerBilinearPlane<V, BayerRule::kCross, false>(a, l, b, cross, width);
  }
}

// ---- Two-by-two cells ----

// A colour at even columns of s: pixel 2k takes s[2k], 2k + 1 takes s[2k + 2]
// (Even); at odd columns: both take s[2k + 1].
template <class V, bool Even, class T>
typename V::R BayerCellColour(const T* s, std::size_t x) {
  using L = BayerLanes<V, T>;
  const typename V::R here = L::Load(s + x), next = L::Load(s + x + 1);
  return Even ? L::Select(L::EvenLanes(), here, next) : L::Select(L::EvenLanes(), next, here);
}

template <bool Even, class T>
std::uint32_t BayerCellColourPixel(const T* s, std::size_t x) {
  if (Even) return s[x % 2 == 0 ? x : x + 1];
  return s[x % 2 == 0 ? x + 1 : x];
}

template <class V, class T>
void BayerCellLine(const T* top, const T* bottom, T* red, T* green, T* blue, std::size_t count, unsigned id,
                   bool bottomGreenOnly) {
  using L = BayerLanes<V, T>;
  // Top line: class id at even columns, id ^ 1 at odd; bottom: id ^ 2, id ^ 3.
  const bool greenTopEven = id == 0 || id == 3;
  const T* const redSource = id >= 2 ? top : bottom;
  const bool redEven = id == 2 || id == 0;
  const T* const blueSource = id < 2 ? top : bottom;
  const bool blueEven = id == 1 || id == 3;
  const T* const greenOdd = greenTopEven ? bottom : top;   // the line with green at odd columns
  const T* const greenEven = greenTopEven ? top : bottom;  // and at even ones
  std::size_t x = 0;
  for (; x + L::kStep <= count; x += L::kStep) {
    L::Store(red + x, redEven ? BayerCellColour<V, true>(redSource, x) : BayerCellColour<V, false>(redSource, x));
    L::Store(blue + x, blueEven ? BayerCellColour<V, true>(blueSource, x) : BayerCellColour<V, false>(blueSource, x));
    typename V::R g;
    if (bottomGreenOnly)
      g = greenTopEven ? BayerCellColour<V, false>(bottom, x) : BayerCellColour<V, true>(bottom, x);
    else
      g = L::RoundedMean(BayerCellColour<V, false>(greenOdd, x), BayerCellColour<V, true>(greenEven, x));
    L::Store(green + x, g);
  }
  for (; x < count; ++x) {
    red[x] = static_cast<T>(redEven ? BayerCellColourPixel<true>(redSource, x) : BayerCellColourPixel<false>(redSource, x));
    blue[x] =
        static_cast<T>(blueEven ? BayerCellColourPixel<true>(blueSource, x) : BayerCellColourPixel<false>(blueSource, x));
    if (bottomGreenOnly)
      green[x] = static_cast<T>(greenTopEven ? BayerCellColourPixel<false>(bottom, x) : BayerCellColourPixel<true>(bottom, x));
    else
      green[x] = static_cast<T>(
          (BayerCellColourPixel<false>(greenOdd, x) + BayerCellColourPixel<true>(greenEven, x) + 1) >> 1);
  }
}

template <class V>
struct BayerLoopsOf {
  static constexpr FmtBayerLoops Table() {
    return {BayerGains8<V>,
            BayerGains16<V>,
            BayerBilinearLine<V, std::uint8_t>,
            BayerBilinearLine<V, std::uint16_t>,
            BayerCellLine<V, std::uint8_t>,
            BayerCellLine<V, std::uint16_t>};
  }
};
