// The machine's queue of messages that tests address to dialogs by caption
// (dialogs.h, queue_dialog_message), kept in the machine directory.
#pragma once

#include <cstdint>
#include <vector>

namespace plat {

struct QueuedDialogMessage {
  std::uint32_t message;
  std::uintptr_t wparam;
};

// Takes every queued message for the caption, oldest first.
std::vector<QueuedDialogMessage> take_queued_dialog_messages(const char* caption);

}  // namespace plat
