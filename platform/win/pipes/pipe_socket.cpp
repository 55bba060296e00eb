/*
 * Carries a pipe instance's messages over local sequenced-packet sockets. listen_at binds a
 * listener with a zero backlog, connect_to connects without blocking so a busy listener refuses at
 * once, and accept_client takes one client and then shuts the listener's read side. send_message
 * sends each message as one packet after a tag byte; receive_message first peeks at the packet's
 * full size, then reads it in one call split over the tag, the caller's buffer and an overflow
 * vector. clients_waiting and wait_until_taken look at socket queues without reading from them:
 * through netlink socket diagnostics and through SIOCOUTQ.
 */
#include "platform/win/pipes/pipe_socket.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/win/machine/errors.h"
#include "platform/win/pipes/pipes.h"

namespace plat::pipe_socket {
namespace {

// receive_message refuses and drops any packet whose first byte is not this tag.
constexpr std::byte kMessageTag{'M'};
// Room for the largest message twice over (the system doubles what it is
// asked for and keeps some for its own bookkeeping).
constexpr int kSendBuffer = static_cast<int>(kMaxPipeMessage) + 4096;
// The longest wait between two looks at what the other end has not taken yet.
constexpr std::chrono::microseconds kLongestTakenStep{20000};

// Fails when the path and its ending zero do not fit: sun_path holds 108 bytes on Linux, so a path
// may have at most 107 characters.
bool address_of(const std::string& path, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Set on both the connecting and the accepted socket, so each side can send a message of the
// largest size.
void size_send_buffer(int fd) { ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer); }

// Retries only when a signal interrupts the call; a result of 0 (the other end is gone) or any
// other error is handed back.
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

// bind fails when a file already lies at the path, so a stale socket file has to be removed before
// a slot listens again.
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
  // Non-blocking while it connects, so a listener whose one place is taken fails with EAGAIN at
  // once; blocking is set back afterwards so sends and receives wait.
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

// Polls first: with `wait` false a zero timeout makes this a look that never blocks, and it gives
// -1 when no client is queued.
int accept_client(int listener, bool wait) {
  pollfd ready{listener, POLLIN, 0};
  int polled;
  do {
    polled = ::poll(&ready, 1, wait ? -1 : 0);
  } while (polled < 0 && errno == EINTR);
  if (polled <= 0 || (ready.revents & POLLIN) == 0) return -1;
  // The instance is this client's: a client coming between the accept and
  // the socket's end would get a connection no one ever serves.
  ::shutdown(listener, SHUT_RD);
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) size_send_buffer(fd);
  return fd;
}

namespace {

// The kernel's number of the device a file lies on, as socket diagnostics give it.
std::uint32_t kernel_device(dev_t device) { return (::major(device) << 20) | ::minor(device); }

// From one answer of socket diagnostics: the queue length of the listening
// socket bound at the file, when the answer is of that socket.
std::optional<int> queue_of(const nlmsghdr* answer, const struct stat& file) {
  const auto* socket = static_cast<const unix_diag_msg*>(NLMSG_DATA(answer));
  // The bytes of attributes that follow the fixed unix_diag_msg in this answer.
  int length = static_cast<int>(answer->nlmsg_len - NLMSG_LENGTH(sizeof *socket));
  bool bound_there = false;
  int queued = -1;
  for (auto* attribute = reinterpret_cast<const rtattr*>(socket + 1); RTA_OK(attribute, length);
       attribute = RTA_NEXT(attribute, length)) {
    // The inode and device of the file the socket is bound at, compared with the stat of the
    // socket file.
    if (attribute->rta_type == UNIX_DIAG_VFS) {
      const auto* vfs = static_cast<const unix_diag_vfs*>(RTA_DATA(attribute));
      bound_there = vfs->udiag_vfs_ino == file.st_ino && vfs->udiag_vfs_dev == kernel_device(file.st_dev);
    }
    // For a listening socket the receive queue length is the number of connections that wait for
    // accept.
    if (attribute->rta_type == UNIX_DIAG_RQLEN)
      queued = static_cast<int>(static_cast<const unix_diag_rqlen*>(RTA_DATA(attribute))->udiag_rqueue);
  }
  // Another socket's answer gives nullopt; a match that lacks the RQLEN attribute gives -1.
  return bound_there ? std::optional(queued) : std::nullopt;
}

}  // namespace

int clients_waiting(const struct stat& socket_file) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return -1;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = AF_UNIX;
  // Unix sockets report their states with the TCP state numbers, so this asks only for listeners.
  ask.request.udiag_states = 1u << TCP_LISTEN;
  ask.request.udiag_show = UDIAG_SHOW_VFS | UDIAG_SHOW_RQLEN;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  int found = -1;
  if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof ask)) {
    std::vector<char> buffer(32768);
    // A dump can come in several reads; reading stops at NLMSG_DONE, at NLMSG_ERROR, or when recv
    // fails or returns nothing.
    for (bool done = false; !done;) {
      ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
      done = got <= 0;
      for (auto* answer = reinterpret_cast<const nlmsghdr*>(buffer.data()); !done && NLMSG_OK(answer, got);
           answer = NLMSG_NEXT(answer, got)) {
        done = answer->nlmsg_type == NLMSG_DONE || answer->nlmsg_type == NLMSG_ERROR;
        // value_or keeps an earlier match while answers about other sockets go by.
        if (!done) found = queue_of(answer, socket_file).value_or(found);
      }
    }
  }
  ::close(fd);
  return found;
}

