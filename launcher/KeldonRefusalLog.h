// The share of the machine log that one account's requests may take. Every
// account may send the service as many requests, controls and broken
// connections as it likes, and each may be worth a log line (a refusal, a
// control that starts nothing, a message that is no message, an answer that
// could not go); an account that is no administrator gets
// kKeldonRefusalLines lines at once and one more every
// kKeldonRefusalRefillMs, so that its requests cannot push the service's own
// lines out of the log, whose size is bounded.
#pragma once

#include <cstdint>

#include "launcher/KeldonRequests.h"
#include "qellib/QelLog.h"

inline constexpr std::uint32_t kKeldonRefusalLines = 32;
inline constexpr std::uint32_t kKeldonRefusalRefillMs = 1000;

// Whether a line of the sender's may be logged now; takes one line of its
// share. The first line not logged logs that, the next one logged how many
// were not.
bool KeldonRefusalMayBeLogged(const KeldonSender& sender);

// A line that a request of the sender caused, at the level, when the
// sender's share allows it.
template <typename... Args>
void LogForSender(const KeldonSender& sender, std::uint32_t level, const char* sourceFile, std::int32_t line,
                  const char* format, Args... args) {
  if (KeldonRefusalMayBeLogged(sender)) LogPutLog(level, sourceFile, line, format, args...);
}

// A refusal's line at level 0, when the sender's share allows it.
template <typename... Args>
void LogRefusal(const KeldonSender& sender, const char* sourceFile, std::int32_t line, const char* format,
                Args... args) {
  LogForSender(sender, kQelLogError, sourceFile, line, format, args...);
}
