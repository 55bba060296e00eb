// A program's whole 32-bit exit code, reported to the process that started
// it: written by the program (exit_process, record_exit_code) into a pipe its
// starter gave it, and read by the starter once the program has ended. Only
// the program's own account (or root) can write into that pipe, so the code
// its starter tells every handle is the program's, whoever else runs on the
// machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plat::exit_reports {

// The starter's side: a pipe for one new process, and the environment entry
// that names its writing end to the program.
class ReportPipe {
 public:
  ReportPipe();
  ~ReportPipe();
  ReportPipe(const ReportPipe&) = delete;
  ReportPipe& operator=(const ReportPipe&) = delete;
  bool ok() const { return read_end_ >= 0; }
  int write_end() const { return write_end_; }
  // "PLAT_EXIT_REPORT=<descriptor>:<pipe>".
  std::string variable() const;
  void close_write();
  // Hands the reading end over (to be read by take).
  int release_read();

 private:
  int read_end_ = -1;
  int write_end_ = -1;
  std::uint64_t pipe_id_ = 0;
};

// The last code the ended program reported, if any; closes `read_end`.
std::optional<std::uint32_t> take(int read_end);

// The program's side: reports its code when its starter gave it a pipe.
void report(std::uint32_t code);

}  // namespace plat::exit_reports
