// The Bayer block loops at every vector level against scalar references of
// their rules, over odd and even widths and alignments: source lines end
// where their memory ends (a read past them is seen by the address checker)
// and plane lines have guard bytes on both sides. The gain stage sees every
// 8-bit sample with a table of factors; the fill-in and cell lines see every
// 8-bit value at every phase.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "KernelCases.h"
#include "buffer-formats/kernels/BayerLoops.h"

namespace {

// Small widths one by one, widths on each side of 32 and 64, and one long width of 641, so each
// loop meets both short tails and long runs.
constexpr std::size_t kWidths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                   18, 31, 32, 33, 34, 63, 64, 65, 66, 641};
// Guard on each side of an output line, counted in elements of T, not bytes.
constexpr std::size_t kGuard = 16;
// Gain factors in the fixed point the references use, where 2048 is 1.0 because the product is
// shifted right by 11: zero, values next to 1.0, 2252 (200 * 2252 >> 11 = 219) and the largest
// 16-bit signed value.
constexpr std::int32_t kFactors[] = {0, 1, 1024, 2047, 2048, 2049, 2252, 3000, 4096, 16384, 32767};

// Relies on Levels() listing the plain level first; only the levels after it are tested here.
std::vector<FmtKernelLevel> VectorLevels() {
  std::vector<FmtKernelLevel> levels = Levels();
  levels.erase(levels.begin());  // the plain level has no block loops
  return levels;
}

// A line of `count` samples at `align` samples into its memory, which ends with it.
template <class T>
struct SourceLine {
  std::vector<T> memory;
  std::size_t align;
  // `a` unused samples come before the line so its start takes every alignment, and `seed` shifts
  // the pattern so the lines of one case differ; e.g. x 3 with seed 2 gives (291 + 62 + 0) & 255 =
  // 97.
  SourceLine(std::size_t count, std::size_t a, std::mt19937& random, std::uint32_t seed) : memory(a + count), align(a) {
    for (std::size_t x = 0; x < count; ++x) {
      // Every 8-bit value appears at both phases; 16-bit lines add random words.
      const std::uint32_t v = (x * 97 + seed * 31 + (x / 256)) & 255;
      memory[a + x] = static_cast<T>(sizeof(T) == 1 ? v : (v << 8) | (random() & 255));
    }
  }
  // The last sample is the vector's last element, so any read past the line leaves the allocation.
  const T* data() const { return memory.data() + align; }
};

// Output lines with guards; `Fill` bytes everywhere until written.
template <class T>
struct OutLine {
  std::vector<T> memory;
  // Every got and want line starts with the same bytes (0x5A for 8-bit T, 0x5A5A for 16-bit), so
  // one comparison of whole memory checks the written range and the untouched guards together.
  explicit OutLine(std::size_t count) : memory(count + 2 * kGuard, static_cast<T>(0x5A5A)) {}
  T* data() { return memory.data() + kGuard; }
};

// Classes 0 and 3 are green, 1 blue and 2 red.
unsigned ColourAt(unsigned cls) {  // 0 red, 1 green, 2 blue
  constexpr unsigned colours[4] = {1, 2, 0, 1};
  return colours[cls];
}

template <class T>
void RefBilinear(const T* a, const T* l, const T* b, T* out[3], std::size_t w, unsigned id) {
  for (int k = 0; k < 3; ++k) out[k][0] = out[k][w - 1] = 0;
  for (std::size_t x = 1; x + 1 < w; ++x) {
    // Bit 0 of the class flips with the parity of x.
    const unsigned cls = id ^ (x & 1);
    const std::uint32_t row = (l[x - 1] + l[x + 1]) >> 1, column = (a[x] + b[x]) >> 1;
    // Example: neighbours 10, 13, 20 and 30 give 73 >> 2 = 18.
    const std::uint32_t four = (std::uint32_t{l[x - 1]} + l[x + 1] + a[x] + b[x]) >> 2;
    const std::uint32_t diagonal = (std::uint32_t{a[x - 1]} + a[x + 1] + b[x - 1] + b[x + 1]) >> 2;
    std::uint32_t rgb[3];
    if (cls == 0 || cls == 3) {
      rgb[1] = l[x];
      // Class 0 puts the horizontal mean into blue and the vertical mean into red; class 3 does
      // the reverse.
      rgb[cls == 0 ? 2 : 0] = row;
      rgb[cls == 0 ? 0 : 2] = column;
    } else {
      rgb[1] = four;
      rgb[ColourAt(cls)] = l[x];
      // cls ^ 3 names the opposite colour: class 1 (blue) gives 2 (red) and class 2 gives 1.
      rgb[ColourAt(cls ^ 3)] = diagonal;
    }
    for (int k = 0; k < 3; ++k) out[k][x] = static_cast<T>(rgb[k]);
  }
}

