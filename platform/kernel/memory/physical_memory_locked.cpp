// Client buffers locked for DMA: each buffer's pages get one contiguous run of
// bus addresses from kLockedBase up, so DMA over a buffer reaches the client
// in one piece.
//
// A lock maps the buffer's whole pages here, for as long as it lasts, from a
// file of the client's (client_page_files.h: shared by the client on the
// host's call, or mapped again from another lock's map of it): DMA into them
// is a copy in the host, with no system call and no pinning of the client's
// pages per transfer. The pages the buffer shares with other memory of the
// client (its first and last, when the buffer does not start or end at a
// page's edge), and every page of a client that refuses, are written in the
// client as before. The map goes with the unlock, with the client's
// connection (its death too) and with the host.
#include <sys/uio.h>

#include <array>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "platform/kernel/memory/client_page_files.h"
#include "platform/kernel/memory/memory_stream.h"
#include "platform/kernel/memory/physical_memory.h"
#include "platform/kernel/memory/physical_memory_internal.h"
#include "platform/kernel/sync/irql.h"

namespace plat::kernel {

using namespace physmem_detail;

struct LockedBuffer {
  std::uint64_t first_bus_page;
  std::uint64_t page_count;
  std::uint64_t client_page;  // client address of the first page
  ClientInfo client;
  SharedView view;
};

namespace {

// Up to 64 GB of client pages locked at once.
constexpr std::uint64_t kLockedPageLimit = std::uint64_t{1} << 24;

struct Locks {
  std::shared_mutex mutex;  // taken before the client page files' (client_page_files.cpp)
  std::map<std::uint64_t, LockedBuffer*> by_bus_page;  // first bus page -> buffer
  std::unordered_set<const LockedBuffer*> live;  // so that an unlock finds its lock without a walk
  FreeRanges free_bus_pages{{0, kLockedPageLimit}};
};

Locks& locks() {
  static Locks instance;
  return instance;
}

// Locking a page that is not mapped in the client fails, as probing does on a
// real system; one byte per page is read, many pages per call.
bool client_pages_present(const ClientInfo& client, std::uint64_t first_page, std::uint64_t count) {
  std::byte first;
  if (!read_client_memory(client, first_page, std::span(&first, 1))) return false;
  constexpr std::size_t kBatch = 512;
  std::array<std::byte, kBatch> scratch;
  std::array<iovec, kBatch> remote;
  for (std::uint64_t done = 1; done < count;) {
    std::size_t batch = static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, count - done));
    for (std::size_t i = 0; i < batch; ++i)
      remote[i] = iovec{reinterpret_cast<void*>(first_page + (done + i) * kPageSize), 1};
    iovec local{scratch.data(), batch};
    if (::process_vm_readv(client.process.pid, &local, 1, remote.data(), batch, 0) !=
        static_cast<ssize_t>(batch))
      return false;
    done += batch;
  }
  return true;
}

void release_locked(Locks& l, LockedBuffer* buffer) {
  give_back_range(l.free_bus_pages, buffer->first_bus_page, buffer->page_count);
  l.live.erase(buffer);
  unmap_client_pages(buffer->view);
  delete buffer;
}

// The buffer's whole pages mapped here; an empty view when it has none or the
// client keeps them to itself. Waits for the client, so never at dispatch level.
SharedView share_whole_pages(const ClientInfo& client, std::uint64_t address, std::size_t size) {
  const std::uint64_t first = (address + kPageSize - 1) & ~(kPageSize - 1);
  const std::uint64_t end = (address + size) & ~(kPageSize - 1);
  if (end <= first || current_irql() >= kDispatchLevel) return {};
  return map_client_pages(client, first, end);
}

