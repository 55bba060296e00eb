// Another account of the computer, as a test plays it against a machine that
// root runs: "nobody" when the test runs as root, else the test's own account
// (to which a file every account may write is just as open).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include <sys/types.h>

namespace plat::testing {

// Runs `act` in a process of its own that runs as that account; true when
// the account was taken and `act` answered true.
bool as_other_account(const std::function<bool()>& act);

// Cuts the file short to no bytes as that account, as `truncate -s 0` would;
// a folder: each file in it that every account may write (mode 0666). True
// when there was one and each was cut. The account must be able to reach the
// files: a machine other accounts use has a folder they may enter (0755).
bool cut_short_as_other_account(const std::string& path);

// Writes `bytes` over the start of the file, never past its end, as that
// account; a folder: each file in it that every account may write, only those
// of `size` bytes when a size is named. True when there was one and each was
// written.
bool overwrite_as_other_account(const std::string& path, std::span<const std::uint8_t> bytes,
                                std::uintmax_t size = 0);

// Sets (or resets) every event of the object table file at `path` as that
// account, as one that maps the file and writes its words would (the event's
// word, and a wake-up for its sleepers), over and over until the process
// `while_running` has ended (and been reaped). True when the account could
// map the file to write it.
bool set_table_events_as_other_account(const std::string& path, bool set, pid_t while_running);

// Makes the calling process (a test's helper program) a program of the
// account whose number `user` is, with that number as its only group; true
// when it is.
bool become_account(const char* user);

}  // namespace plat::testing
