// Which destination each source format converts into: every pair of format
// codes through the Convert table, as the buffer module dispatches it.
#include <map>
#include <set>

#include "TestBuffer.h"

namespace {

// The 35 format codes that serve both as sources and as destinations, so the test below checks 35
// × 35 = 1225 pairs; the six codes with no key in kConverts (RGBP16, YVYU, Y211, COMPLEX, POINT,
// FPOINT) are expected to fail into every destination, their own included.
const std::uint32_t kAllFormats[] = {
    kBufferFormatMono8,       kBufferFormatInt8,        kBufferFormatRgbp8,       kBufferFormatMono16,
    kBufferFormatInt16,       kBufferFormatRgbp16,      kBufferFormatMono24,      kBufferFormatMono32,
    kBufferFormatMono64,      kBufferFormatRgb5551,     kBufferFormatRgb565,      kBufferFormatRgb888,
    kBufferFormatRgb8888,     kBufferFormatRgb101010,   kBufferFormatRgb161616,   kBufferFormatHsv,
    kBufferFormatUyvy,        kBufferFormatYuy2,        kBufferFormatYvyu,        kBufferFormatYuyv,
    kBufferFormatY411,        kBufferFormatY211,        kBufferFormatYuv,         kBufferFormatFloat,
    kBufferFormatComplex,     kBufferFormatPoint,       kBufferFormatFpoint,      kBufferFormatMono1,
    kBufferFormatHsi,         kBufferFormatUyv,         kBufferFormatRgb16161616, kBufferFormatLab,
    kBufferFormatLab16161616, kBufferFormatLab101010,   kBufferFormatRgbr888};

using Set = std::set<std::uint32_t>;

// The destinations each source converts into (its own format included where
// it is copied).
const std::map<std::uint32_t, Set> kConverts = {
    {kBufferFormatMono8,
     {kBufferFormatMono8, kBufferFormatInt8, kBufferFormatMono16, kBufferFormatInt16, kBufferFormatFloat,
      kBufferFormatMono1, kBufferFormatRgb8888, kBufferFormatYuy2, kBufferFormatYuyv}},
    {kBufferFormatInt8,
     {kBufferFormatInt8, kBufferFormatMono8, kBufferFormatMono16, kBufferFormatInt16, kBufferFormatFloat,
      kBufferFormatMono1}},
    {kBufferFormatRgbp8, {kBufferFormatRgb8888}},
    {kBufferFormatMono16,
     {kBufferFormatMono8, kBufferFormatInt8, kBufferFormatMono16, kBufferFormatInt16, kBufferFormatFloat,
      kBufferFormatRgb8888, kBufferFormatYuy2, kBufferFormatYuyv}},
    {kBufferFormatInt16, {kBufferFormatInt16, kBufferFormatMono8, kBufferFormatInt8, kBufferFormatMono16, kBufferFormatFloat}},
    {kBufferFormatMono24, {kBufferFormatMono24}},
    {kBufferFormatMono32, {kBufferFormatMono32}},
    {kBufferFormatMono64, {kBufferFormatMono64}},
    {kBufferFormatRgb5551, {kBufferFormatRgb5551}},
    {kBufferFormatRgb565, {kBufferFormatRgb565}},
    {kBufferFormatRgb888, {kBufferFormatRgb888, kBufferFormatRgb8888, kBufferFormatUyvy, kBufferFormatYuy2, kBufferFormatYuyv}},
    {kBufferFormatRgb8888,
     {kBufferFormatMono8, kBufferFormatRgbp8, kBufferFormatRgb888, kBufferFormatRgb8888, kBufferFormatHsv,
      kBufferFormatUyvy, kBufferFormatYuy2, kBufferFormatYuyv, kBufferFormatYuv, kBufferFormatHsi, kBufferFormatLab}},
    {kBufferFormatRgb101010, {kBufferFormatMono16, kBufferFormatRgb888, kBufferFormatRgb8888, kBufferFormatRgb101010}},
    {kBufferFormatRgb161616, {kBufferFormatRgb161616}},
    {kBufferFormatHsv, {kBufferFormatMono8, kBufferFormatRgb8888, kBufferFormatHsv}},
    {kBufferFormatUyvy, {kBufferFormatMono8, kBufferFormatRgb888, kBufferFormatRgb8888, kBufferFormatUyvy, kBufferFormatYuv}},
    {kBufferFormatYuy2, {kBufferFormatMono8, kBufferFormatRgb888, kBufferFormatRgb8888, kBufferFormatYuy2, kBufferFormatYuv}},
    {kBufferFormatYuyv, {kBufferFormatMono8, kBufferFormatRgb888, kBufferFormatRgb8888, kBufferFormatYuy2, kBufferFormatYuv}},
    {kBufferFormatY411, {kBufferFormatMono8, kBufferFormatRgb888, kBufferFormatRgb8888, kBufferFormatY411, kBufferFormatYuv}},
    {kBufferFormatYuv, {kBufferFormatMono8, kBufferFormatRgb8888, kBufferFormatYuv}},
    {kBufferFormatFloat, {kBufferFormatMono8, kBufferFormatMono16, kBufferFormatInt8, kBufferFormatInt16, kBufferFormatFloat}},
    {kBufferFormatMono1, {kBufferFormatMono8, kBufferFormatInt8, kBufferFormatMono1}},
    {kBufferFormatHsi, {kBufferFormatRgb8888, kBufferFormatHsi}},
    {kBufferFormatUyv, {kBufferFormatMono8, kBufferFormatRgb888, kBufferFormatRgb8888, kBufferFormatYuv, kBufferFormatUyv}},
    {kBufferFormatRgb16161616, {kBufferFormatRgb8888, kBufferFormatRgb101010, kBufferFormatRgb16161616}},
    {kBufferFormatLab, {kBufferFormatMono8, kBufferFormatRgb8888, kBufferFormatLab}},
    {kBufferFormatLab16161616, {kBufferFormatLab16161616}},
    {kBufferFormatLab101010, {kBufferFormatMono16, kBufferFormatLab, kBufferFormatLab101010}},
    {kBufferFormatRgbr888, {kBufferFormatRgb888, kBufferFormatRgb8888, kBufferFormatRgbr888}},
};

// Copies through a Copy operation that the format lacks.
const Set kCopyWithoutCopyEntry = {kBufferFormatY411, kBufferFormatRgb161616};

// Each pair is expected to answer 0 exactly when kConverts lists the destination under the source
// and the pair is not one of the self-copies in kCopyWithoutCopyEntry; every other pair must
// answer 0x800046.
TEST(BufferFormatConvert, EveryPairOfFormats) {
  for (std::uint32_t source : kAllFormats) {
    const auto listed = kConverts.find(source);
    for (std::uint32_t destination : kAllFormats) {
      // Names the pair by its two decimal codes, so a failing expectation shows which conversion
      // it came from.
      SCOPED_TRACE(std::to_string(source) + " -> " + std::to_string(destination));
      // Fresh 8 × 2 buffers for every pair, so a conversion that fails or writes too much cannot
      // affect the next pair.
      TestBuffer s(source, 8, 2), d(destination, 8, 2);
      // The seed mixes both codes, so the same source gets different contents for different
      // destinations.
      s.Randomize(source ^ destination);
      // A source that is not a key in the map has no destinations at all; otherwise the
      // destination must be in its set.
      const bool converts = listed != kConverts.end() && listed->second.count(destination) != 0;
      // Y411 and RGB161616 list themselves as destinations, but their self-pair still fails. For
      // example, Y411 → Y411 gives converts true and copyMissing true, so 0x800046 is expected,
      // while Y411 → MONO8 expects 0. RGBP8 does not list itself, so RGBP8 → RGBP8 fails through
      // converts alone.
      const bool copyMissing = source == destination && kCopyWithoutCopyEntry.count(source) != 0;
      const std::uint32_t expected = converts && !copyMissing ? 0u : 0x800046u;
      // Convert is dispatched under the source's formatIndex, so the source format's entry decides
      // the pair.
      EXPECT_EQ(BufferFormatCall(BufferFormatOps.Convert, s->formatIndex, s.desc(), d.desc(), 2u), expected);
      // The guards are checked for failing pairs as well, so a refused conversion must not write
      // outside either buffer.
      EXPECT_TRUE(s.GuardsIntact() && d.GuardsIntact());
    }
  }
}

}  // namespace
