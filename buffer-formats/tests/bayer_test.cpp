// Bayer decoding and white balance through the tables, at every instruction
// level, on mosaics the tests make: the checks and their order, flat and
// ramp mosaics through every method, alignment and destination, the black
// borders, short sources, gains, LUTs, the cell's last column and line,
// children, the block paths against the plain ones, and the white balance.
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "KernelCases.h"
#include "TestBuffer.h"
#include "source/QelLut/LutRecord.h"

namespace {

// A flag word holds one of these method bits and one alignment bit 1 << id in bits 0 to 3; the
// checks below fail 0x10, 0x1 and 0x30, each of which lacks one of the two.
constexpr std::uint32_t kBilinear = 0x10, kRatio = 0x20, kPattern = 0x40, kCell = 0x80, kFive = 0x100;
constexpr std::uint32_t kMethods[] = {kBilinear, kRatio, kPattern, kCell, kFive};
// Gains for red, green and blue, in the order PixelOf returns them.
const float kOnes[3] = {1.0f, 1.0f, 1.0f};

using Rgb = std::array<std::uint32_t, 3>;

// The black lines and columns at each end of a method's image.
struct Border {
  std::uint32_t lines, columns;
};
// Lines at the top and bottom and columns at the left and right that a method leaves black; the
// five-by-five method takes the default of two and two, and the cell method has none.
Border BorderOf(std::uint32_t method) {
  switch (method) {
    case kBilinear: return {1, 1};
    case kRatio:
    case kPattern: return {3, 2};
    case kCell: return {0, 0};
    default: return {2, 2};
  }
}

// A mosaic: MONO8, or MONO16 with `bits` significant bits.
struct Engine {
  const char* name;
  std::uint32_t format, bits;
};
// The 12-bit engine keeps its samples in MONO16, so Packed drops 4 bits for 8-bit channels and 2
// for RGB101010.
const Engine kEngines[] = {{"8-bit", kBufferFormatMono8, 8}, {"12-bit", kBufferFormatMono16, 12}};

// RGB101010 is a destination only for 16-bit mosaics; an 8-bit source into it fails its format
// check.
std::vector<std::uint32_t> DestinationsOf(const Engine& e) {
  if (e.format == kBufferFormatMono8) return {kBufferFormatRgb888, kBufferFormatRgb8888};
  return {kBufferFormatRgb888, kBufferFormatRgb8888, kBufferFormatRgb101010};
}

// significantBits is set after construction because TestBuffer sets it to the full element width.
TestBuffer Mosaic(const Engine& e, std::uint32_t w, std::uint32_t h, std::uint32_t pitch = 0) {
  TestBuffer b(e.format, w, h, pitch);
  b->significantBits = e.bits;
  return b;
}

// Copies the low elementSize bytes of each value into its element, so each value must fit the
// element; the padding past the width keeps its guard bytes.
void Fill(TestBuffer& b, const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& value) {
  for (std::uint32_t y = 0; y < b->height; ++y)
    for (std::uint32_t x = 0; x < b->width; ++x) {
      const std::uint32_t v = value(x, y);
      std::memcpy(b.Element(x, y), &v, b->elementSize);
    }
}

// Pixel (x, y) of an RGB888, RGB8888 or RGB101010 buffer.
Rgb PixelOf(TestBuffer& d, std::uint32_t x, std::uint32_t y) {
  // In the 8-bit formats red is byte 2 and blue byte 0, and RGB8888's fourth byte is not read;
  // RGB101010 holds red in bits 20 to 29, green in 10 to 19 and blue in 0 to 9.
  const std::uint8_t* p = d.Image() + std::size_t{y} * d->bytesPerLine + std::size_t{x} * d->elementSize;
  if (d->format == kBufferFormatRgb101010) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return {(w >> 20) & 1023, (w >> 10) & 1023, w & 1023};
  }
  return {p[2], p[1], p[0]};
}
// Every byte of the element must be zero, RGB8888's fourth included.
bool IsBlack(TestBuffer& d, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = d.Image() + std::size_t{y} * d->bytesPerLine + std::size_t{x} * d->elementSize;
  for (std::uint32_t k = 0; k < d->elementSize; ++k)
    if (p[k] != 0) return false;
  return true;
}
// A sample packed into the destination's depth.
std::uint32_t Packed(const Engine& e, std::uint32_t destination, std::uint32_t v) {
  // Example: the 12-bit sample 0x5A3 packs to 0x5A3 >> 4 = 0x5A for 8-bit channels and 0x5A3 >> 2
  // = 0x168 for RGB101010.
  if (e.format == kBufferFormatMono8) return v;
  return destination == kBufferFormatRgb101010 ? v >> (e.bits - 10) : v >> (e.bits - 8);
}

