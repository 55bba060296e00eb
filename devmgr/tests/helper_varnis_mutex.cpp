// A process of an account holding "Varnis_Mutex" in its account's objects:
// varnis-mutex-holder <uid> becomes the account, takes the mutex, prints
// "held" and keeps it until its input ends.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "devmgr/VarnisDlg.h"
#include "platform/win/machine/errors.h"
#include "platform/win/objects/objects.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
  const gid_t gid = uid;
  if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
    std::printf("setuid failed\n");
    return 1;
  }
  const plat::Handle mutex = plat::create_mutex(nullptr, false, kVarnisMutex);
  if (mutex == plat::kNullHandle || plat::wait_for_object(mutex, 0) != plat::kWaitObject0) {
    std::printf("not held %u\n", plat::last_error());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  for (int c = 0; (c = std::getchar()) != EOF;) {
  }
  return 0;
}
