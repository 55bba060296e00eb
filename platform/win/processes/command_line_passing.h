// How a creator hands the command line to the program it starts: the line in
// one environment variable, the id of the process it is meant for in another
// (written by the new process itself before the program runs). A third names
// the pipe where the program reports its whole exit code to its creator
// (exit_reports.h); like the line, it is the program's only when the second
// names its process.
#pragma once

namespace plat::command_line_passing {

inline constexpr const char* kLineVariable = "PLAT_COMMAND_LINE";
inline constexpr const char* kReceiverVariable = "PLAT_COMMAND_LINE_FOR";
inline constexpr const char* kExitReportVariable = "PLAT_EXIT_REPORT";

}  // namespace plat::command_line_passing
