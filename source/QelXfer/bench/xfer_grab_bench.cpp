// quillet-bench: grabs through the whole road (client -> "QelApi.dll" ->
// device-control module -> server driver -> board library -> kernel host ->
// simulated board):
// - a sustained grab of 2048 x 2048 8-bit frames into eight host buffers,
//   the camera at 1000 us and at 200 us a frame: the bytes per second
//   delivered into the host buffers beside a single-thread memcpy of the same
//   buffers in the same run, the client process's processor time per frame
//   (the server driver's worker and the callback road run in it), and the
//   software time per frame from the worker's taking of the end-of-frame
//   message to the client's callback (through the worker's measurement point,
//   XferWorkerProbe.h);
// - 256 x 256 frames at 10,000 frames/s and 2048-pixel lines at 100,000
//   lines/s into 16-line buffers, each for ten seconds (small_frames_bench.cpp);
// - the round trip of one request (command 1018) to a board's server;
// - a scatter-gather buffer made and freed, and a transfer connected, beside
//   more and more buffers the server holds (sg_buffer_bench.cpp).
// Each runs through the device-control module "Ormel.VKM" and, in the same
// run, through a reference module that hands each message to the server
// driver on the SDK's own thread ("OrmelDirect.VKM"): the module's figures
// carry their ratio to the reference's. Run by tools/bench.sh, never by the
// tests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/bench/memcpy_reference.h"
#include "platform/bench_run.h"
#include "platform/testing/kernel_host.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/objects/objects.h"
#include "source/QelXfer/bench/sdk_road.h"

using namespace qelapi;
using namespace sdk_requests;

namespace quillet_bench {

void RegisterSmallFrameBenchmarks();  // small_frames_bench.cpp
void RegisterSgBufferBenchmarks();    // sg_buffer_bench.cpp
void ReleaseSgBufferBenchmarks();

namespace {

std::unique_ptr<plat::testing::KernelHostProcess> g_host;

constexpr std::uint32_t kSide = 2048;
constexpr std::uint32_t kBuffers = 8;

// The reference's figures, for the module's ratios.
struct ReferenceFigures {
  double roundTripUs = 0;
  double grabRate = 0;
  double handOffUs = 0;  // one thread waking another through an event
} g_reference;

// The module's relay adds five hand-offs to a round trip: to the dispatcher
// and on to a worker, each way, and the manager lock from the worker that
// delivered the request to the one that sends the answer. The cost of one is
// measured as a request would pass them: through a chain of threads, each
// waking the next through an auto-reset event as the relay's threads wait.
void EventHandOff(benchmark::State& state) {
  constexpr std::size_t kPeers = 4;
  std::array<plat::Handle, kPeers + 1> events{};
  for (plat::Handle& event : events) event = plat::create_event(nullptr, false, false, nullptr);
  std::atomic<bool> done{false};
  std::vector<std::thread> peers;
  for (std::size_t n = 0; n < kPeers; ++n)
    peers.emplace_back([&, n] {
      while (plat::wait_for_object(events[n], plat::kInfinite) == plat::kWaitObject0 && !done) plat::set_event(events[n + 1]);
    });
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    plat::set_event(events[0]);
    plat::wait_for_object(events[kPeers], plat::kInfinite);
  }
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                    static_cast<double>(state.iterations()) / (kPeers + 1);
  done = true;
  for (plat::Handle event : events) plat::set_event(event);
  for (std::thread& peer : peers) peer.join();
  for (plat::Handle event : events) plat::close_handle(event);
  state.counters["hand_off_us"] = us;
  g_reference.handOffUs = us;
}

void SdkRoundTrip(benchmark::State& state, const RoadModule* module) {
  QelServerHandle server{};
  if (!UseModule(*module) ||
      Sdk<QelManGetServerByNameFn>("QelManGetServerByName")("Tramond-CL_RZ6_1", &server) != kSdkOk) {
    state.SkipWithError("the SDK could not open the module");
    return;
  }
  const RequestEntries entries = BindRequestEntries();
  const Bytes request = With(ServerHandle(server.address), {32});
  std::uint32_t failed = 0;
  const double cpuBefore = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) failed += Send(entries, server, 1018, request).status != 0 ? 1 : 0;
  const auto iterations = static_cast<double>(state.iterations());
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / iterations;
  if (failed != 0) state.SkipWithError("a round trip failed");
  state.counters["round_trip_us"] = us;
  // Every thread of the road runs in this process.
  state.counters["process_cpu_us"] = (ProcessCpuSeconds() - cpuBefore) * 1e6 / iterations;
  if (module == &kReference) {
    g_reference.roundTripUs = us;
  } else if (g_reference.roundTripUs > 0) {
    state.counters["vs_reference"] = us / g_reference.roundTripUs;
    // The time the module adds, in hand-offs: 5 when it adds nothing else.
    if (g_reference.handOffUs > 0) state.counters["added_hand_offs"] = (us - g_reference.roundTripUs) / g_reference.handOffUs;
  }
}