bool peer_of(int fd, std::int32_t* pid, std::uint32_t* uid, std::uint32_t* gid) {
  ucred peer{};
  socklen_t length = sizeof peer;
  // SO_PEERCRED gives the credentials as they were when the connection was made, not as they are
  // now.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) return false;
  *pid = peer.pid;
  *uid = peer.uid;
  *gid = peer.gid;
  return true;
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
  // The count includes the tag byte: a 10-byte message sends 11 bytes.
  if (sent == static_cast<ssize_t>(message.size() + 1)) return kErrorSuccess;
  // MSG_NOSIGNAL turns a vanished peer into an EPIPE error here instead of a signal, so it is
  // reported as kErrorNoData.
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
  // MSG_TRUNC makes the peek return the whole packet's length while copying only the tag: an
  // 11-byte packet gives 11.
  const ssize_t whole = receive_retrying(fd, &peek, MSG_PEEK | MSG_TRUNC);
  if (whole <= 0) return kErrorBrokenPipe;  // the end of the connection, or it broke
  if (tag != kMessageTag || static_cast<std::size_t>(whole) - 1 > kMaxPipeMessage) {
    // Reads the bad packet into the one-byte tag so that it leaves the queue.
    receive_retrying(fd, &peek, MSG_TRUNC);
    return kErrorInvalidData;
  }
  const std::size_t payload = static_cast<std::size_t>(whole) - 1;
  // With a 10-byte payload and a 4-byte buffer, first is 4 and rest gets 6 bytes.
  const std::size_t first = payload < buffer.size() ? payload : buffer.size();
  rest->resize(payload - first);
  iovec parts[3] = {{&tag, 1}, {buffer.data(), first}, {rest->data(), rest->size()}};
  msghdr header{};
  header.msg_iov = parts;
  header.msg_iovlen = 3;
  // Any count other than the peeked length means the connection broke.
  if (receive_retrying(fd, &header, 0) != whole) {
    rest->clear();
    return kErrorBrokenPipe;
  }
  *length = static_cast<std::uint32_t>(payload);
  return kErrorSuccess;
}

Taken wait_until_taken(int fd, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  // What this end sent stays charged to it until the other end takes it, and
  // is dropped when the other end goes.
  std::chrono::microseconds step{100};
  for (;;) {
    int queued = 0;
    // SIOCOUTQ counts the bytes sent from here that the other end has not read; a failed ioctl
    // also counts as all taken.
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued <= 0) return Taken::kAll;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Taken::kTimedOut;
    // The step goes 100, 200, 400 µs and so on up to 20 ms, and the last one is cut to the
    // deadline.
    const auto wait = std::min<std::chrono::nanoseconds>(step, deadline - now);
    // The wait is at most 20,000,000 ns, which is under a second, so the seconds field stays 0.
    const timespec timeout{0, static_cast<long>(wait.count())};
    pollfd connection{fd, POLLRDHUP, 0};
    if (::ppoll(&connection, 1, &timeout, nullptr) > 0) {
      if ((connection.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Taken::kEnded;
      if ((connection.revents & POLLRDHUP) != 0) return Taken::kPeerDone;
    }
    // Doubles the step only after a wait that no event cut short.
    step = std::min<std::chrono::microseconds>(step * 2, kLongestTakenStep);
  }
}

}  // namespace plat::pipe_socket
