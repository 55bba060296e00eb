// The shared table of value operations sent as requests by a client of
// "QelApi.dll", over a LUT of every storage kind: each case's LUT read back
// whole (13027) and entry by entry (13029).
#include "source/QelLut/tests/lut_road_fixture.h"
#include "source/QelLut/tests/lut_value_cases.h"

namespace lut_road {
namespace {

TEST_F(LutRoad, TheValueCasesLeaveTheirEntriesInEveryStorageKind) {
  auto& client = Client();
  for (const lut_cases::Case& c : lut_cases::AllCases()) {
    SCOPED_TRACE(c.name);
    const std::string lut = NewLut(client, c.lut.entries, c.lut.format);
    for (const lut_cases::Step& step : c.steps)
      ASSERT_EQ(Send(client, step.command, lut + Words(step.words)).status, 0u) << step.command;
    const std::vector<std::uint8_t> expected = lut_cases::ExpectedData(c);
    EXPECT_EQ(Data(client, lut, static_cast<std::uint32_t>(expected.size())),
              helper::Hex(expected.data(), expected.size()));
    for (std::uint32_t p : lut_cases::Probes(c)) {
      const Answer entry = Send(client, 13029, lut + Word(p) + Word(12));
      ASSERT_EQ(entry.status, 0u);
      const std::vector<std::uint32_t> words = lut_cases::ExpectedEntry(c, p);
      for (std::size_t w = 0; w < 3; ++w) EXPECT_EQ(entry.WordAt(4 * w), w < words.size() ? words[w] : 0u) << p;
    }
    EXPECT_EQ(Send(client, 13000, lut).status, 0u);
  }
}

}  // namespace
}  // namespace lut_road
