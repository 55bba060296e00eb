// Memory this process made and keeps mapped, known readable without asking
// the system: the mappings this copy of the platform made (section views,
// committed address space, the physical-memory views), each remembered while
// it stands; the loaded modules' images; the calling thread's stack from its
// caller up; and the process's main heap. memory_readable() answers from it
// and probes only what lies elsewhere.
#pragma once

#include <cstddef>

namespace plat {

// A mapping made readable here, and its end (an unmap forgets every range
// inside [address, address + size)).
void remember_made_memory(const void* address, std::size_t size);
void forget_made_memory(const void* address, std::size_t size);

// True when every byte of [address, address + size) lies in one piece of
// known memory; false says only that it is not known (it may still be mapped).
bool known_readable(const void* address, std::size_t size);

}  // namespace plat
