// Private pages of this process made shared memory on the kernel host's call
// (transport_wire.h, kCallSharePages): the host locks them for DMA and, with
// their file, maps them once for as long as the lock lasts instead of writing
// into this process with a system call per transfer.
//
// The pages keep their address and their bytes: a new memfd (sealed against
// shrinking, sealed_memory.h, as the host maps only such) takes a copy and is
// moved over them in one step. Only memory of this process alone is moved
// (the heap, memory of no file): anything else (file mappings, other shared
// memory, pages moved so before, the stack, a range that is not one kind of
// memory) is refused, and the host writes there as before. Nothing is kept
// here: the file lives as long as the pages stay mapped here or in the host,
// and pages a lock still holds are mapped again by the host for the next lock
// of any module of this process without asking (physical_memory_locked.cpp),
// so what a call costs does not grow with what was shared before. The range
// is looked up by address (mapping_query.h), never by reading the whole
// table. A write another thread of this process makes to the pages while they
// are being moved may be lost: a buffer being locked for DMA belongs to the
// lock. A child forked afterwards shares the pages until it runs its program,
// as the platform's children do at once.
#pragma once

#include <cstdint>

namespace plat {

// The memfd behind [address, address + length) (page aligned), a descriptor
// the caller closes, and where the address lies in it; -1 when refused.
int share_private_pages(std::uint64_t address, std::uint64_t length, std::uint64_t* offset);

}  // namespace plat
