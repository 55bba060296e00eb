// The message pool of the memory library: one section of the calling
// account's own that every process of the account maps, carved by a buddy
// allocator. A message is named in every process of the account by its
// offset in the section; each block records its owner (the process that
// allocated it, the last one that took it over by reference, or the one it
// was given to as it was sent there), and blocks
// of dead owners are reclaimed when memory runs short and when a process
// first maps the pool.
//
// Every process of the account writes the pool, and one killed while it held
// the lock leaves it half written: nothing read from it is followed before it
// is checked, and a pool found broken (or whose lock came from a dead holder)
// is rebuilt from a walk of its blocks, which the machine log tells.
//
// Lock order: the pool's lock (in its header) is taken alone; nothing else is
// taken while it is held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/processes/process.h"

namespace qelmem::pool {

inline constexpr char kSectionName[] = "QelMem message pool";
inline constexpr std::size_t kHeaderBytes = 4096;
inline constexpr unsigned kMinOrder = 6;   // 64-byte blocks, header included
inline constexpr unsigned kMaxOrder = 23;  // the whole 8 MiB arena
inline constexpr std::size_t kSectionBytes = kHeaderBytes + (std::size_t{1} << kMaxOrder);
inline constexpr std::size_t kBlockHeaderBytes = 32;

struct Status {
  std::uint64_t total_bytes;
  std::uint64_t used_bytes;
  std::uint32_t blocks_in_use;
};

// This process's view of the pool (mapped on first use); null when the
// section cannot be had.
std::byte* view();
// Offset of a new message's first payload byte (zero-filled when asked), 0 on failure.
std::uint64_t allocate(std::uint32_t size, bool zero_fill);
// False when the offset names no message in use, or one the calling process
// does not own (it handed the message on): that release is refused and logged.
bool release(std::uint64_t offset);
// True when the offset is the payload of a message in use; the calling
// process becomes its owner.
bool adopt(std::uint64_t offset);
// The same, only while the message's owner is `owner`: a message in flight
// whose block was freed and given again is not taken for it.
bool adopt_from(std::uint64_t offset, const plat::ProcessIdentity& owner);
// Makes `receiver` the owner of a message of the calling process's (false,
// nothing changed, when the message is not the caller's), so that the
// message lives with the process it was sent to, not with its sender.
bool hand_over(std::uint64_t offset, const plat::ProcessIdentity& receiver);
// The bytes the message at the offset was allocated with; 0 when the offset
// names no message in use.
std::uint32_t payload_bytes(std::uint64_t offset);
// Frees the messages of dead owners; answers how many.
std::uint32_t reclaim_dead_owners();
Status status();

}  // namespace qelmem::pool
