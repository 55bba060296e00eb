#include "platform/win/dialogs/message_box.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/support/machine_log.h"
#include "platform/win/machine/errors.h"
#include "platform/win/loader/library.h"
#include "platform/win/machine/machine.h"
#include "platform/win/machine/paths.h"

namespace plat {
namespace {

constexpr const char* kAnswersFile = "message-box-answers";
constexpr std::uint32_t kButtonSetMask = 0xF;
constexpr std::uint32_t kDefaultButtonMask = 0xF00;
// A queue longer than this is no queue of a test's.
constexpr off_t kMaxQueueBytes = 4096;

struct Button {
  int answer;
  const char* name;
};
constexpr Button kOkButtons[] = {{kIdOk, "OK"}};
constexpr Button kYesNoButtons[] = {{kIdYes, "Yes"}, {kIdNo, "No"}};

std::span<const Button> buttons_of(std::uint32_t type) {
  switch (type & kButtonSetMask) {
    case kMbOk:
      return kOkButtons;
    case kMbYesNo:
      return kYesNoButtons;
    default:
      return {};
  }
}

// The file holding the queue, locked for as long as the object lives.
class LockedQueue {
 public:
  explicit LockedQueue(int extra_flags) {
    if (machine_dir().empty()) return;
    fd_ = ::open(machine_path(kAnswersFile).c_str(), O_RDWR | O_CLOEXEC | extra_flags, 0644);
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~LockedQueue() {
    if (fd_ >= 0) ::close(fd_);
  }
  LockedQueue(const LockedQueue&) = delete;
  LockedQueue& operator=(const LockedQueue&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

std::string read_all(int fd) {
  std::string text(static_cast<std::size_t>(kMaxQueueBytes), '\0');
  const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

// Takes the first queued answer, if any.
std::optional<int> take_queued_answer() {
  LockedQueue queue(0);
  if (queue.fd() < 0) return std::nullopt;
  const std::string text = read_all(queue.fd());
  const std::size_t end = text.find('\n');
  if (end == std::string::npos) return std::nullopt;
  const std::string rest = text.substr(end + 1);
  if (::ftruncate(queue.fd(), 0) != 0 || ::pwrite(queue.fd(), rest.data(), rest.size(), 0) < 0) return std::nullopt;
  int answer = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + end, answer);
  if (error != std::errc{} || stop != text.data() + end) return std::nullopt;
  return answer;
}

void log_box(const char* text, const char* caption, std::span<const Button> buttons, const Button& answer,
             bool queued) {
  std::string set;
  for (const Button& button : buttons) set += (set.empty() ? "" : "/") + std::string(button.name);
  const std::string program(path_file_name(module_file_name(nullptr)));
  support::append_log_line(2, program.c_str(), nullptr, 0,
                           "message box \"" + std::string(caption) + "\" [" + set + "]: " + text + " -> " +
                               answer.name + (queued ? " (queued)" : ""));
}

}  // namespace

int message_box(WindowHandle, const char* text, const char* caption, std::uint32_t type) {
  const std::span<const Button> buttons = buttons_of(type);
  const std::size_t default_index = (type & kDefaultButtonMask) >> 8;
  if (buttons.empty() || default_index >= buttons.size()) {
    set_last_error(kErrorInvalidParameter);
    return 0;
  }
  const Button* answer = &buttons[default_index];
  bool queued = false;
  if (const std::optional<int> wanted = take_queued_answer()) {
    for (const Button& button : buttons) {
      if (button.answer != *wanted) continue;
      answer = &button;
      queued = true;
    }
  }
  log_box(text != nullptr ? text : "", caption != nullptr ? caption : "Error", buttons, *answer, queued);
  return answer->answer;
}

bool queue_message_box_answer(int answer) {
  LockedQueue queue(O_CREAT);
  if (queue.fd() < 0) {
    set_last_error(kErrorPathNotFound);
    return false;
  }
  const std::string line = std::to_string(answer) + "\n";
  const off_t end = ::lseek(queue.fd(), 0, SEEK_END);
  return end >= 0 && end + static_cast<off_t>(line.size()) <= kMaxQueueBytes &&
         ::pwrite(queue.fd(), line.data(), line.size(), end) == static_cast<ssize_t>(line.size());
}

}  // namespace plat
