/*
 * Reports the processor to programs. cpuid asks the processor through the compiler's intrinsic on
 * x86 builds and answers all zeros on any other build. The counts come from the process's affinity
 * mask, then the online count, or from the machine's subkeys under the central-processor key.
 */
#include "platform/win/machine/processor.h"

#include <sched.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "platform/win/machine/errors.h"
#include "platform/win/machine/machine_records.h"
#include "platform/win/registry/registry.h"

namespace plat {

CpuidRegisters cpuid(std::uint32_t leaf) {
  CpuidRegisters registers{};
#if defined(__x86_64__) || defined(__i386__)
  // __get_cpuid refuses leaves above the highest basic one itself.
  if (__get_cpuid(leaf, &registers.eax, &registers.ebx, &registers.ecx, &registers.edx) == 0)
    registers = {};
#else
  (void)leaf;
#endif
  return registers;
}

std::uint32_t processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 means the calling thread's mask. When the call fails or the mask comes out empty, the
  // online count is used, and 1 when even that fails.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::uint32_t>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::uint32_t>(online) : 1u;
}

std::uint32_t system_processor_count() {
  RegistryKey* key = nullptr;
  if (reg_open_key(RegistryRoot::kLocalMachine, kCentralProcessorKey, &key) != kErrorSuccess)
    return processor_count();
  std::uint32_t count = 0;
  // Indexes subkeys until enumeration fails, so subkeys at indexes 0 to 3, with index 4 failing,
  // give 4.
  for (;; ++count) {
    char name[kMaxRegistryName + 1];
    std::uint32_t size = sizeof name;
    if (reg_enum_key(key, count, name, &size) != kErrorSuccess) break;
  }
  reg_close_key(key);
  return count != 0 ? count : processor_count();
}

}  // namespace plat
