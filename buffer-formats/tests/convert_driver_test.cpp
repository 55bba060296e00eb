// The line driver of the conversions: size checks before anything is
// written, each source line into the destination line of the same number
// through padded pitches, the destination's extra columns and lines left
// alone, the start of 4:2:2 and Y411 regions, the split into planes and the
// copies.
#include "KernelCases.h"
#include "TestBuffer.h"

namespace {

// Every conversion is dispatched through the table entry chosen by the source's formatIndex; flags
// default to 2 so the driver tests need not pass them.
std::uint32_t Convert(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags = 2) {
  return BufferFormatCall(BufferFormatOps.Convert, source->formatIndex, source, destination, flags);
}

// Looks a reference kernel up by exact name and throws when none matches, so a misspelt name in
// kLineCases fails the test rather than comparing against nothing.
const KernelCase& Case(const std::string& name) {
  for (const KernelCase& c : KernelCases())
    if (name == c.name) return c;
  throw std::runtime_error("no kernel " + name);
}

std::uint8_t* Line(TestBuffer& b, std::uint32_t y, std::uint32_t plane = 0) {
  return b.Image() + (std::size_t{plane} * b->planeLines + y) * b->bytesPerLine;
}

// One size-check row: the two formats, the destination's width and height, and the status expected
// when converting from the 8 x 4 source.
struct SizeCase {
  std::uint32_t source, destination;
  std::uint32_t dw, dh;
  std::uint32_t status;
};

// From an 8 x 4 source.
const SizeCase kSizeCases[] = {
    {kBufferFormatRgb8888, kBufferFormatMono8, 7, 4, 0x80060b},
    {kBufferFormatRgb8888, kBufferFormatMono8, 8, 3, 0x80070b},
    {kBufferFormatRgb8888, kBufferFormatRgbp8, 7, 4, 0x80060b},
    {kBufferFormatRgb8888, kBufferFormatRgbp8, 8, 3, 0x80070b},
    {kBufferFormatYuy2, kBufferFormatRgb8888, 7, 4, 0x80060b},
    {kBufferFormatRgb888, kBufferFormatYuy2, 6, 4, 0x80060b},
    {kBufferFormatFloat, kBufferFormatMono8, 7, 9, 0x80060b},
    {kBufferFormatFloat, kBufferFormatInt16, 9, 3, 0x80070b},
    {kBufferFormatMono1, kBufferFormatMono8, 7, 4, 0x80060b},
    {kBufferFormatMono8, kBufferFormatInt8, 7, 4, 0x80060b},
    {kBufferFormatMono16, kBufferFormatMono8, 8, 3, 0x80070b},
    {kBufferFormatMono8, kBufferFormatMono1, 8, 3, 0x80070b},
};

// The destination is randomized and snapshotted first, so any byte written before the refusal
// shows up as a difference. In the table a destination narrower than 8 expects 0x80060b and one
// shorter than 4 expects 0x80070b, even where its other side is larger, as in the 7 x 9 and 9 x 3
// rows.
TEST(ConvertDriver, ADestinationTooSmallIsRefusedBeforeAnythingIsWritten) {
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(std::to_string(c.source) + " -> " + std::to_string(c.destination));
    TestBuffer s(c.source, 8, 4), d(c.destination, c.dw, c.dh);
    s.Randomize(1);
    d.Randomize(2);
    const auto before = d.Snapshot();
    EXPECT_EQ(Convert(s.desc(), d.desc()), c.status);
    EXPECT_EQ(d.Snapshot(), before);
  }
}

