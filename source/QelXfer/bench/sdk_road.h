// The SDK's road as quillet-bench's grabs use it: the device-control module
// the SDK opens, a continuous grab of board 0's first camera into host buffers
// through a transfer whose callback comes at every frame's end, the client's
// give-backs, and what the grabs measure beside it (the time from the worker's
// taking of an end-of-frame message to its callback, processor times, load).
#pragma once

#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/sdk/qelapi.h"
#include "source/samples/sdk_requests.h"

namespace quillet_bench {

// The module the road runs through: the device-control module, or a
// reference that hands each message to the server driver on the SDK's own
// thread.
struct RoadModule {
  const char* file;
  const char* label;
};
inline constexpr RoadModule kReference{"OrmelDirect.VKM", "reference"};
inline constexpr RoadModule kModule{"Ormel.VKM", "module"};

// The SDK opened with `module` as its one device-control module.
bool UseModule(const RoadModule& module);

// A grab of board 0's camera 0 (8-bit, `width` x `height`, a frame every
// `periodUs`) into `buffers` host buffers, one pair each, the client's
// callback at every frame's end.
class RoadGrab {
 public:
  RoadGrab(std::uint32_t width, std::uint32_t height, std::uint32_t periodUs, std::uint32_t buffers);
  ~RoadGrab();
  RoadGrab(const RoadGrab&) = delete;
  RoadGrab& operator=(const RoadGrab&) = delete;

  bool ready() const { return ready_; }
  std::uint64_t frameBytes() const { return std::uint64_t{width_} * height_; }
  std::uint32_t bufferCount() const { return static_cast<std::uint32_t>(memory_.size()); }
  // Host buffer k's memory (in this process).
  const std::uint8_t* memory(std::uint32_t k) const { return memory_[k % memory_.size()]; }
  const std::vector<std::uint8_t*>& hostMemory() const { return memory_; }

  bool start();  // continuous
  void stop();   // at the end of the frame under way
  // The transfer, connected once made, disconnected (16003) and connected
  // again (16002): each locks and unlocks every buffer's pages.
  bool disconnect();
  bool connect();
  // Sleeps until a callback after the first `seen` came or the deadline
  // passed; answers the callbacks come so far.
  std::uint32_t waitForFrames(std::uint32_t seen, std::chrono::steady_clock::time_point deadline) const;
  std::uint32_t framesCalledBack() const;
  // Gives the buffers of frames [from, to) back to the board (one request each).
  void giveBack(std::uint32_t from, std::uint32_t to);

 private:
  bool setUp(std::uint32_t buffers);
  sdk_requests::Answer send(std::uint32_t command, const sdk_requests::Bytes& payload) const;

  std::uint32_t width_, height_;
  bool ready_ = false;
  qelapi::QelServerHandle server_{};
  sdk_requests::RequestEntries entries_;
  sdk_requests::Bytes acquisition_, transfer_;
  std::vector<sdk_requests::Bytes> buffers_;
  std::vector<std::uint8_t*> memory_;
};

// The times from the worker's taking of each end-of-frame message to its
// callback since the last reset, and their report (mean, median, 99th
// percentile and largest, in microseconds).
void ResetCallbackLatencies();
void ReportCallbackLatencies(benchmark::State& state);

// Processor time of this process, and of another process with all its threads.
double ProcessCpuSeconds();
double OtherProcessCpuSeconds(pid_t pid);
// The machine's load over the last minute, shown beside every figure.
double LoadAverage();

// The kernel host of the run.
pid_t KernelHostPid();

}  // namespace quillet_bench
