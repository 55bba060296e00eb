/*
 * Helpers shared by the server and the client for the control socket: building the socket path,
 * and reads and writes that move a whole buffer, retrying on interruption and partial transfers.
 */
#include "platform/board/control/control_socket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "platform/board/control/control_protocol.h"
#include "platform/win/machine/machine.h"

namespace plat::board {

std::string control_socket_path() {
  std::string path = plat::machine_path(kControlSocketName);
  // Empty when the machine directory is unset, or when the path and its terminating zero would not
  // fit sun_path.
  if (plat::machine_dir().empty() || path.size() >= sizeof(sockaddr_un{}.sun_path)) return {};
  return path;
}

void control_set_timeouts(int fd) {
  // The time-out applies to each recv and send separately, so a peer that keeps sending a byte now
  // and then never trips it.
  timeval timeout{kControlIoTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool control_read_all(int fd, std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // A return of 0 means end of stream. Like an error or a time-out, it makes the call return
    // false, possibly after some bytes were already stored.
    const ssize_t n = ::recv(fd, out.data() + done, out.size() - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool control_write_all(int fd, std::span<const std::byte> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace plat::board
