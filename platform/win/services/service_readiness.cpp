/*
 * Implements both ends of the readiness report. Report makes a SOCK_SEQPACKET pair with credential
 * passing on the starter's end, and variable names the other end by descriptor and socket inode.
 * wait polls the starter's end until a well-formed record arrives from the given pid, the socket
 * ends, or time runs out. The starter must call close_service_end after spawning, or the socket
 * never ends. report, run in the service process, sends at most once, and only after confirming
 * the named descriptor is still that socket.
 */
#include "platform/win/services/service_readiness.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace plat::service_readiness {
namespace {

using Clock = std::chrono::steady_clock;

// Setting fd to -1 lets the destructor and close_service_end both run without closing a descriptor
// twice.
void close_one(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// This returns 0 for anything that is not a socket and for a failed fstat, and callers treat 0 as
// no socket.
std::uint64_t inode_of(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode) ? info.st_ino : 0;
}

// Rounding up makes a deadline 0.2 ms away poll for 1 ms rather than 0; a passed deadline gives 0,
// a poll that does not block.
int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

enum class Message { kReady, kOther, kEnded };

// One message from the socket: the ready record of the process `service`,
// anything else, or the end (every holder of the service's end closed it).
Message receive(int fd, pid_t service) {
  ReadyRecord record{};
  iovec part{&record, sizeof record};
  // This buffer has room for exactly one ucred, which the kernel attaches because SO_PASSCRED is
  // set on this end.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do {
    // MSG_TRUNC makes got the message's full length even when it exceeds the buffer, so an
    // oversized message fails the size check instead of passing as a truncated record.
    got = ::recvmsg(fd, &message, MSG_TRUNC | MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  // Zero bytes means every holder of the other end closed it; a receive error is treated the same
  // way and ends the wait.
  if (got <= 0) return Message::kEnded;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_CREDENTIALS) continue;
    ucred sender{};
    std::memcpy(&sender, CMSG_DATA(header), sizeof sender);
    // A message counts as the report only when it is exactly ReadyRecord's size, its size field
    // agrees, and it came from the service's pid; any other message is kOther, and waiting
    // continues.
    if (sender.pid == service && got == static_cast<ssize_t>(sizeof record) && record.size == sizeof record)
      return Message::kReady;
  }
  return Message::kOther;
}

}  // namespace

Report::Report() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
  // The kernel tells the starter who sent each message.
  const int on = 1;
  const std::uint64_t inode = inode_of(ends[1]);
  // Without credentials or a known inode, no report could be checked, so both ends are closed and
  // ok() stays false.
  if (::setsockopt(ends[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 || inode == 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return;
  }
  starter_end_ = ends[0];
  service_end_ = ends[1];
  inode_ = inode;
}

Report::~Report() {
  close_one(starter_end_);
  close_one(service_end_);
}

std::string Report::variable() const {
  return std::string(kVariable) + "=" + std::to_string(service_end_) + ":" + std::to_string(inode_);
}

void Report::close_service_end() { close_one(service_end_); }

Outcome Report::wait(pid_t service, std::uint32_t timeout_ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd entry{starter_end_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, milliseconds_until(deadline));
    // After a signal, the poll is retried with the time left rather than the full timeout.
    if (ready < 0 && errno == EINTR) continue;
    // A poll result of 0, or any poll error other than EINTR, counts as timed out.
    if (ready <= 0) return Outcome::kTimedOut;
    switch (receive(starter_end_, service)) {
      case Message::kReady:
        return Outcome::kReady;
      case Message::kEnded:
        return Outcome::kEnded;
      case Message::kOther:
        // A message from anyone else is consumed and dropped, and polling resumes toward the same
        // deadline.
        break;
    }
  }
}

void report(bool ready) {
  const char* variable = std::getenv(kVariable);
  if (variable == nullptr) return;
  char* rest = nullptr;
  const long fd = std::strtol(variable, &rest, 10);
  // Without a ':' the inode is 0, which fails the check below.
  const std::uint64_t inode = *rest == ':' ? std::strtoull(rest + 1, nullptr, 10) : 0;
  ::unsetenv(kVariable);
  // A descriptor that is not the socket the starter named is left alone.
  if (fd < 3 || fd > 0x7FFFFFFF || inode == 0 || inode_of(static_cast<int>(fd)) != inode) return;
  // With false the socket is only closed, so the starter sees the end rather than a report.
  if (ready) {
    const ReadyRecord record{sizeof record};
    ssize_t sent;
    do {
      sent = ::send(static_cast<int>(fd), &record, sizeof record, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
  }
  ::close(static_cast<int>(fd));
}

}  // namespace plat::service_readiness
