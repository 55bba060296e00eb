// The machine log: one file, "<machine>/qel.log", shared by the log library of
// user-mode processes and the kernel host's log driver. One entry is one line:
//   L<level> <module label> <source file>:<line> <text>
// (" - " in place of the location when an entry has no source file), written
// with a single append so that lines of concurrent writers never interleave.
//
// The log keeps a bounded size, whoever writes to it: an entry that would
// take "qel.log" past the machine's limit (machine.ini [Log] Size, bytes;
// kMachineLogSize when not set) first moves it to "qel.log.1", in the place
// of the one there, under the lock file "qel.log.lock" that only the
// machine's owner may open. A writer that may not do that (another account)
// writes 64 KiB past the limit at most and drops its entries from then on.
// So the log and its previous part never hold much more than twice the limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat::support {

inline constexpr std::uint64_t kMachineLogSize = 8 * 1024 * 1024;

// Full path of the machine's log file; empty when no machine is set.
std::string machine_log_path();
// Sets the machine's limit (at least 4096 bytes), for this process at once.
void set_machine_log_size(std::uint64_t bytes);

// Appends one entry. `module_label` and `source_file` may be null or empty
// ("?" and "-" are written for them). Line breaks inside the text become
// spaces and trailing ones are dropped, so an entry never spans two lines.
// False when the log cannot be written.
bool append_log_line(std::uint32_t level, const char* module_label, const char* source_file,
                     std::uint32_t line, std::string_view text);

// The line append_log_line writes for an entry, without the line break.
std::string format_log_line(std::uint32_t level, const char* module_label,
                            const char* source_file, std::uint32_t line, std::string_view text);

// What the machine's log holds: its previous part, then the log (empty when
// nothing was logged).
std::string read_machine_log();
// The bytes of the log and its previous part.
std::uint64_t machine_log_bytes();

}  // namespace plat::support
