// Dialogs without a display: the messages a dialog's procedure gets, its
// timers and texts as the machine log shows them, the ways it ends, messages
// sent from other threads, and messages a test queues for a dialog of any
// process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/support/machine_log.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/dialogs/dialogs.h"
#include "platform/win/machine/errors.h"
#include "platform/win/objects/objects.h"
#include "platform/win/processes/process.h"

namespace plat {
namespace {

// kText is the static control's id and kTimer the timer id record sets; the test reads and writes
// the text through kText.
constexpr int kText = 7;
constexpr std::uintptr_t kTimer = 3;
// The Cancel button carries kIdCancel, so a command with that id reaches record's Cancel branch.
constexpr DialogControl kControls[] = {{kText, "STATIC", "first text", 10, 10, 80, 8},
                                       {kIdCancel, "BUTTON", "Cancel", 10, 30, 40, 14}};
// Dialog id 250 and caption "Test Dialog" are what the machine log lines and the find_window
// lookups below match on.
constexpr DialogTemplate kDialog = {250, "Test Dialog", "MS Sans Serif", 8, 120, 60, kControls};

// One message as the procedure received it, kept so tests can check order, wparam and lparam.
struct Seen {
  std::uint32_t message;
  std::uintptr_t wparam;
  std::intptr_t lparam;
};

// What the procedures below saw, and how they behave.
struct Recorder {
  std::mutex lock;
  std::vector<Seen> seen;
  // record stores the dialog's handle here at init; DialogThread's constructor polls it from
  // another thread, hence atomic.
  std::atomic<WindowHandle> running{nullptr};
  std::uint32_t end_after_ticks = 0;  // 0: never on ticks
  std::string text_at_init;
  WindowHandle active_at_init = nullptr;
  // While hang is set, record's kWmUser branch does not return; blocked counts its sleeps so a
  // test can tell the procedure is stuck.
  std::atomic<bool> hang{false};
  std::atomic<int> blocked{0};

