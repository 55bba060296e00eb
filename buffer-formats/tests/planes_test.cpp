// Plane split and merge through the tables: every colour format with planes,
// every subset of planes and scaling, at every instruction level, over widths,
// pitches and children with guard bytes, against the format's own component
// access (GetElementEx) as the oracle; then the statuses and the cases worth
// naming one by one.
#include <array>
#include <cmath>
#include <random>
#include <string>

#include "KernelCases.h"
#include "TestBuffer.h"
#include "buffer-formats/kernels/PlaneLoops.h"

namespace {

using Components = std::array<std::uint32_t, 3>;

struct ColourCase {
  std::uint32_t format, planeFormat;
  std::array<int, 3> fieldBits;
  bool pairs;  // 4:2:2: an absent plane merges as Y 0, U and V 128
};

const ColourCase kColours[] = {
    {kBufferFormatRgb888, kBufferFormatMono8, {8, 8, 8}, false},
    {kBufferFormatRgbr888, kBufferFormatMono8, {8, 8, 8}, false},
    {kBufferFormatRgb8888, kBufferFormatMono8, {8, 8, 8}, false},
    {kBufferFormatHsv, kBufferFormatMono8, {8, 8, 8}, false},
    {kBufferFormatYuv, kBufferFormatMono8, {8, 8, 8}, false},
    {kBufferFormatLab, kBufferFormatMono8, {8, 8, 8}, false},
    {kBufferFormatRgb101010, kBufferFormatMono16, {10, 10, 10}, false},
    {kBufferFormatLab101010, kBufferFormatMono16, {10, 10, 10}, false},
    {kBufferFormatRgb161616, kBufferFormatMono16, {16, 16, 16}, false},
    {kBufferFormatRgb565, kBufferFormatMono8, {5, 6, 5}, false},
    {kBufferFormatRgb5551, kBufferFormatMono8, {5, 5, 5}, false},
    {kBufferFormatYuy2, kBufferFormatMono8, {8, 8, 8}, true},
    {kBufferFormatYuyv, kBufferFormatMono8, {8, 8, 8}, true},
    {kBufferFormatUyvy, kBufferFormatMono8, {8, 8, 8}, true},
};

// A scaling of the flags and the planes' pixel depth.
struct Scaling {
  std::uint32_t mode;
  std::uint32_t depth;
};

std::vector<Scaling> ScalingsOf(const ColourCase& c) {
  if (c.fieldBits[0] == 10) return {{2, 16}, {2, 12}, {2, 8}, {1, 16}};
  if (c.fieldBits[0] == 5) return {{2, 8}, {2, 6}, {2, 4}, {1, 8}};
  return {{2, 0}};
}

// Plane value of a field, and field of a plane value, as the scaling says.
int ShiftOf(const ColourCase& c, const Scaling& s, int k) {
  if (s.depth == 0 || s.mode == 1) return 0;
  return static_cast<int>(s.depth) - (c.fieldBits[0] == 10 ? 10 : c.fieldBits[k]);
}
std::uint32_t PlaneValue(const ColourCase& c, const Scaling& s, int k, std::uint32_t field) {
  const int shift = ShiftOf(c, s, k);
  return shift >= 0 ? field << shift : field >> -shift;
}
std::uint32_t FieldValue(const ColourCase& c, const Scaling& s, int k, std::uint32_t value) {
  const std::uint32_t max = (1u << c.fieldBits[k]) - 1;
  if (s.mode == 1 && c.fieldBits[0] == 5) return std::min(value, max);
  const int shift = ShiftOf(c, s, k);
  return (shift >= 0 ? value >> shift : value << -shift) & max;
}

Components ComponentsAt(BufferDescriptor* colour, std::uint32_t x, std::uint32_t y) {
  Components c{};
  EXPECT_EQ(Dispatch(BufferFormatOps.GetElementEx, colour, x, y, static_cast<void*>(c.data())), 0u);
  return c;
}

std::uint32_t PlaneAt(TestBuffer& plane, std::uint32_t x, std::uint32_t y) {
  return static_cast<std::uint32_t>(plane.Value(x, y));
}

// Bits of a colour element that carry no component.
std::uint64_t SpareBits(std::uint32_t format) {
  switch (format) {
    case kBufferFormatRgb5551: return 0x8000;
    case kBufferFormatRgb101010:
    case kBufferFormatLab101010: return 0xC0000000;
    case kBufferFormatRgb8888:
    case kBufferFormatHsv:
    case kBufferFormatYuv:
    case kBufferFormatLab: return 0xFF000000;
    default: return 0;
  }
}

std::uint32_t Split(BufferDescriptor* colour, std::array<BufferDescriptor*, 3> planes, std::uint32_t flags) {
  return Dispatch(BufferFormatOps.SplitPlanes, static_cast<const BufferDescriptor*>(colour), planes[0], planes[1],
                  planes[2], flags);
}
std::uint32_t Merge(std::array<const BufferDescriptor*, 3> planes, BufferDescriptor* colour, std::uint32_t flags) {
  return BufferFormatCall(BufferFormatOps.MergePlanes, colour->formatIndex, planes[0], planes[1], planes[2], colour,
                          flags);
}

struct Geometry {
  std::uint32_t width, height, pitchExtra;
};
constexpr Geometry kGeometries[] = {{1, 2, 0}, {2, 1, 3}, {7, 3, 0}, {16, 2, 5}, {17, 3, 1}, {33, 2, 0}, {70, 2, 6}};

// One split and one merge back, checked pixel by pixel against the
// component access and for the bytes they must not touch.
void SplitAndMergeBack(const ColourCase& c, const Scaling& s, unsigned mask, const Geometry& g, std::uint32_t seed) {
  const bool even = c.pairs;  // 4:2:2 buffers keep their pitch even
  TestBuffer colour(c.format, g.width, g.height, g.width + g.pitchExtra + (even && g.pitchExtra % 2 ? 1 : 0));
  colour.Randomize(seed);
  std::array<std::unique_ptr<TestBuffer>, 3> planes;
  std::array<BufferDescriptor*, 3> given{};
  for (int k = 0; k < 3; ++k) {
    if (((mask >> (2 - k)) & 1) == 0) continue;
    planes[k] = std::make_unique<TestBuffer>(c.planeFormat, g.width + 1, g.height, g.width + 3);
    planes[k]->FillPattern(static_cast<std::uint8_t>(seed + k));
    if (s.depth != 0) planes[k]->desc()->significantBits = s.depth;
    given[k] = planes[k]->desc();
  }
  const std::uint32_t flags = s.mode;
  ASSERT_EQ(Split(colour.desc(), given, flags), 0u);
  for (std::uint32_t y = 0; y < g.height; ++y) {
    for (std::uint32_t x = 0; x < g.width; ++x) {
      const Components expected = ComponentsAt(colour.desc(), x, y);
      for (int k = 0; k < 3; ++k)
        if (planes[k]) {
          ASSERT_EQ(PlaneAt(*planes[k], x, y), PlaneValue(c, s, k, expected[k])) << x << "," << y << " plane " << k + 1;
        }
    }
  }
  for (auto& plane : planes) EXPECT_TRUE(!plane || (plane->GuardsIntact() && plane->PaddingIntact()));

  // Back into a buffer of old bytes; the planes one column narrower than
  // they were made, so the colour buffer is exactly as wide.
  for (auto& plane : planes)
    if (plane) plane->desc()->width = g.width;
  TestBuffer back(c.format, g.width, g.height, colour->pitch);
  back.FillPattern(static_cast<std::uint8_t>(seed * 3));
  const std::array<const BufferDescriptor*, 3> sources{given[0], given[1], given[2]};
  ASSERT_EQ(Merge(sources, back.desc(), flags), 0u);
  for (std::uint32_t y = 0; y < g.height; ++y) {
    for (std::uint32_t x = 0; x < g.width; ++x) {
      Components expected{};
      for (int k = 0; k < 3; ++k) {
        // 4:2:2: U of a pair's first pixel, V of its second; the V of a pair
        // cut by the line's end is not there.
        std::uint32_t at = x;
        if (c.pairs && k > 0) at = (x & ~1u) + (k == 2 ? 1 : 0);
        if (c.pairs && k == 2 && at >= g.width) {
          expected[k] = 0;
        } else if (planes[k]) {
          expected[k] = FieldValue(c, s, k, PlaneAt(*planes[k], at, y));
        } else {
          expected[k] = c.pairs && k > 0 ? 128 : 0;
        }
      }
      ASSERT_EQ(ComponentsAt(back.desc(), x, y), expected) << x << "," << y;
      if (!c.pairs) {
        EXPECT_EQ(back.Value(x, y) & SpareBits(c.format), 0u);
      }
    }
  }
  EXPECT_TRUE(back.GuardsIntact());
  EXPECT_TRUE(back.PaddingIntact());
}

TEST(Planes, EveryFormatSubsetAndScalingAtEveryLevelAgreesWithTheComponents) {
  std::uint32_t seed = 1;
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    for (const ColourCase& c : kColours) {
      for (const Scaling& s : ScalingsOf(c)) {
        for (unsigned mask = 1; mask < 8; ++mask) {
          if (c.fieldBits[0] == 10 && (mask & 4) == 0) continue;  // no depth to scale by
          for (const Geometry& g : kGeometries) {
            SCOPED_TRACE(std::string(LevelName(level)) + " format " + std::to_string(c.format) + " mode " +
                         std::to_string(s.mode) + " depth " + std::to_string(s.depth) + " mask " + std::to_string(mask) +
                         " width " + std::to_string(g.width));
            SplitAndMergeBack(c, s, mask, g, ++seed);
            if (HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

TEST(Planes, BlockPathsWriteThePlainPathsBytes) {
  for (const ColourCase& c : kColours) {
    for (std::uint32_t width : {5u, 31u, 64u, 129u}) {
      SCOPED_TRACE(std::to_string(c.format) + " width " + std::to_string(width));
      TestBuffer colour(c.format, width, 3, width + 2);
      colour.Randomize(width);
      std::vector<std::vector<std::uint8_t>> results;
      for (FmtKernelLevel level : Levels()) {
        ScopedLevel forced(level);
        std::array<std::unique_ptr<TestBuffer>, 3> planes;
        for (auto& plane : planes) plane = std::make_unique<TestBuffer>(c.planeFormat, width, 3, width + 1);
        ASSERT_EQ(Split(colour.desc(), {planes[0]->desc(), planes[1]->desc(), planes[2]->desc()}, 2), 0u);
        TestBuffer back(c.format, width, 3, width + 2);
        ASSERT_EQ(Merge({planes[0]->desc(), planes[1]->desc(), planes[2]->desc()}, back.desc(), 2), 0u);
        std::vector<std::uint8_t> bytes = back.Snapshot();
        for (auto& plane : planes) {
          const auto p = plane->Snapshot();
          bytes.insert(bytes.end(), p.begin(), p.end());
        }
        results.push_back(bytes);
      }
      for (const auto& r : results) EXPECT_EQ(r, results.front());
    }
  }
}

// A contiguous buffer in memory of its own whose data lies `residue` bytes
// past a multiple of 32, with 32 guard bytes on each side, its image filled
// from a seed.
class PlacedBuffer {
 public:
  PlacedBuffer(std::uint32_t format, std::uint32_t width, std::uint32_t height, std::uint32_t residue,
               std::uint32_t seed)
      : desc_(*TestBuffer(format, width, height).desc()) {
    const std::size_t bytes = std::size_t{desc_.bytesPerLine} * height;
    memory_.assign(bytes + 96, kGuardByte);
    const auto at = reinterpret_cast<std::uintptr_t>(memory_.data()) + 32;
    data_ = 32 + ((residue - at) & 31);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t k = 0; k < bytes; ++k) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      memory_[data_ + k] = static_cast<std::uint8_t>(x >> 8);
    }
    desc_.dataAddress = reinterpret_cast<std::uintptr_t>(memory_.data() + data_);
    desc_.blockAddress = desc_.dataAddress;
  }
  BufferDescriptor* desc() { return &desc_; }
  // The image with the 32 bytes before and after it.
  std::vector<std::uint8_t> Around() const {
    const std::size_t bytes = std::size_t{desc_.bytesPerLine} * desc_.height;
    return {memory_.begin() + static_cast<std::ptrdiff_t>(data_ - 32),
            memory_.begin() + static_cast<std::ptrdiff_t>(data_ + bytes + 32)};
  }

 private:
  BufferDescriptor desc_;
  std::vector<std::uint8_t> memory_;
  std::size_t data_ = 0;
};

struct RunLayout {
  std::uint32_t colour;
  std::array<std::uint32_t, 3> planes;  // addresses modulo 32
};

// A split of a contiguous colour buffer into contiguous planes and a merge of
// them into another one, at the given addresses: the four buffers' images
// and the bytes around them after the split and after the merge.
std::vector<std::uint8_t> SplitAndMergeContiguous(const ColourCase& c, std::uint32_t width, std::uint32_t height,
                                                  const RunLayout& layout) {
  PlacedBuffer colour(c.format, width, height, layout.colour, 1);
  std::array<std::unique_ptr<PlacedBuffer>, 3> planes;
  for (std::uint32_t k = 0; k < 3; ++k)
    planes[k] = std::make_unique<PlacedBuffer>(c.planeFormat, width, height, layout.planes[k], k + 2);
  EXPECT_EQ(Split(colour.desc(), {planes[0]->desc(), planes[1]->desc(), planes[2]->desc()}, 2), 0u);
  PlacedBuffer back(c.format, width, height, (layout.colour + 11) % 32, 5);
  EXPECT_EQ(Merge({planes[0]->desc(), planes[1]->desc(), planes[2]->desc()}, back.desc(), 2), 0u);
  std::vector<std::uint8_t> bytes = back.Around();
  for (auto& plane : planes) {
    const auto p = plane->Around();
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  return bytes;
}

// Buffers whose lines follow one another are split and merged as one run,
// and runs of 3-byte pixels that write kFmtStreamBytes or more store past the
// caches after an alignment head: every level writes the plain paths' bytes
// and nothing else. Small buffers of every packed format; RGB888 and RGBR888
// past that size, with planes of one alignment, of one 16-byte alignment
// only, and of different ones.
TEST(Planes, ContiguousBuffersAndLongRunsWriteThePlainPathsBytes) {
  constexpr RunLayout kLayouts[] = {{5, {0, 0, 0}}, {16, {8, 24, 8}}, {0, {3, 3, 4}}};
  constexpr std::uint32_t kLongWidth = 1021, kLongHeight = kFmtStreamBytes / (3 * kLongWidth) + 1;
  for (const ColourCase& c : kColours) {
    if (c.pairs) continue;
    const bool threeBytes = BufferFormatBits(c.format) == 24;
    for (const RunLayout& layout : kLayouts) {
      for (const auto& [width, height] : {std::pair{7u, 5u}, std::pair{kLongWidth, kLongHeight}}) {
        if (width == kLongWidth && !threeBytes) continue;
        SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(width) + " x " + std::to_string(height) +
                     " colour at " + std::to_string(layout.colour) + ", plane 2 at " +
                     std::to_string(layout.planes[1]));
        std::vector<std::uint8_t> plain;
        for (FmtKernelLevel level : Levels()) {
          ScopedLevel forced(level);
          std::vector<std::uint8_t> bytes = SplitAndMergeContiguous(c, width, height, layout);
          if (level == FmtKernelLevel::kPlain) {
            plain = std::move(bytes);
          } else {
            ASSERT_TRUE(bytes == plain) << LevelName(level);
          }
        }
      }
    }
  }
}

// Inputs in which every field of a split's pixels, or every element of a
// merge's planes, takes every value it can hold; none for the kernels whose
// 8-bit inputs the line-kernel rules already run through.
std::vector<std::uint8_t> EveryValue(const KernelCase& c, std::uint32_t* count) {
  const std::string name = c.name;
  std::vector<std::uint8_t> in;
  const auto put = [&](std::uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) in.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  if (name.rfind("MergePlanes", 0) == 0) {
    const int planeBytes = static_cast<int>(c.sourceBits / 24);
    *count = planeBytes == 1 ? 256 : 65536;
    for (std::uint32_t k = 0; k < 3; ++k)
      for (std::uint32_t i = 0; i < *count; ++i) put((i + k * 21845) & (*count - 1), planeBytes);
  } else if (name == "SplitPlanes565" || name == "SplitPlanes5551") {
    *count = 65536;
    for (std::uint32_t i = 0; i < *count; ++i) put(i, 2);
  } else if (name == "SplitPlanes101010") {
    *count = 4096;
    for (std::uint32_t i = 0; i < *count; ++i)
      put((i & 1023) | (((i + 341) & 1023) << 10) | (std::uint64_t{(i + 682) & 1023} << 20) | (std::uint64_t{i >> 10} << 30), 4);
  } else if (name == "SplitPlanes48") {
    *count = 65536;
    for (std::uint32_t i = 0; i < *count; ++i)
      put(i | (std::uint64_t{(i + 21845) & 0xFFFF} << 16) | (std::uint64_t{(i + 43690) & 0xFFFF} << 32), 6);
  } else {
    *count = 0;
  }
  return in;
}

TEST(PlaneKernels, EveryFieldAndPlaneValueAtEveryLevel) {
  std::uint32_t tested = 0;
  for (const KernelCase& c : KernelCases()) {
    std::uint32_t count = 0;
    const std::vector<std::uint8_t> in = EveryValue(c, &count);
    if (count == 0) continue;
    ++tested;
    const std::size_t out = (std::size_t{c.destinationBits} * count + 7) / 8;
    std::vector<std::uint8_t> expected(out, 0x5A), actual;
    c.reference(in.data(), expected.data(), count, true);
    for (FmtKernelLevel level : Levels()) {
      ScopedLevel forced(level);
      actual.assign(out, 0x5A);
      c.kernel(in.data(), actual.data(), count);
      ASSERT_TRUE(actual == expected) << c.name << " " << LevelName(level);
    }
  }
  EXPECT_EQ(tested, 4u + 6u + 14u);  // the wide splits, the packed merges, the 4:2:2 merges
}

struct StatusCase {
  const char* name;
  std::uint32_t colour;
  std::array<std::uint32_t, 3> planeFormats;  // 0: absent
  std::array<std::uint32_t, 3> planeWidths;
  std::array<std::uint32_t, 3> planeDepths;   // 0: the format's own
  std::uint32_t flags;
  std::uint32_t split, merge;  // statuses
  std::array<std::uint32_t, 3> planeHeights{2, 2, 2};  // the colour buffer has 2 lines
};

constexpr std::uint32_t M8 = kBufferFormatMono8, M16 = kBufferFormatMono16, F32 = kBufferFormatFloat;

const StatusCase kStatusCases[] = {
    {"no plane", kBufferFormatRgb888, {0, 0, 0}, {4, 4, 4}, {}, 2, 0, 0x800136},
    {"planes of two formats", kBufferFormatRgb888, {M8, kBufferFormatInt8, 0}, {4, 4, 4}, {}, 2, 0x80000b, 0x80000b},
    {"the wrong plane format", kBufferFormatRgb888, {M16, M16, M16}, {4, 4, 4}, {}, 2, 0x80000b, 0x80000b},
    {"16-bit planes of RGB565", kBufferFormatRgb565, {M16, 0, 0}, {4, 4, 4}, {}, 2, 0x80000b, 0x80000b},
    {"planes of different widths", kBufferFormatRgb565, {M8, M8, M8}, {4, 5, 4}, {}, 2, 0, 0x80060b},
    {"a plane narrower than the colour", kBufferFormatRgb565, {M8, M8, 0}, {4, 3, 4}, {}, 2, 0x80060b, 0x80060b},
    {"scaling mode 3", kBufferFormatRgb565, {M8, M8, M8}, {4, 4, 4}, {}, 3, 0x800532, 0x800532},
    {"scaling mode 0", kBufferFormatRgb5551, {M8, 0, 0}, {4, 4, 4}, {}, 0, 0x800532, 0x800532},
    {"8-bit formats ignore the scaling", kBufferFormatRgb888, {M8, 0, 0}, {4, 4, 4}, {}, 0xF, 0, 0},
    {"10-bit planes of depths 12 and 16", kBufferFormatRgb101010, {M16, M16, 0}, {4, 4, 4}, {12, 16, 0}, 2, 0x801a0b,
     0x801a0b},
    {"10-bit planes of one depth in mode 1", kBufferFormatRgb101010, {M16, M16, 0}, {4, 4, 4}, {12, 12, 0}, 1, 0, 0},
    {"10-bit without plane 1", kBufferFormatLab101010, {0, M16, M16}, {4, 4, 4}, {}, 2, 0x801a0b, 0x801a0b},
    {"10-bit without plane 1 in mode 1", kBufferFormatRgb101010, {0, M16, 0}, {4, 4, 4}, {}, 1, 0x801a0b, 0x801a0b},
    {"COMPLEX mode 48", kBufferFormatComplex, {F32, F32, 0}, {4, 4, 4}, {}, 48, 0x800432, 0x800432},
    {"COMPLEX planes not FLOAT", kBufferFormatComplex, {M8, 0, 0}, {4, 4, 4}, {}, 32, 0x80000b, 0},
    {"COMPLEX polar 16 without plane 1", kBufferFormatComplex, {0, F32, 0}, {4, 4, 4}, {}, 16, 0, 0x800136},
    {"COMPLEX polar 16 without plane 2", kBufferFormatComplex, {F32, 0, 0}, {4, 4, 4}, {}, 16, 0, 0x800236},
    {"COMPLEX polar 0 with one plane", kBufferFormatComplex, {F32, 0, 0}, {4, 4, 4}, {}, 0, 0, 0},
    {"COMPLEX from signed 16-bit planes", kBufferFormatComplex, {kBufferFormatInt16, kBufferFormatInt16, 0}, {4, 4, 4},
     {}, 32, 0x80000b, 0},
    {"a plane lower than the colour", kBufferFormatRgb888, {M8, M8, M8}, {4, 4, 4}, {}, 2, 0x80070b, 0x80070b,
     {2, 1, 2}},
    {"planes of different heights", kBufferFormatRgb565, {M8, 0, M8}, {4, 4, 4}, {}, 2, 0, 0x80070b, {3, 3, 2}},
    {"planes higher than the colour", kBufferFormatYuy2, {M8, M8, M8}, {4, 4, 4}, {}, 2, 0, 0x80070b, {3, 3, 3}},
    {"a lower plane after a narrower one", kBufferFormatRgb888, {M8, M8, 0}, {4, 3, 4}, {}, 2, 0x80060b, 0x80060b,
     {2, 1, 2}},
};

TEST(Planes, ChecksAnswerTheirStatusesAndWriteNothing) {
  for (const StatusCase& c : kStatusCases) {
    SCOPED_TRACE(c.name);
    TestBuffer colour(c.colour, 4, 2);
    colour.FillPattern();
    std::array<std::unique_ptr<TestBuffer>, 3> planes;
    std::array<BufferDescriptor*, 3> given{};
    for (int k = 0; k < 3; ++k) {
      if (c.planeFormats[k] == 0) continue;
      planes[k] = std::make_unique<TestBuffer>(c.planeFormats[k], c.planeWidths[k], c.planeHeights[k]);
      if (c.planeDepths[k] != 0) planes[k]->desc()->significantBits = c.planeDepths[k];
      planes[k]->FillPattern(static_cast<std::uint8_t>(k + 7));
      given[k] = planes[k]->desc();
    }
    const auto colourBefore = colour.Snapshot();
    std::vector<std::vector<std::uint8_t>> before;
    for (auto& p : planes) before.push_back(p ? p->Snapshot() : std::vector<std::uint8_t>{});
    const std::uint32_t split = Split(colour.desc(), given, c.flags);
    EXPECT_EQ(split, c.split);
    for (int k = 0; k < 3 && split != 0; ++k) EXPECT_TRUE(!planes[k] || planes[k]->Snapshot() == before[k]) << k;
    // Merge planes as wide as the first one.
    const std::uint32_t merge = Merge({given[0], given[1], given[2]}, colour.desc(), c.flags);
    EXPECT_EQ(merge, c.merge);
    if (merge != 0) {
      EXPECT_EQ(colour.Snapshot(), colourBefore);
    }
  }
}

TEST(Planes, EntriesAreTheColourFormatsOwn) {
  const BufferFormatOpsTables& t = BufferFormatOps;
  for (std::uint32_t index : {12u, 19u, 25u, 28u}) {  // HSV, YUV, HSI, LAB with RGB8888
    EXPECT_EQ(t.SplitPlanes[index], t.SplitPlanes[9]);
    EXPECT_EQ(t.MergePlanes[index], t.MergePlanes[9]);
  }
  EXPECT_EQ(t.SplitPlanes[16], t.SplitPlanes[14]);  // YUYV with YUY2
  EXPECT_EQ(t.MergePlanes[30], t.MergePlanes[10]);  // LAB101010 with RGB101010
  // A merge chooses its entry by the destination: MONO8 planes into MONO8 have none.
  TestBuffer plane(kBufferFormatMono8, 2, 2), into(kBufferFormatMono8, 2, 2);
  EXPECT_EQ(Merge({plane.desc(), nullptr, nullptr}, into.desc(), 2), 0x800046u);
}

// One pixel's planes after a split, as plane values.
Components SplitOne(std::uint32_t format, const std::vector<std::uint8_t>& pixel, std::uint32_t flags,
                    std::uint32_t planeFormat = kBufferFormatMono8, unsigned mask = 7) {
  TestBuffer colour(format, 1, 1);
  std::memcpy(colour.Element(0, 0), pixel.data(), pixel.size());
  std::array<std::unique_ptr<TestBuffer>, 3> planes;
  std::array<BufferDescriptor*, 3> given{};
  for (int k = 0; k < 3; ++k) {
    planes[k] = std::make_unique<TestBuffer>(planeFormat, 1, 1);
    std::memset(planes[k]->Image(), 0xEE, planes[k]->ImageBytes());
    if ((mask >> (2 - k)) & 1) given[k] = planes[k]->desc();
  }
  EXPECT_EQ(Split(colour.desc(), given, flags), 0u);
  Components values{};
  for (int k = 0; k < 3; ++k) values[k] = PlaneAt(*planes[k], 0, 0);
  return values;
}

TEST(Planes, CasesWorthNaming) {
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    SCOPED_TRACE(LevelName(level));
    // RGB8888 into plane 1 alone: R there, the other planes untouched.
    EXPECT_EQ(SplitOne(kBufferFormatRgb8888, {0x11, 0x22, 0x33, 0x44}, 2, kBufferFormatMono8, 4),
              (Components{0x33, 0xEE, 0xEE}));
    // RGB565 in mode 2: R 31 gives 248, G 63 gives 252.
    EXPECT_EQ(SplitOne(kBufferFormatRgb565, {0xFF, 0xFF}, 2), (Components{248, 252, 248}));
    // In mode 1 unshifted.
    EXPECT_EQ(SplitOne(kBufferFormatRgb565, {0xFF, 0xFF}, 1), (Components{31, 63, 31}));
    // RGB5551 with bit 15 set splits as without it.
    EXPECT_EQ(SplitOne(kBufferFormatRgb5551, {0xFF, 0xFF}, 2), SplitOne(kBufferFormatRgb5551, {0xFF, 0x7F}, 2));
    // A YUY2 pair writes its U and V for both pixels.
    {
      TestBuffer pair(kBufferFormatYuy2, 2, 1), y(kBufferFormatMono8, 2, 1), u(kBufferFormatMono8, 2, 1),
          v(kBufferFormatMono8, 2, 1);
      const std::uint8_t bytes[] = {10, 20, 30, 40};
      std::memcpy(pair.Image(), bytes, 4);
      ASSERT_EQ(Split(pair.desc(), {y.desc(), u.desc(), v.desc()}, 0), 0u);
      EXPECT_EQ(std::vector<std::uint8_t>(u.Image(), u.Image() + 2), (std::vector<std::uint8_t>{20, 20}));
      EXPECT_EQ(std::vector<std::uint8_t>(v.Image(), v.Image() + 2), (std::vector<std::uint8_t>{40, 40}));
    }
  }
}

TEST(Planes, MergesThatFillOrSaturate) {
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    SCOPED_TRACE(LevelName(level));
    TestBuffer red(kBufferFormatMono8, 2, 1), green(kBufferFormatMono8, 2, 1), blue(kBufferFormatMono8, 2, 1);
    std::memset(red.Image(), 200, 2);
    std::memset(green.Image(), 200, 2);
    std::memset(blue.Image(), 7, 2);
    // RGB8888 from planes 1 and 3: G 0 and byte 3 0.
    TestBuffer rgb(kBufferFormatRgb8888, 2, 1);
    std::memset(rgb.Image(), 0xFF, 8);
    ASSERT_EQ(Merge({red.desc(), nullptr, blue.desc()}, rgb.desc(), 2), 0u);
    EXPECT_EQ(rgb.Value(1, 0), 0x00C80007u);
    // RGB565 in mode 1: 200 saturates to 31, and to 63 for G.
    TestBuffer packed(kBufferFormatRgb565, 2, 1);
    ASSERT_EQ(Merge({red.desc(), green.desc(), blue.desc()}, packed.desc(), 1), 0u);
    EXPECT_EQ(packed.Value(0, 0), (31u << 11) | (63u << 5) | 7u);
    // YUY2 from plane 1 alone: Y0 128 Y1 128; from plane 2 alone: 0 U 0 128.
    TestBuffer pair(kBufferFormatYuy2, 2, 1);
    ASSERT_EQ(Merge({red.desc(), nullptr, nullptr}, pair.desc(), 0), 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(pair.Image(), pair.Image() + 4), (std::vector<std::uint8_t>{200, 128, 200, 128}));
    ASSERT_EQ(Merge({nullptr, blue.desc(), nullptr}, pair.desc(), 0), 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(pair.Image(), pair.Image() + 4), (std::vector<std::uint8_t>{0, 7, 0, 128}));
  }
}

TEST(Planes, A422RegionAtAnOddXBeginsInsideAPair) {
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    SCOPED_TRACE(LevelName(level));
    // Pairs (Y0 U Y1 V) = (1 2 3 4) (5 6 7 8) ...; the child starts at x 1.
    TestBuffer parent(kBufferFormatYuy2, 40, 1);
    for (std::uint32_t k = 0; k < 80; ++k) parent.Image()[k] = static_cast<std::uint8_t>(k + 1);
    BufferDescriptor child = parent.Child(1, 0, 37, 1);
    TestBuffer y(kBufferFormatMono8, 37, 1), u(kBufferFormatMono8, 37, 1), v(kBufferFormatMono8, 37, 1);
    ASSERT_EQ(Split(&child, {y.desc(), u.desc(), v.desc()}, 0), 0u);
    // Pixel 0 is the second of the first pair: Y 3, U from before the line, V 4.
    EXPECT_EQ(y.Image()[0], 3);
    EXPECT_EQ(u.Image()[0], 2);
    EXPECT_EQ(v.Image()[0], 4);
    // Pixel 1 is the first of the next pair.
    EXPECT_EQ(y.Image()[1], 5);
    EXPECT_EQ(u.Image()[1], 6);
    EXPECT_EQ(v.Image()[1], 8);
    // Pixel 36 (parent x 37) is the second of its pair.
    EXPECT_EQ(y.Image()[36], 75);
    EXPECT_EQ(u.Image()[36], 74);
    EXPECT_EQ(v.Image()[36], 76);
    // Merged back into a copy whose bytes are all 0xEE: the byte before the
    // child is not written, every byte of the child is.
    TestBuffer copy(kBufferFormatYuy2, 40, 1);
    std::memset(copy.Image(), 0xEE, 80);
    BufferDescriptor into = copy.Child(1, 0, 37, 1);
    ASSERT_EQ(Merge({y.desc(), u.desc(), v.desc()}, &into, 0), 0u);
    EXPECT_EQ(copy.Image()[1], 0xEE);
    for (std::uint32_t k = 2; k < 76; ++k) ASSERT_EQ(copy.Image()[k], parent.Image()[k]) << k;
    EXPECT_EQ(copy.Image()[76], 0xEE);
  }
}

TEST(Planes, ComplexPolarAndCartesian) {
  TestBuffer complex(kBufferFormatComplex, 3, 1);
  const float values[] = {0.0f, 1.0f, -3.0f, 4.0f, 2.0f, -2.0f};
  std::memcpy(complex.Image(), values, sizeof values);
  TestBuffer first(kBufferFormatFloat, 3, 1), second(kBufferFormatFloat, 3, 1);
  const auto floats = [](TestBuffer& b) {
    std::array<float, 3> f;
    std::memcpy(f.data(), b.Image(), sizeof f);
    return f;
  };
  ASSERT_EQ(Split(complex.desc(), {first.desc(), second.desc(), nullptr}, 0x10), 0u);
  EXPECT_EQ(floats(first), (std::array<float, 3>{1.0f, 5.0f, static_cast<float>(std::sqrt(8.0))}));
  EXPECT_EQ(floats(second)[0], 90.0f);
  EXPECT_FLOAT_EQ(floats(second)[1], static_cast<float>(std::atan2(4.0, -3.0) * 180.0 / M_PI));
  EXPECT_EQ(floats(second)[2], -45.0f);
  // Back from polar planes, and from cartesian ones.
  TestBuffer back(kBufferFormatComplex, 3, 1);
  ASSERT_EQ(Merge({first.desc(), second.desc(), nullptr}, back.desc(), 0x10), 0u);
  float again[6];
  std::memcpy(again, back.Image(), sizeof again);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(again[k], values[k], 1e-6) << k;
  ASSERT_EQ(Split(complex.desc(), {first.desc(), second.desc(), nullptr}, 0x20), 0u);
  EXPECT_EQ(floats(first), (std::array<float, 3>{0.0f, -3.0f, 2.0f}));
  EXPECT_EQ(floats(second), (std::array<float, 3>{1.0f, 4.0f, -2.0f}));
  // Integer planes merge as numbers; an absent plane is 0.0.
  TestBuffer signedPlane(kBufferFormatInt8, 3, 1);
  const std::int8_t bytes[] = {-5, 0, 127};
  std::memcpy(signedPlane.Image(), bytes, 3);
  ASSERT_EQ(Merge({signedPlane.desc(), nullptr, nullptr}, back.desc(), 0x20), 0u);
  std::memcpy(again, back.Image(), sizeof again);
  EXPECT_EQ(std::vector<float>(again, again + 6), (std::vector<float>{-5.0f, 0.0f, 0.0f, 0.0f, 127.0f, 0.0f}));
  // Polar mode 0 with no phase plane: the phase is 0.
  ASSERT_EQ(Merge({signedPlane.desc(), nullptr, nullptr}, back.desc(), 0x00), 0u);
  std::memcpy(again, back.Image(), sizeof again);
  EXPECT_EQ(std::vector<float>(again, again + 6), (std::vector<float>{-5.0f, 0.0f, 0.0f, 0.0f, 127.0f, 0.0f}));
}

}  // namespace
