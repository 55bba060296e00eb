// The arena standing for RAM below 4 GB: one memfd, mapped by the host here and
// by every client at connect, handed out in physically contiguous pages.
#include "platform/kernel/memory/physical_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/kernel/memory/physical_memory_internal.h"
#include "platform/win/memory/sealed_memory.h"

namespace plat::kernel {

using namespace physmem_detail;
namespace {

// physmem_start refuses any arena whose end would pass this, so with kArenaBase at 16 MiB the
// arena holds at most 4 GB less 16 MiB of pages.
constexpr std::uint64_t kFourGigabytes = 0x100000000;

// One arena per process. The mutex guards every plain field, and fd < 0 means the arena is not
// started. Page indices in free_pages and allocations count from kArenaBase, so page 0 is bus
// address 0x1000000.
struct Arena {
  std::mutex mutex;
  int fd = -1;
  std::byte* view = nullptr;
  std::size_t size = 0;
  FreeRanges free_pages;                               // page index -> count
  // Keyed by each block's first page, so physmem_free finds a block only by its exact first bus
  // address; an address inside a block matches nothing and is ignored.
  std::map<std::uint64_t, std::uint64_t> allocations;  // page index -> count
  // The view and size again, for DMA, which finds its pages without the lock
  // (set while the arena stands).
  std::atomic<std::byte*> dma_view{nullptr};
  // physmem_start stores the size before publishing the view with release, and arena_run acquires
  // the view before reading the size, so a reader that sees that view also sees its size.
  std::atomic<std::size_t> dma_size{0};
};

Arena& arena() {
  static Arena instance;
  return instance;
}

// Rounds up: 1 and 4096 bytes give 1 page, 4097 gives 2. Zero bytes gives 0 pages, which every
// caller rejects.
std::uint64_t pages_for(std::size_t bytes) { return (bytes + kPageSize - 1) / kPageSize; }

// Freed pages go back to the system, and read as zeros when handed out again.
void discard_pages(const Arena& a, std::uint64_t first_page, std::uint64_t count) {
  ::fallocate(a.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
              static_cast<off_t>(first_page * kPageSize), static_cast<off_t>(count * kPageSize));
}

}  // namespace

// Fails when the arena already stands, when the size is 0, or when the arena would end past 4 GB.
// For example, 64 MiB is 16384 pages, spanning bus addresses 0x1000000 up to 0x4FFFFFF.
bool physmem_start(std::size_t arena_size) {
  Arena& a = arena();
  std::lock_guard lock(a.mutex);
  std::uint64_t pages = pages_for(arena_size);
  if (a.fd >= 0 || pages == 0 || pages * kPageSize > kFourGigabytes - kArenaBase) return false;
  std::size_t size = pages * kPageSize;
  // Every client is handed the arena: none may shorten it under the host.
  int fd = make_sealed_memory("qel-physical-memory", size);
  if (fd < 0) return false;
  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  a.fd = fd;
  a.view = static_cast<std::byte*>(view);
  a.size = size;
  // The whole arena starts as one free run beginning at page 0.
  a.free_pages = {{0, pages}};
  a.allocations.clear();
  a.dma_size.store(size, std::memory_order_relaxed);
  a.dma_view.store(a.view, std::memory_order_release);
  return true;
}

void physmem_stop() {
  // Every client lock is dropped before the arena's mutex is taken, so this function never holds
  // the two locks at once.
  forget_all_locks();
  Arena& a = arena();
  std::lock_guard lock(a.mutex);
  if (a.fd < 0) return;
  // The view is withdrawn before the unmap, so a later arena_run answers 0 instead of a pointer
  // into memory that is about to go.
  a.dma_view.store(nullptr, std::memory_order_release);
  a.dma_size.store(0, std::memory_order_relaxed);
  ::munmap(a.view, a.size);
  ::close(a.fd);
  a.fd = -1;
  a.view = nullptr;
  a.size = 0;
  a.free_pages.clear();
  a.allocations.clear();
}

int physmem_arena_fd() {
  Arena& a = arena();
  std::lock_guard lock(a.mutex);
  return a.fd;
}

std::size_t physmem_arena_size() {
  Arena& a = arena();
  std::lock_guard lock(a.mutex);
  return a.size;
}

// The block is rounded up to whole pages, and its reported size is the rounded one.
bool physmem_allocate(std::size_t size, std::uint64_t highest_address, ContiguousBlock* out) {
  Arena& a = arena();
  std::lock_guard lock(a.mutex);
  std::uint64_t pages = pages_for(size);
  if (a.fd < 0 || pages == 0 || out == nullptr || highest_address < kArenaBase) return false;
  // Pages whose last byte is at or below the highest address.
  std::uint64_t limit = (highest_address - kArenaBase + 1) / kPageSize;
  std::uint64_t first = 0;
  // take_range hands out the lowest free run that fits, so blocks fill the arena from its bottom
  // up.
  if (!take_range(a.free_pages, pages, limit, &first)) return false;
  a.allocations[first] = pages;
  *out = ContiguousBlock{kArenaBase + first * kPageSize, a.view + first * kPageSize,
                         static_cast<std::size_t>(pages * kPageSize)};
  return true;
}

// Frees the whole block recorded at block.physical, whatever block.size says. An unknown,
// misaligned or already freed address does nothing.
void physmem_free(const ContiguousBlock& block) {
  Arena& a = arena();
  std::lock_guard lock(a.mutex);
  if (a.fd < 0 || block.physical < kArenaBase || (block.physical - kArenaBase) % kPageSize != 0)
    return;
  auto it = a.allocations.find((block.physical - kArenaBase) / kPageSize);
  if (it == a.allocations.end()) return;
  auto [first, count] = *it;
  a.allocations.erase(it);
  discard_pages(a, first, count);
  give_back_range(a.free_pages, first, count);
}

std::uint64_t physmem_physical_of(const void* kernel_address) {
  Arena& a = arena();
  std::lock_guard lock(a.mutex);
  auto address = reinterpret_cast<std::uintptr_t>(kernel_address);
  auto base = reinterpret_cast<std::uintptr_t>(a.view);
  // Any address inside the view answers, whether or not its page is allocated.
  if (a.view == nullptr || address < base || address - base >= a.size) return 0;
  return kArenaBase + (address - base);
}

// Takes no mutex. The run it answers reaches to the arena's end, not to the block's end. For
// example, in a 64 MiB arena, bus address 0x1000010 gives view + 0x10 and 64 MiB − 16 bytes.
std::size_t physmem_detail::arena_run(std::uint64_t bus_address, std::byte** host) {
  Arena& a = arena();
  std::byte* const view = a.dma_view.load(std::memory_order_acquire);
  const std::size_t size = a.dma_size.load(std::memory_order_relaxed);
  if (view == nullptr || bus_address < kArenaBase || bus_address - kArenaBase >= size) return 0;
  *host = view + (bus_address - kArenaBase);
  return size - static_cast<std::size_t>(bus_address - kArenaBase);
}

void* physmem_kernel_address(std::uint64_t physical) {
  Arena& a = arena();
  std::lock_guard lock(a.mutex);
  if (a.view == nullptr || physical < kArenaBase || physical - kArenaBase >= a.size) return nullptr;
  return a.view + (physical - kArenaBase);
}

std::uint64_t physmem_client_address(const ClientInfo& client, std::uint64_t physical) {
  Arena& a = arena();
  std::lock_guard lock(a.mutex);
  // Offsets the client's own map base by the host's arena size. A client whose arena_view is 0
  // always gets 0.
  if (client.arena_view == 0 || physical < kArenaBase || physical - kArenaBase >= a.size) return 0;
  return client.arena_view + (physical - kArenaBase);
}

}  // namespace plat::kernel
