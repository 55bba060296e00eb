// What the machine's kernel host has loaded: it writes the file names of its
// driver modules to "<machine>/kernel-host.drivers" once they are loaded,
// with its own identity, and removes the file as it stops. A file left by a
// host that died names nothing (the next host replaces it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat::loaded_drivers {

// For the kernel host: records the calling process's loaded driver files
// (names such as "Stavro.SYS"), replacing any earlier record.
bool record(const std::vector<std::string>& file_names);
// For the kernel host, as it stops.
void clear();

// The driver files a living kernel host of the machine has loaded.
std::vector<std::string> loaded();
// Whether one of them is `file_name` (ignoring case).
bool is_loaded(std::string_view file_name);

}  // namespace plat::loaded_drivers
