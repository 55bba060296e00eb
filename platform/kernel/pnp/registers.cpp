/*
 * Keeps a table of physical ranges that devices decode, and a table of the mappings made from
 * those ranges. map_io_space reserves an address range that cannot be touched directly and records
 * it against a registered range. Each 32-bit read or write finds the mapping that holds its
 * address and passes the matching offset to the device's read32 or write32 call. One shared mutex
 * guards both tables: accesses take it shared, and every change takes it exclusively.
 */
#include "platform/kernel/pnp/registers.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace plat::kernel {

namespace {

struct IoRange {
  std::uint64_t physical;
  std::uint64_t length;
  void* device;
  int bar;
  const IoRangeOps* ops;
};

struct Mapping {
  std::uintptr_t base;
  std::size_t reserved;
  std::size_t length;
  IoRange range;  // device null once the device is gone
  std::uint64_t offset_in_range;
};

struct IoSpace {
  std::shared_mutex lock;
  std::vector<IoRange> ranges;
  std::map<std::uintptr_t, Mapping> mappings;  // by base
};

IoSpace& io_space() {
  // Allocated once and never destroyed, so it stays usable even during static destruction.
  static IoSpace* s = new IoSpace;
  return *s;
}

constexpr std::size_t kPage = 4096;

// The mapping holding address, under a shared lock; null when none.
const Mapping* find_mapping(IoSpace& s, std::uintptr_t address) {
  // The first mapping whose base lies above the address; stepping back from it gives the one with
  // the greatest base not above it.
  auto it = s.mappings.upper_bound(address);
  if (it == s.mappings.begin()) return nullptr;
  --it;
  const Mapping& m = it->second;
  // The whole four-byte access must fit: with base 0x1000 and length 8, address 0x1004 passes
  // (0x1008 ≤ 0x1008) and 0x1005 fails.
  if (address + 4 > m.base + m.length) return nullptr;
  return &m;
}

}  // namespace

void register_io_range(std::uint64_t physical, std::uint64_t length, void* device, int bar,
                       const IoRangeOps* ops) {
  IoSpace& s = io_space();
  std::unique_lock guard(s.lock);
  s.ranges.push_back({physical, length, device, bar, ops});
}

void unregister_io_ranges(void* device) {
  IoSpace& s = io_space();
  std::unique_lock guard(s.lock);
  std::erase_if(s.ranges, [&](const IoRange& r) { return r.device == device; });
  // Mappings hold their own copy of the range, so it is cleared here as well; their accesses then
  // read all ones.
  for (auto& [base, m] : s.mappings)
    if (m.range.device == device) m.range.device = nullptr;
}

void* map_io_space(std::uint64_t physical, std::size_t length, CacheType) {
  if (length == 0) return nullptr;
  IoSpace& s = io_space();
  std::unique_lock guard(s.lock);
  for (const IoRange& r : s.ranges) {
    // The request must lie wholly in the range: with a range at 0xF000 of length 0x100, asking for
    // 0xF080 with length 0x80 passes exactly.
    if (physical < r.physical || physical - r.physical + length > r.length) continue;
    // Rounded up to whole pages: a length of 5000 reserves 8192.
    std::size_t reserved = (length + kPage - 1) / kPage * kPage;
    // No access is allowed, so touching the memory directly faults; only the register calls reach
    // the device.
    void* base = ::mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    auto address = reinterpret_cast<std::uintptr_t>(base);
    s.mappings[address] = Mapping{address, reserved, length, r, physical - r.physical};
    return base;
  }
  return nullptr;
}

void unmap_io_space(void* base, std::size_t) {
  IoSpace& s = io_space();
  std::unique_lock guard(s.lock);
  auto it = s.mappings.find(reinterpret_cast<std::uintptr_t>(base));
  if (it == s.mappings.end()) return;
  ::munmap(base, it->second.reserved);
  s.mappings.erase(it);
}

std::uint32_t read_register32(const volatile std::uint32_t* address) {
  IoSpace& s = io_space();
  std::shared_lock guard(s.lock);
  auto a = reinterpret_cast<std::uintptr_t>(address);
  const Mapping* m = find_mapping(s, a);
  if (m == nullptr || m->range.device == nullptr) return 0xFFFFFFFFu;
  return m->range.ops->read32(m->range.device, m->range.bar, m->offset_in_range + (a - m->base));
}

void write_register32(volatile std::uint32_t* address, std::uint32_t value) {
  IoSpace& s = io_space();
  std::shared_lock guard(s.lock);
  auto a = reinterpret_cast<std::uintptr_t>(address);
  const Mapping* m = find_mapping(s, a);
  if (m == nullptr || m->range.device == nullptr) return;
  m->range.ops->write32(m->range.device, m->range.bar, m->offset_in_range + (a - m->base), value);
}

void memory_barrier() { std::atomic_thread_fence(std::memory_order_seq_cst); }

}  // namespace plat::kernel
