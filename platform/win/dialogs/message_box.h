// Message boxes. The machine shows no windows: each box is written to the
// machine log (support/machine_log.h, level 2, the program's file name as
// its module) with its caption, text, buttons and answer, and answers at once:
// the first answer queued for the machine (by a test) when it is one of the
// box's buttons, else its default button.
#pragma once

#include <cstdint>

#include "platform/win/dialogs/window.h"

namespace plat {

// Button sets; the rest of the type (icons, modality) is accepted and kept
// only in the log.
inline constexpr std::uint32_t kMbOk = 0x0;
inline constexpr std::uint32_t kMbYesNo = 0x4;
inline constexpr std::uint32_t kMbIconError = 0x10;
inline constexpr std::uint32_t kMbIconQuestion = 0x20;
inline constexpr std::uint32_t kMbIconWarning = 0x30;
inline constexpr std::uint32_t kMbIconInformation = 0x40;
inline constexpr std::uint32_t kMbDefButton2 = 0x100;

inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// The answer; 0 (kErrorInvalidParameter) for a button set other than OK and
// Yes/No, or a default button the set lacks. Null caption: "Error".
int message_box(WindowHandle owner, const char* text, const char* caption, std::uint32_t type);

// Queues the answer of a coming message box on this machine (first in,
// first out, whichever process shows it).
bool queue_message_box_answer(int answer);

}  // namespace plat
