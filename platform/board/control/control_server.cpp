/*
 * Runs the board control server on one thread. board_control_start makes the listening Unix socket
 * and an eventfd, copies the board table and hooks, then starts the thread running serve. serve
 * waits on the listening socket and the eventfd together and accepts one connection at a time,
 * serving it to the end before accepting the next, so other clients wait in the backlog. Each
 * request is read whole, handed to control_execute and answered with a reply record followed by
 * its payload. board_control_stop writes the eventfd, which ends both the accept wait and any
 * connection's wait, then joins the thread and removes the socket file.
 */
#include "platform/board/control/control_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/board/pci/board_log.h"
#include "platform/board/control/control_commands.h"
#include "platform/board/control/control_socket.h"

namespace plat::board {

namespace {

// The lock guards only start and stop. The serving thread reads table without it, so the table is
// filled before the thread starts and cleared only after the join.
struct ControlServer {
  std::mutex lock;  // start and stop
  bool running = false;
  int listen_fd = -1;
  int stop_fd = -1;
  std::string path;
  ControlTable table;
  std::thread thread;
};

ControlServer& server() {
  static ControlServer instance;
  return instance;
}

int make_listening_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies the terminating zero as well. control_socket_path returns empty for any path that would
  // not fit sun_path, so this stays inside the array.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  // A leftover socket file would make bind fail, hence the unlink just before. listen keeps up to
  // 16 clients pending while one is being served.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request and its answer; false when the connection is to be closed.
bool serve_request(ControlTable& table, int fd) {
  ControlRequest request{};
  if (!control_read_all(fd, std::as_writable_bytes(std::span(&request, 1)))) return false;
  ControlReply reply{};
  std::vector<std::byte> reply_payload;
  // Checked before the allocation below, so no request can make the server reserve more than
  // kControlMaxPayload (1 MiB).
  if (request.payload_size > kControlMaxPayload) {
    reply.status = kControlBadRequest;
    control_write_all(fd, std::as_bytes(std::span(&reply, 1)));
    return false;  // the stream cannot be resynchronised
  }
  std::vector<std::byte> payload(request.payload_size);
  if (!control_read_all(fd, payload)) return false;
  control_execute(table, request, payload, &reply, &reply_payload);
  // The reply record goes out before its payload. If either write fails, the connection is closed.
  return control_write_all(fd, std::as_bytes(std::span(&reply, 1))) &&
         control_write_all(fd, reply_payload);
}

// Waits for the next request; false on stop, end of stream or an idle client.
bool next_request_arrives(int fd, int stop_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  int ready = 0;
  do {
    // Each wait lasts at most kControlIoTimeoutSeconds (10 s), so a client idle that long is
    // dropped. EINTR restarts the wait with the full time-out.
    ready = ::poll(fds, 2, kControlIoTimeoutSeconds * 1000);
  } while (ready < 0 && errno == EINTR);
  // Stop is tested before input, so a request already waiting is not served once stop has been
  // signalled.
  return ready > 0 && fds[1].revents == 0 && (fds[0].revents & POLLIN) != 0;
}

void serve_connection(ControlTable& table, int fd, int stop_fd) {
  control_set_timeouts(fd);
  while (next_request_arrives(fd, stop_fd) && serve_request(table, fd)) {
  }
  ::close(fd);
}

void serve(ControlServer& state) {
  for (;;) {
    pollfd fds[2] = {{state.listen_fd, POLLIN, 0}, {state.stop_fd, POLLIN, 0}};
    // No time-out: only the eventfd or a new client wakes this wait.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      board_log(kBoardLogError, "board control: poll failed, serving stops");
      return;
    }
    // The eventfd is never read, so once written it stays readable and ends every later wait,
    // including the one inside serve_connection.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(state.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is ignored and the loop waits again.
    if (fd >= 0) serve_connection(state.table, fd, state.stop_fd);
  }
}

}  // namespace

bool board_control_start(std::span<Board*> boards, const BoardControlHooks& hooks) {
  ControlServer& state = server();
  std::lock_guard guard(state.lock);
  // A second start while a server runs fails and leaves the running server untouched.
  if (state.running) return false;
  state.path = control_socket_path();
  if (state.path.empty()) return false;
  state.listen_fd = make_listening_socket(state.path);
  if (state.listen_fd < 0) return false;
  state.stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (state.stop_fd < 0) {
    ::close(state.listen_fd);
    ::unlink(state.path.c_str());
    return false;
  }
  // A board's index in the table is its position in the span.
  state.table.boards.assign(boards.begin(), boards.end());
  state.table.hooks = hooks;
  state.running = true;
  // The lambda captures the static instance by reference, which outlives the thread.
  state.thread = std::thread([&state] { serve(state); });
  return true;
}

void board_control_stop() {
  ControlServer& state = server();
  std::lock_guard guard(state.lock);
  if (!state.running) return;
  const std::uint64_t one = 1;
  // Writing 1 makes the eventfd readable, and that alone wakes the thread; the result of the write
  // is not checked.
  [[maybe_unused]] const ssize_t written = ::write(state.stop_fd, &one, sizeof one);
  state.thread.join();
  ::close(state.listen_fd);
  ::close(state.stop_fd);
  ::unlink(state.path.c_str());
  // Cleared only after the join, so the serving thread never sees a half-reset table.
  state.table = ControlTable{};
  state.running = false;
}

}  // namespace plat::board
