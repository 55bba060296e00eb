// The buffer state link: parameter 27 ties bit 31 of the state, and the
// counter, to a word of this process (the state word a connected transfer's
// host stage keeps for the buffer). Bit 31 of the link descriptor: linked;
// bits 0-4: the bit number; bit 30: inverted; bit 29: the counter is linked;
// bits 8-12: the counter's width. A link without a target links nothing. The
// link never names a function: bit 28, which would, is refused, and no
// value a client gave is ever called or followed.
#include "source/QelBuff/BufferParams.h"

namespace {

constexpr std::uint32_t kLinked = 1u << 31;
constexpr std::uint32_t kInverted = 1u << 30;
constexpr std::uint32_t kCounterLinked = 1u << 29;
constexpr std::uint32_t kBitNumber = 0x1Fu;
constexpr std::uint32_t kCounterWidth = 0x1Fu << 8;
constexpr std::uint32_t kLinkFlags = kLinked | kInverted | kCounterLinked | kCounterWidth | kBitNumber;

struct Link {
  std::uint32_t word;
  bool linked() const { return (word & kLinked) != 0; }
  std::uint32_t bit() const { return 1u << (word & kBitNumber); }
  std::uint32_t polarity() const { return (word & kInverted) != 0 ? 1u : 0u; }
  std::uint32_t counterMask() const {
    const std::uint32_t width = (word & kCounterWidth) >> 8;
    return width == 0 ? 0xFFFFFFFFu : (1u << width) - 1;
  }
};

std::uint32_t* WordAt(std::uint64_t address) {
  return reinterpret_cast<std::uint32_t*>(static_cast<std::uintptr_t>(address));
}

}  // namespace

bool BufferStateLinkValid(std::uint32_t descriptor) { return (descriptor & ~kLinkFlags) == 0; }

std::uint32_t BufferReadState(BufferDescriptor* descriptor) {
  const Link link{descriptor->stateLinkDescriptor};
  if (!link.linked() || descriptor->stateLinkTarget == 0) return descriptor->state;
  const std::uint32_t bit = (*WordAt(descriptor->stateLinkTarget) & link.bit()) != 0 ? 1u : 0u;
  return (descriptor->state & ~kLinked) | ((bit ^ link.polarity()) << 31);
}

void BufferWriteState(BufferDescriptor* descriptor, std::uint32_t value) {
  const Link link{descriptor->stateLinkDescriptor};
  if (link.linked() && descriptor->stateLinkTarget != 0) {
    const bool set = (((value >> 31) & 1u) ^ link.polarity()) != 0;
    std::uint32_t* word = WordAt(descriptor->stateLinkTarget);
    *word = set ? (*word | link.bit()) : (*word & ~link.bit());
    if (std::uint32_t* mirror = WordAt(descriptor->stateLinkMirror))
      *mirror = set ? (*mirror | link.bit()) : (*mirror & ~link.bit());
  }
  descriptor->state = value;
}

std::uint32_t BufferReadCounter(BufferDescriptor* descriptor) {
  const Link link{descriptor->stateLinkDescriptor};
  if ((link.word & kCounterLinked) != 0 && descriptor->stateLinkTarget != 0)
    descriptor->counter = *WordAt(descriptor->stateLinkTarget) & link.counterMask();
  return descriptor->counter;
}
