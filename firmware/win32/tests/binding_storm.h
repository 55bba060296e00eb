// A binding used by message threads while the instance closes and opens
// again: three threads call an entry without pause while `reload` unloads
// and loads the library `rounds` times. The number of calls that answered
// (`call` true).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

template <typename Call, typename Reload>
std::uint32_t CallsWhileReloading(int rounds, Call call, Reload reload) {
  std::atomic<bool> calling{true};
  std::atomic<std::uint32_t> answered{0};
  std::vector<std::thread> callers;
  for (int n = 0; n < 3; ++n)
    callers.emplace_back([&] {
      while (calling)
        if (call()) ++answered;
    });
  for (int round = 0; round < rounds; ++round) reload();
  calling = false;
  for (std::thread& caller : callers) caller.join();
  return answered.load();
}
