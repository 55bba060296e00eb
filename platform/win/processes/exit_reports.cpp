#include "platform/win/processes/exit_reports.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/win/processes/command_line_passing.h"

namespace plat::exit_reports {
namespace {

void close_one(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A starter that ended before this program closed the read end with it: the
// write fails, and the SIGPIPE it raises, which would end the program before
// its exit ran (a service ends long after whoever started it), is taken back.
void write_without_pipe_signal(int fd, std::uint32_t code) {
  sigset_t pipe_signal, previous;
  ::sigemptyset(&pipe_signal);
  ::sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  const bool broken = ::write(fd, &code, sizeof code) < 0 && errno == EPIPE;
  if (broken && !::sigismember(&previous, SIGPIPE)) {
    const timespec none{};
    ::sigtimedwait(&pipe_signal, nullptr, &none);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

ReportPipe::ReportPipe() {
  int fds[2];
  // Neither end ever blocks: the program's report is a few bytes at its end,
  // and the starter reads what is there once the program has ended.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct stat info {};
  if (::fstat(fds[1], &info) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  read_end_ = fds[0];
  write_end_ = fds[1];
  pipe_id_ = info.st_ino;
}

ReportPipe::~ReportPipe() {
  close_one(read_end_);
  close_one(write_end_);
}

std::string ReportPipe::variable() const {
  return std::string(command_line_passing::kExitReportVariable) + "=" + std::to_string(write_end_) + ":" +
         std::to_string(pipe_id_);
}

void ReportPipe::close_write() { close_one(write_end_); }

int ReportPipe::release_read() {
  const int fd = read_end_;
  read_end_ = -1;
  return fd;
}

std::optional<std::uint32_t> take(int read_end) {
  if (read_end < 0) return std::nullopt;
  std::optional<std::uint32_t> code;
  char bytes[4096];
  std::size_t kept = 0;
  std::uint32_t last = 0;
  for (ssize_t got; (got = ::read(read_end, bytes + kept, sizeof bytes - kept)) > 0;) {
    const std::size_t total = kept + static_cast<std::size_t>(got);
    const std::size_t whole = total / sizeof last * sizeof last;
    if (whole != 0) {
      std::memcpy(&last, bytes + whole - sizeof last, sizeof last);
      code = last;
    }
    kept = total - whole;
    std::memmove(bytes, bytes + whole, kept);
  }
  ::close(read_end);
  return code;
}

void report(std::uint32_t code) {
  const char* receiver = std::getenv(command_line_passing::kReceiverVariable);
  const char* named = std::getenv(command_line_passing::kExitReportVariable);
  if (receiver == nullptr || named == nullptr || std::atol(receiver) != ::getpid()) return;
  char* rest = nullptr;
  const long fd = std::strtol(named, &rest, 10);
  if (rest == named || *rest != ':' || fd < 0 || fd > 0x7FFFFFFF) return;
  const unsigned long long pipe_id = std::strtoull(rest + 1, nullptr, 10);
  // The descriptor may have been closed and its number reused since.
  struct stat info {};
  if (::fstat(static_cast<int>(fd), &info) != 0 || !S_ISFIFO(info.st_mode) || info.st_ino != pipe_id) return;
  write_without_pipe_signal(static_cast<int>(fd), code);
}

}  // namespace plat::exit_reports
