/*
 * dialog_box runs a modal dialog on the calling thread. It registers a Dialog in the process-wide
 * list, calls the procedure with init and posts what a test queued for its caption. It then runs
 * the loop until end_dialog or destroy_window sets ending, calls destroy and unregisters the
 * dialog. A handle is the Dialog's own address and is found only while listed, always under
 * dialogs_mutex(). Other threads post into its queue or send and wait on a SentMessage, and the
 * procedure is only ever called with the mutex released.
 */
#include "platform/win/dialogs/dialogs.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/support/machine_log.h"
#include "platform/win/dialogs/dialog_queue.h"
#include "platform/win/machine/errors.h"
#include "platform/win/loader/library.h"
#include "platform/win/machine/paths.h"

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

// Shortest timer interval; a shorter one is taken as this.
constexpr std::chrono::milliseconds kMinimumTimerInterval{10};

// A message sent from another thread: its sender waits for the answer.
struct SentMessage {
  // answered and abandoned change only under dialogs_mutex(); the sender's wait on done ends when
  // either is set.
  bool answered = false;
  bool abandoned = false;  // the dialog ended before it came to it
  std::intptr_t result = 0;
  std::condition_variable done;
};

// sent is null for posted messages, which nothing waits for.
struct Message {
  std::uint32_t message;
  std::uintptr_t wparam;
  std::intptr_t lparam;
  std::shared_ptr<SentMessage> sent;
};

struct Timer {
  std::uintptr_t id;
  std::chrono::milliseconds interval;
  Clock::time_point due;
};

struct ControlText {
  int id;
  std::string text;
};

struct Dialog {
  Dialog(const DialogTemplate& from, DialogProcedure handler)
      : layout(from), procedure(handler), thread(std::this_thread::get_id()) {
    for (const DialogControl& control : from.controls)
      texts.push_back({control.id, control.text != nullptr ? control.text : ""});
  }
  // find_running turns a handle back by comparing it with listed dialogs, never by casting, so a
  // stale handle just fails.
  WindowHandle handle() { return static_cast<WindowHandle>(this); }

  const DialogTemplate& layout;
  const DialogProcedure procedure;
  // The thread that runs the loop; a send made from it calls the procedure directly.
  const std::thread::id thread;
  // Guarded by dialogs_mutex().
  std::deque<Message> queue;
  std::vector<Timer> timers;
  std::vector<ControlText> texts;
  std::condition_variable wake;
  // Once set, the loop stops even with messages still queued, and end_running keeps the first
  // result.
  bool ending = false;
  std::intptr_t result = 0;
  std::uint32_t ticks = 0;
};

// Every dialog the process runs, in the order they started.
std::mutex& dialogs_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Dialogs are kept in start order; active_window reads them backwards to find the newest.
std::vector<Dialog*>& running_dialogs() {
  static std::vector<Dialog*> dialogs;
  return dialogs;
}

// The running dialog a handle names; null (kErrorInvalidWindowHandle) when none.
// Called with dialogs_mutex() held.
Dialog* find_running(WindowHandle handle) {
  for (Dialog* dialog : running_dialogs())
    if (dialog->handle() == handle) return dialog;
  // Callers rely on this error and just return failure.
  set_last_error(kErrorInvalidWindowHandle);
  return nullptr;
}

void log_dialog(const Dialog& dialog, const std::string& what) {
  const std::string program(path_file_name(module_file_name(nullptr)));
  const char* caption = dialog.layout.caption != nullptr ? dialog.layout.caption : "";
  support::append_log_line(2, program.c_str(), nullptr, 0,
                           "dialog " + std::to_string(dialog.layout.resource_id) + " \"" + caption + "\" " + what);
}