template <class T>
void RefCell(const T* top, const T* bottom, T* out[3], std::size_t n, unsigned id, bool last) {
  for (std::size_t x = 0; x < n; ++x) {
    std::uint32_t rgb[3] = {}, greens[2] = {};
    for (int row = 0; row < 2; ++row)
      for (std::size_t c = x; c <= x + 1; ++c) {
        const unsigned cls = id ^ (row == 1 ? 2u : 0u) ^ (c & 1);
        const std::uint32_t v = (row == 0 ? top : bottom)[c];
        if (cls == 0 || cls == 3) greens[row] = v;
        else rgb[ColourAt(cls)] = v;
      }
    // Example: greens 18 and 29 give (18 + 29 + 1) >> 1 = 24; on the last line the bottom green 29
    // is taken alone.
    rgb[1] = last ? greens[1] : (greens[0] + greens[1] + 1) >> 1;
    for (int k = 0; k < 3; ++k) out[k][x] = static_cast<T>(rgb[k]);
  }
}

// Expected value per sample: sample * factor >> 11, clipped at 255 for 8-bit or 32767 for 16-bit,
// with `even` on even x and `odd` on odd x.
template <class T>
void GainsCase(const FmtBayerLoops& loops) {
  std::mt19937 random(3);
  const std::uint32_t limit = sizeof(T) == 1 ? 255 : 32767;
  for (std::size_t width : {std::size_t{512}, std::size_t{17}, std::size_t{33}, std::size_t{1}}) {
    for (std::size_t align = 0; align < 8; ++align) {
      for (std::int32_t even : kFactors) {
        // The odd factor is picked by the even one and the alignment, so the pairs vary: even 2048
        // at alignment 3 gives index 2051 % 11 = 5, factor 2049.
        const std::int32_t odd = kFactors[(even + align) % std::size(kFactors)];
        SCOPED_TRACE("width " + std::to_string(width) + " alignment " + std::to_string(align) + " factors " +
                     std::to_string(even) + " " + std::to_string(odd));
        const SourceLine<T> s(width, align, random, static_cast<std::uint32_t>(even));
        OutLine<T> d(width), expected(width);
        for (std::size_t x = 0; x < width; ++x) {
          // The largest product, 65535 * 32767, stays below 2^31, so the uint32 product cannot
          // wrap.
          const std::uint32_t v = (std::uint32_t{s.data()[x]} * static_cast<std::uint32_t>(x % 2 ? odd : even)) >> 11;
          expected.data()[x] = static_cast<T>(v < limit ? v : limit);
        }
        BayerGainsLoop<T>(loops)(s.data(), d.data(), width, even, odd);
        ASSERT_EQ(d.memory, expected.memory);
      }
    }
  }
}

template <class T>
void BilinearCase(const FmtBayerLoops& loops) {
  std::mt19937 random(5);
  for (std::size_t width : kWidths) {
    // Widths below 3 have no column with both neighbours.
    if (width < 3) continue;
    for (std::size_t align = 0; align < 16; ++align) {
      for (unsigned id = 0; id < 4; ++id) {
        SCOPED_TRACE("width " + std::to_string(width) + " alignment " + std::to_string(align) + " id " +
                     std::to_string(id));
        // The three lines get their own alignments, e.g. 3, 15 and 9 for align 3, so no loop can
        // count on them sharing one.
        const SourceLine<T> a(width, align, random, 1), l(width, (align * 5) % 16, random, 2),
            b(width, (align * 3) % 16, random, 3);
        OutLine<T> got[3] = {OutLine<T>(width), OutLine<T>(width), OutLine<T>(width)};
        OutLine<T> want[3] = {OutLine<T>(width), OutLine<T>(width), OutLine<T>(width)};
        T* w[3] = {want[0].data(), want[1].data(), want[2].data()};
        RefBilinear(a.data(), l.data(), b.data(), w, width, id);
        BayerBilinearLoop<T>(loops)(a.data(), l.data(), b.data(), got[0].data(), got[1].data(), got[2].data(), width, id);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(got[k].memory, want[k].memory) << "plane " << k;
      }
    }
  }
}

