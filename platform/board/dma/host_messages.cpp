/*
 * Models the driver's side of the host message FIFO. The engine posts messages, and the driver
 * reads them word by word through the window and controls the FIFO through the host DMA status
 * register. A post latches the pending bit only while the interrupt is enabled.
 */
#include "platform/board/dma/host_messages.h"

namespace plat::board {

namespace {

constexpr std::uint32_t kWindowEnd = kRegHostMessageWindow + kHostMessageWords * 4;

void latch_pending(InterruptBlock& interrupts) { interrupt_block_raise(interrupts, kRegHostDmaStatus, kHostDmaMessagePending); }

}  // namespace

bool host_messages_window_read(HostMessages& messages, std::uint32_t offset, std::uint32_t* value) {
  // Unaligned or out-of-window offsets return false and leave `value` untouched.
  if (offset < kRegHostMessageWindow || offset >= kWindowEnd || offset % 4 != 0) return false;
  const std::uint32_t word = (offset - kRegHostMessageWindow) / 4;
  *value = messages.fifo.empty() ? 0 : messages.fifo.front()[word];
  // Only the last word (offset 0x1501C, word 7) pops the message, so earlier words can be reread.
  if (word == kHostMessageWords - 1 && !messages.fifo.empty()) messages.fifo.pop_front();
  return true;
}

std::uint32_t host_dma_status_read(const HostMessages& messages, const InterruptBlock& interrupts) {
  std::uint32_t value = interrupts.host_dma_status & kHostDmaMessagePending;
  if (messages.interrupt_enabled) value |= kHostMessageInterruptEnable;
  if (messages.fifo.empty()) value |= kHostDmaQueueEmpty;
  return value;
}

void host_dma_status_write(HostMessages& messages, InterruptBlock& interrupts, std::uint32_t value) {
  // Only bit 7 reaches the interrupt block, which clears pending where a one is written.
  interrupt_block_write(interrupts, kRegHostDmaStatus, value & kHostDmaMessagePending);
  if ((value & kHostMessageWindowReset) != 0) messages.fifo.clear();
  const bool enable = (value & kHostMessageInterruptEnable) != 0;
  // The reset runs first, so writing reset and enable together latches nothing.
  if (enable && !messages.interrupt_enabled && !messages.fifo.empty()) latch_pending(interrupts);
  if (!enable) interrupt_block_write(interrupts, kRegHostDmaStatus, kHostDmaMessagePending);
  messages.interrupt_enabled = enable;
}

bool host_messages_post(HostMessages& messages, InterruptBlock& interrupts, const HostMessage& message) {
  // At 512 queued messages the post is refused, and the FIFO is left unchanged.
  if (messages.fifo.size() >= kHostMessageCapacity) return false;
  messages.fifo.push_back(message);
  if (messages.interrupt_enabled) latch_pending(interrupts);
  return true;
}

void host_messages_reset(HostMessages& messages) {
  messages.fifo.clear();
  messages.interrupt_enabled = false;
}

}  // namespace plat::board
