// Restarts and shutdowns of the computer. The emulated machine is never
// restarted: a request that the platform would carry out is recorded (a line
// in the machine log and one in kShutdownRequestsFile of the machine
// directory, which tests read) and answered as a real request is answered.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

inline constexpr const char* kShutdownRequestsFile = "shutdown-requests";

// Starts a shutdown (or, with `reboot`, a restart) of the computer named,
// which must be this one (null or empty), after `timeout_s` seconds with
// `message` shown (null: none), closing applications by force when told to.
// The calling process must have enabled its shutdown privilege
// (kSeShutdownPrivilege, privileges.h): false with kErrorPrivilegeNotHeld
// otherwise, kErrorBadNetPath for another computer, kErrorPathNotFound when
// the machine cannot record it. One line per request:
//   <restart|shutdown> pid=<pid> program=<file name> timeout=<s> force=<0|1> message=<text>
bool initiate_system_shutdown(const char* machine_name, const char* message, std::uint32_t timeout_s,
                              bool force_applications_closed, bool reboot);

// The recorded requests, one line each; empty when none was made.
std::string read_shutdown_requests();

}  // namespace plat