template <class T>
void CellCase(const FmtBayerLoops& loops) {
  std::mt19937 random(9);
  for (std::size_t count : kWidths) {
    for (std::size_t align = 0; align < 16; ++align) {
      for (unsigned id = 0; id < 4; ++id) {
        for (bool last : {false, true}) {
          SCOPED_TRACE("count " + std::to_string(count) + " alignment " + std::to_string(align) + " id " +
                       std::to_string(id) + (last ? " last line" : ""));
          // The loops read column `count` too.
          const SourceLine<T> top(count + 1, align, random, 4), bottom(count + 1, (align * 7) % 16, random, 5);
          OutLine<T> got[3] = {OutLine<T>(count), OutLine<T>(count), OutLine<T>(count)};
          OutLine<T> want[3] = {OutLine<T>(count), OutLine<T>(count), OutLine<T>(count)};
          T* w[3] = {want[0].data(), want[1].data(), want[2].data()};
          RefCell(top.data(), bottom.data(), w, count, id, last);
          BayerCellLoop<T>(loops)(top.data(), bottom.data(), got[0].data(), got[1].data(), got[2].data(), count, id,
                                  last);
          for (int k = 0; k < 3; ++k) ASSERT_EQ(got[k].memory, want[k].memory) << "plane " << k;
        }
      }
    }
  }
}

TEST(BayerKernels, GainStageEqualsItsRule) {
  for (FmtKernelLevel level : VectorLevels()) {
    SCOPED_TRACE(LevelName(level));
    GainsCase<std::uint8_t>(*FmtBayerLoopsFor(level));
    GainsCase<std::uint16_t>(*FmtBayerLoopsFor(level));
  }
}

TEST(BayerKernels, BilinearLinesEqualTheirRules) {
  for (FmtKernelLevel level : VectorLevels()) {
    SCOPED_TRACE(LevelName(level));
    BilinearCase<std::uint8_t>(*FmtBayerLoopsFor(level));
    BilinearCase<std::uint16_t>(*FmtBayerLoopsFor(level));
  }
}

TEST(BayerKernels, CellLinesEqualTheirRules) {
  for (FmtKernelLevel level : VectorLevels()) {
    SCOPED_TRACE(LevelName(level));
    CellCase<std::uint8_t>(*FmtBayerLoopsFor(level));
    CellCase<std::uint16_t>(*FmtBayerLoopsFor(level));
  }
}

// Every sample with every factor of the table: the 8-bit stage exhaustively.
TEST(BayerKernels, EveryByteThroughTheGainStage) {
  for (FmtKernelLevel level : VectorLevels()) {
    SCOPED_TRACE(LevelName(level));
    std::vector<std::uint8_t> samples(256), out(256);
    for (int v = 0; v < 256; ++v) samples[v] = static_cast<std::uint8_t>(v);
    for (std::int32_t factor : kFactors) {
      // Both phases get the same factor, so each of the 256 values meets every factor; e.g. factor
      // 4096 on 200 gives 400, clipped to 255.
      FmtBayerLoopsFor(level)->BayerApplyGainsMmx(samples.data(), out.data(), 256, factor, factor);
      for (int v = 0; v < 256; ++v) {
        const std::uint32_t want = (static_cast<std::uint32_t>(v) * static_cast<std::uint32_t>(factor)) >> 11;
        ASSERT_EQ(out[v], want < 255 ? want : 255) << "sample " << v << " factor " << factor;
      }
    }
  }
}

}  // namespace
