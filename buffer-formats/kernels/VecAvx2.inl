// 256-bit vector operations for the block loops (included, in an unnamed
// namespace, by the translation unit built for AVX2 only). Every operation
// works within each 128-bit half, so a block loop written over 16-byte units
// runs two units at once: the low half holds the first unit, the high half
// the unit `stride` bytes further on, loaded and stored half by half.
struct Avx2 {
  using R = __m256i;
  using F = __m256;
  using D = __m256d;
  static constexpr std::size_t kUnits = 2;
  static constexpr bool kShuffleBytes = true;

  // Units 16 bytes apart are one 32-byte load (and store) of their own.
  static R Load(const void* p, std::size_t stride) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    if (stride == 16) return _mm256_loadu_si256(static_cast<const __m256i*>(p));
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b + stride), reinterpret_cast<const __m128i*>(b));
  }
  static R Load8(const void* p, std::size_t stride) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b));
    const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + stride));
    return _mm256_set_m128i(high, low);
  }
  static void Store(void* p, R v, std::size_t stride) {
    auto* b = static_cast<std::uint8_t*>(p);
    if (stride == 16) return _mm256_storeu_si256(static_cast<__m256i*>(p), v);
    _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(b + stride), reinterpret_cast<__m128i*>(b), v);
  }
  static void Store8(void* p, R v, std::size_t stride) {
    auto* b = static_cast<std::uint8_t*>(p);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(b), _mm256_castsi256_si128(v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(b + stride), _mm256_extracti128_si256(v, 1));
  }
  // A store past the caches (each unit 16-byte aligned): one 32-byte store
  // where the units are adjacent and p is 32-byte aligned, else unit by unit.
  static void Stream(void* p, R v, std::size_t stride) {
    auto* b = static_cast<std::uint8_t*>(p);
    if (stride == 16 && reinterpret_cast<std::uintptr_t>(p) % 32 == 0)
      return _mm256_stream_si256(static_cast<__m256i*>(p), v);
    _mm_stream_si128(reinterpret_cast<__m128i*>(b), _mm256_castsi256_si128(v));
    _mm_stream_si128(reinterpret_cast<__m128i*>(b + stride), _mm256_extracti128_si256(v, 1));
  }
  static void Fence() { _mm_sfence(); }
  static F LoadF(const float* p, std::size_t stride) {
    return _mm256_loadu2_m128(reinterpret_cast<const float*>(reinterpret_cast<const std::uint8_t*>(p) + stride), p);
  }

  // Whole halves: [a low, b high], [a low, b low], [a high, b high], [a high, b low].
  static R BlendHalves(R a, R b) { return _mm256_blend_epi32(a, b, 0xF0); }
  static R LowHalves(R a, R b) { return _mm256_permute2x128_si256(a, b, 0x20); }
  static R HighHalves(R a, R b) { return _mm256_permute2x128_si256(a, b, 0x31); }
  static R CrossHalves(R a, R b) { return _mm256_permute2x128_si256(a, b, 0x21); }

  static R Zero() { return _mm256_setzero_si256(); }
  static R Set8(int v) { return _mm256_set1_epi8(static_cast<char>(v)); }
  static R Set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
  static R Set32(int v) { return _mm256_set1_epi32(v); }
  static R Set64(long long v) { return _mm256_set1_epi64x(v); }
  static F SetF(float v) { return _mm256_set1_ps(v); }
  static D SetD(double v) { return _mm256_set1_pd(v); }

  static R And(R a, R b) { return _mm256_and_si256(a, b); }
  // ~a & b.
  static R AndNot(R a, R b) { return _mm256_andnot_si256(a, b); }
  static R Or(R a, R b) { return _mm256_or_si256(a, b); }
  static R Xor(R a, R b) { return _mm256_xor_si256(a, b); }
  static R Add8(R a, R b) { return _mm256_add_epi8(a, b); }
  static R Add16(R a, R b) { return _mm256_add_epi16(a, b); }
  static R Sub16(R a, R b) { return _mm256_sub_epi16(a, b); }
  static R Sub8(R a, R b) { return _mm256_sub_epi8(a, b); }
  static R Add32(R a, R b) { return _mm256_add_epi32(a, b); }
  template <int N> static R Srli16(R a) { return _mm256_srli_epi16(a, N); }
  template <int N> static R Slli16(R a) { return _mm256_slli_epi16(a, N); }
  template <int N> static R Srli32(R a) { return _mm256_srli_epi32(a, N); }
  template <int N> static R Slli32(R a) { return _mm256_slli_epi32(a, N); }
  template <int N> static R Srai32(R a) { return _mm256_srai_epi32(a, N); }
  template <int N> static R Srai16(R a) { return _mm256_srai_epi16(a, N); }
  static R Srl16(R a, int n) { return _mm256_srl_epi16(a, _mm_cvtsi32_si128(n)); }
  static R Madd(R a, R b) { return _mm256_madd_epi16(a, b); }
  static R PackS32(R a, R b) { return _mm256_packs_epi32(a, b); }
  static R PackS16(R a, R b) { return _mm256_packs_epi16(a, b); }
  static R PackU16(R a, R b) { return _mm256_packus_epi16(a, b); }
  static R Lo8(R a, R b) { return _mm256_unpacklo_epi8(a, b); }
  static R Hi8(R a, R b) { return _mm256_unpackhi_epi8(a, b); }
  static R Lo16(R a, R b) { return _mm256_unpacklo_epi16(a, b); }
  static R Hi16(R a, R b) { return _mm256_unpackhi_epi16(a, b); }
  static R Lo32(R a, R b) { return _mm256_unpacklo_epi32(a, b); }
  static R Hi32(R a, R b) { return _mm256_unpackhi_epi32(a, b); }
  static R Lo64(R a, R b) { return _mm256_unpacklo_epi64(a, b); }
  template <int I0, int I1, int I2, int I3>
  static R Shuffle32(R a, R b) {
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(I3, I2, I1, I0)));
  }
  static R Hi64(R a, R b) { return _mm256_unpackhi_epi64(a, b); }
  static R DupEvenWords(R a) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(a, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
  }
  static R CmpEq8(R a, R b) { return _mm256_cmpeq_epi8(a, b); }
  static R CmpGt16(R a, R b) { return _mm256_cmpgt_epi16(a, b); }
  static R CmpGt8(R a, R b) { return _mm256_cmpgt_epi8(a, b); }
  static R MinU8(R a, R b) { return _mm256_min_epu8(a, b); }
  static R MaxU8(R a, R b) { return _mm256_max_epu8(a, b); }
  static R MinI16(R a, R b) { return _mm256_min_epi16(a, b); }
  static R Avg8(R a, R b) { return _mm256_avg_epu8(a, b); }
  static R Avg16(R a, R b) { return _mm256_avg_epu16(a, b); }
  static R SubSatU16(R a, R b) { return _mm256_subs_epu16(a, b); }
  static R MulHiU16(R a, R b) { return _mm256_mulhi_epu16(a, b); }
  static R MulLo16(R a, R b) { return _mm256_mullo_epi16(a, b); }
  static R MulHi16(R a, R b) { return _mm256_mulhi_epi16(a, b); }
  // Bytes of `table` chosen by the low four bits of each byte of `index`
  // (within each half).
  static R Shuffle8(R table, R index) { return _mm256_shuffle_epi8(table, index); }
  // Bytes of b where the byte of `mask` has its top bit set, else of a.
  static R Blend8(R a, R b, R mask) { return _mm256_blendv_epi8(a, b, mask); }
  // 16 bytes in both halves.
  static R Table16(const void* p) { return _mm256_broadcastsi128_si256(_mm_load_si128(static_cast<const __m128i*>(p))); }
  static R MaxI16(R a, R b) { return _mm256_max_epi16(a, b); }
  static void StoreMask16(void* p, R v, std::size_t stride) {
    const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
    const auto low = static_cast<std::uint16_t>(bits), high = static_cast<std::uint16_t>(bits >> 16);
    std::memcpy(p, &low, 2);
    std::memcpy(static_cast<std::uint8_t*>(p) + stride, &high, 2);
  }

  static F MulF(F a, F b) { return _mm256_mul_ps(a, b); }
  static F SubF(F a, F b) { return _mm256_sub_ps(a, b); }
  static F MaxF(F a, F b) { return _mm256_max_ps(a, b); }
  static F MinF(F a, F b) { return _mm256_min_ps(a, b); }
  static R TruncF(F a) { return _mm256_cvttps_epi32(a); }
  // fmtrules::FloatRule on each unit's four floats, truncated to 32-bit
  // integers in the unit's half.
  struct Scale {
    D origin, factor, base, top, low, high;
  };
  static R ScaleTruncF(F x, const Scale& s) {
    const auto unit = [&](__m128 v) {
      const D d = _mm256_sub_pd(_mm256_cvtps_pd(v), s.origin);
      const D t = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(_mm256_mul_pd(d, s.factor), s.base), s.low), s.high);
      return _mm256_cvttpd_epi32(_mm256_blendv_pd(t, s.high, _mm256_cmp_pd(d, s.top, _CMP_GE_OQ)));
    };
    return _mm256_set_m128i(unit(_mm256_extractf128_ps(x, 1)), unit(_mm256_castps256_ps128(x)));
  }

  static void Spill(void* p, R v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
  static void SpillF(float* p, F v) { _mm256_storeu_ps(p, v); }
};