// Copies a piece of one locked buffer, at `offset` into its pages, with the
// locks' lock held (so that no unlock unmaps the view meanwhile): up to the
// view's edge in one kind of memory.
std::size_t copy_piece(const LockedBuffer& buffer, std::uint64_t offset, std::byte* bytes, std::size_t size,
                       bool into_memory) {
  const std::uint64_t address = buffer.client_page + offset;
  const SharedView& view = buffer.view;
  const std::uint64_t view_end = view.client_address + view.length;
  if (view.bytes != nullptr && address >= view.client_address && address < view_end) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, view_end - address));
    std::byte* host = view.bytes + (address - view.client_address);
    if (into_memory)
      copy_streamed(host, bytes, piece);
    else
      std::memcpy(bytes, host, piece);
    return piece;
  }
  std::size_t piece = size;
  if (view.bytes != nullptr && address < view.client_address)
    piece = static_cast<std::size_t>(std::min<std::uint64_t>(piece, view.client_address - address));
  const bool copied = into_memory ? write_client_memory(buffer.client, address, std::span(bytes, piece))
                                  : read_client_memory(buffer.client, address, std::span(bytes, piece));
  return copied ? piece : 0;
}

}  // namespace

bool physmem_lock_client(const ClientInfo& client, std::uint64_t address, std::size_t size,
                         std::vector<std::uint64_t>* bus_pages, LockedBuffer** out) {
  if (address == 0 || size == 0 || address + size < address || bus_pages == nullptr ||
      out == nullptr)
    return false;
  std::uint64_t first_page = address & ~(kPageSize - 1);
  std::uint64_t count = (address + size - first_page + kPageSize - 1) / kPageSize;
  if (count > kLockedPageLimit || !client_pages_present(client, first_page, count)) return false;
  const SharedView view = share_whole_pages(client, address, size);
  Locks& l = locks();
  std::unique_lock lock(l.mutex);
  std::uint64_t first_bus_page = 0;
  if (!take_range(l.free_bus_pages, count, kLockedPageLimit, &first_bus_page)) {
    unmap_client_pages(view);
    return false;
  }
  auto* buffer = new LockedBuffer{first_bus_page, count, first_page, client, view};
  l.by_bus_page[first_bus_page] = buffer;
  l.live.insert(buffer);
  lock.unlock();
  std::uint64_t bus_base = kLockedBase + first_bus_page * kPageSize;
  bus_pages->resize(count);
  for (std::uint64_t i = 0; i < count; ++i) (*bus_pages)[i] = bus_base + i * kPageSize;
  (*bus_pages)[0] += address - first_page;
  *out = buffer;
  return true;
}

void physmem_unlock_client(LockedBuffer* locked) {
  if (locked == nullptr) return;
  Locks& l = locks();
  std::unique_lock lock(l.mutex);
  // Only a live lock: the client's release may have ended it already.
  if (!l.live.contains(locked)) return;
  l.by_bus_page.erase(locked->first_bus_page);
  release_locked(l, locked);
}

void physmem_release_client(std::uint32_t connection_id) {
  Locks& l = locks();
  std::unique_lock lock(l.mutex);
  for (auto it = l.by_bus_page.begin(); it != l.by_bus_page.end();) {
    if (it->second->client.connection_id == connection_id) {
      release_locked(l, it->second);
      it = l.by_bus_page.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t physmem_detail::locked_copy(std::uint64_t bus_address, std::byte* bytes, std::size_t size,
                                        bool into_memory) {
  if (bus_address < kLockedBase) return 0;
  std::uint64_t bus_page = (bus_address - kLockedBase) / kPageSize;
  Locks& l = locks();
  std::shared_lock lock(l.mutex);
  auto it = l.by_bus_page.upper_bound(bus_page);
  if (it == l.by_bus_page.begin()) return 0;
  const LockedBuffer& buffer = *std::prev(it)->second;
  std::uint64_t offset = bus_address - (kLockedBase + buffer.first_bus_page * kPageSize);
  const std::uint64_t length = buffer.page_count * kPageSize;
  if (offset >= length) return 0;
  return copy_piece(buffer, offset, bytes, static_cast<std::size_t>(std::min<std::uint64_t>(size, length - offset)),
                    into_memory);
}

void physmem_detail::forget_all_locks() {
  Locks& l = locks();
  std::unique_lock lock(l.mutex);
  for (auto& [page, buffer] : l.by_bus_page) {
    unmap_client_pages(buffer->view);
    delete buffer;
  }
  l.by_bus_page.clear();
  l.live.clear();
  l.free_bus_pages = {{0, kLockedPageLimit}};
}

}  // namespace plat::kernel
