// LUT requests on the road of the SDK's users: a fresh machine with a "Full"
// and a "Dual" board, and client processes of "QelApi.dll"
// (quillet-helper-lutclient) whose requests reach their own board server
// through the device-control module and the server driver.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "driver/user/tests/helper_support.h"
#include "platform/board/dma/dma_frames.h"
#include "platform/testing/board_control.h"
#include "source/QelAPI/QelHandle.h"
#include "source/firmware/tests/road_test_support.h"

namespace lut_road {

using road_test::Quad;
using road_test::Word;

inline constexpr std::uint32_t kMono8 = 0x01010800;
inline constexpr std::uint32_t kMono16 = 0x01021000;

struct Answer {
  std::uint32_t status = 0xFFFFFFFF;  // no answer came
  std::string payload;                // hex
  std::uint32_t WordAt(std::size_t byte) const {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | std::stoul(payload.substr(2 * (byte + i), 2), nullptr, 16);
    return value;
  }
  std::string Handle() const { return payload.substr(0, 64); }
};

inline std::string Server(std::uint32_t board = 0) {
  return Word(0x01DE0000u | ((board + 1) << 8)) + Word(0) + Word(0) + Quad(0) + Word(kQelTagServer) + Quad(0);
}

inline std::string Words(const std::vector<std::uint32_t>& words) {
  std::string hex;
  for (std::uint32_t w : words) hex += Word(w);
  return hex;
}

// A path as a request carries it: its bytes and the terminating zero.
inline std::string PathHex(const std::string& path) {
  return helper::Hex(reinterpret_cast<const std::uint8_t*>(path.c_str()), path.size() + 1);
}

// A request of a client helper answering "send" lines; its answer.
inline Answer SendRequest(plat::testing::ChildProcess& client, std::uint32_t command, const std::string& hex,
                          std::uint32_t board = 0) {
  std::istringstream in(
      road_test::AskLine(client, "send " + std::to_string(board) + " " + std::to_string(command) + " " + hex));
  std::string word, sent, status;
  Answer answer;
  in >> word >> sent >> status >> answer.payload;
  if (word == "answer" && sent == "0") answer.status = static_cast<std::uint32_t>(std::stoul(status));
  return answer;
}

// One frame of board 0's camera 0, grabbed through the transfer commands
// (send(command, hex) -> Answer) from an acquisition device into a new
// width x height MONO8 host buffer, beside the camera's pattern of that frame
// with each byte through `map`; empty texts when a step failed.
template <typename Send, typename Map>
std::pair<std::string, std::string> GrabFrame(Send&& send, const std::string& device, std::uint32_t width,
                                              std::uint32_t height, Map&& map) {
  const std::string host = Word(0x01000000) + Word(0) + Word(0) + Quad(0) + Word(kQelTagServer) + Quad(0);
  const Answer buffer = send(9001, host + Words({width, height, kMono8, 1}));
  const Answer transfer = send(16000, Server() + device + buffer.Handle() + std::string(40, '0'));
  plat::board::ControlGrabState state{};
  if (buffer.status != 0 || transfer.status != 0 || send(16002, transfer.Handle()).status != 0 ||
      plat::testing::board_control_grab_state(0, 0, &state) != plat::board::kControlOk ||
      send(16009, transfer.Handle() + Word(1)).status != 0 || send(16012, transfer.Handle() + Word(30000)).status != 0)
    return {};
  const Answer image = send(9018, buffer.Handle() + Words({0, 0, width, height, width * height}));
  std::string expected;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t pixel = map(plat::board::camera_pattern(0, 0, state.next_frame, x, y));
      expected += helper::Hex(&pixel, 1);
    }
  return {image.status == 0 ? image.payload : "", expected};
}

class LutRoad : public road_test::Road {
 protected:
  plat::testing::ChildProcess& Client() {
    plat::testing::ChildProcess& client = Start("quillet-helper-lutclient");
    EXPECT_EQ(Ask(client, "open"), "open 0");
    return client;
  }
  static Answer Send(plat::testing::ChildProcess& client, std::uint32_t command, const std::string& hex,
                     std::uint32_t board = 0) {
    return SendRequest(client, command, hex, board);
  }
  // A new LUT's handle (hex); the test fails when it cannot be made.
  static std::string NewLut(plat::testing::ChildProcess& client, std::uint32_t entries, std::uint32_t format,
                            std::uint32_t board = 0) {
    const Answer made = Send(client, 13001, Server(board) + Word(entries) + Word(format), board);
    EXPECT_EQ(made.status, 0u) << std::hex << format;
    return made.Handle();
  }
  static std::uint32_t Prm(plat::testing::ChildProcess& client, const std::string& lut, std::uint32_t id) {
    const Answer value = Send(client, 13003, lut + Word(id));
    EXPECT_EQ(value.status, 0u) << std::hex << id;
    return value.status == 0 ? value.WordAt(0) : 0;
  }
  // The LUT's data bytes (13027) as hex.
  static std::string Data(plat::testing::ChildProcess& client, const std::string& lut, std::uint32_t size) {
    const Answer data = Send(client, 13027, lut + Word(0) + Word(size));
    EXPECT_EQ(data.status, 0u);
    return data.payload;
  }
  // A file in the machine directory, as the client names it.
  std::string MachineFile(const std::string& name) const { return machine_.path(name); }
};

}  // namespace lut_road
