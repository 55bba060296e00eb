// Many small frames a second through the board library, held for ten
// seconds, every frame checked against the camera pattern and every frame the
// camera started accounted for:
// - a 256 x 256 8-bit area camera at 100 us a frame (10,000 frames/s) into
//   sixteen host buffers;
// - a line-scan camera of 2048 8-bit pixels at 100,000 lines/s into host
//   buffers of 16 lines (6,250 buffers/s). The board's camera model has no
//   line-scan kind: a camera whose frames are 16 lines at 160 us a frame
//   delivers those lines into those buffers at that rate, each buffer a
//   frame.
#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/bench/bench_grab.h"
#include "platform/bench/sustained_grab.h"

namespace plat::bench {
namespace {

using namespace std::chrono_literals;

void Grab256(benchmark::State& state) {
  constexpr std::uint32_t kPeriodUs = 100;
  GrabSession grab(0, 256, 256, kPeriodUs, 16);
  SustainedGrab run(grab);
  if (!run.run(state, 500ms, 10s)) return;
  run.report(state);
  state.counters["of_camera_rate"] = run.frames_per_s() * kPeriodUs / 1e6;
  state.counters["cpu_us_per_frame"] =
      state.counters["host_cpu_us_per_frame"].value + state.counters["client_cpu_us_per_frame"].value;
}
BENCHMARK(Grab256)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void LineScan(benchmark::State& state) {
  constexpr std::uint32_t kLines = 16;
  constexpr std::uint32_t kLinePeriodNs = 10'000;
  GrabSession grab(0, 2048, kLines, kLines * kLinePeriodNs / 1000, 64);
  SustainedGrab run(grab);
  if (!run.run(state, 500ms, 10s)) return;
  run.report(state);
  state.counters["lines_per_s"] = run.frames_per_s() * kLines;
  state.counters["of_camera_rate"] = run.frames_per_s() * kLines * kLinePeriodNs / 1e9;
}
BENCHMARK(LineScan)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plat::bench