// Hands one message to the procedure, with the dialog's own answer to a close
// its procedure leaves alone.
std::intptr_t call_procedure(Dialog& dialog, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  // Example: a close the procedure answers with 0 is followed by a command carrying kIdCancel, and
  // that command's answer is returned.
  std::intptr_t answer = dialog.procedure(dialog.handle(), message, wparam, lparam);
  if (message == kWmClose && answer == 0)
    answer = dialog.procedure(dialog.handle(), kWmCommand, static_cast<std::uintptr_t>(kIdCancel), 0);
  return answer;
}

void deliver(Dialog& dialog, const Message& message) {
  const std::intptr_t answer = call_procedure(dialog, message.message, message.wparam, message.lparam);
  // A posted message ends here; a sent one records its answer under the mutex for the waiting
  // sender.
  if (!message.sent) return;
  std::lock_guard lock(dialogs_mutex());
  message.sent->answered = true;
  message.sent->result = answer;
  message.sent->done.notify_all();
}

// The pointer is into dialog.timers and is good only while the mutex is held and the vector is
// unchanged.
Timer* earliest_timer(Dialog& dialog) {
  auto earliest = std::min_element(dialog.timers.begin(), dialog.timers.end(),
                                   [](const Timer& a, const Timer& b) { return a.due < b.due; });
  return earliest == dialog.timers.end() ? nullptr : &*earliest;
}

// Posted and sent messages go first; a timer ticks when nothing waits, and
// its next tick counts from then, so a slow procedure never gets a burst.
void run_message_loop(Dialog& dialog) {
  std::unique_lock lock(dialogs_mutex());
  while (!dialog.ending) {
    if (!dialog.queue.empty()) {
      // Taken off the queue before unlocking, since other threads may push while the procedure
      // runs.
      const Message message = std::move(dialog.queue.front());
      dialog.queue.pop_front();
      // The procedure may call post_message, set_timer or end_dialog, which take this same
      // non-recursive mutex.
      lock.unlock();
      deliver(dialog, message);
      lock.lock();
      continue;
    }
    Timer* timer = earliest_timer(dialog);
    const Clock::time_point now = Clock::now();
    if (timer != nullptr && timer->due <= now) {
      // Example: a 100 ms timer due at 0 but reached at 250 ticks once and is next due at 350, not
      // three times in a row.
      timer->due = now + timer->interval;
      ++dialog.ticks;
      // The id is copied because the procedure may kill or replace the timer, which invalidates
      // the pointer.
      const std::uintptr_t id = timer->id;
      lock.unlock();
      call_procedure(dialog, kWmTimer, id, 0);
      lock.lock();
      continue;
    }
    // Posting, sending, set_timer and end_running notify wake; a spurious wakeup just goes round
    // again.
    if (timer != nullptr)
      dialog.wake.wait_until(lock, timer->due);
    else
      dialog.wake.wait(lock);
  }
}

void start_running(Dialog& dialog) {
  std::lock_guard lock(dialogs_mutex());
  running_dialogs().push_back(&dialog);
}

// Takes the dialog out of reach; senders still waiting on it are let go.
void stop_running(Dialog& dialog) {
  // Once removed, find_running fails for this handle; messages still queued are never delivered,
  // and their senders are told abandoned.
  std::lock_guard lock(dialogs_mutex());
  std::vector<Dialog*>& dialogs = running_dialogs();
  dialogs.erase(std::remove(dialogs.begin(), dialogs.end(), &dialog), dialogs.end());
  for (const Message& message : dialog.queue) {
    if (!message.sent) continue;
    message.sent->abandoned = true;
    message.sent->done.notify_all();
  }
}

bool end_running(WindowHandle handle, std::intptr_t result) {
  std::lock_guard lock(dialogs_mutex());
  Dialog* dialog = find_running(handle);
  if (dialog == nullptr) return false;
  if (!dialog->ending) dialog->result = result;
  dialog->ending = true;
  dialog->wake.notify_all();
  return true;
}

