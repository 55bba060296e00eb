#include "source/vkm/VkmFlashClaim.h"

#include <array>
#include <atomic>

#include "platform/win/processes/process.h"
#include "qellib/QelLog.h"
#include "source/vkm/VkmShared.h"

namespace {

// This process's thread that has each board claimed; 0 for none.
constinit std::array<std::atomic<std::uint32_t>, kVkmMaxBoards> g_threads{};

std::atomic_ref<std::uint64_t> SharedClaim(std::uint32_t board) {
  return std::atomic_ref(VkmGetSharedData()->programmers[board]);
}

// A claim word: the process id in the upper half, the low half of its start
// time in the lower; 0 when the board is free.
std::uint64_t OwnClaim() {
  const plat::ProcessIdentity self = plat::current_process();
  return std::uint64_t{static_cast<std::uint32_t>(self.pid)} << 32 | static_cast<std::uint32_t>(self.start_time);
}

// Another process's claim, and that process still runs.
bool HeldByAnother(std::uint64_t claim, std::uint64_t own) {
  if (claim == 0 || claim == own) return false;
  const std::uint64_t started = plat::process_start_time(static_cast<std::int32_t>(claim >> 32));
  return started != 0 && static_cast<std::uint32_t>(started) == static_cast<std::uint32_t>(claim);
}

std::uint32_t Refuse(std::uint32_t board) {
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s[%u]: the board's flash is being programmed: refused.", kVkmLabel,
            static_cast<unsigned>(board));
  return kVkmBoardInUse;
}

}  // namespace

std::uint32_t VkmClaimFlash(std::uint32_t board) {
  if (board >= kVkmMaxBoards) return kVkmIndexOutOfRange;
  std::uint32_t none = 0;
  if (!g_threads[board].compare_exchange_strong(none, plat::current_thread_id())) return Refuse(board);
  const std::uint64_t own = OwnClaim();
  std::uint64_t held = SharedClaim(board).load();
  do {
    if (HeldByAnother(held, own)) {
      g_threads[board] = 0;
      return Refuse(board);
    }
  } while (!SharedClaim(board).compare_exchange_weak(held, own));
  return kVkmOk;
}

void VkmReleaseFlash(std::uint32_t board) {
  if (board >= kVkmMaxBoards) return;
  std::uint64_t own = OwnClaim();
  SharedClaim(board).compare_exchange_strong(own, 0);
  g_threads[board] = 0;
}

std::uint32_t VkmFlashBusy(std::uint32_t board) {
  if (board >= kVkmMaxBoards) return kVkmOk;
  const std::uint32_t thread = g_threads[board].load();
  if (thread != 0 && thread != plat::current_thread_id()) return Refuse(board);
  return HeldByAnother(SharedClaim(board).load(), OwnClaim()) ? Refuse(board) : kVkmOk;
}