// A source without pixels, a view of an 8 x 4 buffer 0 wide or 0 high, is
// refused before anything is written (0x800135): by every conversion, by
// Bayer decoding (method 0x10 on a source 0 wide wrote about 2^32 pixels),
// by a split of the colour buffer and a merge of its planes.
TEST(ConvertDriver, AnEmptySourceIsRefusedBeforeAnythingIsWritten) {
  // Pairs over packed colour, 4:2:2, float, mono, MONO1 and same-format copies, each fed the same
  // empty views.
  const std::pair<std::uint32_t, std::uint32_t> conversions[] = {
      {kBufferFormatRgb8888, kBufferFormatMono8}, {kBufferFormatYuy2, kBufferFormatRgb8888},
      {kBufferFormatFloat, kBufferFormatMono8},   {kBufferFormatMono8, kBufferFormatInt8},
      {kBufferFormatMono16, kBufferFormatMono8},  {kBufferFormatRgb888, kBufferFormatRgb888},
      {kBufferFormatMono32, kBufferFormatMono32}, {kBufferFormatMono1, kBufferFormatMono8}};
  const std::uint32_t kEmpty = 0x800135;
  // The two empty shapes: no columns with all 4 lines, and all 8 columns with no lines.
  for (const auto& [w, h] : {std::pair{0u, 4u}, std::pair{8u, 0u}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    for (const auto& [from, to] : conversions) {
      SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
      TestBuffer parent(from, 8, 4), d(to, 8, 4);
      // Only the view is empty; the destination is a full 8 x 4 buffer, so a check of the
      // destination's size alone would pass and the refusal has to come from the source being
      // empty.
      BufferDescriptor source = parent.Child(0, 0, w, h);
      const auto before = d.Snapshot();
      EXPECT_EQ(Convert(&source, d.desc()), kEmpty);
      EXPECT_EQ(d.Snapshot(), before);
    }
    for (std::uint32_t mosaic : {kBufferFormatMono8, kBufferFormatMono16}) {
      // Each Bayer method is passed with bit 1 set, and with no coefficient or lookup table
      // pointers.
      for (std::uint32_t method : {0x10u, 0x20u, 0x40u, 0x80u, 0x100u}) {
        SCOPED_TRACE("Bayer " + std::to_string(mosaic) + " method " + std::to_string(method));
        TestBuffer parent(mosaic, 8, 4), d(kBufferFormatRgb888, 8, 4);
        const BufferDescriptor source = parent.Child(0, 0, w, h);
        const auto before = d.Snapshot();
        EXPECT_EQ(BufferFormatCall(BufferFormatOps.BayerConvert, source.formatIndex, &source,
                                   static_cast<const BufferDescriptor*>(d.desc()), method | 1u,
                                   static_cast<const float*>(nullptr), static_cast<const LutRecord*>(nullptr)),
                  kEmpty);
        EXPECT_EQ(d.Snapshot(), before);
      }
    }
    // Three Mono8 buffers serve as the split's outputs and then as the merge's inputs.
    TestBuffer colour(kBufferFormatRgb888, 8, 4), p1(kBufferFormatMono8, 8, 4), p2(kBufferFormatMono8, 8, 4),
        p3(kBufferFormatMono8, 8, 4);
    const BufferDescriptor region = colour.Child(0, 0, w, h);
    const auto planesBefore = p1.Snapshot();
    EXPECT_EQ(BufferFormatCall(BufferFormatOps.SplitPlanes, region.formatIndex, &region, p1.desc(), p2.desc(),
                               p3.desc(), 0u),
              kEmpty);
    EXPECT_EQ(p1.Snapshot(), planesBefore);
    // For the merge the empty views are the three planes, while the colour buffer stays full size.
    const BufferDescriptor e1 = p1.Child(0, 0, w, h), e2 = p2.Child(0, 0, w, h), e3 = p3.Child(0, 0, w, h);
    const auto colourBefore = colour.Snapshot();
    // The merge is dispatched on the colour buffer's formatIndex, the destination's, since its
    // sources are the planes.
    EXPECT_EQ(BufferFormatCall(BufferFormatOps.MergePlanes, colour->formatIndex, &e1, &e2, &e3, colour.desc(), 0u),
              kEmpty);
    EXPECT_EQ(colour.Snapshot(), colourBefore);
  }
}

// A row of the line test: the two formats given to Convert and the name of the reference kernel
// that computes one line of the expected result.
struct LineCase {
  std::uint32_t source, destination;
  const char* kernel;
};

// Kernels are looked up by name only, so a name need not spell its row's formats: the Yuyv rows
// run the Yuy2 kernels and the Lab101010 rows the Rgb101010 ones.
const LineCase kLineCases[] = {
    {kBufferFormatRgb8888, kBufferFormatMono8, "Rgb8888ToMono8"},
    {kBufferFormatRgb8888, kBufferFormatYuv, "Rgb8888ToYuv"},
    {kBufferFormatRgb8888, kBufferFormatHsv, "Rgb8888ToHsv"},
    {kBufferFormatRgb8888, kBufferFormatYuyv, "Rgb8888ToYuy2"},
    {kBufferFormatRgb888, kBufferFormatUyvy, "Rgb888ToUyvy"},
    {kBufferFormatRgbr888, kBufferFormatRgb8888, "Rgbr888ToRgb8888"},
    {kBufferFormatYuyv, kBufferFormatRgb8888, "Yuy2ToRgb8888"},
    {kBufferFormatUyvy, kBufferFormatYuv, "UyvyToYuv"},
    {kBufferFormatY411, kBufferFormatRgb8888, "Y411ToRgb8888"},
    {kBufferFormatY411, kBufferFormatMono8, "Y411ToMono8"},
    {kBufferFormatUyv, kBufferFormatRgb888, "UyvToRgb888"},
    {kBufferFormatHsi, kBufferFormatRgb8888, "HsiToRgb8888"},
    {kBufferFormatLab101010, kBufferFormatLab, "Rgb101010ToRgb8888"},
    {kBufferFormatLab101010, kBufferFormatMono16, "Rgb101010ToMono16"},
    {kBufferFormatRgb16161616, kBufferFormatRgb101010, "Rgb16161616ToRgb101010"},
    {kBufferFormatMono8, kBufferFormatRgb8888, "Mono8ToRgb8888"},
};

TEST(ConvertDriver, EachLineThroughPaddedPitchesLeavingTheRestAlone) {
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    for (const LineCase& c : kLineCases) {
      // A single pixel, an even and an odd short width and one past 32 exercise each level on
      // short and longer lines.
      for (std::uint32_t width : {1u, 6u, 9u, 33u}) {
        SCOPED_TRACE(std::string(c.kernel) + " " + LevelName(level) + " width " + std::to_string(width));
        const KernelCase& k = Case(c.kernel);
        // The source has 3 lines on a padded pitch; the destination is 2 pixels wider, 2 lines
        // taller and on another pitch, so stepping by the wrong pitch or writing past a line's
        // pixels would disturb bytes the reference leaves alone.
        TestBuffer s(c.source, width, 3, width + 3), d(c.destination, width + 2, 5, width + 7);
        s.Randomize(width);
        // The destination and the expected buffer get the same seed, so every byte the reference
        // does not write must still match after the conversion.
        d.Randomize(width + 1);
        TestBuffer expected(c.destination, width + 2, 5, width + 7);
        expected.Randomize(width + 1);
        // Each source line goes through the reference into the expected line of the same number;
        // the last argument asks for the block variant's output when the kernel has one and the
        // level is not plain.
        for (std::uint32_t y = 0; y < 3; ++y) k.reference(Line(s, y), Line(expected, y), width, k.block && level != FmtKernelLevel::kPlain);
        ASSERT_EQ(Convert(s.desc(), d.desc()), 0u);
        EXPECT_EQ(d.Snapshot(), expected.Snapshot());
      }
    }
  }
}

