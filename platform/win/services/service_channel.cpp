#include "platform/win/services/service_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/win/machine/errors.h"
#include "platform/win/machine/machine.h"

namespace plat::service_channel {

// "\0qel-service-<machine hash>-<pid>-<start time>"
socklen_t address_of(const ProcessIdentity& process, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::uint64_t machine = 14695981039346656037ull;  // FNV-1a of the machine directory
  for (const char c : machine_dir()) machine = (machine ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  const std::string name = "qel-service-" + std::to_string(machine) + "-" + std::to_string(process.pid) + "-" +
                           std::to_string(process.start_time);
  std::memcpy(address->sun_path + 1, name.data(), std::min(name.size(), sizeof address->sun_path - 2));
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + std::min(name.size(), sizeof address->sun_path - 2));
}

namespace {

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

}  // namespace

int listen_as(const ProcessIdentity& self) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address;
  const socklen_t length = address_of(self, &address);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint32_t send(const ProcessIdentity& service, std::uint32_t control, std::uint32_t timeout_ms,
                   ControlAnswer* answer) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return kErrorNotEnoughMemory;
  sockaddr_un address;
  const socklen_t length = address_of(service, &address);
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
  } else if (rc != 0 || !send_record(fd, ControlRequest{sizeof(ControlRequest), control})) {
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
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return -1;
  return static_cast<long>(credentials.uid);
}

bool answer(int connection, const ControlAnswer& record) { return send_record(connection, record); }

}  // namespace plat::service_channel
