// A process binding the device-control module as the server driver does.
//   load           LoadVkmModule                       -> "1" | "0"
//   call           an entry through its wrapper         -> "<status> <text>"
//   storm <rounds> three threads call an entry while the module is unloaded
//                  and loaded again that many times     -> "storm <calls answered>"
//   loaded         whether "Ormel.VKM" is in the process -> "1" | "0"
#include <sstream>
#include <string>

#include "driver/user/tests/helper_support.h"
#include "firmware/win32/QelVkmLoader.h"
#include "firmware/win32/tests/binding_storm.h"
#include "platform/win/loader/library.h"
#include "qellib/QelLog.h"

namespace {

std::uint32_t Call(std::string* text) {
  char out[64] = {};
  const std::uint32_t status = QelGetEnvironmentVariable(out, sizeof out);
  if (text != nullptr) *text = out;
  return status;
}

// Message threads ask for entries while the instance closes and opens again.
std::string Storm(int rounds) {
  const std::uint32_t answered = CallsWhileReloading(
      rounds, [] { return Call(nullptr) == 0; },
      [] {
        UnloadVkmModule();
        LoadVkmModule();
      });
  return "storm " + std::to_string(answered);
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "load") return LoadVkmModule() ? "1" : "0";
  if (command == "call") {
    std::string text;
    const std::uint32_t status = Call(&text);
    return std::to_string(status) + " " + text;
  }
  if (command == "storm") {
    int rounds = 0;
    in >> rounds;
    return Storm(rounds);
  }
  if (command == "loaded") return plat::find_loaded_library(kVkmModuleName) != nullptr ? "1" : "0";
  return "unknown";
}

}  // namespace

int main() {
  LoadQelLog();
  return helper::Serve(Run);
}
