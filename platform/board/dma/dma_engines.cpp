/*
 * Decodes the channel control word and the AL, LB and BH channel blocks, storing each write in its
 * channel's words; a start-word write also loads the channel's current entry, which the frame code
 * walks from.
 */
#include "platform/board/dma/dma_engines.h"

namespace plat::board {

namespace {

struct BlockAt {
  DmaChannelState* channel;
  std::uint32_t word;
};

// Banks are tried in order. Example: 0x7854 is in LB, channel (0x54 / 0x40) = 1, word (0x14 / 4) =
// 5. Unaligned offsets never match.
bool locate(DmaEngines& engines, std::uint32_t offset, BlockAt* at) {
  struct Bank {
    std::uint32_t base, count;
    DmaChannelState* channels;
  };
  const Bank banks[] = {{kAlBlocks, kLocalDmaChannels, engines.al.data()},
                        {kLbBlocks, kLocalDmaChannels, engines.lb.data()},
                        {kBhBlocks, kHostDmaChannels, engines.bh.data()}};
  if (offset % 4 != 0) return false;
  for (const Bank& bank : banks) {
    if (offset < bank.base || offset >= bank.base + bank.count * kDmaBlockStride) continue;
    *at = BlockAt{&bank.channels[(offset - bank.base) / kDmaBlockStride], (offset - bank.base) % kDmaBlockStride / 4};
    return true;
  }
  return false;
}

// The AL and LB channels (bit c, LB 8 + c) whose two control bits are set.
std::uint32_t running_channels(std::uint32_t control) { return control & (control >> 16) & 0xFFFF; }

}  // namespace

// True only when a channel running before is not running under the new value; channels that the
// write starts do not count.
bool dma_engines_stop_channel(const DmaEngines& engines, std::uint32_t offset, std::uint32_t value) {
  return offset == kRegDmaChannelControl &&
         (running_channels(engines.channel_control) & ~running_channels(value)) != 0;
}

bool dma_engines_read(const DmaEngines& engines, std::uint32_t offset, std::uint32_t* value) {
  if (offset == kRegDmaChannelControl) {
    *value = engines.channel_control;
    return true;
  }
  BlockAt at{};
  if (!locate(const_cast<DmaEngines&>(engines), offset, &at)) return false;
  *value = at.word == kDmaStatusWord ? 0 : at.channel->words[at.word];
  return true;
}

bool dma_engines_write(DmaEngines& engines, std::uint32_t offset, std::uint32_t value) {
  if (offset == kRegDmaChannelControl) {
    engines.channel_control = value;
    return true;
  }
  BlockAt at{};
  if (!locate(engines, offset, &at)) return false;
  at.channel->words[at.word] = value;
  if (at.word == kDmaStartWord) {
    // The current entry comes from one 32-bit write, so it never exceeds 32 bits, even for BH.
    at.channel->current = value;
    at.channel->loaded = true;
  }
  return true;
}

}  // namespace plat::board
