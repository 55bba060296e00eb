// Long module calls (program, reset, firmware state, read to a file) run on
// a short-lived worker thread while the interface's thread waits, keeping
// the interface alive and taking the worker's progress steps, which it hands
// to the caller's progress callback on its own thread.
#pragma once

#include <cstdint>

#include "source/vkm/QelDevManCtrl.h"

class UserInterface;

inline constexpr std::uint32_t kOperationProgram = 1;
inline constexpr std::uint32_t kOperationReset = 2;
inline constexpr std::uint32_t kOperationFirmwareState = 3;
inline constexpr std::uint32_t kOperationReadToFile = 4;

struct NewThreadRequest {
  std::uint32_t boardIndex = 0;
  std::uint32_t subIndex = 0;
  std::uint32_t sectionIndex = 0;  // 65535: the whole flash
  std::uint32_t options = 0;       // of QelWriteFirmware (its low byte)
  char fileName[260] = {};
  QelDevManProgress progress = nullptr;  // called on the waiting thread
  void* context = nullptr;
  std::uint32_t result = 0;     // the module's status, written by the worker
  std::uint32_t operation = 0;  // kOperation...
  std::uint32_t done = 0;       // 1 once the worker has finished
  UserInterface* window = nullptr;  // kept alive while the worker runs; may be null
  const QelDevManCtrlInterface* table = nullptr;
};

class NewThread {
 public:
  virtual ~NewThread() = default;
  // Runs the request's operation on a worker thread and waits for it; the
  // result, or the result as the caller left it when no thread can start.
  std::uint32_t RunWithWorkerThread(NewThreadRequest* request);
};
