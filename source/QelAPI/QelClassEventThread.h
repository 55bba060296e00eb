// The event thread of a class of driver messages (the pixel processor's
// events, class 4): one per process and class, reference counted. The
// first start registers the class with the board library, takes its event,
// starts the thread at the highest priority the system allows and waits up
// to 5000 ms for its start signal; later starts only count. The thread waits
// for the class's event or its stop; on the event it takes the API lock and
// hands every queued 32-byte message to the class's dispatch, yielding
// between them. The last stop signals the stop, waits up to 5000 ms for the
// thread's end and gives the class's event back.
//
// Lock order: the thread's guard, then (inside the thread only) the API lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/win/objects.h"
#include "source/QelAPI/QelStatus.h"

struct QelClassEventThread {
  std::uint32_t messageClass;
  void (*dispatch)(const std::uint8_t* message);  // 32 bytes, called with the API lock held
  std::mutex guard{};
  std::uint32_t starts = 0;
  plat::Handle started = plat::kNullHandle;
  plat::Handle ended = plat::kNullHandle;
  plat::Handle stop = plat::kNullHandle;
};

inline constexpr std::uint32_t kQelClassMessageSize = 32;

// 0, or 86 when the thread could not be started (nothing is then held).
QelStatus QelClassEventThreadStart(QelClassEventThread& thread, std::uint32_t board);
// 0, or 86 when the last stop found no thread end in time.
QelStatus QelClassEventThreadStop(QelClassEventThread& thread);
std::uint32_t QelClassEventThreadStarts(QelClassEventThread& thread);
