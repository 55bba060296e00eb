/*
 * Carries pipe messages over Unix sequenced-packet sockets, one packet per message: a one-byte
 * tag, then the payload. A server listens at a path and takes clients with accept_client; a client
 * connects with connect_to. Both ends get a send buffer sized for the largest message.
 * receive_message first peeks at a packet's full length, then splits it between the caller's
 * buffer and `rest`. wait_until_taken blocks until the other end has read all this end sent.
 */
#include "platform/win/pipe_socket.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/win/errors.h"
#include "platform/win/pipes.h"

namespace plat::pipe_socket {
namespace {

// With the tag, even an empty message is a one-byte packet, so a read of zero can only mean the
// connection ended.
constexpr std::byte kMessageTag{'M'};
// Room for the largest message twice over (the system doubles what it is
// asked for and keeps some for its own bookkeeping).
constexpr int kSendBuffer = static_cast<int>(kMaxPipeMessage) + 4096;

bool address_of(const std::string& path, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  // The path needs room for its terminating zero too, which the memcpy below copies.
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

void size_send_buffer(int fd) { ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer); }

ssize_t receive_retrying(int fd, msghdr* header, int flags) {
  ssize_t received;
  do {
    received = ::recvmsg(fd, header, flags);
  } while (received < 0 && errno == EINTR);
  return received;
}

}  // namespace

Socket::~Socket() {
  if (fd >= 0) ::close(fd);
}

void Socket::shut_down() const {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

int listen_at(const std::string& path) {
  sockaddr_un address;
  if (!address_of(path, &address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int connect_to(const std::string& path) {
  sockaddr_un address;
  if (!address_of(path, &address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // Nonblocking, so a listener with a full queue fails at once (errno kept for the caller) instead
  // of stalling; the socket is made blocking again after.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  size_send_buffer(fd);
  return fd;
}

int accept_client(int listener, bool wait) {
  pollfd ready{listener, POLLIN, 0};
  int polled;
  do {
    polled = ::poll(&ready, 1, wait ? -1 : 0);
  } while (polled < 0 && errno == EINTR);
  // Without `wait` the poll returns at once, so -1 here also means that no client is queued yet.
  if (polled <= 0 || (ready.revents & POLLIN) == 0) return -1;
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) size_send_buffer(fd);
  return fd;
}

std::uint32_t send_message(int fd, std::span<const std::byte> message) {
  if (message.size() > kMaxPipeMessage) return kErrorInvalidParameter;
  std::byte tag = kMessageTag;
  iovec parts[2] = {{&tag, 1}, {const_cast<std::byte*>(message.data()), message.size()}};
  msghdr header{};
  header.msg_iov = parts;
  header.msg_iovlen = 2;
  ssize_t sent;
  do {
    sent = ::sendmsg(fd, &header, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // Everything was sent only when the count takes in the tag byte; a short send or a gone peer (no
  // SIGPIPE, by MSG_NOSIGNAL) is kErrorNoData.
  if (sent == static_cast<ssize_t>(message.size() + 1)) return kErrorSuccess;
  return sent < 0 && errno == EMSGSIZE ? kErrorInvalidParameter : kErrorNoData;
}

std::uint32_t receive_message(int fd, std::span<std::byte> buffer, std::vector<std::byte>* rest,
                              std::uint32_t* length) {
  *length = 0;
  std::byte tag{};
  iovec peek_part{&tag, 1};
  msghdr peek{};
  peek.msg_iov = &peek_part;
  peek.msg_iovlen = 1;
  // Copies only the tag and leaves the packet queued; MSG_TRUNC makes the result the packet's
  // whole length, e.g. 11 for a 10-byte payload.
  const ssize_t whole = receive_retrying(fd, &peek, MSG_PEEK | MSG_TRUNC);
  if (whole <= 0) return kErrorBrokenPipe;  // the end of the connection, or it broke
  if (tag != kMessageTag || static_cast<std::size_t>(whole) - 1 > kMaxPipeMessage) {
    // Drains the bad packet so the next call reads the one after it.
    receive_retrying(fd, &peek, MSG_TRUNC);
    return kErrorInvalidData;
  }
  const std::size_t payload = static_cast<std::size_t>(whole) - 1;
  // For example, a 100-byte payload into a 64-byte buffer puts 64 bytes there and 36 in `rest`.
  const std::size_t first = payload < buffer.size() ? payload : buffer.size();
  rest->resize(payload - first);
  iovec parts[3] = {{&tag, 1}, {buffer.data(), first}, {rest->data(), rest->size()}};
  msghdr header{};
  header.msg_iov = parts;
  header.msg_iovlen = 3;
  if (receive_retrying(fd, &header, 0) != whole) {
    rest->clear();
    return kErrorBrokenPipe;
  }
  *length = static_cast<std::uint32_t>(payload);
  return kErrorSuccess;
}

void wait_until_taken(int fd) {
  // What this end sent stays charged to it until the other end takes it, and
  // is dropped when the other end goes.
  for (;;) {
    int queued = 0;
    // SIOCOUTQ counts bytes not yet taken by the peer; a failed query or zero ends the wait,
    // checked every millisecond.
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued <= 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace plat::pipe_socket
