// Which stage of a slot a transfer message is for: the main stage by its
// channel and list, by its planes' channels, or whenever its DMA wraps round
// its list; else the further destination of the message's channel.
#include <gtest/gtest.h>

#include "source/QelXfer/board/XferYatRun.h"

namespace {

struct Case {
  const char* what;
  std::uint32_t planes, cycleMode, index, channel;
  int stage;  // 0 the main stage, f + 1 further destination f, -1 none
};

TEST(XferStageOf, MainByChannelPlanesOrCyclingElseTheFurtherDestinationOfTheChannel) {
  const Case cases[] = {
      {"on the main channel, in its list", 1, 0, 1, 2, 0},
      {"on the main channel, past its list", 1, 0, 4, 2, -1},
      {"on the further destination's channel", 1, 0, 1, 5, 1},
      {"past the further destination's list too", 1, 0, 3, 5, -1},
      {"a plane's channel of a three-plane destination", 3, 0, 1, 10, 0},
      {"a plane's channel of a two-plane destination", 2, 0, 1, 10, -1},
      {"the main stage wraps round its list (mode 2)", 1, 2, 4, 7, 0},
      {"the main stage wraps round its list (mode 5)", 1, 5, 1, 5, 0},
      {"a mode that does not wrap", 1, 3, 4, 7, -1},
  };
  for (const Case& c : cases) {
    YatHostBufferEntry entries[4]{};
    XferDestinationGroup group{};
    group.prm[0xE] = c.cycleMode;
    XferBoardSlot slot{};
    slot.main.elements = entries;
    slot.main.elementCount = 4;
    slot.main.channel = 2;
    slot.main.planes = c.planes;
    slot.main.group = &group;
    slot.further[0].elements = entries;
    slot.further[0].elementCount = 3;
    slot.further[0].channel = 5;
    std::uint32_t number = 99;
    XferHostStage* stage = XferYatStageOf(slot, c.index, c.channel, &number);
    if (c.stage < 0) {
      EXPECT_EQ(stage, nullptr) << c.what;
      continue;
    }
    EXPECT_EQ(stage, c.stage == 0 ? &slot.main : &slot.further[c.stage - 1]) << c.what;
    EXPECT_EQ(number, static_cast<std::uint32_t>(c.stage)) << c.what;
  }
}

}  // namespace
