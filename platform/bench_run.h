// The command line of the benchmark programs: Google Benchmark's own flags
// ("--help" among them), anything else (a bad value too) refused in one line, and a run that
// measured nothing (a filter that matches no benchmark) is a failure of its
// own exit code, kNothingMeasured, so that a script running several programs
// with one filter can tell it from the others.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The repetition count Google Benchmark read (from "--benchmark_repetitions="
// or its environment variable); its library defines it without declaring it.
namespace benchmark {
extern std::int32_t FLAGS_benchmark_repetitions;
}  // namespace benchmark

namespace plat {

inline constexpr int kNothingMeasured = 3;

// Google Benchmark names a flag's expected type on a line of its own when it
// cannot read the value; what it writes to standard error while it reads the
// flags is held back, and shown only when the flags are taken, so that a
// refusal is the program's one line.
class HeldStandardError {
 public:
  HeldStandardError() {
    std::fflush(stderr);
    held_ = std::tmpfile();
    saved_ = held_ != nullptr ? ::dup(STDERR_FILENO) : -1;
    if (saved_ >= 0) ::dup2(::fileno(held_), STDERR_FILENO);
  }
  ~HeldStandardError() {
    release(false);
    if (held_ != nullptr) std::fclose(held_);
  }
  HeldStandardError(const HeldStandardError&) = delete;
  HeldStandardError& operator=(const HeldStandardError&) = delete;

  // Standard error again; what was held goes there when `show` says so.
  void release(bool show) {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
    if (!show) return;
    std::rewind(held_);
    char bytes[512];
    for (std::size_t n; (n = std::fread(bytes, 1, sizeof bytes, held_)) > 0;) std::fwrite(bytes, 1, n, stderr);
  }

 private:
  std::FILE* held_ = nullptr;
  int saved_ = -1;
};

inline void refuse_bench_argument(const char* program, const std::string& argument) {
  std::fprintf(stderr, "%s: unknown option or bad value '%s' (%s --help tells how to run it)\n", program,
               argument.c_str(), program);
}

// Google Benchmark takes a repetition count below 1 and then fails on it
// (std::length_error for a negative one); the flag that gave it, the last
// one as with every flag, is refused instead.
inline bool repetitions_taken(const std::vector<std::string>& given, const char* program) {
  if (benchmark::FLAGS_benchmark_repetitions >= 1) return true;
  constexpr const char* kFlag = "--benchmark_repetitions=";
  std::string argument = kFlag + std::to_string(benchmark::FLAGS_benchmark_repetitions);
  for (const std::string& text : given)
    if (text.rfind(kFlag, 0) == 0) argument = text;
  refuse_bench_argument(program, argument);
  return false;
}

// Reads the flags; false (after saying why) when the program must not run.
inline bool bench_arguments(int* argc, char** argv, const char* program) {
  const std::vector<std::string> given(argv + 1, argv + *argc);
  HeldStandardError held;
  benchmark::Initialize(argc, argv);
  held.release(*argc < 2);
  if (*argc >= 2) {
    refuse_bench_argument(program, argv[1]);
    return false;
  }
  return repetitions_taken(given, program);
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
