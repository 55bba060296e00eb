// What the pixel-format benchmarks share: 2048 x 2048 buffers described as
// the buffer module describes the ones it allocates, and one measurement of
// an operation beside memcpy of the bytes it writes and, where OpenCV is
// present, OpenCV's nearest operation, all in the same run, each timed by
// the thread's processor time. Counters:
// vs_memcpy (operation time / memcpy time) and vs_opencv (operation time /
// OpenCV time; at most 1 is at least OpenCV's speed). The benchmark's
// argument is the instruction level: 1 SSE2, 2 AVX2 (where present).
#pragma once

#include <benchmark/benchmark.h>

#include <ctime>
#include <cstring>
#include <functional>
#include <vector>

#include "buffer-formats/BufferFormatOps.h"
#include "buffer-formats/kernels/KernelLevel.h"

#if defined(QEL_BENCH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace bench {

inline constexpr std::uint32_t kSide = 2048;

struct Image {
  std::vector<std::uint8_t> bytes;
  BufferDescriptor d{};
  explicit Image(std::uint32_t format, std::uint32_t significantBits = 0) {
    d.format = format;
    d.formatIndex = BufferFormatIndex(format);
    d.bitsPerElement = BufferFormatBits(format);
    d.elementSize = BufferFormatElementSize(format);
    d.planes = BufferFormatPlanes(format);
    d.width = d.height = d.pitch = d.planeLines = kSide;
    d.bytesPerLine = (d.bitsPerElement * kSide + 7) / 8;
    d.significantBits = significantBits != 0 ? significantBits : d.bitsPerElement;
    bytes.resize(std::size_t{d.bytesPerLine} * kSide * d.planes);
    d.dataAddress = reinterpret_cast<std::uintptr_t>(bytes.data());
    std::uint32_t x = format;
    for (auto& b : bytes) x = x * 1103515245u + 12345u, b = static_cast<std::uint8_t>(x >> 16);
  }
#if defined(QEL_BENCH_OPENCV)
  cv::Mat View(int type) { return cv::Mat(kSide, kSide, type, bytes.data()); }
#endif
};

// The thread's processor time of `work`: time the scheduler gives other
// programs (a busy machine) is not counted, memory stalls are.
inline double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
template <class Work>
double Time(Work&& work) {
  const double start = ThreadSeconds();
  work();
  return ThreadSeconds() - start;
}

// `work` answers the operation's status; `outputBytes` is what memcpy moves.
inline void Measure(benchmark::State& state, const std::function<std::uint32_t()>& work, std::size_t outputBytes,
                    const std::function<void()>& opencv) {
  FmtKernelForceLevel(static_cast<FmtKernelLevel>(state.range(0)));
  if (FmtKernelLevelActive() != static_cast<FmtKernelLevel>(state.range(0))) {
    state.SkipWithError("level not available on this processor");
    return;
  }
  std::vector<std::uint8_t> from(outputBytes, 1), to(outputBytes);
  double ours = 0, reference = 0, memcpyTime = 0;
  for (auto _ : state) {
    const double t = Time([&] {
      if (work() != 0) state.SkipWithError("operation failed");
    });
    ours += t;
    memcpyTime += Time([&] { std::memcpy(to.data(), from.data(), to.size()); });
    if (opencv) reference += Time(opencv);
    benchmark::ClobberMemory();
    state.SetIterationTime(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * outputBytes));
  state.counters["vs_memcpy"] = ours / memcpyTime;
  if (opencv) state.counters["vs_opencv"] = ours / reference;
  FmtKernelForceLevel(FmtKernelLevel::kAvx2);
}

inline void Levels(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace bench
