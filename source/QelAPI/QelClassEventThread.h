// The event thread of a class of driver messages (general I/O edges, class 2;
// the pixel processor's events, class 4): one per process and class,
// reference counted. The first start registers the class with the board
// library, takes its event, starts the thread at the highest priority the
// system allows and waits up to 5000 ms for its start signal; later starts
// only count. The thread waits for the class's event or its stop; on the
// event it takes the API lock and hands the queued 32-byte messages to the
// class's dispatch one by one, yielding between them, until none is left or
// a stop is asked.
//
// The last stop ends the thread within 5000 ms whoever calls it, the
// instance's close included: it gives the API lock back while it waits (the
// thread drains under that lock, and a callback's delivery needs it too),
// and the drain looks for the stop between messages, so edges that keep
// coming cannot hold it. Every road of a stop gives the class back to the
// board library and drops the stopper's events; a thread that did not end in
// time is let go (86, logged) and drops its own references when it ends, so
// the next start begins afresh.
//
// Lock order: the API lock is given back before the thread's guard is taken
// and taken again after it is let go; under the guard only the board
// library's locks are taken. The thread itself takes the API lock alone,
// and the dispatch may take a lock of its own inside it, but must let that
// lock go before it delivers a callback (a delivery gives the API lock back
// while it waits for the client).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "source/QelAPI/QelStatus.h"

struct QelClassEventRun;  // one start's thread and its events

struct QelClassEventThread {
  std::uint32_t messageClass;
  void (*dispatch)(const std::uint8_t* message);  // 32 bytes, called with the API lock held
  std::mutex guard{};
  std::uint32_t starts = 0;
  std::shared_ptr<QelClassEventRun> run{};
};

inline constexpr std::uint32_t kQelClassMessageSize = 32;
inline constexpr std::uint32_t kQelClassThreadWaitMs = 5000;

// 0, or 86 when the thread could not be started (nothing is then held).
QelStatus QelClassEventThreadStart(QelClassEventThread& thread, std::uint32_t board);
// 0, or 86 when the last stop found no thread end in time.
QelStatus QelClassEventThreadStop(QelClassEventThread& thread);
std::uint32_t QelClassEventThreadStarts(QelClassEventThread& thread);

// The calling thread's hold of the API lock, given back for a scope: what a
// module holds its own guard around a start or a stop with is taken inside
// one, so that no thread waits for that guard while it holds the API lock.
class QelApiLockGivenBack {
 public:
  QelApiLockGivenBack();
  ~QelApiLockGivenBack();
  QelApiLockGivenBack(const QelApiLockGivenBack&) = delete;
  QelApiLockGivenBack& operator=(const QelApiLockGivenBack&) = delete;

 private:
  std::uint8_t depth_;
};