bool send_to_one(WindowHandle handle, const Message& message, std::uint32_t timeout_ms, std::intptr_t* result) {
  std::unique_lock lock(dialogs_mutex());
  Dialog* dialog = find_running(handle);
  if (dialog == nullptr) return false;
  // Queuing from the dialog's own thread would wait on a loop that cannot run, so the procedure is
  // called directly.
  if (dialog->thread == std::this_thread::get_id()) {
    lock.unlock();
    const std::intptr_t answer = call_procedure(*dialog, message.message, message.wparam, message.lparam);
    if (result != nullptr) *result = answer;
    return true;
  }
  // Shared, so a message already taken off the queue can still record its answer after the sender
  // has timed out.
  const auto sent = std::make_shared<SentMessage>();
  dialog->queue.push_back({message.message, message.wparam, message.lparam, sent});
  dialog->wake.notify_all();
  // wait_for releases the mutex while waiting; a timeout of 0 returns at once unless the predicate
  // already holds.
  sent->done.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return sent->answered || sent->abandoned; });
  if (!sent->answered) {
    // A message given up is taken back, so that nothing reads the sender's
    // data once it has gone on.
    if (Dialog* still = find_running(handle))
      std::erase_if(still->queue, [&](const Message& queued) { return queued.sent == sent; });
    set_last_error(sent->abandoned ? kErrorInvalidWindowHandle : kErrorTimeout);
    return false;
  }
  if (result != nullptr) *result = sent->result;
  return true;
}

// What a test queued for a dialog of this caption comes right after the
// dialog's initialisation; a dialog that ended there leaves it for the next.
void post_queued_messages(Dialog& dialog) {
  {
    std::lock_guard lock(dialogs_mutex());
    // If the procedure ended the dialog during init, the queued messages stay in the file for the
    // next dialog of that caption.
    if (dialog.ending) return;
  }
  for (const QueuedDialogMessage& queued : take_queued_dialog_messages(dialog.layout.caption)) {
    log_dialog(dialog, "takes queued message " + std::to_string(queued.message) + " " + std::to_string(queued.wparam));
    // A queued destroy ends the dialog with 0; later entries are still posted but not delivered,
    // as the loop stops on ending.
    if (queued.message == kWmDestroy)
      end_running(dialog.handle(), 0);
    else
      post_message(dialog.handle(), queued.message, queued.wparam, 0);
  }
}

}  // namespace

// The parent handle is ignored.
std::intptr_t dialog_box(const DialogTemplate& layout, WindowHandle, DialogProcedure procedure,
                         std::intptr_t init_param) {
  if (procedure == nullptr) {
    set_last_error(kErrorInvalidParameter);
    return -1;
  }
  // The Dialog lives in this frame and refers to the caller's template, so both stay valid until
  // stop_running below.
  Dialog dialog(layout, procedure);
  start_running(dialog);
  log_dialog(dialog, "opened");
  // Init comes before the queued messages, so the procedure has set itself up before a test's
  // messages arrive.
  call_procedure(dialog, kWmInitDialog, 0, init_param);
  post_queued_messages(dialog);
  run_message_loop(dialog);
  // Destroy comes while the dialog is still listed, so its handle still works inside the
  // procedure.
  call_procedure(dialog, kWmDestroy, 0, 0);
  stop_running(dialog);
  log_dialog(dialog, "ended with " + std::to_string(dialog.result) + " after " + std::to_string(dialog.ticks) +
                         " timer ticks");
  return dialog.result;
}

bool end_dialog(WindowHandle dialog, std::intptr_t result) { return end_running(dialog, result); }

bool destroy_window(WindowHandle dialog) { return end_running(dialog, 0); }

bool set_dlg_item_text(WindowHandle handle, int control, const char* text) {
  std::lock_guard lock(dialogs_mutex());
  Dialog* dialog = find_running(handle);
  if (dialog == nullptr) return false;
  for (ControlText& item : dialog->texts) {
    if (item.id != control) continue;
    // Only controls in the template can be set; null text clears the control.
    item.text = text != nullptr ? text : "";
    log_dialog(*dialog, "control " + std::to_string(control) + ": " + item.text);
    return true;
  }
  set_last_error(kErrorControlIdNotFound);
  return false;
}

