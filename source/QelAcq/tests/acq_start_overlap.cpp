/*
 * Starts a board on a second thread while the test holds that board's named mutex, waits until one
 * waiter on that name is seen, briefly takes and drops the board's in-process section, then
 * releases the mutex, joins, and reports whether the waiter was seen and the start's status; if
 * the mutex cannot be taken it returns "overlap held 0" without starting anything.
 */
#include "source/QelAcq/tests/acq_start_overlap.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "source/QelAcq/AcqModule.h"
#include "source/QelAcq/tests/acq_mutex_waiters.h"

std::string StartUpWhileBoardHeld(std::uint32_t board, std::uint32_t (*startUp)()) {
  char name[64];
  std::snprintf(name, sizeof name, "%s_ACQ_%u", kAcqBoardName, board);
  auto request = std::make_unique<AcqBoardMutex>(board);
  if (!request->held()) return "overlap held 0";
  std::uint32_t status = 0xFFFFFFFF;
  std::thread starting([&] { status = startUp(); });
  const bool waited = acq_mutex_waiters::AwaitWaiters(name, 1);
  { std::lock_guard<std::recursive_mutex> section(AcqBoardSection(board)); }
  request.reset();
  starting.join();
  return "overlap " + std::to_string(waited ? 1 : 0) + " " + std::to_string(status);
}
