// The connection of one pipe instance: a message-keeping local socket
// (sequenced packets), each message one packet led by a tag byte, so that an
// empty message is told apart from the end of the connection.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace plat::pipe_socket {

// A socket descriptor, closed with its owner.
struct Socket {
  int fd = -1;
  explicit Socket(int descriptor) : fd(descriptor) {}
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  // Wakes every thread blocked on the socket; they see the end of the connection.
  void shut_down() const;
};

// A listening socket bound to `path`, or -1. It holds one client waiting
// for the accept; a second is refused at once (EAGAIN).
int listen_at(const std::string& path);
// A connection to the socket at `path`, made without waiting; -1 with errno
// (ECONNREFUSED: no one listens there any more, EAGAIN: another client came
// first).
int connect_to(const std::string& path);
// The client of a listening socket (waiting for it unless `wait` is false);
// -1 when none came or the socket was shut down. Once a client came the
// socket refuses every other: it is done with.
int accept_client(int listener, bool wait);
// How many clients wait in the queue of the listening socket whose file is
// `socket_file` (0 or 1), without touching it; -1 when the system does not
// tell.
int clients_waiting(const struct stat& socket_file);
// Who is at the other end of a connection, as it was when it connected.
bool peer_of(int fd, std::int32_t* pid, std::uint32_t* uid, std::uint32_t* gid);

// kErrorSuccess, kErrorNoData (the other end is gone), kErrorInvalidParameter.
std::uint32_t send_message(int fd, std::span<const std::byte> message);
// Waits for the next message and takes it: its first buffer.size() bytes go
// to `buffer`, the rest (when longer) to *rest, its length to *length.
// kErrorSuccess, kErrorBrokenPipe (the other end is gone), kErrorInvalidData
// (a packet no pipe end writes: dropped).
std::uint32_t receive_message(int fd, std::span<std::byte> buffer, std::vector<std::byte>* rest,
                              std::uint32_t* length);
// What a wait for the other end to take the messages sent to it came to.
enum class Taken {
  kAll,        // it took them, or went and they went with it
  kEnded,      // the connection ended (the other end went, or this end was shut down)
  kPeerDone,   // the other end ended its writing side (no pipe end does but by going)
  kTimedOut,   // still unread at the deadline
};
// Waits until the other end has taken every message sent to it, for
// `limit` at most. Nothing tells when the other end reads, so the queue is
// looked at after each of a growing series of short waits, which the
// connection's end cuts short.
Taken wait_until_taken(int fd, std::chrono::milliseconds limit);

}  // namespace plat::pipe_socket