// The bytes per second of `frames` frames grabbed in `seconds`, beside a
// memcpy of the same host buffers, each into the next, as plat-bench's grab
// has it (platform/bench/memcpy_reference.h).
void ReportAgainstMemcpy(benchmark::State& state, const RoadGrab& grab, std::uint32_t frames, double seconds) {
  const auto frameBytes = static_cast<double>(grab.frameBytes());
  const double copyRate = plat::bench::memcpy_reference_rate(grab.hostMemory(), grab.frameBytes(),
                                                             std::max<std::uint32_t>(frames, 64));
  const double grabRate = frames * frameBytes / seconds;
  state.counters["frames"] = frames;
  state.counters["frames_per_s"] = frames / seconds;
  state.counters["grab_GBps"] = grabRate / 1e9;
  state.counters["memcpy_GBps"] = copyRate / 1e9;
  state.counters["grab_to_memcpy"] = grabRate / copyRate;
}

// A grab held for three seconds, each buffer given back as its callback comes.
void SdkGrab2048(benchmark::State& state, const RoadModule* module) {
  const auto periodUs = static_cast<std::uint32_t>(state.range(0));
  if (!UseModule(*module)) {
    state.SkipWithError("the SDK could not open the module");
    return;
  }
  RoadGrab grab(kSide, kSide, periodUs, kBuffers);
  if (!grab.ready()) {
    state.SkipWithError("the grab could not be set up");
    return;
  }
  double seconds = 0, cpu = 0;
  std::uint32_t frames = 0;
  for (auto _ : state) {
    ResetCallbackLatencies();
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    grab.start();
    std::uint32_t given = 0;
    const auto deadline = start + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::uint32_t seen = grab.waitForFrames(given, deadline);
      grab.giveBack(given, seen);
      given = seen;
    }
    frames = grab.framesCalledBack();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = ProcessCpuSeconds() - cpuBefore;
    grab.stop();
  }
  ReportCallbackLatencies(state);
  ReportAgainstMemcpy(state, grab, frames, seconds);
  state.counters["camera_period_us"] = periodUs;
  state.counters["client_cpu_us_per_frame"] = frames > 0 ? cpu * 1e6 / frames : 0;
  state.counters["load_1min"] = LoadAverage();
  const double grabRate = state.counters["grab_GBps"].value;
  if (module == &kReference) g_reference.grabRate = grabRate;
  else if (g_reference.grabRate > 0) state.counters["vs_reference"] = grabRate / g_reference.grabRate;
}

void RegisterRoadBenchmarks() {
  benchmark::RegisterBenchmark("EventHandOff", EventHandOff)
      ->Iterations(5000)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  for (const RoadModule* module : {&kReference, &kModule}) {
    const std::string label = module->label;
    benchmark::RegisterBenchmark(("SdkRoundTrip/" + label).c_str(), SdkRoundTrip, module)
        ->Iterations(5000)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
  // The reference's figure of a camera period comes before the module's.
  for (const int periodUs : {1000, 200})
    for (const RoadModule* module : {&kReference, &kModule})
      benchmark::RegisterBenchmark((std::string("SdkGrab2048/") + module->label).c_str(), SdkGrab2048, module)
          ->Arg(periodUs)
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
}

}  // namespace

pid_t KernelHostPid() { return g_host ? g_host->pid() : 0; }

}  // namespace quillet_bench

int main(int argc, char** argv) {
  using namespace quillet_bench;
  if (!plat::bench_arguments(&argc, argv, "quillet-bench")) return 2;
  plat::testing::ScopedMachine machine;
  const std::string folder = plat::testing::make_driver_directory(machine);
  g_host = std::make_unique<plat::testing::KernelHostProcess>(std::vector<std::string>{"FolvantX4Full"});
  if (!g_host->ready()) {
    std::fprintf(stderr, "quillet-bench: the kernel host did not start\n");
    return 1;
  }
  SdkModule() = plat::load_library(kLibraryName);
  if (SdkModule() == nullptr) {
    std::fprintf(stderr, "quillet-bench: the SDK's library cannot be loaded\n");
    return 1;
  }
  RegisterRoadBenchmarks();
  RegisterSmallFrameBenchmarks();
  RegisterSgBufferBenchmarks();
  const int code = plat::bench_run("quillet-bench");
  ReleaseSgBufferBenchmarks();
  Sdk<QelManCloseFn>("QelManClose")();
  g_host.reset();
  return code;
}
