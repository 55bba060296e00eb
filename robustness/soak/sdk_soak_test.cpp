// The SDK's kill soak: clients of "QelApi.dll" that grab, make buffers and
// save them, monitor a device, wait for ever on a continuous grab, load a
// file from a pipe, or grab, stop and abort on another device, beside a
// server process that lives through the soak (so that the machine-wide
// stores live on with it). Each client either is killed with SIGKILL at a
// random moment within two seconds of the start of its work, or closes the
// SDK after a random part of its work. Afterwards a fresh client
// opens every device of both boards and grabs the camera's pattern pixel for
// pixel on device 0 of each, and the message pool, the server driver's
// transaction table and ports, the machine's kernel objects, the boards'
// on-board memory and the devices' ownership are as they were before the first
// client started.
//
// QEL_SOAK_KILLS (default 12) kills at least, for QEL_SOAK_SECONDS (default 0)
// at least; QEL_SOAK_SEED repeats a run's random moments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/board/control/control_protocol.h"
#include "platform/board/dma/dma_frames.h"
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
  bool closes = false;  // closes the SDK after part of its work instead of being killed
};

struct Figures {
  std::uint64_t started = 0, kills = 0, closes = 0, finished = 0;
  std::uint64_t lines = 0;  // lines of work handed out, each one request or more
  std::int64_t seconds = 0;
};

// The devices of the two boards: two on the "Full" board, four on the "Dual".
constexpr std::uint32_t kDevices[2] = {2, 4};

class SdkKillSoak : public Road {
 protected:
  // The stores as a fresh process finds them.
  std::string Tables() {
    ChildProcess checker("quillet-helper-capiroad", {});
    EXPECT_EQ(checker.read_line(60s), "ready");
    return AskLine(checker, "tables");
  }

  // Whether every region of the boards' on-board memory can be had whole.
  static std::string Memory() {
    ChildProcess memory("qel-soak-check", {"memory"});
    std::string line, last;
    while (!(line = memory.read_line(120s)).empty()) last = line;
    memory.wait(60s);
    return last;
  }

  // The work of a client of the given kind on a board.
  std::vector<std::string> Work(ChildProcess& p, std::uint32_t kind, std::uint32_t board) {
    const std::string b = std::to_string(board), events = std::to_string(kFrameEvents);
    switch (kind) {
      case 0:  // grabs
        return {"open", "acq " + b + " 0", "buffers " + b + " 1 2 640 480", "xfer " + b + " " + events,
                "start " + b + " 4294967295", "wait " + b + " 300", "stop " + b, "start " + b + " 3",
                "wait " + b + " 3000", "disconnect " + b, "release " + b, "acqrelease " + b, "close"};
      case 1:  // makes buffers and saves one
        return {"open", "buffers " + b + " 1 3 64 8", "buffers " + b + " 32 2 64 8", "free " + b + " 0",
                "bprm " + b + " 1 0xE0004", "save " + b + " 1 " + machine_.path("soak.bmp"), "close"};
      case 3:  // waits for ever on a continuous grab
        return {"open", "acq " + b + " 0", "buffers " + b + " 32 2 640 480", "xfer " + b + " " + events,
                "start " + b + " 4294967295", "bg wait " + b + " 4294967295", "calls", "close"};
      case 4:  // loads files, a pipe among them
        return {"open", "send " + b + " 9004 " + ServerHex(board) + Word(0) + TextField(machine_.path("soak.fifo"), 256),
                "send " + b + " 9004 " + ServerHex(board) + Word(0) + TextField(machine_.path("soak.bmp"), 256),
                "send " + b + " 4000 " + ServerHex(board)};
      case 5:  // grabs on device 1, then stops and aborts: kills land in the open, release and reclaim of a
               // device beside device 0 (on its connector on the "Full" board, on the other one on the "Dual")
        return {"open", "acq " + b + " 1", "buffers " + b + " 1 2 640 480", "xfer " + b + " " + events,
                "start " + b + " 4294967295", "stop " + b, "start " + b + " 3", "abort " + b, "disconnect " + b,
                "release " + b, "acqrelease " + b, "close"};
      default:  // monitors device 0 of board 0, its event function registered
        if (p.read_line(60s) != "ready" || AskLine(p, "open") != "open 0") return {};
        const std::string event = AskLine(p, "event").substr(6);
        AskLine(p, "send 0 4000 " + ServerHex(0));
        const std::string handle = Payload(AskLine(p, "send 0 1006 " + ServerHex(0) + Word(0x80000059) + Word(4) +
                                                      Word(8) + Word(0)));
        if (handle.size() < 16) return {};
        const std::string input = Quad(QuadAt(handle)) + Word(kFrameEvents) + Quad(std::stoull(event)) + Quad(5);
        return {"send 0 1006 " + ServerHex(0) + Word(0x8000005B) + Word(28) + Word(8) + input, "calls", "calls"};
    }
  }

