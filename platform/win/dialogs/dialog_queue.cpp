/*
 * Keeps a line-per-message file in the machine directory. queue_dialog_message appends "<message>
 * <wparam> <caption>" to it. take_queued_dialog_messages removes the lines whose caption matches
 * and returns them in file order. Both change the text only inside update_file_locked's callback.
 */
#include "platform/win/dialogs/dialog_queue.h"

#include <strings.h>

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/win/dialogs/dialogs.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/machine.h"
#include "platform/win/registry/registry_file.h"

namespace plat {
namespace {

// One line per message: "<message> <wparam> <caption>".
constexpr const char* kQueueFile = "dialog-messages";
// A queue longer than this is no queue of a test's.
constexpr std::size_t kMaxQueueBytes = 4096;

struct QueueLine {
  QueuedDialogMessage queued;
  std::string_view caption;
};

// Each number must be followed by a space, which is consumed: "273 2 Setup" leaves "2 Setup", then
// "Setup".
bool parse_number(std::string_view& text, std::uint64_t* number) {
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), *number);
  if (error != std::errc{} || stop == text.data() + text.size() || *stop != ' ') return false;
  text.remove_prefix(static_cast<std::size_t>(stop - text.data()) + 1);
  return true;
}

bool parse_line(std::string_view line, QueueLine* out) {
  std::uint64_t message = 0, wparam = 0;
  if (!parse_number(line, &message) || !parse_number(line, &wparam)) return false;
  *out = {{static_cast<std::uint32_t>(message), static_cast<std::uintptr_t>(wparam)}, line};
  return true;
}

}  // namespace

bool queue_dialog_message(const char* caption, std::uint32_t message, std::uintptr_t wparam) {
  // A caption holding a newline would split its entry into two lines.
  if (caption == nullptr || std::string_view(caption).find('\n') != std::string_view::npos || machine_dir().empty()) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  const std::string line = std::to_string(message) + " " + std::to_string(wparam) + " " + caption + "\n";
  bool fits = false;
  const int error = update_file_locked(machine_path(kQueueFile), true, [&](std::string& contents) {
    // Example: 4090 bytes queued plus "273 2 Setup\n" (12 bytes) is 4102, so nothing is added and
    // the call fails with kErrorNotEnoughMemory.
    fits = contents.size() + line.size() <= kMaxQueueBytes;
    if (fits) contents += line;
    return fits;
  });
  if (error != 0 || !fits) {
    set_last_error(error != 0 ? kErrorAccessDenied : kErrorNotEnoughMemory);
    return false;
  }
  return true;
}

std::vector<QueuedDialogMessage> take_queued_dialog_messages(const char* caption) {
  std::vector<QueuedDialogMessage> taken;
  if (caption == nullptr || machine_dir().empty()) return taken;
  update_file_locked(machine_path(kQueueFile), false, [&](std::string& contents) {
    std::string rest;
    std::string_view text = contents;
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      const std::string_view line = text.substr(0, end);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      QueueLine parsed{};
      // Captions match ignoring case and only at full length; lines that fail to parse stay in the
      // file, each with a newline.
      if (parse_line(line, &parsed) && parsed.caption.size() == std::strlen(caption) &&
          ::strncasecmp(parsed.caption.data(), caption, parsed.caption.size()) == 0)
        taken.push_back(parsed.queued);
      else
        rest.append(line).append("\n");
    }
    // contents is only replaced when something was taken.
    if (taken.empty()) return false;
    contents = std::move(rest);
    return true;
  });
  return taken;
}

}  // namespace plat
