// Another account of the computer, as a test plays it against a machine that
// root runs: "nobody" when the test runs as root, else the test's own account
// (to which a file every account may write is just as open).
#pragma once

#include <functional>
#include <string>

namespace plat::testing {

// Runs `act` in a process of its own that runs as that account; true when
// the account was taken and `act` answered true.
bool as_other_account(const std::function<bool()>& act);

// Cuts the file short to no bytes as that account, as `truncate -s 0` would;
// a folder: each file in it that every account may write (mode 0666). True
// when there was one and each was cut. The account must be able to reach the
// files: a machine other accounts use has a folder they may enter (0755).
bool cut_short_as_other_account(const std::string& path);

}  // namespace plat::testing