  // Starts a client of the given kind on a board and hands it its work: all
  // of it, to be killed at a random moment, or a random part of it followed
  // by the SDK's close.
  void Begin(Worker& worker, std::uint32_t kind, std::uint32_t board, std::mt19937_64& random, Figures& figures) {
    const bool grabber = kind == 0 || kind == 1 || kind == 3 || kind == 5;
    worker.process = std::make_unique<ChildProcess>(grabber ? "quillet-helper-xfergrab" : "quillet-helper-acqclient",
                                                    std::vector<std::string>{});
    std::vector<std::string> work = Work(*worker.process, kind, board);
    worker.closes = grabber && random() % 2 == 0;
    if (worker.closes && work.size() > 2) {
      work.resize(1 + random() % (work.size() - 1));
      work.push_back("close");
    }
    for (const std::string& line : work) worker.process->write_line(line);
    figures.lines += work.size();
    std::uniform_int_distribution<long> life(0, kLongestLife.count());
    worker.killAt = Clock::now() + std::chrono::milliseconds(life(random)) + (worker.closes ? 8s : 0s);
    ++figures.started;
  }

  // Ends a client: one that closes is waited for (its close answered), then
  // every one is killed.
  static void End(Worker& worker, Figures& figures) {
    if (worker.closes && worker.process->wait_for_line("close 0", 30s)) ++figures.closes;
    worker.process->kill_hard();
    const int code = worker.process->wait(60s);
    if (!worker.closes) (code == kKilledCode ? figures.kills : figures.finished) += 1;
  }

  // A fresh client opens every device of both boards, then grabs two frames
  // on device 0 of each and finds the camera's pattern in them.
  void EveryDeviceOpensAndGrabs() {
    ChildProcess& client = Start("quillet-helper-xfergrab");
    ASSERT_EQ(Ask(client, "open"), "open 0");
    for (std::uint32_t board = 0; board < 2; ++board) {
      const std::string b = std::to_string(board);
      for (std::uint32_t device = 0; device < kDevices[board]; ++device) {
        EXPECT_EQ(Ask(client, "acq " + b + " " + std::to_string(device)), "acq 0") << board << " " << device;
        EXPECT_EQ(Ask(client, "acqrelease " + b), "acqrelease 0");
      }
      ASSERT_EQ(Ask(client, "acq " + b + " 0"), "acq 0");
      ASSERT_EQ(Ask(client, "geometry " + b), "geometry 640 480");
      ASSERT_EQ(Ask(client, "buffers " + b + " 1 2 640 480"), "buffers 0");
      ASSERT_EQ(Ask(client, "xfer " + b + " " + std::to_string(kFrameEvents)), "xfer 0") << board;
      ASSERT_EQ(Ask(client, "start " + b + " 2"), "start 0");
      ASSERT_EQ(Ask(client, "wait " + b + " 30000"), "wait 0");
      for (std::uint32_t k = 0; k < 2; ++k)
        EXPECT_EQ(Ask(client, "image " + b + " " + std::to_string(k)), "image " + Pattern(board, k)) << board << " " << k;
      EXPECT_EQ(Ask(client, "release " + b), "release 0");
      EXPECT_EQ(Ask(client, "acqrelease " + b), "acqrelease 0");
    }
    EXPECT_EQ(Ask(client, "close"), "close 0");
  }

  // The run's seed (QEL_SOAK_SEED, else a fresh one), printed so that the run can be repeated.
  static std::uint64_t Seed(const char* soak) {
    const std::uint64_t seed = Setting("QEL_SOAK_SEED", std::random_device{}());
    std::cout << soak << " seed " << seed << std::endl;
    return seed;
  }

  // The clients above, started in turn and killed or closing at random
  // moments, until QEL_SOAK_KILLS kills and QEL_SOAK_SECONDS are over.
  void Soak(std::mt19937_64& random, Figures& figures) {
    const std::uint64_t wantedKills = Setting("QEL_SOAK_KILLS", 12);
    const auto wantedTime = std::chrono::seconds(Setting("QEL_SOAK_SECONDS", 0));
    constexpr std::uint32_t kKinds = 6;
    std::vector<Worker> workers(kWorkers);
    const auto next = [&](Worker& worker) {
      const std::uint64_t n = figures.started;
      Begin(worker, n % kKinds, n / kKinds % 2, random, figures);
    };
    for (Worker& worker : workers) next(worker);
    const auto began = Clock::now();
    while (figures.kills < wantedKills || Clock::now() - began < wantedTime) {
      Worker* soonest = &workers[0];
      for (Worker& worker : workers)
        if (worker.killAt < soonest->killAt) soonest = &worker;
      std::this_thread::sleep_until(soonest->killAt);  // the random moment itself
      End(*soonest, figures);
      next(*soonest);
    }
    for (Worker& worker : workers) End(worker, figures);
    figures.seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count();
  }