TEST(ConvertDriver, AFourTwoTwoSourceStartingInsideAPairConvertsFromItsNextPair) {
  TestBuffer parent(kBufferFormatYuy2, 10, 2);
  parent.Randomize(3);
  BufferDescriptor child = parent.Child(1, 0, 7, 2);  // starts with the second pixel of a pair
  TestBuffer d(kBufferFormatRgb8888, 7, 2), expected(kBufferFormatRgb8888, 7, 2);
  d.Randomize(4);
  expected.Randomize(4);
  const KernelCase& k = Case("Yuy2ToRgb8888");
  // The view starts at pixel 1, the second half of a pair. The reference reads from byte 4, pixel
  // 2 at 2 bytes a pixel, for 6 pixels: the half pair is dropped, source pixels 2 to 7 fill
  // destination columns 0 to 5, and column 6 keeps its random bytes.
  for (std::uint32_t y = 0; y < 2; ++y) k.reference(Line(parent, y) + 4, Line(expected, y), 6, true);
  EXPECT_EQ(Convert(&child, d.desc()), 0u);
  EXPECT_EQ(d.Snapshot(), expected.Snapshot());
}

TEST(ConvertDriver, AFourTwoTwoDestinationStartingInsideAPairIsWrittenFromItsNextPair) {
  TestBuffer s(kBufferFormatRgb8888, 7, 2);
  s.Randomize(5);
  TestBuffer parent(kBufferFormatYuy2, 10, 2), expected(kBufferFormatYuy2, 10, 2);
  parent.Randomize(6);
  expected.Randomize(6);
  BufferDescriptor child = parent.Child(1, 0, 7, 2);
  const KernelCase& k = Case("Rgb8888ToYuy2");
  // The source is read from byte 4, its pixel 1 at 4 bytes a pixel, and written from byte 4 of the
  // parent, its pixel 2: the view's first column, half a pair, is skipped, so source pixels 1 to 6
  // fill parent pixels 2 to 7 and source pixel 0 is not used.
  for (std::uint32_t y = 0; y < 2; ++y) k.reference(Line(s, y) + 4, Line(expected, y) + 4, 6, false);
  EXPECT_EQ(Convert(s.desc(), &child), 0u);
  // The whole parent is compared, so parent pixels 0, 1, 8 and 9 outside the written pair range
  // must be untouched too.
  EXPECT_EQ(parent.Snapshot(), expected.Snapshot());
}

