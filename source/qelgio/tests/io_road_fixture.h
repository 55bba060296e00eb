// General I/O and serial-port requests on the road of the SDK's users: a
// fresh machine with a "Full" and a "Dual" board, and client processes of
// "QelApi.dll" (quillet-helper-ioclient) whose requests reach their own
// board server through the device-control module and the server driver.
#pragma once

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>

#include "driver/user/tests/helper_support.h"
#include "platform/testing/board_control.h"
#include "source/QelAPI/QelHandle.h"
#include "source/firmware/tests/road_test_support.h"

namespace io_road {

using road_test::Quad;
using road_test::Word;
using plat::testing::ChildProcess;

struct Answer {
  std::uint32_t status = 0xFFFFFFFF;  // no answer came
  std::string payload;                // hex
  std::uint32_t WordAt(std::size_t byte) const {
    if (payload.size() < 2 * (byte + 4)) return 0xFFFFFFFF;
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | std::stoul(payload.substr(2 * (byte + i), 2), nullptr, 16);
    return value;
  }
  std::string Handle() const { return payload.substr(0, 64); }
  std::string Text() const {
    std::string text;
    for (std::size_t i = 0; i + 1 < payload.size(); i += 2) {
      const char c = static_cast<char>(std::stoul(payload.substr(i, 2), nullptr, 16));
      if (c == 0) break;
      text += c;
    }
    return text;
  }
};

// Board `board`'s server handle as a client names it.
inline std::string Server(std::uint32_t board = 0) {
  return Word(0x01DE0000u | ((board + 1) << 8)) + Word(0) + Word(0) + Quad(0) + Word(kQelTagServer) + Quad(0);
}

class IoRoad : public road_test::Road {
 protected:
  ChildProcess& Client() {
    ChildProcess& client = Start("quillet-helper-ioclient");
    EXPECT_EQ(Ask(client, "open"), "open 0");
    return client;
  }
  static Answer Send(ChildProcess& client, std::uint32_t command, const std::string& hex, std::uint32_t board = 0) {
    std::istringstream in(Ask(client, "send " + std::to_string(board) + " " + std::to_string(command) + " " + hex));
    std::string word, sent, status;
    Answer answer;
    in >> word >> sent >> status >> answer.payload;
    if (word == "answer" && sent == "0") answer.status = static_cast<std::uint32_t>(std::stoul(status));
    return answer;
  }
  // Waits until `done` holds (polling every 20 ms, at most 30 s).
  template <typename Done>
  static bool Eventually(Done&& done) {
    for (int attempt = 0; attempt < 1500; ++attempt) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

}  // namespace io_road
