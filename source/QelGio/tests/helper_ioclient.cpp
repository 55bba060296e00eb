// A client of "QelApi.dll" for the general I/O and serial-port commands:
// "open" opens the SDK, which loads the device-control module and through it
// the server driver; every request then goes to this process's own board
// server. Driven line by line:
//   open | close               the SDK                                   -> "open <s>" | "close <s>"
//   send <board> <cmd> <hex>   a request; hex is the payload from offset 36
//                                                       -> "answer <send status> <status> <payload hex>"
//   callback                   address of this process's client callback -> "callback <address>"
//   calls                      client callbacks so far   -> "calls <n> <last value> <last count> <last context>"
//   closeinstance              the server driver's instance closed under the module (slot 16)
//                                                                         -> "closeinstance <s>"
#include <atomic>
#include <sstream>
#include <string>

#include "driver/user/tests/helper_support.h"
#include "source/firmware/tests/sdk_client.h"

namespace {

std::atomic<std::uint32_t> g_calls{0}, g_value{0}, g_count{0};
std::atomic<std::uint64_t> g_context{0};

std::uint32_t ClientCallback(std::uint64_t context, std::uint32_t value, std::uint32_t count) {
  g_context = context;
  g_value = value;
  g_count = count;
  ++g_calls;
  return 0;
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string command, reply;
  in >> command;
  if (sdk_client::ClientLine(command, in, &reply)) return reply;
  if (command == "callback") return "callback " + std::to_string(reinterpret_cast<std::uintptr_t>(&ClientCallback));
  if (command == "calls")
    return "calls " + std::to_string(g_calls.load()) + " " + std::to_string(g_value.load()) + " " +
           std::to_string(g_count.load()) + " " + std::to_string(g_context.load());
  return "unknown " + command;
}

}  // namespace

int main() {
  if (!sdk_client::Load()) return 1;
  return helper::Serve(Run);
}
