// Many small frames through the SDK's road, each camera for ten seconds:
// - a 256 x 256 8-bit camera at 100 us a frame (10,000 frames/s) into
//   sixteen host buffers;
// - a line-scan camera of 2048 8-bit pixels at 100,000 lines/s into 64 host
//   buffers of 16 lines (6,250 buffers/s): the board's camera model has no
//   line-scan kind, so a camera of 16-line frames at 160 us a frame stands
//   for it, each buffer a frame.
// The client takes each frame as its callback comes, checks it whole
// against the camera pattern (a wrong byte makes it bad; its number, from the
// pattern, must follow the one before, else the frames between count as
// skipped), and gives its buffer back. Every frame the camera started is
// accounted for: called back, dropped by the board for want of a free buffer
// (counted there), or lost (neither). Beside the rate, the processor time per
// frame of this client (the server driver's worker and callbacks, the SDK,
// the module and the checks run in it) and of the kernel host (the driver and
// the simulated board).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/board/dma/dma_frames.h"
#include "platform/testing/board_control.h"
#include "source/QelXfer/bench/sdk_road.h"

namespace quillet_bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kNumbers = 256;  // the pattern repeats every 256 frames

struct Camera {
  std::uint32_t width, height, periodUs, buffers;
  std::size_t bytes() const { return std::size_t{width} * height; }
};
constexpr Camera kSmallFrames{256, 256, 100, 16};
constexpr Camera kLineScan{2048, 16, 160, 64};

// The 256 frames the camera's pattern may show, one after the other.
std::vector<std::uint8_t> PatternFrames(const Camera& camera) {
  std::vector<std::uint8_t> frames(kNumbers * camera.bytes());
  std::uint8_t* at = frames.data();
  for (std::uint32_t n = 0; n < kNumbers; ++n)
    for (std::uint32_t y = 0; y < camera.height; ++y)
      for (std::uint32_t x = 0; x < camera.width; ++x) *at++ = plat::board::camera_pattern(0, 0, n, x, y);
  return frames;
}

struct FrameCounts {
  std::uint64_t taken = 0;
  std::uint64_t bad = 0;
  std::uint64_t skipped = 0;
  bool haveLast = false;
  std::uint32_t last = 0;
};

class Checker {
 public:
  explicit Checker(const Camera& camera) : bytes_(camera.bytes()), frames_(PatternFrames(camera)) {
    for (std::uint32_t n = 0; n < kNumbers; ++n) numberOf_[frames_[n * bytes_]] = n;
  }
  void check(const std::uint8_t* frame, FrameCounts* counts) const {
    const std::uint32_t number = numberOf_[frame[0]];
    if (std::memcmp(frame, frames_.data() + number * bytes_, bytes_) != 0) ++counts->bad;
    if (counts->haveLast) counts->skipped += (number - counts->last - 1) % kNumbers;
    counts->haveLast = true;
    counts->last = number;
    ++counts->taken;
  }

 private:
  std::size_t bytes_;
  std::vector<std::uint8_t> frames_;
  std::uint32_t numberOf_[256] = {};
};

// Takes the frames called back until `end` (those called back already when
// it is past): each checked, then given back.
void TakeUntil(RoadGrab& grab, const Checker& checker, Clock::time_point end, FrameCounts* counts) {
  auto given = static_cast<std::uint32_t>(counts->taken);
  do {
    const std::uint32_t seen = grab.waitForFrames(given, end);
    for (std::uint32_t k = given; k < seen; ++k) checker.check(grab.memory(k), counts);
    grab.giveBack(given, seen);
    given = seen;
  } while (Clock::now() < end);
}

plat::board::ControlGrabState BoardState() {
  plat::board::ControlGrabState state{};
  plat::testing::board_control_grab_state(0, 0, &state);
  return state;
}

// The figures of a camera's ten seconds on the road.
void SustainedSdkGrab(benchmark::State& state, const RoadModule* module, const Camera& camera) {
  const Checker checker(camera);
  if (!UseModule(*module)) {
    state.SkipWithError("the SDK could not open the module");
    return;
  }
  RoadGrab grab(camera.width, camera.height, camera.periodUs, camera.buffers);
  const plat::board::ControlGrabState before = BoardState();
  if (!grab.ready() || !grab.start()) {
    state.SkipWithError("the grab could not be set up");
    return;
  }
  FrameCounts counts;
  TakeUntil(grab, checker, Clock::now() + 500ms, &counts);
  double seconds = 0, clientCpu = 0, hostCpu = 0;
  std::uint64_t timedFrames = 0;
  for (auto _ : state) {
    ResetCallbackLatencies();
    const std::uint64_t takenBefore = counts.taken;
    const double clientBefore = ProcessCpuSeconds(), hostBefore = OtherProcessCpuSeconds(KernelHostPid());
    const Clock::time_point start = Clock::now();
    TakeUntil(grab, checker, start + 10s, &counts);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    clientCpu = ProcessCpuSeconds() - clientBefore;
    hostCpu = OtherProcessCpuSeconds(KernelHostPid()) - hostBefore;
    timedFrames = counts.taken - takenBefore;
  }
  ReportCallbackLatencies(state);
  grab.stop();
  // The frames still on their way once the camera stopped.
  for (std::uint32_t seen = grab.framesCalledBack(); grab.waitForFrames(seen, Clock::now() + 300ms) > seen;)
    seen = grab.framesCalledBack();
  TakeUntil(grab, checker, Clock::now(), &counts);
  const plat::board::ControlGrabState after = BoardState();
  const double started = after.frames_started - before.frames_started;
  const double dropped = after.frames_dropped - before.frames_dropped;
  const double frames = static_cast<double>(timedFrames);
  state.counters["frames_per_s"] = frames / seconds;
  state.counters["of_camera_rate"] = frames / seconds * camera.periodUs / 1e6;
  state.counters["frames_taken"] = static_cast<double>(counts.taken);
  state.counters["frames_dropped"] = dropped;
  state.counters["frames_lost"] = started - static_cast<double>(counts.taken) - dropped;
  state.counters["frames_skipped"] = static_cast<double>(counts.skipped);
  state.counters["bad_frames"] = static_cast<double>(counts.bad);
  state.counters["client_cpu_us_per_frame"] = frames > 0 ? clientCpu * 1e6 / frames : 0;
  state.counters["host_cpu_us_per_frame"] = frames > 0 ? hostCpu * 1e6 / frames : 0;
  state.counters["cpu_us_per_frame"] = frames > 0 ? (clientCpu + hostCpu) * 1e6 / frames : 0;
  state.counters["load_1min"] = LoadAverage();
}

void SdkGrab256(benchmark::State& state, const RoadModule* module) { SustainedSdkGrab(state, module, kSmallFrames); }

void SdkLineScan(benchmark::State& state, const RoadModule* module) {
  SustainedSdkGrab(state, module, kLineScan);
  if (state.counters.count("frames_per_s") != 0)
    state.counters["lines_per_s"] = state.counters["frames_per_s"].value * kLineScan.height;
}

}  // namespace

void RegisterSmallFrameBenchmarks() {
  using Grab = void (*)(benchmark::State&, const RoadModule*);
  const std::pair<const char*, Grab> grabs[] = {{"SdkGrab256/", SdkGrab256}, {"SdkLineScan/", SdkLineScan}};
  for (const auto& [name, function] : grabs)
    for (const RoadModule* module : {&kReference, &kModule})
      benchmark::RegisterBenchmark((std::string(name) + module->label).c_str(), function, module)
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
}

}  // namespace quillet_bench
