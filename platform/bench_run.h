// The command line of the benchmark programs: Google Benchmark's own flags
// ("--help" among them), anything else refused in one line, and a run that
// measured nothing (a filter that matches no benchmark) is a failure of its
// own exit code, kNothingMeasured, so that a script running several programs
// with one filter can tell it from the others.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>

namespace plat {

inline constexpr int kNothingMeasured = 3;

// Reads the flags; false (after saying why) when the program must not run.
inline bool bench_arguments(int* argc, char** argv, const char* program) {
  benchmark::Initialize(argc, argv);
  if (*argc < 2) return true;
  std::fprintf(stderr, "%s: unknown option or bad value '%s' (%s --help tells how to run it)\n", program, argv[1],
               program);
  return false;
}

// Runs what the flags chose; answers the exit code.
inline int bench_run(const char* program) {
  const std::size_t ran = benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (ran != 0) return 0;
  std::fprintf(stderr, "%s: no benchmark was run\n", program);
  return kNothingMeasured;
}

}  // namespace plat