std::uint32_t Convert(TestBuffer& s, TestBuffer& d, std::uint32_t flags, const float* gains = kOnes,
                      const LutRecord* lut = nullptr) {
  return Dispatch(BufferFormatOps.BayerConvert, s.desc(), static_cast<const BufferDescriptor*>(d.desc()), flags, gains,
                  lut);
}

// The parity of x flips bit 0 of the class and that of y bit 1: with id 0, (1, 0) is class 1
// (blue), (0, 1) class 2 (red) and (1, 1) class 3 (green).
unsigned ClassAt(unsigned id, std::uint32_t x, std::uint32_t y) { return id ^ (x & 1) ^ ((y & 1) << 1); }
// 0 red, 1 green, 2 blue.
int ColourAt(unsigned cls) { return cls == 2 ? 0 : cls == 1 ? 2 : 1; }

// Each row names a conversion and the status it must return, 0 for the one that passes; the rows
// with two faults ("a wrong format before a narrow one", "LUT format before no alignment") fix
// which check answers first.
TEST(Bayer, ChecksComeInTheirOrderAndWriteNothing) {
  struct Check {
    const char* name;
    std::uint32_t source, destination, width, height;
    std::uint32_t lutFormat, lutEntries;  // 0: no LUT
    std::uint32_t flags, status;
  };
  const Check checks[] = {
      {"MONO8 into MONO8", kBufferFormatMono8, kBufferFormatMono8, 8, 8, 0, 0, 0x11, 0x80000b},
      {"8-bit into RGB101010", kBufferFormatMono8, kBufferFormatRgb101010, 8, 8, 0, 0, 0x11, 0x80000b},
      {"a wrong format before a narrow one", kBufferFormatMono8, kBufferFormatHsv, 4, 8, 0, 0, 0x11, 0x80000b},
      {"narrower", kBufferFormatMono8, kBufferFormatRgb888, 7, 8, 0, 0, 0x11, 0x80060b},
      {"lower", kBufferFormatMono16, kBufferFormatRgb101010, 8, 7, 0, 0, 0x11, 0x80070b},
      {"8-bit with a 16-bit LUT", kBufferFormatMono8, kBufferFormatRgb888, 8, 8, 0x43001000, 256, 0x11, 0x800211},
      {"LUT format before no alignment", kBufferFormatMono16, kBufferFormatRgb888, 8, 8, 0x43000800, 256, 0x10,
       0x800211},
      {"8-bit, 255 entries", kBufferFormatMono8, kBufferFormatRgb888, 8, 8, 0x43000800, 255, 0x11, 0x800411},
      {"16-bit, 1000 entries", kBufferFormatMono16, kBufferFormatRgb888, 8, 8, 0x43001000, 1000, 0x11, 0x800411},
      {"16-bit, 2^17 entries", kBufferFormatMono16, kBufferFormatRgb888, 8, 8, 0x43001000, 1u << 17, 0x11, 0x800411},
      {"no alignment", kBufferFormatMono8, kBufferFormatRgb888, 8, 8, 0, 0, 0x10, 0x800335},
      {"no method", kBufferFormatMono8, kBufferFormatRgb888, 8, 8, 0, 0, 0x1, 0x800335},
      {"0x30 has no alignment bit", kBufferFormatMono8, kBufferFormatRgb888, 8, 8, 0, 0, 0x30, 0x800335},
      {"16-bit, 1024 entries", kBufferFormatMono16, kBufferFormatRgb101010, 8, 8, 0x43001000, 1024, 0x11, 0},
      {"another family", kBufferFormatMono32, kBufferFormatRgb888, 8, 8, 0, 0, 0x11, 0x800046},
  };
  for (const Check& c : checks) {
    SCOPED_TRACE(c.name);
    // The source is always 8 x 8; each row sizes the destination, so 7 columns or 7 lines fall
    // short of it.
    TestBuffer s(c.source, 8, 8), d(c.destination, c.width, c.height);
    s.Randomize(1);
    // Room for three channels of entries + 1 16-bit entries, so the LUT points at real memory at
    // every entry count: 786438 bytes for 2^17.
    std::vector<std::uint8_t> lutData(std::size_t{3} * (c.lutEntries + 1) * 2);
    LutRecord lut{};
    lut.format = c.lutFormat, lut.entries = c.lutEntries;
    lut.data = reinterpret_cast<std::uintptr_t>(lutData.data());
    const auto before = d.Snapshot();
    // A LUT goes in only for rows that give it a format.
    EXPECT_EQ(Convert(s, d, c.flags, kOnes, c.lutFormat != 0 ? &lut : nullptr), c.status);
    // A failing conversion must leave the whole destination, guards and padding included, as it
    // was.
    if (c.status != 0) {
      EXPECT_EQ(d.Snapshot(), before);
    }
  }
}

