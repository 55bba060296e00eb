// The buffers whose memory a transfer has the board write: while a transfer
// holds one, the memory may not go back, neither by its own free nor by the
// free of a child that views it or of a parent it views.
#include <mutex>
#include <unordered_map>

#include "source/QelBuff/BufferInternal.h"

namespace {

struct Holds {
  std::mutex guard;  // taken alone
  std::unordered_map<const BufferDescriptor*, std::uint32_t> counts;
};

Holds& TheHolds() {
  static auto* holds = new Holds;
  return *holds;
}

// `descriptor` or one of the parents it views.
bool Within(const BufferDescriptor* descriptor, const BufferDescriptor* outer) {
  for (; descriptor != nullptr; descriptor = BufferParentOf(descriptor))
    if (descriptor == outer) return true;
  return false;
}

}  // namespace

void BufferHold(const BufferDescriptor* descriptor) {
  if (descriptor == nullptr) return;
  Holds& holds = TheHolds();
  std::lock_guard lock(holds.guard);
  ++holds.counts[descriptor];
}

void BufferLetGo(const BufferDescriptor* descriptor) {
  Holds& holds = TheHolds();
  std::lock_guard lock(holds.guard);
  const auto held = holds.counts.find(descriptor);
  if (held == holds.counts.end()) return;
  if (--held->second == 0) holds.counts.erase(held);
}

bool BufferMemoryHeld(const BufferDescriptor* descriptor) {
  Holds& holds = TheHolds();
  std::lock_guard lock(holds.guard);
  for (const auto& [held, count] : holds.counts)
    if (Within(held, descriptor) || Within(descriptor, held)) return true;
  return false;
}
