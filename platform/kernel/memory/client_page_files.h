// The host's maps of client pages locked for DMA (physical_memory_locked.cpp),
// and the client files behind them.
//
// A lock's whole pages are mapped here from a file of the client's. The first
// lock of a client's pages asks the client to make them shared memory and to
// hand the file over (transport_share_client_pages, page_sharing.h); while a
// lock maps that file, a later lock of the same process over pages it backs
// (another module's, with its own connection: the driver's lock of a buffer
// the memory library locked as it made it) is mapped from the map already
// here, once the client's table shows the file still behind those pages, and
// the client is not asked. So neither side reads a whole table, and the
// client keeps nothing: a file lives as long as its pages stay mapped in the
// client or here. The files are known by process and client address, each
// until its last map here goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/transport/transport_server.h"

namespace plat::kernel::physmem_detail {

struct PageFile;

struct SharedView {
  std::byte* bytes = nullptr;
  std::uint64_t client_address = 0;  // of its first byte
  std::uint64_t length = 0;
  PageFile* file = nullptr;
};

// The client's whole pages [first, end) mapped here; an empty view when the
// client keeps them to itself (or is being asked for pages overlapping them
// by another lock just then). Waits for the client, so never at dispatch level.
SharedView map_client_pages(const ClientInfo& client, std::uint64_t first, std::uint64_t end);
void unmap_client_pages(const SharedView& view);

}  // namespace plat::kernel::physmem_detail