// A flat mosaic comes out as its value inside the method's border, black on
// it, at every level, alignment and destination; nothing outside the image
// (guards, padding) changes.
TEST(Bayer, FlatMosaicGivesItsValueInsideTheBorder) {
  // `forced` lives for the whole loop body, so every conversion below runs at `level`.
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    for (const Engine& e : kEngines) {
      // The 12-bit value has nonzero low bits, so the check also covers Packed's shift.
      const std::uint32_t v = e.format == kBufferFormatMono8 ? 0x5A : 0x5A3;
      for (std::uint32_t method : kMethods) {
        for (std::uint32_t destination : DestinationsOf(e)) {
          for (unsigned id = 0; id < 4; ++id) {
            for (std::uint32_t w : {13u, 24u}) {
              SCOPED_TRACE(std::string(LevelName(level)) + " " + e.name + " method " + std::to_string(method) +
                           " into " + std::to_string(destination) + " id " + std::to_string(id) + " width " +
                           std::to_string(w));
              // A destination pitch of w + 2 gives each line two elements of padding for
              // PaddingIntact to check.
              TestBuffer s = Mosaic(e, w, 11), d(destination, w, 11, w + 2);
              Fill(s, [v](std::uint32_t, std::uint32_t) { return v; });
              ASSERT_EQ(Convert(s, d, method | (1u << id)), 0u);
              const Border border = BorderOf(method);
              const std::uint32_t p = Packed(e, destination, v);
              for (std::uint32_t y = 0; y < 11; ++y)
                for (std::uint32_t x = 0; x < w; ++x) {
                  const bool inside = y >= border.lines && y + border.lines < 11 && x >= border.columns &&
                                      x + border.columns < w;
                  if (inside) ASSERT_EQ(PixelOf(d, x, y), (Rgb{p, p, p})) << x << " " << y;
                  else ASSERT_TRUE(IsBlack(d, x, y)) << x << " " << y;
                }
              ASSERT_TRUE(d.GuardsIntact());
              ASSERT_TRUE(d.PaddingIntact());
            }
          }
        }
      }
    }
  }
}

// Symmetric kernels reproduce a linear ramp: every method but the cell gives
// each pixel the ramp's value in all three colours inside its border.
TEST(Bayer, RampComesOutExactlyButFromCells) {
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    for (std::uint32_t method : {kBilinear, kRatio, kPattern, kFive}) {
      for (unsigned id = 0; id < 4; ++id) {
        SCOPED_TRACE(std::string(LevelName(level)) + " method " + std::to_string(method) + " id " + std::to_string(id));
        TestBuffer s(kBufferFormatMono8, 16, 12), d(kBufferFormatRgb8888, 16, 12);
        // The largest value at 16 x 12 is 10 + 45 + 22 = 77, which fits 8 bits; at a red or blue
        // site with value v the four neighbours are v - 3, v + 3, v - 2 and v + 2, whose sum
        // shifted right by 2 is v again.
        const auto ramp = [](std::uint32_t x, std::uint32_t y) { return 10 + 3 * x + 2 * y; };
        Fill(s, ramp);
        ASSERT_EQ(Convert(s, d, method | (1u << id)), 0u);
        const Border border = BorderOf(method);
        for (std::uint32_t y = border.lines; y + border.lines < 12; ++y)
          for (std::uint32_t x = border.columns; x + border.columns < 16; ++x) {
            const std::uint32_t r = ramp(x, y);
            ASSERT_EQ(PixelOf(d, x, y), (Rgb{r, r, r})) << x << " " << y;
          }
      }
    }
  }
}

