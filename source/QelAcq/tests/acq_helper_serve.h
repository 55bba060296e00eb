// A helper process of the acquisition device tests on the server driver's own
// road: "QelApi.dll" loaded, and at "start" the server driver's instance
// opened in this process as the device-control module opens it, so that the
// acquisition module starts among the other modules (every board detected,
// the first process to start a board initialising its devices, and what that
// start logs in the machine log). The helper's other lines then look at, or
// drive, the very tables that start made.
#pragma once

#include <string>

// "ready" once the SDK's library is loaded (the exit code is 1 when it is
// not); "start" -> "started <status of the instance open>"; every other line
// answered by `answer` until "quit", which closes the instance (its modules'
// release, this process's devices given back) before the process ends.
int AcqHelperServe(std::string (*answer)(const std::string& line));
