/*
 * Kernel clock calls built on std::chrono: the performance counter and tick count read the
 * monotonic steady clock, system time reads the wall clock moved to a 1601 epoch, and the two
 * waits spin or sleep after calling notice_blocking.
 */
#include "platform/kernel/sync/time.h"

#include <chrono>
#include <thread>

#include "platform/kernel/sync/blocking.h"
#include "platform/kernel/sync/irql.h"

namespace plat::kernel {

namespace {
using Clock = std::chrono::steady_clock;
const Clock::time_point g_host_start = Clock::now();
// From the Unix epoch to 1601-01-01 in 100-nanosecond units.
constexpr std::int64_t kEpochDifference = 116444736000000000LL;
}  // namespace

std::uint64_t query_performance_counter(std::uint64_t* frequency) {
  if (frequency) *frequency = kPerformanceFrequency;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch());
  // Dividing nanoseconds by 100 gives 10 MHz ticks, e.g. 1,234,567 ns becomes 12,345.
  return static_cast<std::uint64_t>(ns.count() / 100);
}

std::int64_t query_system_time() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return ns.count() / 100 + kEpochDifference;
}

std::uint64_t query_tick_count_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_host_start).count());
}

void stall_execution(std::uint32_t microseconds) {
  notice_blocking();
  auto until = Clock::now() + std::chrono::microseconds(microseconds);
  while (Clock::now() < until) {
  }
}

void delay_execution(std::int64_t interval) {
  check_may_block("sleep");
  notice_blocking();
  // A negative interval counts from now (-10000 sleeps 1 ms); a positive one is an absolute system
  // time, so a time already past gives no sleep.
  std::int64_t relative = interval < 0 ? -interval : interval - query_system_time();
  if (relative > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(relative * 100));
}

}  // namespace plat::kernel
