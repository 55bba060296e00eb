// The host-message FIFO and the message bits of the host DMA status.
#include <gtest/gtest.h>

#include "platform/board/dma/host_messages.h"

namespace plat::board {
namespace {

// Tests the host-message FIFO and the message bits of the host DMA status on a bare HostMessages
// and InterruptBlock, with no board. Messages enter through host_messages_post. They leave through
// the window, one word per read at kRegHostMessageWindow + 4 * i, and reading all
// kHostMessageWords words in turn yields one message, then the next. Status writes set the message
// interrupt enable, acknowledge pending by writing it back, or reset the window. Numbered(n)
// builds the words n to n + 7, so each message can be told apart.
HostMessage Numbered(std::uint32_t n) { return {n, n + 1, n + 2, n + 3, n + 4, n + 5, n + 6, n + 7}; }

// Each word read must succeed; with nothing queued the words come back zero.
HostMessage ReadWindow(HostMessages& messages) {
  HostMessage out{};
  for (std::uint32_t i = 0; i < kHostMessageWords; ++i)
    EXPECT_TRUE(host_messages_window_read(messages, kRegHostMessageWindow + 4 * i, &out[i]));
  return out;
}

TEST(HostMessages, TheWindowReadsMessagesInOrderAndTheEmptyBitFollows) {
  HostMessages messages;
  InterruptBlock interrupts;
  // A fresh queue reports only the empty bit: no enable and nothing pending.
  EXPECT_EQ(host_dma_status_read(messages, interrupts), kHostDmaQueueEmpty);
  ASSERT_TRUE(host_messages_post(messages, interrupts, Numbered(10)));
  ASSERT_TRUE(host_messages_post(messages, interrupts, Numbered(20)));
  EXPECT_EQ(host_dma_status_read(messages, interrupts) & kHostDmaQueueEmpty, 0u);
  EXPECT_EQ(ReadWindow(messages), Numbered(10));
  EXPECT_EQ(ReadWindow(messages), Numbered(20));
  EXPECT_EQ(host_dma_status_read(messages, interrupts) & kHostDmaQueueEmpty, kHostDmaQueueEmpty);
  EXPECT_EQ(ReadWindow(messages), HostMessage{});
  std::uint32_t value = 0;
  // Offset 32 is one past the eighth four-byte word, so the window refuses it.
  EXPECT_FALSE(host_messages_window_read(messages, kRegHostMessageWindow + 32, &value));
}

TEST(HostMessages, PendingLatchesOnlyWhileTheInterruptIsEnabled) {
  HostMessages messages;
  InterruptBlock interrupts;
  interrupts.mask = kMaskMasterEnable;
  // Only the master enable is set here, so posting a message latches nothing yet.
  host_messages_post(messages, interrupts, Numbered(1));
  EXPECT_FALSE(interrupt_block_requests(interrupts));
  host_dma_status_write(messages, interrupts, kHostMessageInterruptEnable);  // enabled with a message waiting
  EXPECT_EQ(host_dma_status_read(messages, interrupts), kHostMessageInterruptEnable | kHostDmaMessagePending);
  EXPECT_TRUE(interrupt_block_requests(interrupts));
  // The interrupt routine writes back what it read: pending clears, the enable stays.
  host_dma_status_write(messages, interrupts, kHostMessageInterruptEnable | kHostDmaMessagePending);
  EXPECT_FALSE(interrupt_block_requests(interrupts));
  // Once acknowledged, a new message latches pending again.
  host_messages_post(messages, interrupts, Numbered(2));
  EXPECT_TRUE(interrupt_block_requests(interrupts));
}

TEST(HostMessages, WindowResetEmptiesAndDisablingDropsPending) {
  HostMessages messages;
  InterruptBlock interrupts;
  host_dma_status_write(messages, interrupts, kHostMessageInterruptEnable);
  host_messages_post(messages, interrupts, Numbered(1));
  // The reset drops the queued message, and writing 0 clears the enable together with its pending
  // bit, leaving only the empty bit.
  host_dma_status_write(messages, interrupts, kHostMessageWindowReset);
  host_dma_status_write(messages, interrupts, 0);
  EXPECT_EQ(host_dma_status_read(messages, interrupts), kHostDmaQueueEmpty);
}

TEST(HostMessages, AFullFifoRefusesTheMessage) {
  HostMessages messages;
  InterruptBlock interrupts;
  // Exactly kHostMessageCapacity posts succeed; the next one returns false.
  for (std::uint32_t n = 0; n < kHostMessageCapacity; ++n) ASSERT_TRUE(host_messages_post(messages, interrupts, Numbered(n)));
  EXPECT_FALSE(host_messages_post(messages, interrupts, Numbered(0)));
}

}  // namespace
}  // namespace plat::board
