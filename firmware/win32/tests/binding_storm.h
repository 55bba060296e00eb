// A binding used by message threads while the instance closes and opens
// again: three threads call an entry without pause while `reload` unloads
// and loads the library `rounds` times. The number of calls that answered
// (`call` true).
//
// Each round unloads only once a call answered since the round before: on a
// loaded machine the callers may not run at all while a burst of reloads
// goes by, and such a storm would prove nothing. A binding that stops
// answering after a reload makes each round wait out its share of a minute,
// and the storm answers fewer calls than rounds.
#pragma once

#include <atomic>
#include <chrono>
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (int round = 0; round < rounds; ++round) {
    const std::uint32_t seen = answered.load();
    while (answered.load() == seen && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    reload();
  }
  calling = false;
  for (std::thread& caller : callers) caller.join();
  return answered.load();
}
