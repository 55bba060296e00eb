// 128-bit vector operations for the block loops (included, in an unnamed
// namespace, by the translation unit of the SSE2 level only). A block loop is
// written once over one such set: it works on 16-byte units. The stride
// arguments name where a wider set finds its second unit; this set has one.
struct Sse2 {
  using R = __m128i;
  using F = __m128;
  using D = __m128d;
  static constexpr std::size_t kUnits = 1;
  // No byte shuffle at this level.
  static constexpr bool kShuffleBytes = false;

  static R Load(const void* p, std::size_t = 0) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
  static R Load8(const void* p, std::size_t = 0) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
  static void Store(void* p, R v, std::size_t = 0) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
  static void Store8(void* p, R v, std::size_t = 0) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
  // A store past the caches (p 16-byte aligned); Fence orders such stores
  // before the ones that follow it.
  static void Stream(void* p, R v, std::size_t = 0) { _mm_stream_si128(static_cast<__m128i*>(p), v); }
  static void Fence() { _mm_sfence(); }
  static F LoadF(const float* p, std::size_t = 0) { return _mm_loadu_ps(p); }

  static R Zero() { return _mm_setzero_si128(); }
  static R Set8(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
  static R Set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
  static R Set32(int v) { return _mm_set1_epi32(v); }
  static R Set64(long long v) { return _mm_set1_epi64x(v); }
  static F SetF(float v) { return _mm_set1_ps(v); }
  static D SetD(double v) { return _mm_set1_pd(v); }

  static R And(R a, R b) { return _mm_and_si128(a, b); }
  // ~a & b.
  static R AndNot(R a, R b) { return _mm_andnot_si128(a, b); }
  static R Or(R a, R b) { return _mm_or_si128(a, b); }
  static R Xor(R a, R b) { return _mm_xor_si128(a, b); }
  static R Add8(R a, R b) { return _mm_add_epi8(a, b); }
  static R Add16(R a, R b) { return _mm_add_epi16(a, b); }
  static R Sub16(R a, R b) { return _mm_sub_epi16(a, b); }
  static R Sub8(R a, R b) { return _mm_sub_epi8(a, b); }
  static R Add32(R a, R b) { return _mm_add_epi32(a, b); }
  template <int N> static R Srli16(R a) { return _mm_srli_epi16(a, N); }
  template <int N> static R Slli16(R a) { return _mm_slli_epi16(a, N); }
  template <int N> static R Srli32(R a) { return _mm_srli_epi32(a, N); }
  template <int N> static R Slli32(R a) { return _mm_slli_epi32(a, N); }
  template <int N> static R Srai32(R a) { return _mm_srai_epi32(a, N); }
  template <int N> static R Srai16(R a) { return _mm_srai_epi16(a, N); }
  static R Srl16(R a, int n) { return _mm_srl_epi16(a, _mm_cvtsi32_si128(n)); }
  static R Madd(R a, R b) { return _mm_madd_epi16(a, b); }
  static R PackS32(R a, R b) { return _mm_packs_epi32(a, b); }
  static R PackS16(R a, R b) { return _mm_packs_epi16(a, b); }
  static R PackU16(R a, R b) { return _mm_packus_epi16(a, b); }
  static R Lo8(R a, R b) { return _mm_unpacklo_epi8(a, b); }
  static R Hi8(R a, R b) { return _mm_unpackhi_epi8(a, b); }
  static R Lo16(R a, R b) { return _mm_unpacklo_epi16(a, b); }
  static R Hi16(R a, R b) { return _mm_unpackhi_epi16(a, b); }
  static R Lo32(R a, R b) { return _mm_unpacklo_epi32(a, b); }
  static R Hi32(R a, R b) { return _mm_unpackhi_epi32(a, b); }
  static R Lo64(R a, R b) { return _mm_unpacklo_epi64(a, b); }
  // 32-bit words I0 and I1 of a, then I2 and I3 of b.
  template <int I0, int I1, int I2, int I3>
  static R Shuffle32(R a, R b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(I3, I2, I1, I0)));
  }
  static R Hi64(R a, R b) { return _mm_unpackhi_epi64(a, b); }
  // Words 0, 2, 4, 6 each copied into the word after it.
  static R DupEvenWords(R a) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
  }
  static R CmpEq8(R a, R b) { return _mm_cmpeq_epi8(a, b); }
  static R CmpGt16(R a, R b) { return _mm_cmpgt_epi16(a, b); }
  static R CmpGt8(R a, R b) { return _mm_cmpgt_epi8(a, b); }
  static R MinU8(R a, R b) { return _mm_min_epu8(a, b); }
  static R MaxU8(R a, R b) { return _mm_max_epu8(a, b); }
  static R MinI16(R a, R b) { return _mm_min_epi16(a, b); }
  // (a + b + 1) >> 1 of unsigned bytes or words.
  static R Avg8(R a, R b) { return _mm_avg_epu8(a, b); }
  static R Avg16(R a, R b) { return _mm_avg_epu16(a, b); }
  static R SubSatU16(R a, R b) { return _mm_subs_epu16(a, b); }
  // The high and low halves of the unsigned 16-bit products.
  static R MulHiU16(R a, R b) { return _mm_mulhi_epu16(a, b); }
  static R MulLo16(R a, R b) { return _mm_mullo_epi16(a, b); }
  // The high half of the signed 16-bit products.
  static R MulHi16(R a, R b) { return _mm_mulhi_epi16(a, b); }
  static R MaxI16(R a, R b) { return _mm_max_epi16(a, b); }
  // The top bit of every byte; 16 bits per unit.
  static void StoreMask16(void* p, R v, std::size_t = 0) {
    const auto bits = static_cast<std::uint16_t>(_mm_movemask_epi8(v));
    std::memcpy(p, &bits, 2);
  }

  static F MulF(F a, F b) { return _mm_mul_ps(a, b); }
  static F SubF(F a, F b) { return _mm_sub_ps(a, b); }
  // A NaN in a gives b.
  static F MaxF(F a, F b) { return _mm_max_ps(a, b); }
  static F MinF(F a, F b) { return _mm_min_ps(a, b); }
  static R TruncF(F a) { return _mm_cvttps_epi32(a); }
  // fmtrules::FloatRule on four floats, truncated to 32-bit integers.
  struct Scale {
    D origin, factor, base, top, low, high;
  };
  static R ScaleTruncF(F x, const Scale& s) {
    const auto pair = [&](D v) {
      const D d = _mm_sub_pd(v, s.origin);
      const D t = _mm_min_pd(_mm_max_pd(_mm_add_pd(_mm_mul_pd(d, s.factor), s.base), s.low), s.high);
      const D reached = _mm_cmpge_pd(d, s.top);
      return _mm_cvttpd_epi32(_mm_or_pd(_mm_and_pd(reached, s.high), _mm_andnot_pd(reached, t)));
    };
    return _mm_unpacklo_epi64(pair(_mm_cvtps_pd(x)), pair(_mm_cvtps_pd(_mm_movehl_ps(x, x))));
  }

  // The lanes of v in an array (for folding a reduction).
  static void Spill(void* p, R v) { Store(p, v); }
  static void SpillF(float* p, F v) { _mm_storeu_ps(p, v); }
};
