// Dialogs without a display. A modal dialog runs on the thread that calls
// dialog_box, from a template its module carries, and its procedure gets the
// messages a dialog gets: initialisation, the messages posted or sent to it,
// the ticks of its timers, closing (which becomes the Cancel command unless
// the procedure takes it), and destruction as it ends. Nothing is drawn: each
// dialog is written to the machine log (support/machine_log.h, level 2, the
// program's file name as its module) as it opens, as a control's text
// changes, and as it ends ("dialog <id> "<caption>" ended with <result>
// after <n> timer ticks").
//
// A module's windows are the dialogs it runs: each deliverable carries its own
// copy of the platform, so handles, find_window, active_window and broadcasts
// reach the dialogs that the calling module's copy runs, on any of the
// process's threads. A handle of a dialog that has ended answers
// kErrorInvalidWindowHandle. A test drives a dialog of any module or process
// through the machine's queue (queue_dialog_message), as it answers message
// boxes.
#pragma once

#include <cstdint>
#include <span>

#include "platform/win/dialogs/window.h"

namespace plat {

// Messages.
inline constexpr std::uint32_t kWmDestroy = 0x0002;
inline constexpr std::uint32_t kWmClose = 0x0010;
inline constexpr std::uint32_t kWmSettingChange = 0x001A;  // lparam: the changed section's name
inline constexpr std::uint32_t kWmInitDialog = 0x0110;     // lparam: dialog_box's init_param
inline constexpr std::uint32_t kWmCommand = 0x0111;        // low word of wparam: the control
inline constexpr std::uint32_t kWmTimer = 0x0113;          // wparam: the timer's id
inline constexpr std::uint32_t kWmUser = 0x0400;

// The Cancel button's control.
inline constexpr int kIdCancel = 2;

inline constexpr std::uint32_t kErrorInvalidWindowHandle = 1400;
inline constexpr std::uint32_t kErrorControlIdNotFound = 1421;

// send_message_timeout to every window of the process.
inline const WindowHandle kBroadcastWindow = reinterpret_cast<WindowHandle>(std::uintptr_t{0xFFFF});
// Accepted and kept for the caller's intent: a window that does not answer
// within the time-out is given up either way.
inline constexpr std::uint32_t kSmtoAbortIfHung = 0x0002;

// Nonzero when the procedure took the message.
using DialogProcedure = std::int32_t (*)(WindowHandle dialog, std::uint32_t message, std::uintptr_t wparam,
                                         std::intptr_t lparam);

struct DialogControl {
  int id;
  const char* window_class;  // "STATIC", "BUTTON", ...
  const char* text;          // the first text
  std::int16_t x, y, width, height;  // dialog units
};

struct DialogTemplate {
  std::uint32_t resource_id;
  const char* caption;
  const char* font;
  std::uint16_t point_size;
  std::int16_t width, height;  // dialog units
  std::span<const DialogControl> controls;
};

// Runs the dialog until end_dialog or destroy_window ends it: kWmInitDialog
// first, then posted and sent messages in their order and timer ticks
// (at most one pending per timer) while none waits, and kWmDestroy last.
// Answers end_dialog's result (0 when destroy_window ended it first); -1
// (kErrorInvalidParameter) without a procedure.
std::intptr_t dialog_box(const DialogTemplate& dialog, WindowHandle owner, DialogProcedure procedure,
                         std::intptr_t init_param);
// Ends the dialog once its procedure returns from the message it is handling.
bool end_dialog(WindowHandle dialog, std::intptr_t result);
// Ends the dialog at once, as its owner closing would.
bool destroy_window(WindowHandle dialog);

// A control's text; kErrorControlIdNotFound for an id the template lacks.
bool set_dlg_item_text(WindowHandle dialog, int control, const char* text);
// Copies the text, cut to fit `size` with its terminator; answers its length.
std::uint32_t get_dlg_item_text(WindowHandle dialog, int control, char* text, std::uint32_t size);

// Starts (or restarts) timer `id` of the dialog: kWmTimer every interval.
// Answers the id, 0 on failure.
std::uintptr_t set_timer(WindowHandle dialog, std::uintptr_t id, std::uint32_t interval_ms);
bool kill_timer(WindowHandle dialog, std::uintptr_t id);

bool post_message(WindowHandle dialog, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);
// Hands the message to the dialog's procedure (at once on the dialog's own
// thread, else through its queue) and waits at most timeout_ms for it;
// *result (may be null) is what the procedure answered. False with
// kErrorTimeout when it did not answer in time. To kBroadcastWindow: every
// running dialog, each waited for at most timeout_ms; true (with *result 0)
// however many answered, at once when the process runs none.
bool send_message_timeout(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                          std::intptr_t lparam, std::uint32_t flags, std::uint32_t timeout_ms,
                          std::intptr_t* result);

// Queues a message for the next dialog of that caption (case ignored) that
// opens on this machine, in whichever process: it is posted to the dialog
// right after its initialisation, in the order queued; kWmDestroy destroys
// the dialog then. Messages of a test, so lparam is 0.
bool queue_dialog_message(const char* caption, std::uint32_t message, std::uintptr_t wparam);

// The dialog that the calling thread runs innermost; null when it runs none.
WindowHandle active_window();
// A running dialog of the process by its caption (case ignored); null when none.
WindowHandle find_window(const char* caption);

}  // namespace plat