TEST(Bayer, GainsOfOneWithoutLutKeepEverySample) {
  const Engine tenBits{"10-bit", kBufferFormatMono16, 10};
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    for (const auto& [e, destination] : {std::pair{kEngines[0], kBufferFormatRgb888},
                                         std::pair{kEngines[0], kBufferFormatRgb8888},
                                         std::pair{tenBits, kBufferFormatRgb101010}}) {
      for (unsigned id = 0; id < 4; ++id) {
        SCOPED_TRACE(std::string(LevelName(level)) + " " + e.name + " id " + std::to_string(id));
        TestBuffer s = Mosaic(e, 21, 6), d(destination, 21, 6);
        std::mt19937 random(id);
        // The 10-bit engine into RGB101010 and the 8-bit engine into 8-bit channels need no shift,
        // so each pixel's own colour can be compared with its raw sample.
        const std::uint32_t values = 1u << e.bits;
        Fill(s, [&](std::uint32_t, std::uint32_t) { return random() % values; });
        ASSERT_EQ(Convert(s, d, kBilinear | (1u << id)), 0u);
        for (std::uint32_t y = 1; y < 5; ++y)
          for (std::uint32_t x = 1; x < 20; ++x) {
            std::uint32_t sample = 0;
            std::memcpy(&sample, s.Element(x, y), s->elementSize);
            ASSERT_EQ(PixelOf(d, x, y)[ColourAt(ClassAt(id, x, y))], sample) << x << " " << y;
          }
      }
    }
  }
}

// A source too short for a method: its leading black lines and nothing else.
TEST(Bayer, ShortSourcesGetTheLeadingBlackLinesOnly) {
  struct Short {
    std::uint32_t method, width, height, black;
  };
  // `black` is the number of leading lines that come out black, e.g. ratio at 6 lines writes its 3
  // top border lines and no others; the cell method at width 1 blacks all 5 lines.
  const Short cases[] = {{kBilinear, 8, 2, 1}, {kRatio, 8, 6, 3}, {kPattern, 8, 4, 3}, {kPattern, 8, 2, 2},
                         {kFive, 8, 4, 2},     {kCell, 8, 1, 1},  {kCell, 1, 5, 5}};
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    for (const Short& c : cases) {
      SCOPED_TRACE(std::string(LevelName(level)) + " method " + std::to_string(c.method) + " " +
                   std::to_string(c.width) + " x " + std::to_string(c.height));
      TestBuffer s(kBufferFormatMono8, c.width, c.height), d(kBufferFormatRgb8888, c.width, c.height);
      s.Randomize(3);
      // Value reads the 4-byte RGB8888 element, so a line the conversion leaves alone reads
      // 0xEEEEEEEE.
      std::memset(d.Image(), 0xEE, d.ImageBytes());
      ASSERT_EQ(Convert(s, d, c.method | 1), 0u);
      for (std::uint32_t y = 0; y < c.height; ++y)
        for (std::uint32_t x = 0; x < c.width; ++x)
          ASSERT_EQ(d.Value(x, y), y < c.black ? 0u : 0xEEEEEEEEu) << x << " " << y;
    }
  }
}

TEST(Bayer, ThreeLinesUnderBilinearGiveOneLineWithBlackEnds) {
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    TestBuffer s(kBufferFormatMono8, 12, 3), d(kBufferFormatRgb888, 12, 3);
    Fill(s, [](std::uint32_t, std::uint32_t) { return 77u; });
    ASSERT_EQ(Convert(s, d, kBilinear | 1), 0u);
    for (std::uint32_t x = 0; x < 12; ++x) {
      EXPECT_TRUE(IsBlack(d, x, 0) && IsBlack(d, x, 2));
      EXPECT_EQ(PixelOf(d, x, 1), x == 0 || x == 11 ? (Rgb{0, 0, 0}) : (Rgb{77, 77, 77})) << x;
    }
  }
}

