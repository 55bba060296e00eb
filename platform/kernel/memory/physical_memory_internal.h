// Pieces of the simulated physical memory shared by its files.
#pragma once

#include <cstdint>
#include <map>

#include "platform/kernel/transport/transport_server.h"

namespace plat::kernel::physmem_detail {

// A sorted set of free [start, start + length) ranges in units of pages or bytes.
using FreeRanges = std::map<std::uint64_t, std::uint64_t>;
// First range of `length` units that ends at or before `limit` (exclusive);
// false when none is free.
bool take_range(FreeRanges& ranges, std::uint64_t length, std::uint64_t limit,
                std::uint64_t* start);
void give_back_range(FreeRanges& ranges, std::uint64_t start, std::uint64_t length);

// Copies between `bytes` and the locked client pages at a bus address (into
// the client's memory, or out of it): at most `size` bytes, as far as one
// locked buffer and one kind of its pages (mapped by the host, or reached in
// the client) go. Answers the bytes moved; 0 when no locked page is there or
// the client's memory refused the copy.
std::size_t locked_copy(std::uint64_t bus_address, std::byte* bytes, std::size_t size, bool into_memory);
// The host's view of a bus address in the arena and the bytes from there to
// the arena's end (no lock taken); 0 outside the arena.
std::size_t arena_run(std::uint64_t bus_address, std::byte** host);
void forget_all_locks();

}  // namespace plat::kernel::physmem_detail
