// A client of "QelApi.dll" for the pixel-processor tests. "open" opens the
// SDK, which loads the device-control module and through it the server
// driver; "host" instead serves the boards from the server driver built into
// this program, so that "dispatch" reaches the very module that serves the
// requests. Requests go to this process's own board server. Line by line:
//   open | host                the SDK / the built-in server driver        -> "open <s>" | "host <s>"
//   send <board> <cmd> <hex>   a request; hex is the payload from offset 36
//                                                  -> "answer <send s> <status> <payload hex>"
//   callback                   address of this process's client callback  -> "callback <address>"
//   calls                      client callbacks so far                    -> "calls <n> <last type> <last count>"
//   dispatch <board> <device> <value>  a class-4 message handed to the module's dispatch (host only)
//                                                                          -> "dispatch"
//   threads                    the module's event thread starts (host only) -> "threads <n>"
//   state <handle hex> | null  PixProGetState of that handle (host only)   -> "state <kind>"
//   kind <board> <device> <k>  the board-side device record's kind word set (host only) -> "kind"
//   closeinstance              the server driver's instance closed under the module (slot 16)
//                                                                          -> "closeinstance <s>"
#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "driver/user/tests/helper_support.h"
#include "source/QelPixP/PixPro.h"
#include "source/QelPixP/PixProEvents.h"
#include "source/firmware/tests/sdk_client.h"

using namespace qelapi;

namespace {

std::atomic<std::uint32_t> g_calls{0}, g_lastType{0}, g_lastCount{0};

std::uint32_t ClientCallback(std::uint64_t, std::uint32_t type, std::uint32_t count) {
  g_lastType = type;
  g_lastCount = count;
  ++g_calls;
  return 0;
}

std::string Dispatch(std::istringstream& in) {
  const std::uint32_t board = helper::Number(in), device = helper::Number(in), value = helper::Number(in);
  std::uint8_t message[32] = {};
  std::memcpy(message + 16, &value, 4);
  std::memcpy(message + 24, &device, 4);
  message[28] = static_cast<std::uint8_t>(board << 4);
  ApiLock();
  PixProDispatchMessage(message);
  ApiUnlock();
  return "dispatch";
}

std::string State(std::istringstream& in) {
  std::string hex;
  in >> hex;
  if (hex == "null") return "state " + std::to_string(PixProGetState(nullptr));
  QelHandle handle{};
  const std::vector<std::uint8_t> bytes = helper::Bytes(hex);
  std::memcpy(&handle, bytes.data(), std::min(bytes.size(), sizeof handle));
  return "state " + std::to_string(PixProGetState(&handle));
}

std::string Kind(std::istringstream& in) {
  const std::uint32_t board = helper::Number(in), device = helper::Number(in), kind = helper::Number(in);
  PixProSharedBlock()->boardDevices[board % kPixProBoardSlots].devices[device % kPixProMaxDevices].kind = kind;
  return "kind";
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (std::string reply; sdk_client::ClientLine(command, in, &reply)) return reply;
  if (command == "host") return "host " + std::to_string(sdk_client::Host());
  if (command == "callback") return "callback " + std::to_string(reinterpret_cast<std::uint64_t>(&ClientCallback));
  if (command == "calls")
    return "calls " + std::to_string(g_calls) + " " + std::to_string(g_lastType) + " " + std::to_string(g_lastCount);
  if (command == "dispatch") return Dispatch(in);
  if (command == "threads") return "threads " + std::to_string(PixProEventThreadStarts());
  if (command == "state") return State(in);
  if (command == "kind") return Kind(in);
  return "unknown " + command;
}

}  // namespace

int main() {
  if (!sdk_client::Load()) return 1;
  return helper::Serve(Run);
}
