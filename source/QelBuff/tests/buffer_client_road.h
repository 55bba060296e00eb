// What the road tests of the buffer's data operations share: a client
// process of the buffer stubs (quillet-helper-buffers) with the server's
// instance open, its buffers by number, bytes written with 9009 and read with
// 9008 through the server's handlers, and the words of the replies.
#pragma once

#include <iterator>
#include <sstream>

#include "source/firmware/tests/road_test_support.h"

namespace buffer_road {

using namespace road_test;

inline std::string S(std::uint32_t status) { return std::to_string(status); }
inline std::string H(std::uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}
inline std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}
inline std::string Repeat(const std::string& hex, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += hex;
  return text;
}
inline std::string FloatHex(std::initializer_list<float> values) {
  std::string hex;
  for (float v : values) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    hex += Word(bits);
  }
  return hex;
}

class BufferClientRoad : public Road {
 protected:
  ChildProcess& Client() {
    ChildProcess& process = Start("quillet-helper-buffers");
    EXPECT_EQ(Ask(process, "open"), "open 0");
    return process;
  }
  // A new buffer of the helper's, its number; `depth` its significant bits when given.
  std::string New(ChildProcess& c, std::uint32_t w, std::uint32_t h, std::uint32_t format, std::uint32_t depth = 0) {
    const std::vector<std::string> reply =
        Words(Ask(c, "new " + std::to_string(w) + " " + std::to_string(h) + " " + H(format) + " 0"));
    EXPECT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply[1], "0");
    const std::string id = reply.size() == 3 ? reply[2] : "-";
    if (depth != 0) {
      EXPECT_EQ(Ask(c, "set " + id + " 0x1A0004 " + std::to_string(depth)), "set 0");
    }
    return id;
  }
  // Bytes written at an element offset through the server's handler (9009): its status.
  std::string Write(ChildProcess& c, const std::string& id, const std::string& hex, std::uint64_t offset = 0) {
    return Words(Ask(c, "raw 9009 " + id + " " + Quad(offset) + Word(static_cast<std::uint32_t>(hex.size() / 2)) + hex +
                            " 0"))[1];
  }
  // Bytes read through the server's handler (9008): "<status> <hex>".
  std::string Read(ChildProcess& c, const std::string& id, std::uint32_t bytes, std::uint64_t offset = 0) {
    const std::vector<std::string> reply =
        Words(Ask(c, "raw 9008 " + id + " " + Quad(offset) + Word(bytes) + " " + std::to_string(bytes)));
    return reply[1] + " " + reply[2];
  }
  // The buffer's 32-byte handle, as hex.
  std::string HandleOf(ChildProcess& c, const std::string& id) { return Words(Ask(c, "get " + id + " 0xA0020"))[2]; }
};

}  // namespace buffer_road
