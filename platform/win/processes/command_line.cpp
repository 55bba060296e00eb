/*
 * Turns argument lists into one command line and back, by the platform's quoting rules, and gives
 * the process its own command line. join_command_line quotes only the arguments that need it and
 * escapes backslashes that come before a quote; split_command_line undoes that, except that the
 * program name is split by its own simpler rule. command_line works out its answer once, even when
 * threads race, and keeps the string for the life of the process. That answer is the line a
 * creator passed through the environment when it is meant for this process, and otherwise one
 * joined from /proc/self/cmdline.
 */
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "platform/win/processes/command_line_passing.h"
#include "platform/win/processes/process.h"

namespace plat {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool needs_quotes(const std::string& argument) {
  // An empty argument is quoted so that it comes back as "" instead of disappearing between two
  // blanks.
  return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string::npos;
}

void append_quoted(std::string& line, const std::string& argument) {
  line += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote: there they double,
    // and the quote gets one of its own.
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

// The program's own name: up to the next blank, or within quotes, taken as
// it stands (a path may end in a backslash).
std::size_t split_program_name(std::string_view line, std::vector<std::string>& out) {
  std::size_t at = 0;
  std::string name;
  if (!line.empty() && line[0] == '"') {
    // With no closing quote, the rest of the line is the name, and at stops at the line's end.
    std::size_t end = line.find('"', 1);
    name = line.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    at = end == std::string_view::npos ? line.size() : end + 1;
  } else {
    while (at < line.size() && !is_blank(line[at])) ++at;
    name = line.substr(0, at);
  }
  out.push_back(std::move(name));
  return at;
}

std::string arguments_of_this_program() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    // A last argument that has no terminating NUL still counts, running to the end of the bytes.
    if (end == std::string::npos) end = bytes.size();
    arguments.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return join_command_line(arguments);
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < line.size() && is_blank(line[at])) ++at;
  // An empty or all-blank line gives no arguments at all, not an empty program name.
  if (at == line.size()) return out;
  at += split_program_name(line.substr(at), out);
  for (;;) {
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at >= line.size()) return out;
    std::string argument;
    bool quoted = false;
    for (; at < line.size() && (quoted || !is_blank(line[at])); ++at) {
      std::size_t backslashes = 0;
      while (at < line.size() && line[at] == '\\') {
        ++backslashes;
        ++at;
      }
      if (at < line.size() && line[at] == '"') {
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument += '"';
        } else if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
          argument += '"';  // "" inside quotes is one quote
          // Together with the loop's own step, this passes both quotes.
          ++at;
        } else {
          quoted = !quoted;
        }
        // The loop's step moves at past the quote just handled.
        continue;
      }
      argument.append(backslashes, '\\');
      // A blank outside quotes ends the argument, and at stays on it for the skip above. The
      // line's end also ends an argument whose quote never closed.
      if (at >= line.size() || (!quoted && is_blank(line[at]))) break;
      argument += line[at];
    }
    out.push_back(std::move(argument));
  }
}

std::string join_command_line(std::span<const std::string> arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    if (needs_quotes(argument))
      append_quoted(line, argument);
    else
      line += argument;
  }
  return line;
}

const char* command_line() {
  // Only the first caller fills line, and nothing assigns it later, so the returned pointer stays
  // valid for the whole run.
  static std::once_flag once;
  static std::string line;
  std::call_once(once, [] {
    const char* given = std::getenv(command_line_passing::kLineVariable);
    const char* receiver = std::getenv(command_line_passing::kReceiverVariable);
    // The line a creator passed is ours only when it names this process: a
    // grandchild started another way inherits the variables, not the line.
    if (given != nullptr && receiver != nullptr && std::atol(receiver) == ::getpid())
      line = given;
    else
      line = arguments_of_this_program();
  });
  return line.c_str();
}

}  // namespace plat
