// A driver whose entry ends the process it runs in, as a driver that faults
// as it starts brings its kernel down: for the tests of what an installation
// answers once the kernel host is gone.
#include <cstdlib>

#include "platform/kernel/kernel.h"

extern "C" __attribute__((visibility("default"))) plat::NtStatus DriverEntry(plat::kernel::DriverObject*,
                                                                            const plat::kernel::KernelString*) {
  std::abort();
}
