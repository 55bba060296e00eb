// The SDK's kill soak: clients of "QelApi.dll" that grab, make buffers or
// monitor a device, each killed with SIGKILL at a random moment within two
// seconds of the start of its work, beside a server process that lives
// through the soak (so that the machine-wide stores live on with it).
// Afterwards the message pool, the server driver's transaction table and its
// ports are as they were before the first client started.
//
// QEL_SOAK_KILLS (default 12) kills at least, for QEL_SOAK_SECONDS (default 0)
// at least; QEL_SOAK_SEED repeats a run's random moments.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/board/control_protocol.h"
#include "platform/testing/board_control.h"
#include "source/QelAPI/QelHandle.h"
#include "source/firmware/tests/road_test_support.h"

namespace {

using namespace road_test;
using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 3;
constexpr int kKilledCode = 128 + 9;
constexpr auto kLongestLife = std::chrono::milliseconds(2000);
constexpr std::uint32_t kFrameEvents = 0x1002000;

std::uint64_t Setting(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

std::string ServerHex(std::uint32_t board) {
  return Word(0x01DE0000u | ((board + 1) << 8)) + Word(0) + Word(0) + Quad(0) + Word(kQelTagServer) + Quad(0);
}

// The payload of an "answer <sent> <status> <payload>" line, "" when it failed.
std::string Payload(const std::string& line) {
  std::istringstream in(line);
  std::string word, sent, status, payload;
  in >> word >> sent >> status >> payload;
  return word == "answer" && sent == "0" && status == "0" ? payload : "";
}

std::uint64_t QuadAt(const std::string& hex) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | std::stoul(hex.substr(2 * i, 2), nullptr, 16);
  return value;
}

struct Worker {
  std::unique_ptr<ChildProcess> process;
  Clock::time_point killAt;
};

class SdkKillSoak : public Road {
 protected:
  // The stores as a fresh process finds them.
  std::string Tables() {
    ChildProcess checker("quillet-helper-capiroad", {});
    EXPECT_EQ(checker.read_line(60s), "ready");
    return AskLine(checker, "tables");
  }

  // Starts a client of the given kind on a board and hands it its work.
  void Begin(Worker& worker, std::uint32_t kind, std::uint32_t board, std::mt19937_64& random) {
    const bool monitor = kind == 2;
    worker.process =
        std::make_unique<ChildProcess>(monitor ? "quillet-helper-acqclient" : "quillet-helper-xfergrab", std::vector<std::string>{});
    ChildProcess& p = *worker.process;
    const std::string b = std::to_string(board);
    std::vector<std::string> work;
    if (kind == 0) {
      work = {"open", "acq " + b + " 0", "buffers " + b + " 1 2 64 8", "xfer " + b + " " + std::to_string(kFrameEvents),
              "start " + b + " 4294967295", "wait " + b + " 300", "stop " + b, "start " + b + " 3", "wait " + b + " 3000",
              "disconnect " + b, "release " + b, "acqrelease " + b, "close"};
    } else if (kind == 1) {
      work = {"open", "buffers " + b + " 1 3 64 8", "buffers " + b + " 32 2 64 8", "free " + b + " 0",
              "bprm " + b + " 1 0xE0004", "close"};
    } else if (p.read_line(60s) == "ready" && AskLine(p, "open") == "open 0") {
      // A monitor of device 0 of board 0, its event function registered.
      const std::string event = AskLine(p, "event").substr(6);
      AskLine(p, "send 0 4000 " + ServerHex(0));
      const std::string handle = Payload(AskLine(p, "send 0 1006 " + ServerHex(0) + Word(0x80000059) + Word(4) +
                                                    Word(8) + Word(0)));
      if (handle.size() >= 16) {
        const std::string input = Quad(QuadAt(handle)) + Word(kFrameEvents) + Quad(std::stoull(event)) + Quad(5);
        work = {"send 0 1006 " + ServerHex(0) + Word(0x8000005B) + Word(28) + Word(8) + input, "calls", "calls"};
      }
    }
    for (const std::string& line : work) p.write_line(line);
    std::uniform_int_distribution<long> life(0, kLongestLife.count());
    worker.killAt = Clock::now() + std::chrono::milliseconds(life(random));
  }
};

TEST_F(SdkKillSoak, KilledSdkClientsLeaveThePoolTransactionsAndPortsAsTheyWere) {
  const std::uint64_t wantedKills = Setting("QEL_SOAK_KILLS", 12);
  const auto wantedTime = std::chrono::seconds(Setting("QEL_SOAK_SECONDS", 0));
  const std::uint64_t seed = Setting("QEL_SOAK_SEED", std::random_device{}());
  std::cout << "sdk soak seed " << seed << std::endl;
  std::mt19937_64 random(seed);
  for (int board = 0; board < 2; ++board) {
    const plat::board::ControlCameraModel model{64, 8, 1, 8, 2000};
    ASSERT_EQ(plat::testing::board_control_set_camera_model(board, 0, model), plat::board::kControlOk);
  }
  ChildProcess& server = Start("quillet-helper-capiroad");
  ASSERT_EQ(Ask(server, "host 223 Soak_"), "host 0");
  const std::string baseline = Tables();
  ASSERT_EQ(baseline.substr(0, 7), "tables ") << baseline;

  std::vector<Worker> workers(kWorkers);
  std::uint32_t started = 0;
  for (Worker& worker : workers) Begin(worker, started % 3, started / 3 % 2, random), ++started;
  std::uint64_t kills = 0, finished = 0;
  const auto began = Clock::now();
  while (kills < wantedKills || Clock::now() - began < wantedTime) {
    Worker* next = &workers[0];
    for (Worker& worker : workers)
      if (worker.killAt < next->killAt) next = &worker;
    std::this_thread::sleep_until(next->killAt);  // the random moment itself
    next->process->kill_hard();
    (next->process->wait(60s) == kKilledCode ? kills : finished) += 1;
    Begin(*next, started % 3, started / 3 % 2, random);
    ++started;
  }
  for (Worker& worker : workers) worker.process->kill_hard();
  std::cout << "sdk soak: " << started << " clients, " << kills << " kills, " << finished
            << " ended before their kill, "
            << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count() << " s" << std::endl;

  EXPECT_EQ(Tables(), baseline);
  EXPECT_EQ(Ask(server, "blocks").substr(0, 7), "blocks ");  // the server still answers
}

}  // namespace
