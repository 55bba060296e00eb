// Which pairs of a source name the same destination: the rule by which a
// new pair joins a destination group.
#include <gtest/gtest.h>

#include "source/QelXfer/XferPairSame.h"

namespace {

constexpr std::uint32_t kLocalServer = 0x00DE0000;
constexpr std::uint32_t kHostServer = 0x01000000;
// The board's server differs from both host servers, so a buffer's server word alone can split
// groups.
constexpr std::uint32_t kBoardServer = 0x01DE0100;

// Kind values as stored in XferPair::kind; pairs of different kinds are expected never to match.
constexpr std::uint32_t kHostKind = 0, kOnboardKind = 1, kPixProKind = 2;

// Sets only the destination handle, kind and destinationIndex; every other field stays zero.
XferPair Pair(std::uint32_t server, std::uint32_t tag, std::uint64_t record, std::uint32_t kind = kHostKind,
              std::uint32_t index = 0) {
  XferPair pair{};
  pair.destination.server = server;
  pair.destination.tag = tag;
  pair.destination.record = record;
  pair.kind = kind;
  pair.destinationIndex = index;
  return pair;
}

struct Case {
  const char* what;
  XferPair a, b;
  // pixelProcessorSource switches on the stricter rule that also compares record and
  // destinationIndex.
  bool pixelProcessorSource;
  bool same;
};

// Without a pixel-processor source, buffers 0x2000 and 0x3000 of one server match, but with one
// they differ because their records differ; a destination with tag 0 never matches, even with the
// same server and record.
TEST(XferPairIsSame, SameServerWordAndKindAndForAPixelProcessorAlsoRecordAndPort) {
  const XferPair host = Pair(kLocalServer, kQelTagBuffer, 0x2000);
  // Shares its server word with the on-board buffer below, so only the differing kind keeps them
  // apart.
  const XferPair boardMade = Pair(kBoardServer, kQelTagBuffer, 0x2000);  // a host buffer made through the board's server
  const Case cases[] = {
      {"the same buffer twice", host, host, false, true},
      {"two buffers of one server", host, Pair(kLocalServer, kQelTagBuffer, 0x3000), false, true},
      {"buffers of two servers", host, Pair(kHostServer, kQelTagBuffer, 0x2000), false, false},
      {"a host buffer and an on-board one of one server", boardMade,
       Pair(kBoardServer, kQelTagBuffer, 0x5000, kOnboardKind), false, false},
      {"two pixel processors of one server", Pair(kBoardServer, kQelTagPixelProcessor, 0x6000, kPixProKind),
       Pair(kBoardServer, kQelTagPixelProcessor, 0x7000, kPixProKind), false, true},
      {"a destination that names nothing", host, Pair(kLocalServer, 0, 0x2000), false, false},
      {"behind a pixel processor: one buffer on one port", Pair(kLocalServer, kQelTagBuffer, 0x2000, kHostKind, 1),
       Pair(kLocalServer, kQelTagBuffer, 0x2000, kHostKind, 1), true, true},
      {"behind a pixel processor: one buffer on two ports", Pair(kLocalServer, kQelTagBuffer, 0x2000, kHostKind, 1),
       Pair(kLocalServer, kQelTagBuffer, 0x2000, kHostKind, 2), true, false},
      {"behind a pixel processor: two buffers of one server", host, Pair(kLocalServer, kQelTagBuffer, 0x3000), true,
       false},
      {"behind a pixel processor: buffers of two servers", host, Pair(kHostServer, kQelTagBuffer, 0x2000), true, false},
  };
  // Each case is checked both ways round, so the rule must give the same answer whichever pair
  // comes first.
  for (const Case& c : cases) {
    EXPECT_EQ(XferPairIsSame(c.a, c.b, c.pixelProcessorSource), c.same) << c.what;
    EXPECT_EQ(XferPairIsSame(c.b, c.a, c.pixelProcessorSource), c.same) << c.what << " (the other way round)";
  }
}

}  // namespace