// The same conversion at the plain level and at each vector level gives the
// same bytes: cells with any gains, bilinear with gains of 1.0.
TEST(Bayer, BlockPathsAgreeWithThePlainPaths) {
  // Three different gains, so a mismatch in any one channel shows.
  const float gains[3] = {1.3f, 0.7f, 2.5f};
  std::mt19937 random(11);
  for (const Engine& e : kEngines) {
    for (std::uint32_t method : {kBilinear, kCell}) {
      for (std::uint32_t w : {10u, 11u, 16u, 17u, 18u, 33u, 64u, 65u, 200u}) {
        for (unsigned id = 0; id < 4; ++id) {
          for (std::uint32_t x0 : {0u, 1u}) {
            for (const float* g : {kOnes, gains}) {
              // Bilinear is compared only with gains of 1.0.
              if (method == kBilinear && g != kOnes) continue;
              SCOPED_TRACE(std::string(e.name) + " method " + std::to_string(method) + " width " + std::to_string(w) +
                           " id " + std::to_string(id) + " child x " + std::to_string(x0));
              // A child at (x0, 1) of a wider parent, and a root buffer as wide as the image.
              TestBuffer parent = Mosaic(e, w + 3, 7);
              parent.Randomize(random());
              BufferDescriptor child = parent.Child(x0, 1, w, 5);
              std::vector<std::vector<std::uint8_t>> results;
              for (FmtKernelLevel level : Levels()) {
                ScopedLevel forced(level);
                // A fresh destination per level, so every snapshot holds the same guard and
                // padding bytes unless a level writes them.
                TestBuffer d(kBufferFormatRgb8888, w, 5);
                ASSERT_EQ(Dispatch(BufferFormatOps.BayerConvert, &child, static_cast<const BufferDescriptor*>(d.desc()),
                                   method | (1u << id), g, static_cast<const LutRecord*>(nullptr)),
                          0u);
                results.push_back(d.Snapshot());
              }
              // Each level is compared with the first one Levels() lists.
              for (std::size_t k = 1; k < results.size(); ++k) ASSERT_EQ(results[k], results[0]) << "level " << k;
            }
          }
        }
      }
    }
  }
}

// `level` is the lowest level the case needs; `inside` is the expected pixel (5, 3), which lies
// inside every method's border.
struct GainCase {
  const char* name;
  Engine engine;
  std::uint32_t method, sample;
  float gains[3];
  FmtKernelLevel level;
  Rgb inside;
};

TEST(Bayer, GainStagesClipWhereTheirPathsSay) {
  const Engine sixteen{"16-bit", kBufferFormatMono16, 16};
  // Examples: 200 * 1.1 is 220 in single precision, while a factor of 2252 gives 200 * 2252 >> 11
  // = 219; 9 * 32767 >> 11 = 143; 40000 * 2 clips at 65535, and 65535 >> 8 is 255, 40000 >> 8 is
  // 156 and 32767 >> 8 is 127. With id 0, (5, 3) is class 3, a green pixel, which is why the
  // five-by-five case keeps 156 in green.
  const GainCase cases[] = {
      {"bilinear in single precision: 1.1 on 200 is 220", kEngines[0], kBilinear, 200, {1.1f, 1, 1}, FmtKernelLevel::kPlain,
       {220, 200, 200}},
      {"bilinear in fixed point: 1.1 on 200 is 219", kEngines[0], kBilinear, 200, {1.1f, 1, 1}, FmtKernelLevel::kSse2,
       {219, 200, 200}},
      {"8-bit products clip at 255", kEngines[0], kBilinear, 200, {2, 0.5f, -1}, FmtKernelLevel::kPlain, {255, 100, 0}},
      {"a NaN gain counts as 1.0", kEngines[0], kCell, 200, {NAN, 1, 0.25f}, FmtKernelLevel::kPlain, {200, 200, 50}},
      {"a huge gain saturates in single precision", kEngines[0], kBilinear, 9, {4294967296.0f, 1, 1},
       FmtKernelLevel::kPlain, {255, 9, 9}},
      {"and in fixed point, at 32767 / 2048", kEngines[0], kCell, 9, {4294967296.0f, 1, 1}, FmtKernelLevel::kPlain,
       {143, 9, 9}},
      {"16-bit single precision clips at 65535", sixteen, kBilinear, 40000, {2, 1, 1}, FmtKernelLevel::kPlain,
       {255, 156, 156}},
      {"16-bit fixed point clips at 32767", sixteen, kCell, 40000, {2, 1, 1}, FmtKernelLevel::kPlain, {127, 127, 127}},
      {"16-bit block stage clips at 32767", sixteen, kBilinear, 40000, {2, 1, 1}, FmtKernelLevel::kSse2, {127, 127, 127}},
      {"16-bit five-by-five results clip at 32767, a green pixel's own sample not", sixteen, kFive, 40000, {1, 1, 1},
       FmtKernelLevel::kPlain, {127, 156, 127}},
      {"6 significant bits shift left by 2", {"6-bit", kBufferFormatMono16, 6}, kCell, 50, {1, 1, 1},
       FmtKernelLevel::kPlain, {200, 200, 200}},
  };
  for (const GainCase& c : cases) {
    // Cases whose level the processor lacks are skipped; the comparison uses the order of the
    // level enum.
    if (FmtKernelLevelDetected() < c.level) continue;
    SCOPED_TRACE(c.name);
    ScopedLevel forced(c.level);
    TestBuffer s = Mosaic(c.engine, 12, 7), d(kBufferFormatRgb888, 12, 7);
    Fill(s, [&](std::uint32_t, std::uint32_t) { return c.sample; });
    ASSERT_EQ(Convert(s, d, c.method | 1, c.gains), 0u);
    EXPECT_EQ(PixelOf(d, 5, 3), c.inside);
  }
}

