// The service's side of the pipe: one instance waits for a client at a time,
// and each client is served on a thread of its own.
#pragma once

#include <chrono>

#include "driver/user/requests/QelHwStatus.h"

// The service's run flag: set while it runs, cleared by the stop control.
bool KeldonServiceRunning();
void SetKeldonServiceRunning(bool running);

// Creates one instance of "\\.\pipe\Keldon" (open to every user), waits for
// a client and starts the client's message thread. 0 (also when the wait
// ended without a client, or the service stopped meanwhile); -2004 when the
// instance or the thread cannot be had.
QelHwStatus ServeOnePipeClient();

// Ends the connection of every client whose thread waits for its next
// message, so that the thread ends.
void DisconnectIdlePipeClients();
// Waits until every client's thread left is answering a message (a launch
// holds its thread until its program ends); false at the deadline.
bool WaitForIdlePipeClients(std::chrono::steady_clock::time_point deadline);
// Whether no client's thread is left.
bool NoPipeClientLeft();
