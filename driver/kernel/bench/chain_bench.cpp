// stavro-bench: what the longest AL chains cost the driver (tools/bench.sh).
// A line walked right to left takes one descriptor per pixel, so a square
// frame of n one-byte pixels a side makes a chain of n^2 descriptors in
// n^2 / 254 on-board buckets. Each size is built and destroyed through the
// real path: this program is a client of a fresh kernel host with the
// driver. Building and destroying should cost the same per descriptor at
// every size, and about as much as each other.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "driver/kernel/records/YatIoctl.h"
#include "driver/kernel/tests/transfer_setup.h"
#include "platform/bench_run.h"
#include "platform/testing/kernel_host.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/devices/device.h"

namespace {

// Eight regions of 384 MB: region 0 holds the 4096 x 4096 chain (270 MB of
// buckets) beside its acquisition buffer.
constexpr std::uint32_t kBankMb = 3072;

// A fresh machine for each measurement, so that no chain measured before
// leaves the on-board allocator in another state.
class Machine {
 public:
  Machine() {
    if (!host_.ready()) return;
    device_ = plat::open_device("\\\\.\\STAVRO");
    const YatIocHeader board{YAT_IOC_TARGET_BOARD, 0};
    if (device_ != plat::kNullHandle &&
        transfer_test::Send(device_, YAT_IOCTRL_INIT_RESOURCE_MANAGER, &board, sizeof board) != 0) {
      plat::close_device(device_);
      device_ = plat::kNullHandle;
    }
  }
  ~Machine() {
    if (device_ != plat::kNullHandle) plat::close_device(device_);
    host_.stop();
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  plat::Handle device() const { return device_; }

 private:
  plat::testing::ScopedMachine machine_;
  plat::testing::KernelHostProcess host_{{"FolvantX4Full"}};
  plat::Handle device_ = plat::kNullHandle;
};

enum class Timed { kBuild, kDestroy };

// Per iteration the transfer is built and destroyed; only one of the two is timed.
void MirroredChain(benchmark::State& state, Timed timed) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  Machine machine;
  if (machine.device() == plat::kNullHandle) {
    state.SkipWithError("the kernel host did not start");
    return;
  }
  transfer_test::TransferSetup transfer(machine.device(), false);
  transfer.shapeAl = [](YatAlElement& al, YatAlRegion&) { al.stepWord = 0x1FF; };
  const transfer_test::Frame frame{side, side, 1};
  if (transfer.InitOnboard(frame.Bytes(), kBankMb) != 0) {
    state.SkipWithError("no on-board memory for the acquisition buffer");
    return;
  }
  for (auto _ : state) {
    if (timed == Timed::kDestroy) state.PauseTiming();
    std::int32_t status = transfer.Create(0);
    if (status == 0) status = transfer.SetAl(frame);
    if (timed == Timed::kDestroy) state.ResumeTiming();
    else state.PauseTiming();
    const std::int32_t destroyed = transfer.Destroy();
    if (timed == Timed::kBuild) state.ResumeTiming();
    if (status != 0 || destroyed != 0) {
      state.SkipWithError("the chain was refused");
      return;
    }
  }
  const double descriptors = static_cast<double>(side) * side;
  state.counters["descriptors"] = descriptors;
  state.counters["s_per_descriptor"] =
      benchmark::Counter(descriptors, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void DestroyMirroredChain(benchmark::State& state) { MirroredChain(state, Timed::kDestroy); }
void BuildMirroredChain(benchmark::State& state) { MirroredChain(state, Timed::kBuild); }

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
