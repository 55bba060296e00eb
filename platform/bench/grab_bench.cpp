// A sustained 2048 x 2048 8-bit grab through the board library into eight
// host buffers, every frame checked against the camera pattern, beside a
// single-thread memcpy of the same buffers (memcpy_reference.h). At a 200 us or 1 ms frame period
// the camera offers more than the software carries (the software sets the
// rate); at 100 ms it offers 40 MB/s, and the grab must keep the camera's
// rate exactly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/bench/bench_grab.h"
#include "platform/bench/memcpy_reference.h"
#include "platform/bench/sustained_grab.h"

namespace plat::bench {
namespace {

using namespace std::chrono_literals;
constexpr std::uint32_t kSide = 2048;
constexpr std::uint32_t kBuffers = 8;

void Grab2048(benchmark::State& state) {
  const auto period_us = static_cast<std::uint32_t>(state.range(0));
  GrabSession grab(0, kSide, kSide, period_us, kBuffers);
  SustainedGrab run(grab);
  if (!run.run(state, 300ms, 3s)) return;
  const double frames_per_s = run.frames_per_s();
  const double grab_rate = frames_per_s * static_cast<double>(grab.frame_bytes());
  std::vector<std::uint8_t*> buffers;
  for (std::vector<std::uint8_t>& buffer : grab.buffers()) buffers.push_back(buffer.data());
  const double copy_rate =
      memcpy_reference_rate(buffers, grab.frame_bytes(), std::max<std::uint64_t>(run.timed().frames, 64));
  run.report(state);
  state.counters["grab_GBps"] = grab_rate / 1e9;
  state.counters["memcpy_GBps"] = copy_rate / 1e9;
  state.counters["grab_to_memcpy"] = copy_rate > 0 ? grab_rate / copy_rate : 0;
  state.counters["of_camera_rate"] = frames_per_s * period_us / 1e6;
}
BENCHMARK(Grab2048)->Arg(200)->Arg(1000)->Arg(100000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plat::bench
