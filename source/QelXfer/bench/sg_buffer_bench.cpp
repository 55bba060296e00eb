// Scatter-gather host buffers (kind 0x20, 640 x 480 8-bit) beside the ones
// the server already holds: while it holds none, 256, 512 and 1024 other such
// buffers,
// - one made and freed (9001 then 9000): the memory library locks its pages
//   as it is made, so that the kernel host maps them, and unlocks them as it
//   is freed;
// - a transfer over eight of them disconnected (16003) and connected again
//   (16002): the connect locks each buffer's pages once more, through the
//   server driver's connection.
// Each figure carries its ratio to the same run's figure with none held
// ("vs_fresh"): near 1 when what one buffer costs does not grow with what the
// server holds. Beside the times, the processor time of this process (client
// and server) and the kernel host's, which a loaded machine does not stretch.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "source/QelXfer/bench/sdk_road.h"

using namespace qelapi;
using namespace sdk_requests;

namespace quillet_bench {
namespace {

using SgClock = std::chrono::steady_clock;

constexpr std::uint32_t kBufferWidth = 640;
constexpr std::uint32_t kBufferHeight = 480;
constexpr std::uint32_t kBufferFormat = 0x1010800;
constexpr std::uint32_t kBufferKind = 0x20;
constexpr std::uint32_t kTransferBuffers = 8;
constexpr int kHeldSteps[] = {0, 256, 512, 1024};

struct Held {
  QelServerHandle server{};
  RequestEntries entries;
  std::vector<Bytes> buffers;
  std::unique_ptr<RoadGrab> transfer;  // its buffers count among none held
  // The figures with none held, for the ratios.
  double freshMakeMs = 0, freshFreeMs = 0, freshConnectMs = 0, freshLoopCpuMs = 0, freshConnectCpuMs = 0;
};

Held& held() {
  static Held instance;
  return instance;
}

double MsSince(SgClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SgClock::now() - start).count();
}

Answer MakeBuffer() {
  Held& h = held();
  return Send(h.entries, h.server, 9001, With(ServerHandle(kHostServer), {kBufferWidth, kBufferHeight, kBufferFormat, kBufferKind}));
}

bool FreeBuffer(const Bytes& buffer) { return Send(held().entries, held().server, 9000, buffer).status == 0; }

// The SDK open through the device-control module, and `count` buffers held.
bool Hold(std::size_t count) {
  Held& h = held();
  if (!UseModule(kModule) ||
      Sdk<QelManGetServerByNameFn>("QelManGetServerByName")("Tramond-CL_RZ6_1", &h.server) != kSdkOk)
    return false;
  h.entries = BindRequestEntries();
  while (h.buffers.size() < count) {
    const Answer made = MakeBuffer();
    if (made.status != 0) return false;
    h.buffers.push_back(made.Handle());
  }
  return true;
}

// The processor time of this process (the client, the SDK and the server's
// modules) and of the kernel host, which a loaded machine does not stretch.
double ServerAndHostCpuMs() { return (ProcessCpuSeconds() + OtherProcessCpuSeconds(KernelHostPid())) * 1e3; }

void Ratio(benchmark::State& state, const char* name, double ms, double fresh) {
  state.counters[name] = ms;
  if (fresh > 0) state.counters[std::string(name) + "_vs_fresh"] = ms / fresh;
}

void SgBufferMakeFree(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  if (!Hold(count)) {
    state.SkipWithError("the held buffers could not be made");
    return;
  }
  double makeMs = 0, freeMs = 0;
  std::uint32_t failed = 0;
  const double cpuBefore = ServerAndHostCpuMs();
  for (auto _ : state) {
    const auto start = SgClock::now();
    const Answer made = MakeBuffer();
    const auto madeAt = SgClock::now();
    makeMs += std::chrono::duration<double, std::milli>(madeAt - start).count();
    failed += made.status != 0 || !FreeBuffer(made.Handle()) ? 1 : 0;
    freeMs += MsSince(madeAt);
    state.SetIterationTime(std::chrono::duration<double>(SgClock::now() - start).count());
  }
  const auto iterations = static_cast<double>(state.iterations());
  const double cpuMs = (ServerAndHostCpuMs() - cpuBefore) / iterations;
  if (failed != 0) state.SkipWithError("a buffer was not made or freed");
  Held& h = held();
  if (count == 0) {
    h.freshMakeMs = makeMs / iterations;
    h.freshFreeMs = freeMs / iterations;
    h.freshLoopCpuMs = cpuMs;
  }
  state.counters["held"] = static_cast<double>(count);
  Ratio(state, "make_ms", makeMs / iterations, h.freshMakeMs);
  Ratio(state, "free_ms", freeMs / iterations, h.freshFreeMs);
  Ratio(state, "loop_ms", (makeMs + freeMs) / iterations, h.freshMakeMs + h.freshFreeMs);
  Ratio(state, "loop_cpu_ms", cpuMs, h.freshLoopCpuMs);
  state.counters["load_1min"] = LoadAverage();
}

void SgTransferConnect(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Held& h = held();
  if (!Hold(count)) {
    state.SkipWithError("the held buffers could not be made");
    return;
  }
  if (!h.transfer) h.transfer = std::make_unique<RoadGrab>(kBufferWidth, kBufferHeight, 1000, kTransferBuffers);
  if (!h.transfer->ready()) {
    state.SkipWithError("the transfer could not be made");
    return;
  }
  double connectMs = 0;
  std::uint32_t failed = 0;
  const double cpuBefore = ServerAndHostCpuMs();
  for (auto _ : state) {
    failed += h.transfer->disconnect() ? 0 : 1;
    const auto start = SgClock::now();
    failed += h.transfer->connect() ? 0 : 1;
    const double ms = MsSince(start);
    connectMs += ms;
    state.SetIterationTime(ms / 1e3);
  }
  const auto iterations = static_cast<double>(state.iterations());
  // The disconnect's with the connect's: a disconnect and a connect a loop.
  const double cpuMs = (ServerAndHostCpuMs() - cpuBefore) / iterations;
  if (failed != 0) state.SkipWithError("the transfer did not disconnect or connect");
  const double perConnect = connectMs / iterations;
  if (count == 0) {
    h.freshConnectMs = perConnect;
    h.freshConnectCpuMs = cpuMs;
  }
  state.counters["held"] = static_cast<double>(count);
  Ratio(state, "connect_ms", perConnect, h.freshConnectMs);
  Ratio(state, "reconnect_cpu_ms", cpuMs, h.freshConnectCpuMs);
  state.counters["load_1min"] = LoadAverage();
}

}  // namespace

void RegisterSgBufferBenchmarks() {
  for (const int count : kHeldSteps) {
    // Two seconds each at least, so that a busy machine's bursts even out.
    benchmark::RegisterBenchmark("SgBufferMakeFree", SgBufferMakeFree)
        ->ArgName("held")
        ->Arg(count)
        ->MinTime(2)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SgTransferConnect", SgTransferConnect)
        ->ArgName("held")
        ->Arg(count)
        ->MinTime(2)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

void ReleaseSgBufferBenchmarks() {
  Held& h = held();
  h.transfer.reset();
  for (const Bytes& buffer : h.buffers) FreeBuffer(buffer);
  h.buffers.clear();
}

}  // namespace quillet_bench
