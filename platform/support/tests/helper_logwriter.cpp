// Writes numbered entries to the machine log as fast as it can, for the tests
// of concurrent writers and of the log's bound. Arguments: module label,
// number of entries, and the user id to write as (optional). Exits with 1 at
// the first entry the log refuses.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/support/machine_log.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  if (argc == 4) {
    const auto uid = static_cast<uid_t>(std::strtoul(argv[3], nullptr, 10));
    const gid_t gid = uid;
    if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return 2;
  }
  const int count = std::atoi(argv[2]);
  const std::string filler(200, 'x');
  for (int i = 0; i < count; ++i)
    if (!plat::support::append_log_line(1, argv[1], "writer.cpp", static_cast<unsigned>(i), filler))
      return 1;
  std::puts("done");
  return 0;
}
