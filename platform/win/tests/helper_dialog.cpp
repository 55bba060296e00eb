// plat-helper-dialog: runs the dialog "Helper Dialog" and exits with what
// ended it: kCancelled on Cancel (or a close), kTimedOut when nothing did
// within five seconds of timer ticks.
#include <cstdint>

#include "platform/win/dialogs/dialogs.h"
#include "platform/win/processes/process.h"

namespace {

constexpr std::intptr_t kCancelled = 7;
constexpr std::intptr_t kTimedOut = 1;
constexpr std::uintptr_t kTimer = 1;
constexpr std::uint32_t kTicks = 50;

std::uint32_t g_ticks = 0;

std::int32_t Procedure(plat::WindowHandle dialog, std::uint32_t message, std::uintptr_t wparam, std::intptr_t) {
  if (message == plat::kWmInitDialog) return plat::set_timer(dialog, kTimer, 100) != 0;
  if (message == plat::kWmTimer && ++g_ticks == kTicks) return plat::end_dialog(dialog, kTimedOut);
  if (message == plat::kWmCommand && wparam == static_cast<std::uintptr_t>(plat::kIdCancel))
    return plat::end_dialog(dialog, kCancelled);
  return 0;
}

constexpr plat::DialogControl kControls[] = {{1, "STATIC", "waiting", 0, 0, 50, 8}};
constexpr plat::DialogTemplate kDialog = {300, "Helper Dialog", "MS Sans Serif", 8, 100, 40, kControls};

}  // namespace

int main() {
  return plat::record_exit_code(static_cast<std::uint32_t>(plat::dialog_box(kDialog, nullptr, Procedure, 0)));
}
