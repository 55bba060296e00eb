// Conversions of 2048 x 2048 buffers through the Convert table, single
// threaded, each iteration timing the conversion, memcpy of the bytes it
// writes and, where OpenCV is present, OpenCV's nearest operation on the same
// pixels. Counters: vs_memcpy (conversion time / memcpy time) and vs_opencv
// (conversion time / OpenCV time; at most 1 is at least OpenCV's speed).
// The argument is the instruction level: 1 SSE2, 2 AVX2 (where present).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "buffer-formats/BufferFormatOps.h"
#include "buffer-formats/kernels/KernelLevel.h"
#include "platform/bench_run.h"

#if defined(QEL_BENCH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr std::uint32_t kSide = 2048;

// A buffer as the buffer module describes one it allocates.
struct Image {
  std::vector<std::uint8_t> bytes;
  BufferDescriptor d{};
  Image(std::uint32_t format, std::uint32_t significantBits = 0) {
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
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <class Work>
double Time(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return Seconds(std::chrono::steady_clock::now() - start);
}

// One conversion beside memcpy of its output bytes and the OpenCV operation.
void Compare(benchmark::State& state, Image& source, Image& destination, std::uint32_t flags,
             const std::function<void()>& opencv) {
  FmtKernelForceLevel(static_cast<FmtKernelLevel>(state.range(0)));
  if (FmtKernelLevelActive() != static_cast<FmtKernelLevel>(state.range(0))) {
    state.SkipWithError("level not available on this processor");
    return;
  }
  std::vector<std::uint8_t> copy(destination.bytes.size());
  double ours = 0, reference = 0, memcpyTime = 0;
  for (auto _ : state) {
    const double t = Time([&] {
      const std::uint32_t status =
          BufferFormatCall(BufferFormatOps.Convert, source.d.formatIndex, &source.d, &destination.d, flags);
      if (status != 0) state.SkipWithError("conversion failed");
    });
    ours += t;
    memcpyTime += Time([&] { std::memcpy(copy.data(), destination.bytes.data(), copy.size()); });
    if (opencv) reference += Time(opencv);
    benchmark::ClobberMemory();
    state.SetIterationTime(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * destination.bytes.size()));
  state.counters["vs_memcpy"] = ours / memcpyTime;
  if (opencv) state.counters["vs_opencv"] = ours / reference;
  FmtKernelForceLevel(FmtKernelLevel::kAvx2);
}

#if defined(QEL_BENCH_OPENCV)
cv::Mat View(Image& image, int type) { return cv::Mat(kSide, kSide, type, image.bytes.data()); }
#endif

void Rgb8888ToRgbp8(benchmark::State& state) {
  Image s(kBufferFormatRgb8888), d(kBufferFormatRgbp8);
  std::function<void()> opencv;
#if defined(QEL_BENCH_OPENCV)
  std::vector<cv::Mat> planes(3, cv::Mat(kSide, kSide, CV_8UC1));
  for (auto& p : planes) p.create(kSide, kSide, CV_8UC1);
  cv::Mat bgra = View(s, CV_8UC4);
  opencv = [&] {
    const int pairs[] = {2, 0, 1, 1, 0, 2};  // R, G, B into three planes
    cv::mixChannels(&bgra, 1, planes.data(), 3, pairs, 3);
  };
#endif
  Compare(state, s, d, 2, opencv);
}

void Yuy2ToRgb8888(benchmark::State& state) {
  Image s(kBufferFormatYuy2), d(kBufferFormatRgb8888);
  std::function<void()> opencv;
#if defined(QEL_BENCH_OPENCV)
  cv::Mat yuy2 = View(s, CV_8UC2), out(kSide, kSide, CV_8UC4);
  opencv = [&] { cv::cvtColor(yuy2, out, cv::COLOR_YUV2BGRA_YUY2); };
#endif
  Compare(state, s, d, 2, opencv);
}

void Rgb8888ToMono8(benchmark::State& state) {
  Image s(kBufferFormatRgb8888), d(kBufferFormatMono8);
  std::function<void()> opencv;
#if defined(QEL_BENCH_OPENCV)
  cv::Mat bgra = View(s, CV_8UC4), out(kSide, kSide, CV_8UC1);
  opencv = [&] { cv::cvtColor(bgra, out, cv::COLOR_BGRA2GRAY); };
#endif
  Compare(state, s, d, 2, opencv);
}

void Mono16Bits12ToMono8(benchmark::State& state) {
  Image s(kBufferFormatMono16, 12), d(kBufferFormatMono8);
  std::function<void()> opencv;
#if defined(QEL_BENCH_OPENCV)
  cv::Mat words = View(s, CV_16UC1), out(kSide, kSide, CV_8UC1);
  opencv = [&] { words.convertTo(out, CV_8U, 1.0 / 16); };
#endif
  Compare(state, s, d, 2, opencv);
}

void FloatToMono8(benchmark::State& state) {
  Image s(kBufferFormatFloat), d(kBufferFormatMono8);
  auto* values = reinterpret_cast<float*>(s.bytes.data());
  for (std::size_t k = 0; k < std::size_t{kSide} * kSide; ++k) values[k] = std::sin(float(k) * 0.001f) * 100.0f;
  std::function<void()> opencv;
#if defined(QEL_BENCH_OPENCV)
  cv::Mat floats = View(s, CV_32FC1), out(kSide, kSide, CV_8UC1);
  opencv = [&] { cv::normalize(floats, out, 0, 255, cv::NORM_MINMAX, CV_8U); };
#endif
  Compare(state, s, d, 2, opencv);
}

void Mono1ToMono8(benchmark::State& state) {
  Image s(kBufferFormatMono1), d(kBufferFormatMono8);
  Compare(state, s, d, 2, nullptr);
}

void Levels(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(Rgb8888ToRgbp8)->Apply(Levels);
BENCHMARK(Yuy2ToRgb8888)->Apply(Levels);
BENCHMARK(Rgb8888ToMono8)->Apply(Levels);
BENCHMARK(Mono16Bits12ToMono8)->Apply(Levels);
BENCHMARK(FloatToMono8)->Apply(Levels);
BENCHMARK(Mono1ToMono8)->Apply(Levels);

}  // namespace

int main(int argc, char** argv) {
#if defined(QEL_BENCH_OPENCV)
  cv::setNumThreads(1);
#endif
  if (!plat::bench_arguments(&argc, argv, "buffer-formats-bench")) return 2;
  return plat::bench_run("buffer-formats-bench");
}
