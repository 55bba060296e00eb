/*
 * Opens a COM name by checking that the machine's serial map in the registry names it, turning its
 * number into a board and port, and reading the terminal path from the matching file under the
 * machine folder; the terminal opens non-blocking. Each port pairs the terminal with an event
 * file. comm_cancel adds to that file's counter and nothing reads it back, so every transfer in
 * Move, which polls both files, stops from then on. Reads and writes share Move and differ only in
 * the poll event and the system call.
 */
#include "platform/win/devices/comm_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/win/machine/machine.h"
#include "platform/win/registry/registry.h"

namespace plat {

struct CommPort {
  int fd = -1;
  int cancelled = -1;  // an event file, readable once the port's transfers were ended
};

namespace {

constexpr char kSerialMap[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr std::uint32_t kValueBuffer = 300;

// True when the machine's serial-port map holds "COM<number>".
bool Mapped(std::uint32_t number) {
  RegistryKey* key = nullptr;
  if (reg_open_key(RegistryRoot::kLocalMachine, kSerialMap, &key) != 0) return false;
  const std::string wanted = "COM" + std::to_string(number);
  bool found = false;
  // Values are enumerated by index until enumeration fails; a match needs a string value whose
  // data is exactly "COM<n>", and the value's name is not compared. One byte is kept back from the
  // data buffer so the data stays zero-terminated.
  for (std::uint32_t index = 0; !found; ++index) {
    char name[kValueBuffer] = {}, data[kValueBuffer] = {};
    std::uint32_t nameSize = sizeof name, dataSize = sizeof data - 1, type = 0;
    if (reg_enum_value(key, index, name, &nameSize, &type, data, &dataSize) != 0) break;
    found = type == kRegSz && wanted == data;
  }
  reg_close_key(key);
  return found;
}

using Clock = std::chrono::steady_clock;

int Left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped at zero, so a deadline already passed makes poll return at once.
  return left > 0 ? static_cast<int>(left) : 0;
}

// Moves bytes with `step` whenever the line is ready for `events`, until all
// moved, the deadline, or the port's transfers are ended.
template <typename Step>
bool Move(const CommPort& port, short events, std::uint32_t size, std::uint32_t timeout_ms, std::uint32_t* count,
          Step step) {
  // One deadline covers the whole transfer, not each chunk.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  *count = 0;
  while (*count < size) {
    pollfd ready[2] = {{port.fd, events, 0}, {port.cancelled, POLLIN, 0}};
    const int polled = ::poll(ready, 2, Left(deadline));
    if (polled < 0 && errno == EINTR) continue;
    // A poll that timed out answers true with the partial count; a poll error answers false.
    if (polled <= 0) return polled == 0;
    // Cancellation wins even when the line is also ready in the same poll.
    if (ready[1].revents != 0) return false;
    const ssize_t moved = step(*count);
    if (moved < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // Zero bytes moved (end of file on a read) ends the transfer with false.
    if (moved <= 0) return false;
    *count += static_cast<std::uint32_t>(moved);
  }
  return true;
}

}  // namespace

CommPort* comm_open(const std::string& name) {
  unsigned number = 0;
  const char* text = name.rfind("\\\\.\\", 0) == 0 ? name.c_str() + 4 : name.c_str();
  // The "\\.\" prefix is optional; numbers below kCommFirstBoardNumber are the machine's own and
  // are rejected.
  if (std::sscanf(text, "COM%u", &number) != 1 || number < kCommFirstBoardNumber || !Mapped(number)) return nullptr;
  // COM9 gives 9 - 3 = 6: board 1, port 2, so the file "serial/board1-port2".
  const std::uint32_t board = (number - kCommFirstBoardNumber) / kCommNumbersPerBoard;
  const std::uint32_t port = (number - kCommFirstBoardNumber) % kCommNumbersPerBoard;
  std::ifstream file(machine_path("serial/board" + std::to_string(board) + "-port" + std::to_string(port)));
  std::string terminal;
  // The file's first line is the terminal's path; a missing file or an empty line fails the open.
  if (!std::getline(file, terminal) || terminal.empty()) return nullptr;
  const int fd = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const int cancelled = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (cancelled < 0) {
    ::close(fd);
    return nullptr;
  }
  return new CommPort{fd, cancelled};
}

void comm_close(CommPort* port) {
  if (port == nullptr) return;
  ::close(port->fd);
  ::close(port->cancelled);
  delete port;
}

void comm_cancel(CommPort* port) {
  if (port == nullptr) return;
  const std::uint64_t one = 1;
  // Adds 1 to the counter, which stays readable from then on.
  [[maybe_unused]] const ssize_t written = ::write(port->cancelled, &one, sizeof one);
}

bool comm_read(CommPort* port, void* buffer, std::uint32_t size, std::uint32_t timeout_ms, std::uint32_t* count) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  return Move(*port, POLLIN, size, timeout_ms, count,
              [&](std::uint32_t done) { return ::read(port->fd, bytes + done, size - done); });
}

bool comm_write(CommPort* port, const void* buffer, std::uint32_t size, std::uint32_t timeout_ms,
                std::uint32_t* count) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  return Move(*port, POLLOUT, size, timeout_ms, count,
              [&](std::uint32_t done) { return ::write(port->fd, bytes + done, size - done); });
}

}  // namespace plat
