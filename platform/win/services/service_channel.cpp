#include "platform/win/services/service_channel.h"

#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/win/machine/errors.h"

namespace plat::service_channel {

// "\0qel-service-<channel number, 16 hexadecimal digits>"
socklen_t address_of(std::uint64_t channel, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  char name[32];
  const int length = std::snprintf(name, sizeof name, "qel-service-%016" PRIx64, channel);
  std::memcpy(address->sun_path + 1, name, static_cast<std::size_t>(length));
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(length));
}

namespace {

// Draws of a channel number before the dispatcher gives up.
constexpr int kDraws = 8;

bool wait_readable(int fd, std::uint32_t timeout_ms) {
  pollfd entry{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(timeout_ms));
  } while (ready < 0 && errno == EINTR);
  return ready == 1;
}

template <typename Record>
bool receive_record(int fd, std::uint32_t timeout_ms, Record* out) {
  if (!wait_readable(fd, timeout_ms)) return false;
  Record record{};
  ssize_t got;
  do {
    got = ::recv(fd, &record, sizeof record, MSG_TRUNC);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof record) || record.size != sizeof record) return false;
  *out = record;
  return true;
}

template <typename Record>
bool send_record(int fd, const Record& record) {
  ssize_t sent;
  do {
    sent = ::send(fd, &record, sizeof record, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(sizeof record);
}

// Who is at the other end of the connection: the process that connected, or
// the one that listened; pid and uid -1 when unknown.
ucred peer_of(int connection) {
  ucred credentials{-1, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
  socklen_t size = sizeof credentials;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) credentials.pid = -1;
  return credentials;
}

}  // namespace

int listen_new(std::uint64_t* channel) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A name some process holds already (by a chance of one in 2^64 for each
  // name it holds) is passed over for another.
  for (int draw = 0; draw < kDraws; ++draw) {
    std::uint64_t number = 0;
    if (::getrandom(&number, sizeof number, 0) != static_cast<ssize_t>(sizeof number)) break;
    if (number == 0) continue;
    sockaddr_un address;
    const socklen_t length = address_of(number, &address);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      if (::listen(fd, 16) != 0) break;
      *channel = number;
      return fd;
    }
    if (errno != EADDRINUSE) break;
  }
  ::close(fd);
  return -1;
}

std::uint32_t send(const ProcessIdentity& service, std::uint64_t channel, std::uint32_t control,
                   std::uint32_t timeout_ms, ControlAnswer* answer) {
  if (channel == 0) return kErrorServiceNotActive;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return kErrorNotEnoughMemory;
  sockaddr_un address;
  const socklen_t length = address_of(channel, &address);
  // The connect waits while the channel's queue is full, no longer than an answer may take.
  const timeval limit{static_cast<time_t>(timeout_ms / 1000), static_cast<suseconds_t>(timeout_ms % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::uint32_t error = kErrorSuccess;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && (errno == EAGAIN || errno == EINPROGRESS)) {
    error = kErrorServiceRequestTimeout;
  } else if (rc != 0 || peer_of(fd).pid != service.pid ||
             !send_record(fd, ControlRequest{sizeof(ControlRequest), control})) {
    // No one listens there, or a process that is not the service's.
    error = kErrorServiceNotActive;
  } else if (!wait_readable(fd, timeout_ms)) {
    error = kErrorServiceRequestTimeout;
  } else if (!receive_record(fd, 0, answer)) {
    error = kErrorServiceNotActive;  // the service process went away
  }
  ::close(fd);
  return error;
}

bool receive(int connection, std::uint32_t timeout_ms, ControlRequest* request) {
  return receive_record(connection, timeout_ms, request);
}

long peer_user(int connection) {
  const ucred credentials = peer_of(connection);
  return credentials.pid < 0 ? -1 : static_cast<long>(credentials.uid);
}

bool answer(int connection, const ControlAnswer& record) { return send_record(connection, record); }

}  // namespace plat::service_channel
