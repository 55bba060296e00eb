/*
 * Keeps a per-account budget of log lines under one mutex. Each call first tops up the account's
 * share by the time elapsed since its last call. It then either spends one line or counts the line
 * as unlogged, and reports that count once a line is allowed again. Administrators never draw on a
 * share.
 */
#include "launcher/KeldonRefusalLog.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

struct Share {
  double lines = kKeldonRefusalLines;
  Clock::time_point filled = Clock::now();
  std::uint32_t unlogged = 0;
};

struct Shares {
  std::mutex mutex;
  std::map<std::uint32_t, Share> ofAccount;
};

// Never destroyed: a message thread may still refuse a request as the process ends.
Shares& AllShares() {
  static Shares& shares = *new Shares;
  return shares;
}

}  // namespace

bool KeldonRefusalMayBeLogged(const KeldonSender& sender) {
  if (sender.administrator) return true;
  Shares& shares = AllShares();
  std::uint32_t unlogged = 0;
  {
    std::lock_guard lock(shares.mutex);
    // An account seen for the first time gets a share that starts full and is stamped now.
    Share& share = shares.ofAccount[sender.account];
    const Clock::time_point now = Clock::now();
    // The refill is fractional: 1500 ms since the last call, at 1000 ms per line, adds 1.5 lines,
    // capped at kKeldonRefusalLines (32).
    const double refilled = std::chrono::duration<double, std::milli>(now - share.filled).count() /
                            kKeldonRefusalRefillMs;
    share.lines = std::min<double>(kKeldonRefusalLines, share.lines + refilled);
    share.filled = now;
    if (share.lines < 1) {
      // Only the first line refused in a run writes this warning; later ones only raise the count.
      if (share.unlogged++ == 0)
        LogPutLog(kQelLogWarning, __FILE__, __LINE__,
                  "Keldon: Further refused requests of account %u are not logged for now.", sender.account);
      return false;
    }
    share.lines -= 1;
    std::swap(unlogged, share.unlogged);
  }
  if (unlogged != 0)
    LogPutLog(kQelLogWarning, __FILE__, __LINE__, "Keldon: %u refused requests of account %u were not logged.",
              unlogged, sender.account);
  return true;
}
