/*
 * Starts a program as a child process and reaps it. The parent builds everything the child needs
 * (argv, envp, pipes, detached streams) before fork, because between fork and exec the child only
 * makes system calls. The child first blocks on the gate pipe until the parent has recorded it
 * through before_run and written one byte. It then writes its pid into the reserved receiver
 * entry, sets up signals, session, directory and identity, keeps only the exit-report pipe and the
 * ready socket across exec, and execs. Any failure before exec travels back as errno through the
 * close-on-exec report pipe, and reap_in_background later hands the wait status and the reported
 * code to a callback.
 */
#include "platform/win/processes/process_spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/win/processes/command_line_passing.h"
#include "platform/win/machine/errors.h"
#include "platform/win/processes/exit_reports.h"
#include "platform/win/loader/library.h"
#include "platform/win/machine/machine.h"
#include "platform/win/machine/paths.h"
#include "platform/win/processes/text_encoding.h"

// Read by current_environment to copy the caller's environment.
extern char** environ;

namespace plat::process_spawn {
namespace {

// Room for the new process's id, written by the process itself.
constexpr std::size_t kReceiverDigits = 20;
// An environment block without its end is read no further than this.
constexpr std::size_t kMaxEnvironmentBlock = std::size_t{1} << 20;

// Maps the errno that the child reported, or that exec failed with, to a platform error. Any other
// value becomes kErrorGenFailure.
std::uint32_t error_from_exec(int error) {
  switch (error) {
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
    case ELOOP:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENOEXEC:
    case ELIBBAD:
      return kErrorBadExeFormat;
    case ENOMEM:
    case E2BIG:
      return kErrorNotEnoughMemory;
    default:
      return kErrorGenFailure;
  }
}

// The name must be followed at once by '=', so "PLAT_MACHINEX=1" does not match "PLAT_MACHINE",
// and neither does an entry without a value.
bool starts_with_name(const std::string& entry, std::string_view name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

// Everything the new process needs between fork and exec, made beforehand:
// there it may only make system calls.
struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  // Points just past '=' in the receiver entry, at kReceiverDigits reserved zeros, so the child
  // overwrites them in place without allocating.
  char* receiver_digits;  // inside one of envp's strings
  const char* directory;  // null: stay
  std::int64_t user_id;
  std::int64_t group_id;
  // run_child takes null_fd >= 0 as the sign that the process is detached.
  int null_fd;   // detached only
  int error_fd;  // detached only
  // The gate's read end and the report's write end: the child waits on the first and writes its
  // failure errno into the second.
  int gate_fd;
  int report_fd;
  int exit_report_fd;  // kept open for the program; -1: none
  int ready_fd;        // kept open for a service; -1: none
};

// Plain arithmetic with no library calls, usable in the forked child. The digits are built
// reversed and then copied, and a NUL ends the entry early. For example, pid 4096 gives reversed
// "6904", so the entry reads "4096".
void write_digits(char* out, pid_t pid) {
  std::array<char, kReceiverDigits> reversed{};
  std::size_t count = 0;
  auto value = static_cast<unsigned long>(pid);
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && count < reversed.size());
  for (std::size_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  out[count] = '\0';
}

// errno is read first, because write may change it. 127 is the exit status whether or not the
// parent read the report.
[[noreturn]] void fail_in_child(const ChildPlan& plan) {
  int error = errno;
  [[maybe_unused]] ssize_t ignored = ::write(plan.report_fd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  char go = 0;
  ssize_t got;
  // The read is retried on EINTR. Anything but one byte means the parent closed the gate without
  // writing, so the child exits without exec.
  do {
    got = ::read(plan.gate_fd, &go, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1) ::_exit(127);  // the starter gave up on us
  // The pid is known only now, inside the child, so the entry is filled here and not beforehand.
  write_digits(plan.receiver_digits, ::getpid());
  // The signal mask and SIGPIPE handling inherited from the forking thread are reset, so the
  // program starts with the default signal state.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  // In detached mode: a new session, with input and output on /dev/null and errors to the error
  // file. dup2 leaves the copies on 0 to 2 without close-on-exec.
  if (plan.null_fd >= 0) {
    ::setsid();
    if (::dup2(plan.null_fd, STDIN_FILENO) < 0 || ::dup2(plan.null_fd, STDOUT_FILENO) < 0 ||
        ::dup2(plan.error_fd, STDERR_FILENO) < 0)
      fail_in_child(plan);
  }
  if (plan.directory != nullptr && ::chdir(plan.directory) != 0) fail_in_child(plan);
  // The group comes before the user, because after setuid to another account setgid could fail.
  // setgroups also drops all supplementary groups.
  if (plan.group_id >= 0) {
    auto group = static_cast<gid_t>(plan.group_id);
    if (::setgroups(1, &group) != 0 || ::setgid(group) != 0) fail_in_child(plan);
  }
  if (plan.user_id >= 0 && ::setuid(static_cast<uid_t>(plan.user_id)) != 0) fail_in_child(plan);
  // The platform's processes inherit no handles but their standard ones and
  // the pipe their exit code is reported in; a service, the socket it
  // reports its readiness on.
  ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  // close_range marked every descriptor from 3 up close-on-exec; this clears the flag on just the
  // two kept ones. The report pipe stays marked, so a successful exec closes it.
  for (const int kept : {plan.exit_report_fd, plan.ready_fd})
    if (kept >= 0 && ::fcntl(kept, F_SETFD, 0) != 0) fail_in_child(plan);
  ::execve(plan.path, plan.argv, plan.envp);
  // execve returns only when it failed.
  fail_in_child(plan);
}

// Inherited copies of the passing variables are dropped, so only this start's values reach the
// child. The receiver entry is returned separately, so start can place it last.
std::vector<std::string> child_environment(const Program& program, std::string& receiver) {
  using command_line_passing::kLineVariable;
  using command_line_passing::kReceiverVariable;
  std::vector<std::string> environment;
  bool has_machine = false;
  for (const std::string& entry : program.environment) {
    if (starts_with_name(entry, kLineVariable) || starts_with_name(entry, kReceiverVariable) ||
        starts_with_name(entry, command_line_passing::kExitReportVariable))
      continue;
    has_machine = has_machine || starts_with_name(entry, "PLAT_MACHINE");
    environment.push_back(entry);
  }
  // A process of this machine stays on it.
  if (!has_machine && !machine_dir().empty()) environment.push_back("PLAT_MACHINE=" + machine_dir());
  environment.push_back(std::string(kLineVariable) + "=" + program.command_line);
  receiver = std::string(kReceiverVariable) + "=" + std::string(kReceiverDigits, '0');
  return environment;
}

// The pointers point into the strings' buffers, so the strings must not change while the pointers
// are used. The trailing null ends the list, as execve needs.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Both ends are close-on-exec. If pipe2 fails, both ends are set to -1, so ok() is false. Closing
// an end twice does nothing.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_.data(), O_CLOEXEC) != 0) fds_ = {-1, -1};
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() { close_one(fds_[0]); }
  void close_write() { close_one(fds_[1]); }

 private:
  static void close_one(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  std::array<int, 2> fds_{};
};

// Opened only for a detached program. An empty error_file sends errors to /dev/null, and a named
// one is appended to and created with mode 0644 if needed.
class DetachedStreams {
 public:
  explicit DetachedStreams(const Program& program) {
    if (!program.detached) return;
    null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    error_fd_ = ::open(program.error_file.empty() ? "/dev/null" : program.error_file.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }
  ~DetachedStreams() {
    if (null_fd_ >= 0) ::close(null_fd_);
    if (error_fd_ >= 0) ::close(error_fd_);
  }
  DetachedStreams(const DetachedStreams&) = delete;
  DetachedStreams& operator=(const DetachedStreams&) = delete;
  bool ok(const Program& program) const { return !program.detached || (null_fd_ >= 0 && error_fd_ >= 0); }
  int null_fd() const { return null_fd_; }
  int error_fd() const { return error_fd_; }

 private:
  int null_fd_ = -1;
  int error_fd_ = -1;
};

// The exec error the new process reported, 0 when its program runs.
int read_report(int fd) {
  int error = 0;
  ssize_t got;
  do {
    got = ::read(fd, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  // Any read that did not get a whole int counts as success. That covers end-of-file once exec
  // closed the pipe, and also a child that left at the gate without writing.
  return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

// Reaps a child whose start failed, retrying on EINTR, so it does not stay a zombie.
void wait_for(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool start(const Program& program, const std::function<bool(const ProcessIdentity&)>& before_run,
           ProcessIdentity* out, int* exit_report) {
  std::vector<std::string> arguments = program.arguments;
  if (arguments.empty()) arguments.push_back(program.path);
  // The exit-report pipe is made only when the caller asks for the reading end.
  std::optional<exit_reports::ReportPipe> exit_pipe;
  if (exit_report != nullptr) exit_pipe.emplace();
  std::string receiver;
  std::vector<std::string> environment = child_environment(program, receiver);
  if (exit_pipe && exit_pipe->ok()) environment.push_back(exit_pipe->variable());
  environment.push_back(receiver);
  std::vector<char*> argv = pointers_to(arguments);
  std::vector<char*> envp = pointers_to(environment);
  Pipe gate, report;
  DetachedStreams streams(program);
  // A failure to make any descriptor is reported as kErrorNotEnoughMemory.
  if (!gate.ok() || !report.ok() || !streams.ok(program) || (exit_pipe && !exit_pipe->ok())) {
    set_last_error(kErrorNotEnoughMemory);
    return false;
  }
  // Taken after the last push_back, so this reference and envp's pointers stay valid through fork.
  std::string& receiver_entry = environment.back();
  ChildPlan plan{program.path.c_str(),
                 argv.data(),
                 envp.data(),
                 receiver_entry.data() + receiver_entry.find('=') + 1,
                 program.directory.empty() ? nullptr : program.directory.c_str(),
                 program.user_id,
                 program.group_id,
                 streams.null_fd(),
                 streams.error_fd(),
                 gate.read_end(),
                 report.write_end(),
                 exit_pipe ? exit_pipe->write_end() : -1,
                 program.ready_socket};
  pid_t child = ::fork();
  if (child < 0) {
    set_last_error(kErrorNotEnoughMemory);
    return false;
  }
  // run_child never returns, so only the parent goes past this line.
  if (child == 0) run_child(plan);
  // The parent closes its copies of the ends the child uses. Once the child execs or exits,
  // read_report then sees end-of-file, and only the child holds the exit pipe's write end.
  gate.close_read();
  report.close_write();
  if (exit_pipe) exit_pipe->close_write();
  // The child is held at the gate, so a start time of 0 means it is already gone.
  ProcessIdentity identity{child, 0, process_start_time(child)};
  bool recorded = identity.start_time != 0 && before_run(identity);
  // Saved right after before_run, so a failure it set survives the writes and waits that follow.
  std::uint32_t error = last_error();
  if (recorded) {
    char go = 'g';
    recorded = ::write(gate.write_end(), &go, 1) == 1;
  }
  // Closing the gate without writing is what tells a child that was not recorded to exit.
  gate.close_write();
  // Blocks until the child has either exec'd or reported a failure.
  int exec_error = read_report(report.read_end());
  if (!recorded || exec_error != 0) {
    wait_for(child);
    // An exec error takes precedence over an error from before_run.
    set_last_error(exec_error != 0 ? error_from_exec(exec_error) : error);
    return false;
  }
  *out = identity;
  // The reading end goes to the caller, who passes it on to the reaping thread.
  if (exit_pipe) *exit_report = exit_pipe->release_read();
  return true;
}

// The reaping thread runs this copy's code for as long as the child lives, so
// the module holding it stays loaded from then on, whoever unloads it.
void reap_in_background(pid_t child, int exit_report, Ended ended) {
  // The detached thread runs code from this module until the child ends, so the module must stay
  // loaded.
  keep_this_module_loaded();
  std::thread([child, exit_report, ended = std::move(ended)] {
    int status = 0;
    pid_t done;
    do {
      done = ::waitpid(child, &status, 0);
    } while (done < 0 && errno == EINTR);
    // Read only after waitpid, when the program can no longer write, so take sees its last report.
    const std::optional<std::uint32_t> reported = exit_reports::take(exit_report);
    // The callback runs only when waitpid returned this child. It gets the raw wait status
    // together with any reported code.
    if (done == child && ended) ended(status, reported);
  }).detach();
}

// Names containing '/', '\\' or ':' are taken as paths. Bare names are searched, ignoring case, in
// this module's folder, the current folder and, on a machine, the system and Windows folders; the
// first match wins.
std::string find_program_file(std::string_view name) {
  if (name.empty()) return {};
  if (name.find_first_of("/\\:") != std::string_view::npos) return native_path(name);
  std::string self = native_path(module_file_name(nullptr));
  std::vector<std::string> folders{self.substr(0, self.rfind('/')), native_path(".")};
  if (!machine_dir().empty()) {
    folders.push_back(system_dir());
    folders.push_back(native_path(kWindowsDirectory));
  }
  for (const std::string& folder : folders) {
    std::string found = find_file_ignoring_case(folder, std::string(name));
    if (!found.empty()) return found;
  }
  return {};
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

namespace {

// Converts UTF-16 entries to UTF-8. An empty entry, meaning two NULs in a row, ends the block, and
// an entry still open at the limit is not returned. For example, D83D DE00 gives 0x10000 + (0x3D
// << 10) + 0x200 = 0x1F600, while a lone surrogate is passed on as it is.
std::vector<std::string> wide_block(const char16_t* block) {
  std::vector<std::string> entries;
  std::string entry;
  for (std::size_t i = 0; i < kMaxEnvironmentBlock; ++i) {
    std::uint32_t unit = block[i];
    if (unit == 0) {
      if (entry.empty()) break;
      entries.push_back(std::move(entry));
      entry.clear();
      continue;
    }
    if (unit >= 0xD800 && unit < 0xDC00 && block[i + 1] >= 0xDC00 && block[i + 1] < 0xE000) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (block[i + 1] - 0xDC00u);
      ++i;
    }
    append_utf8(entry, unit);
  }
  return entries;
}

// strnlen keeps each entry within the limit. A NUL at an entry's start ends the block.
std::vector<std::string> narrow_block(const char* block) {
  std::vector<std::string> entries;
  for (std::size_t at = 0; at < kMaxEnvironmentBlock && block[at] != '\0';) {
    std::size_t length = ::strnlen(block + at, kMaxEnvironmentBlock - at);
    entries.emplace_back(block + at, length);
    at += length + 1;
  }
  return entries;
}

}  // namespace

// A null block yields no entries.
std::vector<std::string> environment_from_block(const void* block, bool wide) {
  if (block == nullptr) return {};
  return wide ? wide_block(static_cast<const char16_t*>(block)) : narrow_block(static_cast<const char*>(block));
}

}  // namespace plat::process_spawn