std::uint32_t get_dlg_item_text(WindowHandle handle, int control, char* text, std::uint32_t size) {
  std::lock_guard lock(dialogs_mutex());
  Dialog* dialog = find_running(handle);
  if (dialog == nullptr) return 0;
  for (const ControlText& item : dialog->texts) {
    if (item.id != control) continue;
    if (text == nullptr || size == 0) return 0;
    // Example: text "Ready" with size 4 copies "Rea" and returns 3.
    const std::size_t length = std::min<std::size_t>(item.text.size(), size - 1);
    std::memcpy(text, item.text.data(), length);
    text[length] = '\0';
    return static_cast<std::uint32_t>(length);
  }
  set_last_error(kErrorControlIdNotFound);
  return 0;
}

std::uintptr_t set_timer(WindowHandle handle, std::uintptr_t id, std::uint32_t interval_ms) {
  std::lock_guard lock(dialogs_mutex());
  Dialog* dialog = find_running(handle);
  if (dialog == nullptr) return 0;
  if (id == 0) {
    set_last_error(kErrorInvalidParameter);
    return 0;
  }
  // Intervals under 10 ms, 0 included, become 10 ms; the first tick comes one interval from now.
  const std::chrono::milliseconds interval = std::max(std::chrono::milliseconds(interval_ms), kMinimumTimerInterval);
  // Setting an existing id replaces that timer and restarts its count.
  std::erase_if(dialog->timers, [id](const Timer& timer) { return timer.id == id; });
  dialog->timers.push_back({id, interval, Clock::now() + interval});
  dialog->wake.notify_all();
  return id;
}

bool kill_timer(WindowHandle handle, std::uintptr_t id) {
  std::lock_guard lock(dialogs_mutex());
  Dialog* dialog = find_running(handle);
  if (dialog == nullptr) return false;
  if (std::erase_if(dialog->timers, [id](const Timer& timer) { return timer.id == id; }) == 0) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  return true;
}

bool post_message(WindowHandle handle, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  std::lock_guard lock(dialogs_mutex());
  Dialog* dialog = find_running(handle);
  if (dialog == nullptr) return false;
  dialog->queue.push_back({message, wparam, lparam, nullptr});
  dialog->wake.notify_all();
  return true;
}

bool send_message_timeout(WindowHandle window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam,
                          std::uint32_t, std::uint32_t timeout_ms, std::intptr_t* result) {
  // The unnamed flags argument is ignored.
  const Message sent{message, wparam, lparam, nullptr};
  if (window != kBroadcastWindow) return send_to_one(window, sent, timeout_ms, result);
  // For a broadcast, handles are gathered under the lock and then sent to one by one without it,
  // each waiting up to timeout_ms; failures are ignored, and the result is 0 and true.
  std::vector<WindowHandle> windows;
  {
    std::lock_guard lock(dialogs_mutex());
    for (Dialog* dialog : running_dialogs()) windows.push_back(dialog->handle());
  }
  for (WindowHandle each : windows) send_to_one(each, sent, timeout_ms, nullptr);
  if (result != nullptr) *result = 0;
  return true;
}

WindowHandle active_window() {
  std::lock_guard lock(dialogs_mutex());
  const std::vector<Dialog*>& dialogs = running_dialogs();
  // The newest listed dialog of the calling thread, so a nested dialog wins over the one that
  // opened it.
  for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it)
    if ((*it)->thread == std::this_thread::get_id()) return (*it)->handle();
  return nullptr;
}

WindowHandle find_window(const char* caption) {
  if (caption == nullptr) return nullptr;
  std::lock_guard lock(dialogs_mutex());
  // The earliest started dialog whose caption matches ignoring case; dialogs without a caption
  // never match.
  for (Dialog* dialog : running_dialogs())
    if (dialog->layout.caption != nullptr && ::strcasecmp(dialog->layout.caption, caption) == 0)
      return dialog->handle();
  return nullptr;
}

}  // namespace plat
