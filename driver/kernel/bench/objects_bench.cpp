// What one process's objects cost the others (tools/bench.sh). A client
// holds N transfers or N on-board blocks of 2 KiB; at N, 2N and 4N, each of
// these is measured, with the slowest round of a bystander, a third process
// that makes and destroys one transfer (or allocates and frees one block)
// on its own meanwhile:
//   - the clean-up of a client that claimed channel 0 of both boards, made
//     N transfers and was killed: how soon another process's claim of the
//     channel answers 0 (claim_ms), and how long until its transfers are gone;
//   - one transfer made and destroyed by a process that holds N;
//   - the list of every transfer handle (DBG_GET_XFER_HANDLES);
//   - an allocation that cannot fit, beside N blocks of another process.
// Each should cost the same at every N (the list and the clean-up: the same
// per transfer), and the bystander's slowest round stay what one request
// takes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/kernel/bench/bench_machine.h"
#include "driver/kernel/records/YatIoctl.h"
#include "driver/kernel/tests/transfer_setup.h"
#include "driver/user/requests/QelHwStatus.h"
#include "platform/testing/child_process.h"

// Named, so that its names stay apart from chain_bench.cpp's in a unity build.
namespace object_costs {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bank 0 in 8 regions of 128 MB: 65,536 blocks of 2 KiB fill one.
constexpr std::uint32_t kBankMb = 1024;
constexpr std::uint32_t kRegionBytes = kBankMb / 8 * (1u << 20);
constexpr std::uint32_t kBlockBytes = 2048;

double Milliseconds(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

YatIocHeader Board(std::uint32_t index) { return YatIocHeader{YAT_IOC_TARGET_BOARD, index}; }

// A fresh kernel host with one board of each model, their register maps built.
class TwoBoards : public stavro_bench::BenchMachine {
 public:
  TwoBoards() : BenchMachine({"FolvantX4Full", "FolvantX4Dual"}) {}

  std::int32_t Claim(std::uint32_t code, std::uint32_t board, std::uint32_t channel) const {
    const YatIocValueIn in{Board(board), channel};
    return transfer_test::Send(device(), code, &in, sizeof in);
  }
  // How many transfers the driver lists, whoever holds them.
  std::size_t Listed(std::uint32_t room) const {
    std::vector<std::uint64_t> handles(room + 1);
    const auto size = static_cast<std::uint32_t>(handles.size() * sizeof(std::uint64_t) - 4);
    auto* out = reinterpret_cast<std::uint8_t*>(handles.data());
    if (transfer_test::Send(device(), YAT_IOCTRL_DBG_GET_XFER_HANDLES, nullptr, 0, out, size) != 0) return room + 1;
    std::size_t count = 0;
    for (std::uint32_t i = 0; i < room; ++i) {
      std::uint64_t handle = 0;
      std::memcpy(&handle, out + 4 + i * sizeof handle, sizeof handle);
      count += handle != 0;
    }
    return count;
  }
  std::int32_t MakeTransfer(std::uint32_t board, std::uint32_t channel, std::uint64_t* handle) const {
    const YatCreateXferRecord in{Board(board), channel};
    std::uint8_t out[12] = {};
    const std::int32_t status = transfer_test::Send(device(), YAT_IOCTRL_CREATE_XFER, &in, sizeof in, out, sizeof out);
    std::memcpy(handle, out + 4, sizeof *handle);
    return status;
  }
  std::int32_t DestroyTransfer(std::uint32_t board, std::uint64_t handle) const {
    const YatDestroyXferRecord in{Board(board), handle, {0, 0, 0, 0}, 0};
    return transfer_test::Send(device(), YAT_IOCTRL_DESTROY_XFER, &in, sizeof in);
  }
  std::int32_t InitMemory(std::uint32_t board) const {
    YatInitMemoryRecord memory{};
    memory.header = Board(board);
    memory.regionsPerBank[0] = 8;
    memory.bankSizeMb[0] = kBankMb;
    memory.bankCount = 1;
    return transfer_test::Send(device(), YAT_IOCTRL_INIT_MEMORY_MANAGER, &memory, sizeof memory);
  }
  std::int32_t Allocate(std::uint32_t board, std::uint32_t region, std::uint32_t size) const {
    const YatIocAllocFpgaMemIn in{Board(board), region, size, 0};
    YatIocAllocFpgaMemOut out{};
    return transfer_test::Send(device(), YAT_IOCTRL_ALLOC_FPGA_MEM, &in, sizeof in, &out, sizeof out);
  }
};

// Another process of the driver (the tests' acquisition client): one command
// line, one answer line.
class Client {
 public:
  Client() : process_("stavro-helper-acq", {}) { ready_ = process_.read_line(60s) == "ready" && Say("open") == "opened"; }
  bool ready() const { return ready_; }
  std::string Say(const std::string& line, std::chrono::seconds within = 600s) {
    process_.write_line(line);
    return process_.read_line(within);
  }
  // A command that makes `count` objects, all of them made.
  bool Made(const std::string& command, std::uint32_t count) {
    return Say(command) == "made " + std::to_string(count) + " status 0";
  }
  void Kill() { process_.kill_hard(); }

 private:
  plat::testing::ChildProcess process_;
  bool ready_ = false;
};

// A client that goes about its own business throughout a measurement.
class Bystander {
 public:
  bool Start(const std::string& round) { return client_.ready() && client_.Say("bystand " + round) == "bystanding"; }
  // Ends its rounds: the slowest one and their count in the state's counters.
  void Report(benchmark::State& state) {
    std::istringstream answer(client_.Say("bystood"));
    std::string slowest, requests;
    long long micros = -1000, rounds = 0;
    answer >> slowest >> micros >> requests >> rounds;
    state.counters["bystander_slowest_ms"] = static_cast<double>(micros) / 1e3;
    state.counters["bystander_rounds"] = static_cast<double>(rounds);
  }

 private:
  Client client_;
};

template <typename Condition>
bool WaitUntil(Condition condition, Clock::duration timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

void CleanupOfTransfers(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    TwoBoards machine;
    Client owner;
    if (machine.device() == plat::kNullHandle || !owner.ready() || owner.Say("start 0 0") != "status 0" ||
        owner.Say("start 1 0") != "status 0" || !owner.Made("transfers 0 0 " + std::to_string(count), count)) {
      state.SkipWithError("no kernel host, or the client could not claim the channels and make its transfers");
      return;
    }
    Bystander bystander;
    if (!bystander.Start("transfers 1 1")) {
      state.SkipWithError("no bystander");
      return;
    }
    const Clock::time_point killed = Clock::now();
    owner.Kill();
    const bool claimed = WaitUntil([&] { return machine.Claim(YAT_IOCTRL_KERNEL_ACQ_START, 0, 0) == QELHW_OK; }, 600s);
    const Clock::time_point claimedAt = Clock::now();
    const bool cleaned = WaitUntil([&] { return machine.Listed(count) <= 1; }, 600s);
    const Clock::time_point cleanedAt = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(cleanedAt - killed).count());
    bystander.Report(state);
    if (!claimed || !cleaned) {
      state.SkipWithError("the channel or the transfers were not given back within 10 minutes");
      return;
    }
    state.counters["claim_ms"] = Milliseconds(claimedAt - killed);
    state.counters["cleanup_ms"] = Milliseconds(cleanedAt - killed);
    state.counters["us_per_transfer"] = Milliseconds(cleanedAt - killed) * 1e3 / count;
  }
}

// What a steady measurement stands beside: a fresh machine, a client that
// holds N objects (or the measuring process itself does), and a bystander.
// Google Benchmark calls a benchmark again to find how many iterations fill
// its time: the scene of one benchmark and N is kept between those calls.
struct Scene {
  TwoBoards machine;
  Client owner;
  Bystander bystander;
  bool ready = false;
};

template <typename Fill>
Scene* KeptScene(const std::string& key, Fill fill) {
  static std::unique_ptr<Scene> kept;
  static std::string keptKey;
  if (kept && keptKey == key) return kept->ready ? kept.get() : nullptr;
  kept.reset();
  kept = std::make_unique<Scene>();
  keptKey = key;
  kept->ready = kept->machine.device() != plat::kNullHandle && kept->owner.ready() && fill(*kept);
  return kept->ready ? kept.get() : nullptr;
}

// Runs `measure` once per iteration, a bystander doing `round` meanwhile.
template <typename Measure>
void Beside(benchmark::State& state, Scene* scene, const std::string& round, Measure measure) {
  if (scene == nullptr || !scene->bystander.Start(round)) {
    state.SkipWithError("no kernel host, no bystander, or the objects were refused");
    return;
  }
  for (auto _ : state) {
    if (!measure(*scene)) {
      state.SkipWithError("the measured request was not answered as it should");
      break;
    }
  }
  scene->bystander.Report(state);
}

void MakeAndDestroyBeside(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  Scene* scene = KeptScene("make " + std::to_string(count), [count](Scene& s) {
    std::uint64_t handle = 0;
    for (std::uint32_t i = 0; i < count; ++i)
      if (s.machine.MakeTransfer(0, 0, &handle) != QELHW_OK) return false;
    return true;
  });
  Beside(state, scene, "transfers 1 1", [](Scene& s) {
    std::uint64_t handle = 0;
    return s.machine.MakeTransfer(0, 0, &handle) == QELHW_OK && s.machine.DestroyTransfer(0, handle) == QELHW_OK;
  });
}

void ListTransfers(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  Scene* scene = KeptScene("list " + std::to_string(count), [count](Scene& s) {
    return s.owner.Made("transfers 0 0 " + std::to_string(count), count);
  });
  Beside(state, scene, "transfers 1 1", [count](Scene& s) { return s.machine.Listed(count + 16) >= count; });
}

void RefusedAllocation(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  Scene* scene = KeptScene("allocate " + std::to_string(count), [count](Scene& s) {
    return s.machine.InitMemory(0) == QELHW_OK &&
           s.owner.Made("blocks 0 0 " + std::to_string(count) + " " + std::to_string(kBlockBytes), count);
  });
  Beside(state, scene, "blocks 0 1", [](Scene& s) {
    return s.machine.Allocate(0, 0, kRegionBytes) == QELHW_ERROR_INSUFFICIENT_MEMORY;
  });
}

BENCHMARK(CleanupOfTransfers)
    ->Arg(1000)->Arg(2000)->Arg(4000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// At least half a second each, so that the bystander meets the measured requests.
BENCHMARK(MakeAndDestroyBeside)->Arg(1000)->Arg(2000)->Arg(4000)->MinTime(0.5)->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(ListTransfers)->Arg(1000)->Arg(2000)->Arg(4000)->MinTime(0.5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RefusedAllocation)
    ->Arg(16384)->Arg(32768)->Arg(65536)->MinTime(0.5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace object_costs
