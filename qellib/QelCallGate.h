// Calls through the entries of a library that another thread may unload.
// Clearing an entry does not stop a thread that read it a moment before from
// jumping into the code the unload unmaps. So each call is counted while it
// runs: the caller counts itself in before it reads the entry, the unload
// clears the entries before it looks at the count, and it unmaps the library
// only once that count is back to zero. Both sides use sequentially
// consistent operations, so either the caller sees the cleared entry or the
// unload sees the caller.
//
// Callers are counted in one of two phases; the unload moves new callers to
// the other phase and waits for the old one alone. Callers that keep coming
// (a thread that logs all the time) therefore cannot hold an unload off: they
// all find the entries cleared, and only those that came before the move are
// waited for.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

struct QelCallGate {
  std::atomic<std::uint32_t> phase{0};
  std::array<std::atomic<std::uint32_t>, 2> inFlight{};
};

// Counts one call through the gate for its lifetime; read the entry after
// making it.
class QelGatedCall {
 public:
  // A caller counted in a phase that an unload has meanwhile left counts
  // itself again in the new one, as that unload may not wait for it.
  explicit QelGatedCall(QelCallGate& gate) : gate_(gate) {
    for (std::uint32_t seen = gate_.phase.load();; seen = gate_.phase.load()) {
      phase_ = seen & 1;
      gate_.inFlight[phase_].fetch_add(1);
      if (gate_.phase.load() == seen) return;
      gate_.inFlight[phase_].fetch_sub(1);
    }
  }
  ~QelGatedCall() { gate_.inFlight[phase_].fetch_sub(1); }
  QelGatedCall(const QelGatedCall&) = delete;
  QelGatedCall& operator=(const QelGatedCall&) = delete;

 private:
  QelCallGate& gate_;
  std::uint32_t phase_ = 0;
};

// Once the entries are cleared: waits until no call is in flight, at most
// `bound`. False when calls still run: the library must then stay mapped.
inline bool QelCallGateDrain(QelCallGate& gate,
                             std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const std::uint32_t old = gate.phase.fetch_add(1) & 1;
  while (gate.inFlight[old].load() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}
