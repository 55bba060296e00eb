/*
 * Runs a helper's line loop on standard input: once the SDK loads it says "ready", opens the
 * instance itself at "start" and hands every other line to the caller's function.
 */
#include "source/QelAcq/tests/acq_helper_serve.h"

#include <cstdio>
#include <iostream>

#include "source/firmware/tests/sdk_client.h"

namespace {

std::uint32_t CloseInstance() {
  return ManagerSlotAs<ManCloseInstanceFn>(QuilletManagerInterface(), kManCloseInstance)();
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Flushed so the parent's read sees each answer while this process waits for its next line.
  std::fflush(stdout);
}

}  // namespace

int AcqHelperServe(std::string (*answer)(const std::string& line)) {
  if (!sdk_client::Load()) return 1;
  Say("ready");
  bool started = false;
  std::string line;
  while (std::getline(std::cin, line) && line != "quit") {
    if (line != "start") {
      Say(answer(line));
      continue;
    }
    const std::uint32_t status = sdk_client::Host();
    started = true;
    Say("started " + std::to_string(status));
  }
  // Without a start nothing is closed; a close that fails gives exit code 2.
  return started && CloseInstance() != 0 ? 2 : 0;
}