  void clear() {
    std::lock_guard guard(lock);
    seen.clear();
    running = nullptr;
    end_after_ticks = 0;
    hang = false;
  }
  std::vector<std::uint32_t> messages() {
    std::lock_guard guard(lock);
    std::vector<std::uint32_t> out;
    for (const Seen& s : seen) out.push_back(s.message);
    return out;
  }
};
// Shared by every test in this file, so each test calls clear() before starting a dialog.
Recorder recorder;

// Counts timer messages, this one included, under the lock: on the third tick ticks is 3, so with
// end_after_ticks 3 the dialog ends with 42.
std::int32_t record(WindowHandle dialog, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  std::size_t ticks = 0;
  {
    std::lock_guard guard(recorder.lock);
    recorder.seen.push_back({message, wparam, lparam});
    for (const Seen& s : recorder.seen) ticks += s.message == kWmTimer;
  }
  switch (message) {
    case kWmInitDialog: {
      // Read during init, so a test can check the dialog is already the active window then.
      recorder.active_at_init = active_window();
      char text[64];
      // Reading before overwriting lets the test tell the template's "first text" apart from the
      // "set at init" written next.
      get_dlg_item_text(dialog, kText, text, sizeof text);
      recorder.text_at_init = text;
      set_dlg_item_text(dialog, kText, "set at init");
      // A timer only when a tick count was asked for, so dialogs in other tests end only through
      // Cancel, close, destroy or end.
      if (recorder.end_after_ticks != 0) set_timer(dialog, kTimer, 20);
      // Stored last, after the text is set, so a DialogThread constructor that has returned
      // already sees "set at init".
      recorder.running = dialog;
      return 1;
    }
    case kWmTimer:
      if (ticks == recorder.end_after_ticks) end_dialog(dialog, 42);
      return 1;
    case kWmCommand:
      // Any command but Cancel is left unanswered with 0.
      if (wparam != static_cast<std::uintptr_t>(kIdCancel)) return 0;
      end_dialog(dialog, 9);
      return 1;
    case kWmUser:
      while (recorder.hang) {
        ++recorder.blocked;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return 77;
    default:
      return 0;  // a close comes back as Cancel
  }
}

// Runs the dialog on a thread of its own; wait() answers its result.
class DialogThread {
 public:
  // Runs dialog_box with record; the constructor blocks until record's init stores the handle, so
  // window() is valid once construction ends. result_ holds -100 until dialog_box returns.
  DialogThread() : thread_([this] { result_ = dialog_box(kDialog, nullptr, record, 0); }) {
    while (recorder.running == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Joins when wait() was not called, so the dialog's thread never outlives this object.
  ~DialogThread() {
    if (thread_.joinable()) thread_.join();
  }
  WindowHandle window() const { return recorder.running; }
  std::intptr_t wait() {
    thread_.join();
    return result_;
  }

 private:
  std::intptr_t result_ = -100;
  std::thread thread_;
};

// With end_after_ticks 3 the procedure sees init, three ticks and destroy, and dialog_box returns
// end_dialog's 42; its last argument, 1234, arrives as init's lparam.
TEST(Dialogs, ADialogGetsItsInitialisationTimerTicksAndDestructionAndIsLogged) {
  testing::ScopedMachine machine;
  recorder.clear();
  recorder.end_after_ticks = 3;
  EXPECT_EQ(dialog_box(kDialog, nullptr, record, 1234), 42);
  const std::vector<std::uint32_t> expected = {kWmInitDialog, kWmTimer, kWmTimer, kWmTimer, kWmDestroy};
  EXPECT_EQ(recorder.messages(), expected);
  EXPECT_EQ(recorder.seen.front().lparam, 1234);
  EXPECT_EQ(recorder.seen[1].wparam, kTimer);
  EXPECT_EQ(recorder.text_at_init, "first text");
  EXPECT_EQ(recorder.active_at_init, recorder.running.load());
  // Once the dialog has ended, no window is active.
  EXPECT_EQ(active_window(), nullptr);

  const std::string log = support::read_machine_log();
  for (const char* line : {"dialog 250 \"Test Dialog\" opened", "dialog 250 \"Test Dialog\" control 7: set at init",
                           "dialog 250 \"Test Dialog\" ended with 42 after 3 timer ticks"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // Its handle names nothing once it has ended.
  EXPECT_FALSE(set_dlg_item_text(recorder.running, kText, "late"));
  EXPECT_EQ(last_error(), kErrorInvalidWindowHandle);
  // dialog_box with a null procedure answers -1.
  EXPECT_EQ(dialog_box(kDialog, nullptr, nullptr, 0), -1);
}

// A posted Cancel returns 9; a close, left unanswered by record, comes back as a Cancel command,
// so 9 too; destroy_window gives 0 with no command; end_dialog from this thread returns its 5.
TEST(Dialogs, CancelACloseDestroyingOrEndingFromAnotherThreadEndIt) {
  testing::ScopedMachine machine;
  const struct {
    const char* what;
    bool (*end)(WindowHandle);
    std::intptr_t result;
    std::vector<std::uint32_t> messages;
  } cases[] = {
      {"Cancel", [](WindowHandle w) { return post_message(w, kWmCommand, kIdCancel, 0); }, 9,
       {kWmInitDialog, kWmCommand, kWmDestroy}},
      {"close", [](WindowHandle w) { return post_message(w, kWmClose, 0, 0); }, 9,
       {kWmInitDialog, kWmClose, kWmCommand, kWmDestroy}},
      {"destroy", [](WindowHandle w) { return destroy_window(w); }, 0, {kWmInitDialog, kWmDestroy}},
      {"end", [](WindowHandle w) { return end_dialog(w, 5); }, 5, {kWmInitDialog, kWmDestroy}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    recorder.clear();
    DialogThread dialog;
    // Captions match without regard to case: "TEST DIALOG" finds "Test Dialog".
    EXPECT_EQ(find_window("TEST DIALOG"), dialog.window());
    EXPECT_EQ(find_window("Other Dialog"), nullptr);
    char text[64] = {};
    // 11 is the length of "set at init", terminator not counted.
    EXPECT_EQ(get_dlg_item_text(dialog.window(), kText, text, sizeof text), 11u);
    EXPECT_STREQ(text, "set at init");
    EXPECT_EQ(get_dlg_item_text(dialog.window(), 99, text, sizeof text), 0u);
    EXPECT_EQ(last_error(), kErrorControlIdNotFound);
    ASSERT_TRUE(test.end(dialog.window()));
    EXPECT_EQ(dialog.wait(), test.result);
    EXPECT_EQ(recorder.messages(), test.messages);
    // An ended dialog's caption is found no more.
    EXPECT_EQ(find_window("Test Dialog"), nullptr);
  }
}

TEST(Dialogs, SentMessagesAreAnsweredOrGivenUpAndABroadcastReachesEveryDialog) {
  testing::ScopedMachine machine;
  std::intptr_t answer = 0;
  const auto started = std::chrono::steady_clock::now();
  // With no dialog running, the broadcast succeeds at once rather than using its 5000 ms.
  EXPECT_TRUE(send_message_timeout(kBroadcastWindow, kWmSettingChange, 0, 0, kSmtoAbortIfHung, 5000, &answer));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));  // no window to wait for

  recorder.clear();
  DialogThread dialog;
  // Sent while hang is false, so record's kWmUser branch answers 77 straight away.
  EXPECT_TRUE(send_message_timeout(dialog.window(), kWmUser, 0, 0, 0, 5000, &answer));
  EXPECT_EQ(answer, 77);
  static const char kSection[] = "Environment";
  // lparam carries a pointer to a static string; the procedure gets that same pointer, so the text
  // can be read back from seen.
  EXPECT_TRUE(send_message_timeout(kBroadcastWindow, kWmSettingChange, 0, reinterpret_cast<std::intptr_t>(kSection),
                                   kSmtoAbortIfHung, 500, &answer));
  {
    std::lock_guard guard(recorder.lock);
    ASSERT_EQ(recorder.seen.back().message, kWmSettingChange);
    EXPECT_STREQ(reinterpret_cast<const char*>(recorder.seen.back().lparam), "Environment");
  }

  // A procedure that does not answer: the sender gives up, and the second
  // message, still queued then, is taken back.
  recorder.hang = true;
  // Posted, not sent, so this thread stays free while the procedure loops; polling blocked
  // confirms the loop has begun.
  EXPECT_TRUE(post_message(dialog.window(), kWmUser, 0, 0));
  while (recorder.blocked == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // wparam 1 marks this send so the final check can look for it; after 100 ms it fails with
  // kErrorTimeout.
  EXPECT_FALSE(send_message_timeout(dialog.window(), kWmUser, 1, 0, 0, 100, &answer));
  EXPECT_EQ(last_error(), kErrorTimeout);
  recorder.hang = false;
  // Clearing hang lets the posted kWmUser return; the Cancel then ends the dialog with 9.
  ASSERT_TRUE(post_message(dialog.window(), kWmCommand, kIdCancel, 0));
  EXPECT_EQ(dialog.wait(), 9);
  std::lock_guard guard(recorder.lock);
  // No message with wparam 1 ever reached the procedure.
  for (const Seen& seen : recorder.seen) EXPECT_FALSE(seen.message == kWmUser && seen.wparam == 1);
}

// Both messages are queued by caption before any dialog exists; the helper's "Helper Dialog" takes
// the Cancel queued as "helper dialog" and exits with its kCancelled, 7.
TEST(Dialogs, AQueuedMessageGoesToTheNextDialogOfItsCaptionInAnyProcess) {
  testing::ScopedMachine machine;
  ASSERT_TRUE(queue_dialog_message("helper dialog", kWmCommand, kIdCancel));
  ASSERT_TRUE(queue_dialog_message("Test Dialog", kWmClose, 0));
  testing::ChildProcess helper("plat-helper-dialog", {});
  EXPECT_EQ(helper.wait(std::chrono::seconds(30)), 7);
  EXPECT_NE(support::read_machine_log().find("dialog 300 \"Helper Dialog\" takes queued message 273 2"),
            std::string::npos)
      << support::read_machine_log();

  // The other message waited for its own dialog.
  recorder.clear();
  // This dialog takes the queued close on start, which record turns into Cancel, so 9.
  EXPECT_EQ(dialog_box(kDialog, nullptr, record, 0), 9);
  const std::vector<std::uint32_t> expected = {kWmInitDialog, kWmClose, kWmCommand, kWmDestroy};
  EXPECT_EQ(recorder.messages(), expected);
  // A caption with a line break is refused.
  EXPECT_FALSE(queue_dialog_message("two\nlines", kWmClose, 0));
}

}  // namespace
}  // namespace plat