// LUTs: 8-bit entries by the value, 16-bit ones by the value's top k bits,
// their high byte or, into RGB101010, their top 10 bits.
TEST(Bayer, LutChannelsTakeTheirColours) {
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    SCOPED_TRACE(LevelName(level));
    {
      TestBuffer s(kBufferFormatMono8, 12, 7), d(kBufferFormatRgb888, 12, 7);
      Fill(s, [](std::uint32_t, std::uint32_t) { return 100u; });
      std::vector<std::uint8_t> table(3 * 256);
      for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) table[c * 256 + i] = static_cast<std::uint8_t>(c == 0 ? 255 - i : c == 1 ? i / 2 : 7);
      LutRecord lut{};
      lut.format = 0x43000800, lut.entries = 256, lut.data = reinterpret_cast<std::uintptr_t>(table.data());
      ASSERT_EQ(Convert(s, d, kBilinear | 1, kOnes, &lut), 0u);
      // The sample 100 through red 255 - i, green i / 2 and blue 7 gives 155, 50 and 7.
      EXPECT_EQ(PixelOf(d, 5, 3), (Rgb{155, 50, 7}));
      EXPECT_TRUE(IsBlack(d, 0, 3));  // borders stay black, whatever entry 0 holds
    }
    for (std::uint32_t destination : {kBufferFormatRgb888, kBufferFormatRgb101010}) {
      TestBuffer s = Mosaic(kEngines[1], 12, 7), d(destination, 12, 7);  // 12 significant bits
      Fill(s, [](std::uint32_t, std::uint32_t) { return 0x5A3u; });
      std::vector<std::uint16_t> table(3 * 1024);
      for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 1024; ++i) table[c * 1024 + i] = static_cast<std::uint16_t>(i * 64 + c);
      LutRecord lut{};
      lut.format = 0x43001000, lut.entries = 1024, lut.data = reinterpret_cast<std::uintptr_t>(table.data());
      ASSERT_EQ(Convert(s, d, kCell | 1, kOnes, &lut), 0u);
      // Example: 0x5A3 >> 2 is 360, so the entry is 23040 + c; the channel number c lies below
      // both shifts, giving 23040 >> 8 = 90 for RGB888 and 23040 >> 6 = 360 for RGB101010.
      const std::uint32_t index = 0x5A3 >> 2, entry = index * 64;
      const std::uint32_t want = destination == kBufferFormatRgb101010 ? entry >> 6 : entry >> 8;
      EXPECT_EQ(PixelOf(d, 5, 3), (Rgb{want, want, want}));
    }
  }
}

