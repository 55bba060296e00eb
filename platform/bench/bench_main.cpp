// plat-bench: the benchmarks of the kernel host and the simulated board, each
// beside a reference measured in the same run (tools/bench.sh).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "platform/bench/bench_machine.h"
#include "platform/bench_run.h"

int main(int argc, char** argv) {
  if (!plat::bench_arguments(&argc, argv, "plat-bench")) return 2;
  if (!plat::bench::machine_start()) {
    std::fprintf(stderr, "plat-bench: the kernel host or the board library did not start\n");
    plat::bench::machine_stop();
    return 1;
  }
  const int code = plat::bench_run("plat-bench");
  plat::bench::machine_stop();
  return code;
}
