// How a creator hands the command line to the program it starts: the line in
// one environment variable, the id of the process it is meant for in another
// (written by the new process itself before the program runs).
#pragma once

namespace plat::command_line_passing {

inline constexpr const char* kLineVariable = "PLAT_COMMAND_LINE";
inline constexpr const char* kReceiverVariable = "PLAT_COMMAND_LINE_FOR";

}  // namespace plat::command_line_passing
