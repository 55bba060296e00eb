// How a service process tells the process that started it that its
// dispatcher listens: over a local socket pair whose one end the starter
// keeps and whose other end only the service process is given, inherited as
// it starts and named to it by "PLAT_SERVICE_READY=<descriptor>:<inode>".
// The starter takes the report only from the service's own process, as the
// kernel tells it the sender of each message, and takes the end of the
// socket (the service process gone, or its dispatcher given up) for a start
// that failed. No other account reaches the socket or speaks there in the
// service's name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace plat::service_readiness {

inline constexpr const char* kVariable = "PLAT_SERVICE_READY";

// What the service process sends once its dispatcher listens.
struct ReadyRecord {
  std::uint32_t size;  // sizeof(ReadyRecord)
};
static_assert(sizeof(ReadyRecord) == 4);

enum class Outcome { kReady, kEnded, kTimedOut };

// The starter's side, for one start.
class Report {
 public:
  Report();
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;
  bool ok() const { return starter_end_ >= 0; }
  // The end the new process inherits, and the variable that names it there.
  int service_end() const { return service_end_; }
  std::string variable() const;
  // Once the process has started: the starter keeps no copy of its end.
  void close_service_end();
  // Waits for the report of the process `service`.
  Outcome wait(pid_t service, std::uint32_t timeout_ms);

 private:
  int starter_end_ = -1;
  int service_end_ = -1;
  std::uint64_t inode_ = 0;
};

// The service process's side: tells its starter, once, that the dispatcher
// is ready, or (false) lets go of the socket without a report. Nothing when
// no starter gave it one.
void report(bool ready);

}  // namespace plat::service_readiness
