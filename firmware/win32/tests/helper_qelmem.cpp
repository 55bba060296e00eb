// A process binding the memory library as the server driver does.
//   load [label]   LoadQelMem          -> "1" | "0"
//   unload         UnloadQelMem        -> "ok"
//   call           a message allocated and freed through the wrappers -> "1" | "0"
//   loaded         whether "QelMem.dll" is in the process -> "1" | "0"
//   storm <rounds> three threads call a wrapper while the library is unloaded
//                  and loaded again that many times -> "storm <calls answered>"
#include <sstream>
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
  if (command == "loaded") return plat::find_loaded_library("QelMem.dll") != nullptr ? "1" : "0";
  return "unknown";
}

}  // namespace

int main() {
  LoadQelLog();
  return helper::Serve(Run);
}
