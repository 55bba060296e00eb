// A program of ours for the process tests: started by a test, by the shell's
// "open" or by another copy of itself, it does what its first argument says.
//   report-and-exit CODE [...]  prints its command line and arguments, ends with CODE whole
//   return CODE                 returns record_exit_code(CODE) from main
//   plain CODE                  returns CODE from main, recording nothing
//   wait-line-then-exit CODE    waits for a line on standard input, then ends with CODE whole
//   start LINE                  starts LINE with create_process, waits, prints its exit code
//   start-as ID LINE            the same, as user and group ID (-1: as itself)
//   start-and-leave LINE        starts LINE with create_process, prints "child <pid>" and ends at once
//   open FILE PARAMETERS        starts FILE with the shell's "open", waits, prints its exit code
//   name                        prints its own module file name
//   admin                       prints whether it runs as an administrator
//   sleep MS                    sleeps, then returns 0
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "platform/win/accounts/administrator.h"
#include "platform/win/machine/errors.h"
#include "platform/win/loader/library.h"
#include "platform/win/processes/process.h"
#include "platform/win/processes/shell.h"

namespace {

std::uint32_t code_of(const char* text) { return static_cast<std::uint32_t>(std::strtoll(text, nullptr, 0)); }

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int wait_and_report(plat::Handle process) {
  if (plat::wait_for_object(process, 30000) != plat::kWaitObject0) {
    say("wait failed");
    return 1;
  }
  std::uint32_t code = 0;
  plat::get_exit_code_process(process, &code);
  plat::close_handle(process);
  say("exit code " + std::to_string(static_cast<std::int32_t>(code)));
  return 0;
}

int start(const char* line, std::int64_t identity = -1) {
  plat::ProcessStart request;
  request.command_line = line;
  request.user_id = identity;
  request.group_id = identity;
  plat::ProcessInformation created{};
  if (!plat::create_process(request, &created)) {
    say("create failed " + std::to_string(plat::last_error()));
    return 1;
  }
  plat::close_handle(created.thread);
  return wait_and_report(created.process);
}

int start_and_leave(const char* line) {
  plat::ProcessStart request;
  request.command_line = line;
  plat::ProcessInformation created{};
  if (!plat::create_process(request, &created)) {
    say("create failed " + std::to_string(plat::last_error()));
    return 1;
  }
  say("child " + std::to_string(created.process_id));
  return 0;
}

int open(const char* file, const char* parameters) {
  plat::ShellExecuteInfo info{};
  info.mask = plat::kSeeMaskNoCloseProcess;
  info.verb = "open";
  info.file = file;
  info.parameters = parameters;
  info.show = plat::kSwShow;
  if (!plat::shell_execute(&info)) {
    say("open failed " + std::to_string(plat::last_error()));
    return 1;
  }
  return wait_and_report(info.process);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "report-and-exit" && argc > 2) {
    say(std::string("line ") + plat::command_line());
    for (const std::string& argument : plat::split_command_line(plat::command_line())) say("argument " + argument);
    plat::exit_process(code_of(argv[2]));
  }
  if (mode == "return" && argc > 2) return plat::record_exit_code(code_of(argv[2]));
  if (mode == "plain" && argc > 2) return static_cast<int>(code_of(argv[2]));
  if (mode == "wait-line-then-exit" && argc > 2) {
    say("ready");
    std::string line;
    std::getline(std::cin, line);
    plat::exit_process(code_of(argv[2]));
  }
  if (mode == "start" && argc > 2) return start(argv[2]);
  if (mode == "start-and-leave" && argc > 2) return start_and_leave(argv[2]);
  if (mode == "start-as" && argc > 3) return start(argv[3], std::strtoll(argv[2], nullptr, 10));
  if (mode == "open" && argc > 3) return open(argv[2], argv[3]);
  if (mode == "name") {
    say("name " + plat::module_file_name(nullptr));
    return 0;
  }
  if (mode == "admin") {
    say(plat::is_administrator() ? "administrator" : "not administrator");
    return 0;
  }
  if (mode == "sleep" && argc > 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
  }
  say("usage: plat-helper-process MODE ...");
  return 2;
}
