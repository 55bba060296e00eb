// What the launcher tells a person who started it from a terminal: the
// usage when it was not started by the service manager, and the text of its
// error boxes, on standard error beside the log and the message box.
#pragma once

#include <cstdint>

// Writes the usage on standard error.
void TellUsage();

// Shows the error box (plat::message_box, OK button) and writes its caption
// and text on standard error.
void ShowErrorBox(const char* text, const char* caption, std::uint32_t type);

// Writes one line on standard error.
void TellReason(const char* text);
