// A client of "QelApi.dll" on the road of the SDK's users: "open" opens the
// SDK, which loads the device-control module and through it the server
// driver; every request then goes to this process's own board server.
// Driven line by line:
//   open | close               the SDK                                        -> "open <s>" | "close <s>"
//   send <board> <cmd> <hex>   a request; hex is the payload from offset 36
//                                                            -> "answer <send status> <status> <payload hex>"
//   race <hex> <ms>            on the LUT whose handle is hex: one thread ramps it over and over
//                              while another frees it after ms milliseconds
//                              -> "race <ramps answered 0> <free status> <last ramp status>"
//   blocks                     contiguous blocks this process holds          -> "blocks <n>"
//   closeinstance              the server driver's instance closed under the module (slot 16)
//                                                                             -> "closeinstance <s>"
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "driver/user/tests/helper_support.h"
#include "firmware/win32/QelManagerInterface.h"
#include "source/firmware/tests/sdk_client.h"
#include "source/samples/sdk_requests.h"

using namespace qelapi;
using namespace sdk_requests;

namespace {

// A ramp over the whole of a 16-bit LUT of 2^20 entries, as long as it answers 0.
Bytes WholeRamp(const Bytes& lut) {
  Bytes request = lut;
  Word(request, 0);
  for (int c = 0; c < 3; ++c) Word(request, 0);
  Word(request, (1u << 20) - 1);
  for (int c = 0; c < 3; ++c) Word(request, 0xFFFF);
  return request;
}

std::string Race(std::istringstream& in) {
  std::string hex;
  in >> hex;
  const std::uint32_t ms = helper::Number(in);
  const Bytes lut = helper::Bytes(hex);
  std::atomic<std::uint32_t> ramps{0}, last{0};
  std::thread ramper([&] {
    const Bytes request = WholeRamp(lut);
    for (;;) {
      const std::uint32_t status = SendToBoard(0, 13013, request).status;
      last = status;
      if (status != 0) return;
      ++ramps;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  const std::uint32_t freed = SendToBoard(0, 13000, lut).status;
  ramper.join();
  return "race " + std::to_string(ramps.load()) + " " + std::to_string(freed) + " " + std::to_string(last.load());
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string command, reply;
  in >> command;
  if (sdk_client::ClientLine(command, in, &reply)) return reply;
  if (command == "race") return Race(in);
  if (command == "blocks") return sdk_client::BlocksLine();
  return "unknown " + command;
}

}  // namespace

int main() {
  if (!sdk_client::Load()) return 1;
  SdkModule() = sdk_client::Library();
  return helper::Serve(Run);
}
