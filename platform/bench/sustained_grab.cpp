/*
 * Drives a continuous grab for one benchmark and gathers what became of its frames. The board's
 * frame counters are read before the start and after the stop. The grab's counts are kept apart
 * for the warm-up, the timed take and the drain after stop. measure reads the host's usage and
 * this process's processor time around the timed take and divides both by the frames taken. report
 * turns all of this into the benchmark's counters, summing the three phases where a count covers
 * the whole grab.
 */
#include "platform/bench/sustained_grab.h"

#include <sys/resource.h>

namespace plat::bench {
namespace {

// This is the user plus system time of the whole process, every thread together, in microseconds.
double process_cpu_us() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

}  // namespace

bool SustainedGrab::run(benchmark::State& state, std::chrono::steady_clock::duration warm,
                        std::chrono::steady_clock::duration duration) {
  // The counters are read before start, so frames started during the warm-up are counted too.
  before_ = grab_.board_state();
  if (!grab_.ready() || !grab_.start()) {
    state.SkipWithError("the grab could not be set up");
    return false;
  }
  warm_ = grab_.take(warm);
  for (auto _ : state) measure(duration);
  drained_ = grab_.stop();
  after_ = grab_.board_state();
  return true;
}

void SustainedGrab::measure(std::chrono::steady_clock::duration duration) {
  const HostUsage host_before = host_usage();
  const double client_before = process_cpu_us();
  timed_ = grab_.take(duration);
  const double frames = static_cast<double>(timed_.frames);
  host_ = host_cost(host_before, host_usage(), frames);
  client_cpu_us_ = frames > 0 ? (process_cpu_us() - client_before) / frames : 0;
}

double SustainedGrab::frames_per_s() const {
  // n frames span n - 1 intervals. For example, 101 frames over 1 s from first to last give 100
  // frames/s; fewer than two frames give 0.
  return timed_.frames > 1 ? static_cast<double>(timed_.frames - 1) / timed_.first_to_last_s : 0;
}

void SustainedGrab::report(benchmark::State& state) const {
  state.counters["frames_per_s"] = frames_per_s();
  state.counters["frames_taken"] = static_cast<double>(taken());
  state.counters["frames_dropped"] = static_cast<double>(dropped());
  state.counters["frames_lost"] = lost();
  state.counters["frames_skipped"] = static_cast<double>(warm_.gaps + timed_.gaps + drained_.gaps);
  state.counters["bad_frames"] = static_cast<double>(warm_.bad_frames + timed_.bad_frames + drained_.bad_frames);
  state.counters["cut_frames"] = static_cast<double>(warm_.cut_frames + timed_.cut_frames + drained_.cut_frames);
  state.counters["host_cpu_us_per_frame"] = host_.cpu_us;
  state.counters["host_switches_per_frame"] = host_.switches;
  state.counters["client_cpu_us_per_frame"] = client_cpu_us_;
  state.counters["load_1min"] = load_average();
}

}  // namespace plat::bench
