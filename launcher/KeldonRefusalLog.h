// The share of the machine log that one account's refused requests may take.
// Every account may send the service as many requests as it likes, and each
// refusal is worth a log line; an account that is no administrator gets
// kKeldonRefusalLines lines at once and one more every
// kKeldonRefusalRefillMs, so that its refusals cannot push the service's
// other lines out of the log, whose size is bounded.
#pragma once

#include <cstdint>

#include "launcher/KeldonRequests.h"
#include "qellib/QelLog.h"

inline constexpr std::uint32_t kKeldonRefusalLines = 32;
inline constexpr std::uint32_t kKeldonRefusalRefillMs = 1000;

// Whether a refusal of the sender's may be logged now; takes one line of its
// share. The first refusal not logged logs that, the next one logged how many
// were not.
bool KeldonRefusalMayBeLogged(const KeldonSender& sender);

// A refusal's line at level 0, when the sender's share allows it.
template <typename... Args>
void LogRefusal(const KeldonSender& sender, const char* sourceFile, std::int32_t line, const char* format,
                Args... args) {
  if (KeldonRefusalMayBeLogged(sender)) LogPutLog(kQelLogError, sourceFile, line, format, args...);
}
