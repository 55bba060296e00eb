// A liveness check of another process (is_process_alive, as the SDK's clients
// and servers make of each other on every request) while that process runs
// 1, 256 and 1024 threads: each figure carries its ratio to the same run's
// figure for one thread ("vs_one_thread"), near 1 when what a check costs does
// not grow with what the process runs. The checking thread's processor time
// is measured, which the load of a busy machine does not stretch.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <thread>
#include <vector>

#include "platform/bench/bench_machine.h"
#include "platform/win/processes/process.h"

namespace plat::bench {
namespace {

double g_one_thread_ns = 0;

double thread_cpu_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// A child of `threads` threads, which waits to be killed; 0 when it could not start.
pid_t start_threads(int threads) {
  int ready[2];
  if (::pipe(ready) != 0) return 0;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    std::vector<std::thread> waiting;
    for (int n = 1; n < threads; ++n) waiting.emplace_back([] { ::pause(); });
    const char one = 1;
    if (::write(ready[1], &one, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char one = 0;
  const bool started = child > 0 && ::read(ready[0], &one, 1) == 1;
  ::close(ready[0]);
  return started ? child : 0;
}

void ProcessAliveCheck(benchmark::State& state) {
  const auto threads = static_cast<int>(state.range(0));
  const pid_t child = start_threads(threads);
  if (child == 0) {
    state.SkipWithError("the process of many threads did not start");
    return;
  }
  const ProcessIdentity process{child, 0, process_start_time(child)};
  std::uint32_t dead = 0;
  // The checking thread's own time: the machine's load only adds waits to it.
  const double start = thread_cpu_ns();
  for (auto _ : state) dead += is_process_alive(process) ? 0 : 1;
  const double ns = (thread_cpu_ns() - start) / static_cast<double>(state.iterations());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  if (dead != 0) state.SkipWithError("a living process was taken for dead");
  if (threads == 1) g_one_thread_ns = ns;
  state.counters["threads"] = threads;
  state.counters["check_us"] = ns / 1e3;
  if (g_one_thread_ns > 0) state.counters["vs_one_thread"] = ns / g_one_thread_ns;
  state.counters["load_1min"] = load_average();
}
// The one thread's figure comes first.
BENCHMARK(ProcessAliveCheck)->ArgName("threads")->Arg(1)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace plat::bench
