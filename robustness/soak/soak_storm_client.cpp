// A hostile client of "QelApi.dll" for the SDK's storm soak. Started as
//   qel-soak-storm <board> <seed>
// it opens the SDK, makes buffers on the board's server and, from three
// threads, sends well-formed buffer requests with hostile sizes, offsets and
// handles until its standard input says "stop": the data operations
// (9008-9023) on its buffers, on freed ones and on forged handles, parameter
// reads (9005) and children (9003), frees (9000) and new buffers (9001).
// Each request is waited for as long as the SDK's communication time-out; a
// request that has no answer by then counts as unanswered.
//   -> "ready" once the SDK is open, then after "stop"
//   -> "storm <requests> <answered> <unanswered> <slowest ms>"
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "source/QelAPI/QelHandle.h"
#include "source/firmware/tests/sdk_client.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kThreads = 3;
constexpr std::uint32_t kMono8 = 0x01010800;
constexpr std::uint32_t kScatterGather = 0x20;

std::string Word(std::uint32_t value) { return helper::Hex(reinterpret_cast<const std::uint8_t*>(&value), 4); }

struct Figures {
  std::atomic<std::uint64_t> requests{0}, answered{0}, unanswered{0}, slowestMs{0};
};

// The handles a thread may name: its live buffers, freed ones, forged ones.
class Handles {
 public:
  explicit Handles(std::uint32_t board) {
    QelHandle server{};
    server.server = 0x01DE0000u | ((board + 1) << 8);
    server.tag = kQelTagServer;
    server_ = Hex(server);
  }
  const std::string& Server() const { return server_; }
  void Made(const std::string& handle) { live_.push_back(handle); }
  std::string Any(std::mt19937_64& random) {
    switch (random() % 8) {
      case 0: return freed_.empty() ? server_ : freed_[random() % freed_.size()];
      case 1: return Forged(random);
      case 2: return std::string(64, '0');
      default: return live_.empty() ? server_ : live_[random() % live_.size()];
    }
  }
  // A live buffer taken out to be freed, "" when there is none.
  std::string TakeLive(std::mt19937_64& random) {
    if (live_.empty()) return "";
    const std::size_t at = random() % live_.size();
    std::string handle = live_[at];
    live_.erase(live_.begin() + static_cast<long>(at));
    freed_.push_back(handle);
    return handle;
  }
  std::size_t Live() const { return live_.size(); }

 private:
  static std::string Hex(const QelHandle& handle) {
    return helper::Hex(reinterpret_cast<const std::uint8_t*>(&handle), sizeof handle);
  }
  std::string Forged(std::mt19937_64& random) {
    QelHandle forged{};
    forged.server = static_cast<std::uint32_t>(random());
    forged.record = random();
    forged.tag = kQelTagBuffer;
    return Hex(forged);
  }
  std::string server_;
  std::vector<std::string> live_, freed_;
};

// Sizes, offsets and positions a hostile client picks.
std::uint32_t Hostile(std::mt19937_64& random) {
  static constexpr std::array<std::uint32_t, 12> kWords = {
      0, 1, 2, 3, 7, 64, 4096, 0x10000, 9u << 20, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  return random() % 4 == 0 ? static_cast<std::uint32_t>(random()) : kWords[random() % kWords.size()];
}

// The fields of a request from 68: hostile words, some data behind them.
std::string Fields(std::mt19937_64& random) {
  std::string hex;
  const std::uint32_t words = 2 + random() % 7;
  for (std::uint32_t i = 0; i < words; ++i) hex += Word(Hostile(random));
  hex += std::string(2 * (random() % 4 == 0 ? random() % 512 : 0), 'a');
  return hex;
}

class Storm {
 public:
  Storm(std::uint32_t board, std::uint64_t seed) : board_(board), seed_(seed) {}

  void Run(const std::atomic<bool>& stop, int thread) {
    std::mt19937_64 random(seed_ + static_cast<std::uint64_t>(thread));
    Handles handles(board_);
    while (!stop) {
      const std::uint32_t pick = random() % 16;
      if (pick == 0 || handles.Live() < 2) {
        const std::string reply = Send(9001, handles.Server() + Word(8 + random() % 64) + Word(1 + random() % 8) +
                                                 Word(kMono8) + Word(kScatterGather) + Word(0));
        if (reply.size() > 4 && reply.substr(0, 4) == "0 0 ") handles.Made(reply.substr(4, 64));
      } else if (pick == 1) {
        const std::string handle = handles.TakeLive(random);
        if (!handle.empty()) Send(9000, handle + Word(0));
      } else if (pick == 2) {
        Send(9005, handles.Any(random) + Word((Hostile(random) & 0xFFFF0000u) | (random() % 2 ? 4 : 8)));
      } else if (pick == 3) {
        Send(9003, handles.Any(random) + Word(Hostile(random)) + Word(Hostile(random)) + Word(Hostile(random)) +
                       Word(Hostile(random)) + Word(0));
      } else {
        Send(9008 + static_cast<std::uint32_t>(random() % 16), handles.Any(random) + Fields(random));
      }
    }
  }

  std::string Summary() const {
    return "storm " + std::to_string(figures_.requests) + " " + std::to_string(figures_.answered) + " " +
           std::to_string(figures_.unanswered) + " " + std::to_string(figures_.slowestMs);
  }

 private:
  // "<send status> <answer status> <payload hex>", counted.
  std::string Send(std::uint32_t command, const std::string& hex) {
    const Clock::time_point start = Clock::now();
    const std::string reply = sdk_client::Send(board_, command, hex, kQelCommTimeoutMs);
    const auto took = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    ++figures_.requests;
    // Its answer or a refusal of the SDK's: answered; no answer in time: not.
    const bool timedOut = reply.compare(0, 3, std::to_string(qelapi::kSdkTimeout) + " ") == 0;
    ++(timedOut ? figures_.unanswered : figures_.answered);
    std::uint64_t slowest = figures_.slowestMs;
    while (took > slowest && !figures_.slowestMs.compare_exchange_weak(slowest, took)) {
    }
    return reply;
  }

  std::uint32_t board_;
  std::uint64_t seed_;
  Figures figures_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || !sdk_client::Load()) return 2;
  const auto board = static_cast<std::uint32_t>(std::stoul(argv[1]));
  Storm storm(board, std::stoull(argv[2]));
  if (sdk_client::Sdk<qelapi::QelManOpenFn>("QelManOpen")() != qelapi::kSdkOk) return 1;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { storm.Run(stop, i); });
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line) && line != "stop") {
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  std::printf("%s\n", storm.Summary().c_str());
  std::fflush(stdout);
  // It ends as a hostile client ends, leaving its buffers to its process's end.
  std::_Exit(0);
}
