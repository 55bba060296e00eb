// The emulated machine: one directory (PLAT_MACHINE) holds everything a real
// machine keeps outside a process.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// The machine directory named by PLAT_MACHINE. Read at each call, so a test
// may switch machines; modules that cache machine state key it on this value.
// Empty when the variable is not set.
std::string machine_dir();

// machine_dir() + "/" + relative.
std::string machine_path(std::string_view relative);

// The account that owns the machine directory: the machine's own account,
// root on a computer where other accounts use the machine. What decides
// rights, or what a privileged program reads to decide (tokens, the kernel's
// object table), is trusted only when this account or root wrote it, since
// it could replace any file of the machine anyway. -1 without a machine.
long machine_owner_id();
// Whether the calling process may write what only the machine's owner
// writes: it runs as root or as the owner.
bool writes_as_machine_owner();

// The machine's system directory ("system/" in the machine directory), where
// deliverables and outside libraries are found by name.
std::string system_dir();

}  // namespace plat