// The cell of the last column reads the column right of it when the memory
// holds one, else the column left of it; the last line takes its own green.
TEST(Bayer, CellEdgesUseTheSamplesThereAre) {
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    SCOPED_TRACE(LevelName(level));
    // id 0: lines G B G B ... over R G R G ...; every sample its own value.
    TestBuffer parent(kBufferFormatMono8, 20, 4);
    Fill(parent, [](std::uint32_t x, std::uint32_t y) { return 10 * y + x; });
    const BufferDescriptor narrow = parent.Child(0, 0, 18, 4);  // column 18 lies right of it
    // The same destination takes both conversions; each check reads a pixel the conversion before
    // it has just written.
    TestBuffer d(kBufferFormatRgb8888, 20, 4);
    const auto convert = [&](const BufferDescriptor* source) {
      return Dispatch(BufferFormatOps.BayerConvert, source, static_cast<const BufferDescriptor*>(d.desc()), kCell | 1,
                      kOnes, static_cast<const LutRecord*>(nullptr));
    };
    ASSERT_EQ(convert(parent.desc()), 0u);
    // Last column of the root: columns 18 and 19; red at (18, 1), blue at (19, 0).
    EXPECT_EQ(PixelOf(d, 19, 0), (Rgb{28, (18 + 29 + 1) / 2, 19}));
    // Last line (3): lines 2 and 3, its own green; at x 4: green (5, 3) is 35.
    EXPECT_EQ(PixelOf(d, 4, 3), (Rgb{34, 35, 25}));
    // The child's last cell reads columns 17 and 18: blue 17 at (17, 0), red 28 at (18, 1), and
    // greens 18 at (18, 0) and 27 at (17, 1).
    ASSERT_EQ(convert(&narrow), 0u);
    // Last column of the child (17): columns 17 and 18.
    EXPECT_EQ(PixelOf(d, 17, 0), (Rgb{28, (18 + 27 + 1) / 2, 17}));
  }
}

// A child source and a child destination in wider parents: the alignment
// follows the child's position, and nothing outside the child is written.
TEST(Bayer, ChildrenKeepTheirPhaseAndTheirBounds) {
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    for (std::uint32_t method : kMethods) {
      SCOPED_TRACE(std::string(LevelName(level)) + " method " + std::to_string(method));
      TestBuffer source(kBufferFormatMono8, 30, 14), whole(kBufferFormatMono8, 26, 11);
      source.Randomize(method);
      // The same mosaic at (0, 0) of another buffer, with the column right of it.
      for (std::uint32_t y = 0; y < 11; ++y) std::memcpy(whole.Element(0, y), source.Element(3, 1 + y), 26);
      const BufferDescriptor child = source.Child(3, 1, 25, 11), same = whole.Child(0, 0, 25, 11);
      TestBuffer destination(kBufferFormatRgb888, 34, 15), expected(kBufferFormatRgb888, 25, 11);
      std::memset(destination.Image(), 0xEE, destination.ImageBytes());
      // The target is larger than the source child (27 x 12 against 25 x 11); only the source's 25
      // x 11 at (5, 2) may be written.
      BufferDescriptor target = destination.Child(5, 2, 27, 12);
      // The child at (3, 1) with id 0 is the root mosaic with bits 0 and 1 flipped: id 3.
      ASSERT_EQ(Dispatch(BufferFormatOps.BayerConvert, &child, static_cast<const BufferDescriptor*>(&target),
                         method | 1, kOnes, static_cast<const LutRecord*>(nullptr)),
                0u);
      // Flag 8 is alignment id 3, the phase `child` takes from its odd position.
      ASSERT_EQ(Dispatch(BufferFormatOps.BayerConvert, &same, static_cast<const BufferDescriptor*>(expected.desc()),
                         method | 8, kOnes, static_cast<const LutRecord*>(nullptr)),
                0u);
      for (std::uint32_t y = 0; y < 15; ++y)
        for (std::uint32_t x = 0; x < 34; ++x) {
          const bool in = x >= 5 && x < 30 && y >= 2 && y < 13;
          const std::uint8_t* got = destination.Element(x, y);
          if (in) ASSERT_EQ(0, std::memcmp(got, expected.Element(x - 5, y - 2), 3)) << x << " " << y;
          else ASSERT_TRUE(got[0] == 0xEE && got[1] == 0xEE && got[2] == 0xEE) << x << " " << y;
        }
      ASSERT_TRUE(destination.GuardsIntact());
    }
  }
}

std::array<float, 3> Balance(TestBuffer& b, std::uint32_t flags, std::uint32_t* status) {
  // The gains start at zero, so a gain the call leaves unwritten shows.
  std::array<float, 3> gains{};
  *status = Dispatch(BufferFormatOps.BayerWhiteBalance, b.desc(), flags, gains.data());
  return gains;
}

