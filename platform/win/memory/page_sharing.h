// Private pages of this process made shared memory on the kernel host's call
// (transport_wire.h, kCallSharePages): the host locks them for DMA and, with
// their file, maps them once for as long as the lock lasts instead of writing
// into this process with a system call per transfer.
//
// The pages keep their address and their bytes: a new memfd (sealed against
// shrinking, sealed_memory.h, as the host maps only such) takes a copy and is
// moved over them in one step. Pages that were made so before, by this
// module or by another module of the process with a copy of the platform of
// its own (whose memfd is open in the process), are handed over again as they
// are. Anything else (file mappings, other shared memory,
// the stack, a range that is not one kind of memory) is refused, and the host
// writes there as before. A write another thread of this process makes to the
// pages while they are being moved may be lost: a buffer being locked for DMA
// belongs to the lock. A child forked afterwards shares the pages until it
// runs its program, as the platform's children do at once.
#pragma once

#include <cstdint>

namespace plat {

// The memfd behind [address, address + length) (page aligned), a descriptor
// the caller closes, and where the address lies in it; -1 when refused.
int share_private_pages(std::uint64_t address, std::uint64_t length, std::uint64_t* offset);

}  // namespace plat
