/*
 * Answers message boxes without showing them. message_box picks the button set from the type's low
 * four bits and the default button from bits 8 to 11. It then takes the first line of the
 * machine's answer file as the answer when that line parses, and logs the box.
 * queue_message_box_answer appends lines to the same file through the same locked update, so
 * answers are consumed first in, first out across processes.
 */
#include "platform/win/dialogs/message_box.h"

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
#include "platform/win/registry/registry_file.h"

namespace plat {
namespace {

constexpr const char* kAnswersFile = "message-box-answers";
// Bits 8 to 11 give the default button's index, so kMbDefButton2 (0x100) selects index 1.
constexpr std::uint32_t kButtonSetMask = 0xF;
constexpr std::uint32_t kDefaultButtonMask = 0xF00;
// A queue longer than this is no queue of a test's.
constexpr std::size_t kMaxQueueBytes = 4096;

struct Button {
  int answer;
  const char* name;
};
constexpr Button kOkButtons[] = {{kIdOk, "OK"}};
constexpr Button kYesNoButtons[] = {{kIdYes, "Yes"}, {kIdNo, "No"}};

// Any other button set answers an empty span, which message_box rejects.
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

// The queue's file is written only under its own lock file, which only the
// file's writers may open (registry/registry_file.h): a lock another account
// takes on the queue itself holds off no message box.
std::optional<int> take_queued_answer() {
  if (machine_dir().empty()) return std::nullopt;
  std::optional<int> answer;
  const int error = update_file_locked(machine_path(kAnswersFile), false, [&answer](std::string& text) {
    const std::size_t end = text.find('\n');
    // Without a newline there is no complete line, so nothing is taken.
    if (end == std::string::npos) return false;
    int wanted = 0;
    const auto [stop, parse] = std::from_chars(text.data(), text.data() + end, wanted);
    // A line that is not a whole integer, such as "6x", is still removed but gives no answer, so a
    // bad line cannot stall the queue.
    if (parse == std::errc{} && stop == text.data() + end) answer = wanted;
    text.erase(0, end + 1);
    return true;
  });
  // An answer this caller could not take off the queue stays for its owner.
  return error == 0 ? answer : std::nullopt;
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
  // For kMbYesNo | kMbDefButton2 (0x104) the index is 1 and No is the default. For kMbOk with the
  // same bit the index 1 is past OK's single button, so the call fails.
  const std::size_t default_index = (type & kDefaultButtonMask) >> 8;
  if (buttons.empty() || default_index >= buttons.size()) {
    set_last_error(kErrorInvalidParameter);
    return 0;
  }
  const Button* answer = &buttons[default_index];
  bool queued = false;
  // A queued answer that none of the box's buttons carry is still consumed and the default stands:
  // kIdNo queued for an OK box answers kIdOk.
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
  const std::string line = std::to_string(answer) + "\n";
  bool fits = false;
  const int error = machine_dir().empty() ? ENOENT
                                          : update_file_locked(machine_path(kAnswersFile), true, [&](std::string& text) {
                                              // An append that would push the file past
                                              // kMaxQueueBytes is refused, and the call then
                                              // answers false.
                                              fits = text.size() + line.size() <= kMaxQueueBytes;
                                              if (fits) text += line;
                                              return fits;
                                            });
  // EACCES becomes kErrorAccessDenied; every other failure, including a missing machine directory
  // (ENOENT), becomes kErrorPathNotFound.
  if (error != 0) set_last_error(error == EACCES ? kErrorAccessDenied : kErrorPathNotFound);
  return error == 0 && fits;
}

}  // namespace plat