  // The soak's start: the cameras, the pipe, the server process and the
  // stores as they are before the first client; false on a failure.
  bool Prepare(std::string* baseline, std::string* memory) {
    for (int board = 0; board < 2; ++board) {
      // The devices' own geometry, a frame each 20 ms.
      const plat::board::ControlCameraModel model{640, 480, 1, 8, 20000};
      EXPECT_EQ(plat::testing::board_control_set_camera_model(board, 0, model), plat::board::kControlOk);
    }
    EXPECT_EQ(::mkfifo(machine_.path("soak.fifo").c_str(), 0600), 0);
    ChildProcess& server = Start("quillet-helper-capiroad");
    EXPECT_EQ(Ask(server, "host 223 Soak_"), "host 0");
    *baseline = Tables();
    *memory = Memory();
    EXPECT_EQ(baseline->substr(0, 7), "tables ") << *baseline;
    return !HasFailure();
  }

  // Whether the kernel host still runs (a process that died is a zombie
  // until the fixture reaps it).
  bool HostAlive() const {
    std::ifstream stat("/proc/" + std::to_string(host_->pid()) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    return stat && state != "Z" && state != "X";
  }

  // Frame `number` of camera 0 of the board, 640 x 480, as hex.
  static std::string Pattern(std::uint32_t board, std::uint32_t number) {
    std::string hex;
    char two[3];
    for (std::uint32_t y = 0; y < 480; ++y)
      for (std::uint32_t x = 0; x < 640; ++x) {
        std::snprintf(two, sizeof two, "%02x", plat::board::camera_pattern(static_cast<int>(board), 0, number, x, y));
        hex += two;
      }
    return hex;
  }
};

TEST_F(SdkKillSoak, ClientsKilledOrClosingAtRandomMomentsLeaveEveryStoreAndDeviceAsItWas) {
  std::mt19937_64 random(Seed("sdk soak"));
  std::string baseline, memory;
  ASSERT_TRUE(Prepare(&baseline, &memory));
  ChildProcess& server = *processes_.back();

  Figures figures;
  Soak(random, figures);
  std::cout << "sdk soak: " << figures.started << " clients, " << figures.kills << " kills, " << figures.closes
            << " closes, " << figures.finished << " ended before their kill, " << figures.lines << " requests handed out, "
            << figures.seconds << " s" << std::endl;

  EXPECT_EQ(Tables(), baseline);
  EXPECT_EQ(Memory(), memory);
  EveryDeviceOpensAndGrabs();
  processes_.pop_back();
  EXPECT_EQ(Tables(), baseline);
  EXPECT_EQ(Ask(server, "blocks").substr(0, 7), "blocks ");  // the server still answers
}

// The storm: four hostile clients, two on each board's server, send buffer
// requests with hostile sizes, offsets and handles from three threads each
// for the whole soak, while the clients above open, grab and are killed.
// Every request of theirs is answered within the SDK's communication
// time-out, the kernel host serves on, and the stores and devices are as
// they were.
TEST_F(SdkKillSoak, HostileBufferClientsBesideKilledClientsHaveEveryRequestAnswered) {
  const std::uint64_t seed = Seed("sdk storm");
  std::mt19937_64 random(seed);
  std::string baseline, memory;
  ASSERT_TRUE(Prepare(&baseline, &memory));

  constexpr std::uint32_t kStormers = 4;
  std::vector<std::unique_ptr<ChildProcess>> stormers;
  for (std::uint32_t i = 0; i < kStormers; ++i) {
    stormers.push_back(std::make_unique<ChildProcess>(
        "qel-soak-storm", std::vector<std::string>{std::to_string(i % 2), std::to_string(seed + 101 * i)}));
    ASSERT_EQ(stormers.back()->read_line(60s), "ready");
  }
  Figures figures;
  Soak(random, figures);
  std::uint64_t requests = 0, answered = 0, unanswered = 0, slowest = 0;
  for (auto& stormer : stormers) {
    stormer->write_line("stop");
    std::istringstream in(stormer->read_line(120s));
    std::string word;
    std::uint64_t n[4] = {};
    in >> word >> n[0] >> n[1] >> n[2] >> n[3];
    EXPECT_EQ(word, "storm");
    requests += n[0], answered += n[1], unanswered += n[2], slowest = std::max(slowest, n[3]);
    EXPECT_EQ(stormer->wait(60s), 0);
  }
  stormers.clear();
  EXPECT_EQ(Tables(), baseline);
  EXPECT_EQ(Memory(), memory);
  EveryDeviceOpensAndGrabs();
  const bool alive = HostAlive();
  std::cout << "sdk storm: " << kStormers << " hostile clients, " << requests << " requests, " << answered
            << " answered, " << unanswered << " unanswered (slowest " << slowest << " ms), " << figures.started
            << " other clients, " << figures.kills << " kills, kernel host " << (alive ? "alive" : "dead") << ", "
            << figures.seconds << " s" << std::endl;
  EXPECT_TRUE(alive);
  EXPECT_EQ(unanswered, 0u);
  EXPECT_GT(requests, 0u);
}

}  // namespace
