// Memory files (memfds) of a fixed size that no holder of a descriptor can
// shorten: the kernel host's arena, which every client is handed, and the
// pages a client shares with the host for a lock. Each side maps such a file
// while the other holds it too, and a page the file lost would end the one
// that touches it (SIGBUS); sealed against shrinking, it loses none.
#pragma once

#include <cstdint>

namespace plat {

// A new file of `size` bytes, zeros, sealed so; -1 when none could be made.
int make_sealed_memory(const char* name, std::uint64_t size);
// Whether the file is one that no holder can shorten below `size` bytes.
bool sealed_at_least(int fd, std::uint64_t size);

}  // namespace plat
