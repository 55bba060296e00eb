// Conversions of 2048 x 2048 buffers through the Convert table, single
// threaded, each beside memcpy of the bytes it writes and OpenCV's nearest
// operation (BenchImage.h).
#include <cmath>

#include "buffer-formats/bench/BenchImage.h"
#include "platform/bench_run.h"

namespace {

using namespace bench;

// One conversion beside memcpy of its output bytes and the OpenCV operation.
void Compare(benchmark::State& state, Image& source, Image& destination, std::uint32_t flags,
             const std::function<void()>& opencv) {
  // Measure returns before Compare does, so the lambda's references to source and destination
  // outlive every call. The destination's full byte count is the size memcpy is timed against.
  Measure(
      state,
      [&] { return BufferFormatCall(BufferFormatOps.Convert, source.d.formatIndex, &source.d, &destination.d, flags); },
      destination.bytes.size(), opencv);
}

#if defined(QEL_BENCH_OPENCV)
// A free wrapper over Image::View, so each benchmark can build its OpenCV matrices in the same
// way.
cv::Mat View(Image& image, int type) { return image.View(type); }
#endif

void Rgb8888ToRgbp8(benchmark::State& state) {
  Image s(kBufferFormatRgb8888), d(kBufferFormatRgbp8);
  std::function<void()> opencv;
#if defined(QEL_BENCH_OPENCV)
  // cv::split, the routine a user picks, writes all four planes (the fourth
  // byte's too).
  std::vector<cv::Mat> planes(4);
  // The planes are allocated here, outside the timed loop. cv::split then reuses matrices whose
  // size and type already match, so OpenCV's time holds no allocation.
  for (auto& p : planes) p.create(kSide, kSide, CV_8UC1);
  cv::Mat bgra = View(s, CV_8UC4);
  opencv = [&] { cv::split(bgra, planes); };
#endif
  // Every conversion here passes the same flags value, so each differs from the others only in its
  // formats.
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
  // With 12 significant bits, a 1/16 scale maps 4095 to about 255.9, which convertTo rounds and
  // saturates to 255. This matches an 8-bit result taken from 12 bits.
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
  // The random fill could form NaN or infinite floats. Here every value lies in -100..100, so the
  // OpenCV normalisation sees finite minimum and maximum values.
  for (std::size_t k = 0; k < std::size_t{kSide} * kSide; ++k) values[k] = std::sin(float(k) * 0.001f) * 100.0f;
  std::function<void()> opencv;
#if defined(QEL_BENCH_OPENCV)
  cv::Mat floats = View(s, CV_32FC1), out(kSide, kSide, CV_8UC1);
  // NORM_MINMAX first finds the range and then scales each value, a pass more than a fixed scale.
  opencv = [&] { cv::normalize(floats, out, 0, 255, cv::NORM_MINMAX, CV_8U); };
#endif
  Compare(state, s, d, 2, opencv);
}

void Mono1ToMono8(benchmark::State& state) {
  Image s(kBufferFormatMono1), d(kBufferFormatMono8);
  // A null std::function is empty, so Measure times no reference and sets no vs_opencv counter.
  Compare(state, s, d, 2, nullptr);
}

// Levels runs each benchmark at argument 1 (SSE2) and 2 (AVX2), each with manual time in
// milliseconds.
BENCHMARK(Rgb8888ToRgbp8)->Apply(Levels);
BENCHMARK(Yuy2ToRgb8888)->Apply(Levels);
BENCHMARK(Rgb8888ToMono8)->Apply(Levels);
BENCHMARK(Mono16Bits12ToMono8)->Apply(Levels);
BENCHMARK(FloatToMono8)->Apply(Levels);
BENCHMARK(Mono1ToMono8)->Apply(Levels);

}  // namespace

int main(int argc, char** argv) {
#if defined(QEL_BENCH_OPENCV)
  // OpenCV is held to one thread, like the conversions it is compared with.
  cv::setNumThreads(1);
#endif
  // When the arguments are refused, the program ends with status 2 before any benchmark runs.
  if (!plat::bench_arguments(&argc, argv, "buffer-formats-bench")) return 2;
  return plat::bench_run("buffer-formats-bench");
}
