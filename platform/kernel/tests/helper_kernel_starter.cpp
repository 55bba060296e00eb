// A program that starts a kernel host for itself on a machine folder of its
// own, as the tests and benchmarks do, says "host <pid> <folder>" and waits
// to be ended, without stopping the host, by whatever ends it.
#include <unistd.h>

#include <cstdio>

#include "platform/testing/kernel_host.h"
#include "platform/testing/machine_fixture.h"

int main() {
  plat::testing::ScopedMachine machine;
  plat::testing::KernelHostProcess host({"FolvantX4Full"}, "TestDrv.SYS");
  if (!host.ready()) return 1;
  std::printf("host %d %s\n", static_cast<int>(host.pid()), machine.dir().c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
