// The command line of the platform's tools and the samples: "--help" (or
// "-h") prints the usage on standard output; what a program does not take is
// refused with one line that names it and the program's exit code 2.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace plat {

inline bool asks_for_help(int argc, char** argv) {
  if (argc < 2) return false;
  const std::string_view first = argv[1];
  return first == "--help" || first == "-h";
}

// One line on standard error; answers the exit code of bad arguments.
inline int refuse_arguments(const char* program, const std::string& reason) {
  std::fprintf(stderr, "%s: %s (%s --help tells how to run it)\n", program, reason.c_str(), program);
  return 2;
}

// For a tool that takes no arguments: -1 when it runs; otherwise the exit
// code (0 after the usage was asked for, 2 for anything else given).
inline int answer_tool_usage(int argc, char** argv, const char* program, const char* usage) {
  if (argc < 2) return -1;
  if (asks_for_help(argc, argv)) {
    std::fputs(usage, stdout);
    return 0;
  }
  return refuse_arguments(program, std::string(argv[1][0] == '-' ? "unknown option '" : "unexpected argument '") +
                                       argv[1] + "'");
}

// A count given on the command line: decimal digits only (no sign, blank or
// base prefix) making a number from `low` to `high`.
inline bool parse_count(std::string_view text, std::uint32_t low, std::uint32_t high, std::uint32_t* count) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  std::uint64_t value = 0;
  for (const char digit : text) {
    value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    if (value > high) return false;
  }
  if (value < low) return false;
  *count = static_cast<std::uint32_t>(value);
  return true;
}

// Empty when files can be written in the folder; otherwise why not.
inline std::string output_folder_problem(const std::string& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error))
    return "the output folder '" + folder + "' does not exist or is not a folder";
  std::string probe = folder + "/.write-probe-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return "files cannot be written in the output folder '" + folder + "': " + std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

}  // namespace plat
