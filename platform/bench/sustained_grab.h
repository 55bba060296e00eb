// A continuous grab held for a while and what became of every frame the
// camera started: taken by the client (each checked whole against the camera
// pattern), dropped and counted by the board, or lost (neither), with the
// processor time the kernel host and this client process spent per frame
// taken. The frame benchmarks report it the same way.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "platform/bench/bench_grab.h"
#include "platform/bench/bench_machine.h"

namespace plat::bench {

class SustainedGrab {
 public:
  explicit SustainedGrab(GrabSession& grab) : grab_(grab) {}

  // The benchmark's run: the grab started and let settle for `warm`, its
  // frames taken for `duration` (the measured part), then stopped and the
  // frames still on their way taken. False (the benchmark skipped) when the
  // grab cannot start.
  bool run(benchmark::State& state, std::chrono::steady_clock::duration warm,
           std::chrono::steady_clock::duration duration);

  const GrabCounts& timed() const { return timed_; }
  double frames_per_s() const;
  std::uint64_t taken() const { return warm_.frames + timed_.frames + drained_.frames; }
  std::uint64_t started() const { return after_.frames_started - before_.frames_started; }
  std::uint64_t dropped() const { return after_.frames_dropped - before_.frames_dropped; }
  double lost() const { return static_cast<double>(started()) - static_cast<double>(taken() + dropped()); }

  // The counters every frame benchmark shows: frames taken, dropped, lost,
  // skipped between two taken (out of order or missing), bad and cut, and
  // the processor time of the host and of this client per frame taken.
  void report(benchmark::State& state) const;

 private:
  void measure(std::chrono::steady_clock::duration duration);

  GrabSession& grab_;
  plat::board::ControlGrabState before_{}, after_{};
  GrabCounts warm_, timed_, drained_;
  HostCost host_;
  double client_cpu_us_ = 0;
};

}  // namespace plat::bench
