// A process binding the memory library as the server driver does.
//   load [label]   LoadQelMem          -> "1" | "0"
//   unload         UnloadQelMem        -> "ok"
//   call           a message allocated and freed through the wrappers -> "1" | "0"
//   loaded         whether "QelMem.dll" is in the process -> "1" | "0"
//   storm <rounds> three threads call a wrapper while the library is unloaded
//                  and loaded again that many times -> "storm <calls answered>"
//   bindloop <rounds> the library released that many times, each time once one of
//                  eight threads that call a wrapper at once after the release before
//                  bound it again -> "bindloop <calls answered> <longest release in ms>"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>
#include <string>

#include "driver/user/tests/helper_support.h"
#include "firmware/win32/QelMemBinding.h"
#include "firmware/win32/tests/binding_storm.h"
#include "platform/win/loader/library.h"
#include "qellib/QelLog.h"

namespace {

std::string Storm(int rounds) {
  const std::uint32_t answered = CallsWhileReloading(
      rounds, [] { return QelMemGetMessagingBoundaryUser() != nullptr; },
      [] {
        UnloadQelMem();
        LoadQelMem(nullptr);
      });
  return "storm " + std::to_string(answered);
}

// Releases beside eight callers that bind the library again: after each
// release the callers make one call each, all at once, and the next release
// comes as soon as one of them answered (it bound the library).
std::string BindLoop(int rounds) {
  std::atomic<int> round{0};  // -1 ends the callers
  std::atomic<std::uint32_t> answered{0};
  std::vector<std::thread> callers;
  for (int n = 0; n < 8; ++n)
    callers.emplace_back([&] {
      for (int done = 0;;) {
        while (round.load() == done) std::this_thread::yield();
        if ((done = round.load()) < 0) return;
        if (QelMemGetMessagingBoundaryUser() != nullptr) ++answered;
      }
    });
  std::chrono::steady_clock::duration longest{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (int n = 1; n <= rounds; ++n) {
    const std::uint32_t seen = answered.load();
    round = n;
    while (answered.load() == seen && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    UnloadQelMem();
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
  }
  round = -1;
  for (std::thread& caller : callers) caller.join();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
  return "bindloop " + std::to_string(answered.load()) + " " + std::to_string(ms);
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  std::string label;
  in >> command >> label;
  if (command == "load") return LoadQelMem(label.empty() ? nullptr : label.c_str()) ? "1" : "0";
  if (command == "unload") {
    UnloadQelMem();
    return "ok";
  }
  if (command == "call") {
    void* message = nullptr;
    std::uint64_t reference = 0;
    if (!QelMemAllocMsg(64, &message, &reference)) return "0";
    return QelMemFreeMsg(message) ? "1" : "0";
  }
  if (command == "storm") return Storm(std::stoi(label));
  if (command == "bindloop") return BindLoop(std::stoi(label));
  if (command == "loaded") return plat::find_loaded_library("QelMem.dll") != nullptr ? "1" : "0";
  return "unknown";
}

}  // namespace

int main() {
  LoadQelLog();
  return helper::Serve(Run);
}
