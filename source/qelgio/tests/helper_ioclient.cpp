// A client of "QelApi.dll" for the general I/O and serial-port commands:
// "open" opens the SDK, which loads the device-control module and through it
// the server driver; every request then goes to this process's own board
// server. Driven line by line:
//   open | close               the SDK                                   -> "open <s>" | "close <s>"
//   send <board> <cmd> <hex>   a request; hex is the payload from offset 36
//                                                       -> "answer <send status> <status> <payload hex>"
//   callback                   address of this process's client callback -> "callback <address>"
//   calls                      client callbacks so far   -> "calls <n> <last value> <last count> <last context>"
//   slow <ms>                  each callback from now on gives the API lock back and keeps its answer so long -> "slow"
//   entered                    client callbacks begun so far                 -> "entered <n>"
//   closeinstance              the server driver's instance closed under the module (slot 16)
//                                                                         -> "closeinstance <s>"
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "driver/user/tests/helper_support.h"
#include "source/firmware/tests/sdk_client.h"

namespace {

std::atomic<std::uint32_t> g_calls{0}, g_value{0}, g_count{0}, g_entered{0}, g_slowMs{0};
std::atomic<std::uint64_t> g_context{0};

// A callback that waits, as a client may, with the lock its delivery holds given back.
void KeepTheAnswer() {
  if (g_slowMs == 0) return;
  using namespace qelapi;
  const std::uint32_t depth = sdk_client::Sdk<QelManUnlockThreadFn>("QelManUnlockThread")(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(g_slowMs.load()));
  sdk_client::Sdk<QelManRelockThreadFn>("QelManRelockThread")(depth);
}

std::uint32_t ClientCallback(std::uint64_t context, std::uint32_t value, std::uint32_t count) {
  ++g_entered;
  KeepTheAnswer();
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
  if (command == "slow") {
    g_slowMs = helper::Number(in);
    return "slow";
  }
  if (command == "entered") return "entered " + std::to_string(g_entered.load());
  return "unknown " + command;
}

}  // namespace

int main() {
  if (!sdk_client::Load()) return 1;
  return helper::Serve(Run);
}