TEST(ConvertDriver, AY411RegionThatSplitsAGroupIsRefusedButForLuma) {
  TestBuffer parent(kBufferFormatY411, 16, 2);
  parent.Randomize(7);
  // Of the two views, the one starting at pixel 4 is accepted by the colour destinations and the
  // one starting at pixel 2 is refused.
  BufferDescriptor child = parent.Child(4, 0, 8, 2);
  BufferDescriptor split = parent.Child(2, 0, 8, 2);
  for (std::uint32_t format : {kBufferFormatRgb888, kBufferFormatRgb8888, kBufferFormatYuv}) {
    TestBuffer d(format, 8, 2);
    const auto before = d.Snapshot();
    // After the refusal leaves the destination as it was, the same destination takes the view at
    // pixel 4, so the buffer itself is acceptable.
    EXPECT_EQ(Convert(&split, d.desc()), 0x80040bu);
    EXPECT_EQ(d.Snapshot(), before);
    EXPECT_EQ(Convert(&child, d.desc()), 0u);
  }
  TestBuffer luma(kBufferFormatMono8, 8, 2);
  // Mono8 takes only luma and accepts the view at pixel 2 that the colour destinations refuse.
  EXPECT_EQ(Convert(&split, luma.desc()), 0u);
}

TEST(ConvertDriver, Rgb8888SplitsIntoThreePlanesAndBack) {
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    for (std::uint32_t width : {1u, 15u, 37u, 64u}) {
      SCOPED_TRACE(std::string(LevelName(level)) + " width " + std::to_string(width));
      TestBuffer s(kBufferFormatRgb8888, width, 3, width + 1);
      s.Randomize(width);
      // The planar buffer is one pixel wider and one line taller than the source, on a padded
      // pitch, and shares its seed with the expected buffer so those extra bytes must stay as they
      // were.
      TestBuffer planes(kBufferFormatRgbp8, width + 1, 4, width + 5);
      planes.Randomize(9);
      TestBuffer expected(kBufferFormatRgbp8, width + 1, 4, width + 5);
      expected.Randomize(9);
      for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
          for (std::uint32_t k = 0; k < 3; ++k) Line(expected, y, k)[x] = Line(s, y)[4 * x + 2 - k];
      ASSERT_EQ(Convert(s.desc(), planes.desc()), 0u);
      EXPECT_EQ(planes.Snapshot(), expected.Snapshot());
      // And back: the top byte 0.
      TestBuffer back(kBufferFormatRgb8888, width + 1, 4);
      ASSERT_EQ(Convert(planes.desc(), back.desc()), 0u);
      for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
          EXPECT_EQ(back.Value(x, y), s.Value(x, y) & 0xFFFFFF);
    }
  }
}

TEST(ConvertDriver, ConversionsIntoTheSameFormatAreCopies) {
  // A smaller destination receives the part that fits, with no size status.
  TestBuffer s(kBufferFormatRgb8888, 6, 3), small(kBufferFormatRgb8888, 4, 2);
  s.Randomize(1);
  // Unlike the refusals of the size-check table, this 6 x 3 into 4 x 2 copy succeeds; pixel (3, 1)
  // is the last one that fits.
  EXPECT_EQ(Convert(s.desc(), small.desc()), 0u);
  EXPECT_EQ(small.Value(3, 1), s.Value(3, 1));
  // YUYV copies into YUY2, and converts not into itself.
  TestBuffer yuyv(kBufferFormatYuyv, 4, 2), yuy2(kBufferFormatYuy2, 4, 2), other(kBufferFormatYuyv, 4, 2);
  yuyv.Randomize(2);
  EXPECT_EQ(Convert(yuyv.desc(), yuy2.desc()), 0u);
  // 16 bytes are 4 pixels of 2 bytes on each of 2 lines, the whole image when lines are unpadded.
  EXPECT_EQ(std::memcmp(yuy2.Image(), yuyv.Image(), 16), 0);
  // Yuyv into Yuyv gets 0x800046, the status the shown tests also expect for pairs with no
  // conversion at all, such as FLOAT into RGB8888.
  EXPECT_EQ(Convert(yuyv.desc(), other.desc()), 0x800046u);
}

TEST(ConvertDriver, TheBlockPathsClearTheFourthByteThatThePlainPathsKeep) {
  TestBuffer s(kBufferFormatRgb888, 9, 1);
  s.Randomize(3);
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    TestBuffer d(kBufferFormatRgb8888, 9, 1);
    // Filled with 0xFF so the fourth byte of each pixel shows whether the path wrote it: the plain
    // path leaves 0xFF, the block paths write 0.
    std::memset(d.Image(), 0xFF, d.ImageBytes());
    ASSERT_EQ(Convert(s.desc(), d.desc()), 0u);
    for (std::uint32_t x = 0; x < 9; ++x)
      EXPECT_EQ(d.Element(x, 0)[3], level == FmtKernelLevel::kPlain ? 0xFF : 0x00) << LevelName(level);
  }
}

}  // namespace