TEST(Bayer, WhiteBalanceBringsTheDimmerColoursUp) {
  struct Means {
    const char* name;
    std::uint32_t red, green, blue;
    std::array<float, 3> gains;
  };
  // Each gain is the brightest colour's mean divided by that colour's mean: 50, 100 and 25 give
  // 100 / 50 = 2, 1 and 100 / 25 = 4.
  const Means cases[] = {
      {"grey", 90, 90, 90, {1, 1, 1}},
      {"green brightest", 50, 100, 25, {2, 1, 4}},
      {"red brightest", 120, 60, 30, {1, 2, 4}},
      {"blue brightest", 20, 40, 80, {4, 2, 1}},
      {"red equal to blue, above green", 80, 40, 80, {1, 2, 1}},
      {"red 0, green brightest", 0, 100, 50, {4294967296.0f, 1, 2}},
  };
  for (const Engine& e : kEngines) {
    for (const Means& c : cases) {
      for (unsigned id = 0; id < 4; ++id) {
        SCOPED_TRACE(std::string(e.name) + " " + c.name + " id " + std::to_string(id));
        // At 9 x 7 the four classes have unequal pixel counts, but each class is flat, so its mean
        // is its value.
        TestBuffer b = Mosaic(e, 9, 7);
        Fill(b, [&](std::uint32_t x, std::uint32_t y) {
          const int colour = ColourAt(ClassAt(id, x, y));
          return colour == 0 ? c.red : colour == 1 ? c.green : c.blue;
        });
        // The status starts nonzero, so a call that never sets it fails the check.
        std::uint32_t status = 1;
        EXPECT_EQ(Balance(b, 1u << id, &status), c.gains);
        EXPECT_EQ(status, 0u);
      }
    }
  }
  TestBuffer b(kBufferFormatMono8, 4, 4);
  std::uint32_t status = 0;
  // 0x10 alone has no alignment bit.
  Balance(b, 0x10, &status);
  EXPECT_EQ(status, 0x800235u);
}

// A class without pixels has mean 0, so the brightest colour's quotient by it
// is 4294967295.0 (a float's 2^32), as for a class of black pixels.
TEST(Bayer, WhiteBalanceTakesAnEmptyClassAsMeanZero) {
  constexpr float kHuge = 4294967296.0f;
  struct Empty {
    const char* name;
    std::uint32_t width, height, flags;
    std::vector<std::uint32_t> samples;  // raster order
    std::array<float, 3> gains;
  };
  const Empty cases[] = {
      {"one green pixel", 1, 1, 0x1, {50}, {kHuge, 1, kHuge}},
      {"one red pixel", 1, 1, 0x4, {50}, {1, kHuge, kHuge}},
      {"one blue pixel", 1, 1, 0x2, {50}, {kHuge, kHuge, 1}},
      {"a column of blue and green, no red", 1, 3, 0x2, {40, 80, 40}, {kHuge, 1, 2}},
      {"a line of red and green, no blue", 3, 1, 0x4, {90, 30, 90}, {1, 3, kHuge}},
  };
  for (const Engine& e : kEngines) {
    for (const Empty& c : cases) {
      SCOPED_TRACE(std::string(e.name) + " " + c.name);
      TestBuffer b = Mosaic(e, c.width, c.height);
      Fill(b, [&](std::uint32_t x, std::uint32_t y) { return c.samples[y * c.width + x]; });
      std::uint32_t status = 1;
      EXPECT_EQ(Balance(b, c.flags, &status), c.gains);
      EXPECT_EQ(status, 0u);
    }
  }
}

// A child at an odd x and y has its alignment bits flipped.
TEST(Bayer, WhiteBalanceOfAChildFollowsItsPosition) {
  TestBuffer parent(kBufferFormatMono8, 10, 8);
  // With id 0 the parent holds red 30, green 60 and blue 20.
  Fill(parent, [](std::uint32_t x, std::uint32_t y) {
    const int colour = ColourAt(ClassAt(0, x, y));
    return colour == 0 ? 30u : colour == 1 ? 60u : 20u;
  });
  std::array<float, 3> gains{};
  const BufferDescriptor child = parent.Child(1, 1, 6, 6);
  // The child at (1, 1) given id 0 must be read as id 3; without that flip its red and blue would
  // swap and the gains would come out as {3, 1, 2} instead of 60 / 30 = 2 and 60 / 20 = 3.
  ASSERT_EQ(Dispatch(BufferFormatOps.BayerWhiteBalance, &child, 1u, gains.data()), 0u);
  EXPECT_EQ(gains, (std::array<float, 3>{2, 1, 3}));
}

}  // namespace
