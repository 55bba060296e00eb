// Plane split and merge of RGB888, 8-bit Bayer decoding into RGB888 without
// and with white-balance gains, and a MONO1 read, on 2048 x 2048 buffers, single
// threaded, each beside memcpy of the bytes it writes and OpenCV's nearest
// operation (BenchImage.h). OpenCV reads the same input and writes outputs of
// its own, as in the conversions' benchmarks: had both written the same
// buffers, each would find the other's results in the caches, or not,
// depending on how the other stored them.
#include "buffer-formats/bench/BenchImage.h"

namespace {

using namespace bench;

void Rgb888Split(benchmark::State& state) {
  Image colour(kBufferFormatRgb888), p1(kBufferFormatMono8), p2(kBufferFormatMono8), p3(kBufferFormatMono8);
  std::function<void()> opencv;
#if defined(QEL_BENCH_OPENCV)
  cv::Mat bgr = colour.View(CV_8UC3);
  std::vector<cv::Mat> planes(3);
  for (auto& plane : planes) plane.create(kSide, kSide, CV_8UC1);
  opencv = [&] { cv::split(bgr, planes); };
#endif
  Measure(
      state,
      [&] {
        return BufferFormatCall(BufferFormatOps.SplitPlanes, colour.d.formatIndex,
                                static_cast<const BufferDescriptor*>(&colour.d), &p1.d, &p2.d, &p3.d, 0u);
      },
      3 * p1.bytes.size(), opencv);
}

void Rgb888Merge(benchmark::State& state) {
  Image colour(kBufferFormatRgb888), p1(kBufferFormatMono8), p2(kBufferFormatMono8), p3(kBufferFormatMono8);
  std::function<void()> opencv;
#if defined(QEL_BENCH_OPENCV)
  cv::Mat bgr(kSide, kSide, CV_8UC3);
  std::vector<cv::Mat> planes = {p3.View(CV_8UC1), p2.View(CV_8UC1), p1.View(CV_8UC1)};
  opencv = [&] { cv::merge(planes, bgr); };
#endif
  Measure(
      state,
      [&] {
        return BufferFormatCall(BufferFormatOps.MergePlanes, colour.d.formatIndex,
                                static_cast<const BufferDescriptor*>(&p1.d), static_cast<const BufferDescriptor*>(&p2.d),
                                static_cast<const BufferDescriptor*>(&p3.d), &colour.d, 0u);
      },
      colour.bytes.size(), opencv);
}

// Bilinear decoding into RGB888, without gains against OpenCV's bilinear
// decoding alone, and with white-balance gains against that decoding followed
// by a multiplication of each colour by its gain.
void BayerBilinear(benchmark::State& state, bool gained) {
  Image mosaic(kBufferFormatMono8), colour(kBufferFormatRgb888);
  const float gains[3] = {1.45f, 1.0f, 1.72f};  // red, green, blue
  const float ones[3] = {1.0f, 1.0f, 1.0f};
  std::function<void()> opencv;
#if defined(QEL_BENCH_OPENCV)
  cv::Mat raw = mosaic.View(CV_8UC1), bgr(kSide, kSide, CV_8UC3);
  const cv::Scalar scale(gains[2], gains[1], gains[0]);
  opencv = [&, gained] {
    cv::cvtColor(raw, bgr, cv::COLOR_BayerBG2BGR);
    if (gained) cv::multiply(bgr, scale, bgr);
  };
#endif
  Measure(
      state,
      [&] {
        return BufferFormatCall(BufferFormatOps.BayerConvert, mosaic.d.formatIndex,
                                static_cast<const BufferDescriptor*>(&mosaic.d),
                                static_cast<const BufferDescriptor*>(&colour.d), 0x11u,
                                static_cast<const float*>(gained ? gains : ones), static_cast<const LutRecord*>(nullptr));
      },
      colour.bytes.size(), opencv);
}

void BayerBilinearToRgb888(benchmark::State& state) { BayerBilinear(state, false); }
void BayerBilinearGainsToRgb888(benchmark::State& state) { BayerBilinear(state, true); }

// The whole MONO1 buffer read into memory (each byte's bits reversed).
void Mono1Read(benchmark::State& state) {
  Image bits(kBufferFormatMono1);
  std::vector<std::uint8_t> memory(bits.bytes.size());
  Measure(
      state,
      [&] {
        return BufferFormatCall(BufferFormatOps.ReadLinear, bits.d.formatIndex,
                                static_cast<const BufferDescriptor*>(&bits.d), std::uint64_t{0},
                                static_cast<void*>(memory.data()), static_cast<std::uint32_t>(memory.size()));
      },
      memory.size(), nullptr);
}

BENCHMARK(Rgb888Split)->Apply(Levels);
BENCHMARK(Rgb888Merge)->Apply(Levels);
BENCHMARK(BayerBilinearToRgb888)->Apply(Levels);
BENCHMARK(BayerBilinearGainsToRgb888)->Apply(Levels);
BENCHMARK(Mono1Read)->Apply(Levels);

}  // namespace
