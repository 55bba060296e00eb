// stavro-bench: what the longest AL chains cost the driver (tools/bench.sh).
// A line walked right to left takes one descriptor per pixel, so a square
// frame of n one-byte pixels a side makes a chain of n^2 descriptors in
// n^2 / 254 on-board buckets. Each size is built and destroyed through the
// real path: this program is a client of a fresh kernel host with the
// driver. Building and destroying should each cost the same per descriptor
// at every size, and a destroy no more than a build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "driver/kernel/bench/bench_machine.h"
#include "driver/kernel/tests/transfer_setup.h"
#include "platform/bench_run.h"

namespace {

// Eight regions of 384 MB: region 0 holds the 4096 x 4096 chain (270 MB of
// buckets) beside its acquisition buffer.
constexpr std::uint32_t kBankMb = 3072;

// A fresh machine for each measurement, so that no chain measured before
// leaves the on-board allocator in another state.
class Machine : public stavro_bench::BenchMachine {
 public:
  Machine() : BenchMachine({"FolvantX4Full"}) {}
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

// A transfer of channel 0 whose AL part walks a square frame right to left.
class MirroredChain {
 public:
  MirroredChain(plat::Handle device, std::uint32_t side) : transfer_(device, false), frame_{side, side, 1} {
    transfer_.shapeAl = [](YatAlElement& al, YatAlRegion&) { al.stepWord = 0x1FF; };
    ready_ = transfer_.InitOnboard(frame_.Bytes(), kBankMb) == 0;
  }
  bool ready() const { return ready_; }
  double descriptors() const { return static_cast<double>(frame_.width) * frame_.height; }
  bool Build() { return transfer_.Create(0) == 0 && transfer_.SetAl(frame_) == 0; }
  bool Destroy() { return transfer_.Destroy() == 0; }

 private:
  transfer_test::TransferSetup transfer_;
  transfer_test::Frame frame_;
  bool ready_ = false;
};

// Each iteration builds a chain; the destroy is done untimed.
void BuildMirroredChain(benchmark::State& state) {
  Machine machine;
  MirroredChain chain(machine.device(), static_cast<std::uint32_t>(state.range(0)));
  if (machine.device() == plat::kNullHandle || !chain.ready()) {
    state.SkipWithError("no kernel host, or no on-board memory for the acquisition buffer");
    return;
  }
  for (auto _ : state) {
    const bool built = chain.Build();
    state.PauseTiming();
    if (!chain.Destroy() || !built) {
      state.SkipWithError("the chain was refused");
      return;
    }
    state.ResumeTiming();
  }
  state.counters["descriptors"] = chain.descriptors();
  state.counters["s_per_descriptor"] = benchmark::Counter(
      chain.descriptors(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Each iteration destroys a chain built untimed. Whatever the size, a
// destroy waits out the AL engine's abort delays (a few milliseconds): the
// destroy of a one-pixel chain, done beside it, gives that part, and the
// time per descriptor is what the chain took beyond it, both the fastest of
// the iterations (a destroy of a few milliseconds on a shared machine is
// as often as not held up by others).
void DestroyMirroredChain(benchmark::State& state) {
  Machine machine;
  MirroredChain chain(machine.device(), static_cast<std::uint32_t>(state.range(0)));
  MirroredChain pixel(machine.device(), 1);
  if (machine.device() == plat::kNullHandle || !chain.ready() || !pixel.ready()) {
    state.SkipWithError("no kernel host, or no on-board memory for the acquisition buffer");
    return;
  }
  double chainSeconds = 1e9, pixelSeconds = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    if (!chain.Build() || !pixel.Build()) {
      state.SkipWithError("the chain was refused");
      return;
    }
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    const bool destroyed = chain.Destroy();
    const Clock::time_point end = Clock::now();
    state.PauseTiming();
    if (!destroyed || !pixel.Destroy()) {
      state.SkipWithError("the chain was not destroyed");
      return;
    }
    chainSeconds = std::min(chainSeconds, Seconds(end - start));
    pixelSeconds = std::min(pixelSeconds, Seconds(Clock::now() - end));
    state.ResumeTiming();
  }
  state.counters["descriptors"] = chain.descriptors();
  state.counters["fixed_ms"] = pixelSeconds * 1e3;
  state.counters["s_per_descriptor"] = (chainSeconds - pixelSeconds) / chain.descriptors();
}

// Few iterations: every one builds a chain, 2 us a descriptor, timed or not.
BENCHMARK(DestroyMirroredChain)
    ->Arg(1024)->Arg(2048)->Arg(4096)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BuildMirroredChain)
    ->Arg(1024)->Arg(2048)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!plat::bench_arguments(&argc, argv, "stavro-bench")) return 2;
  return plat::bench_run("stavro-bench");
}
