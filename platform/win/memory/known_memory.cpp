/*
 * Answers whether a byte range is readable by testing four kinds of memory in turn, cheapest
 * first: the calling thread's stack above the current frame, the mappings recorded through
 * remember_made_memory and forget_made_memory, the main heap from its first address to the current
 * break, and the readable loadable segments of the loaded modules. Recorded mappings sit in a map
 * keyed by start under a shared mutex. Module segments are cached in a sorted vector and read
 * again only when the loader's add or remove counts change. A range must fit inside one piece, so
 * one that spans two adjacent pieces is reported as unknown.
 */
#include "platform/win/memory/known_memory.h"

#include <link.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace plat {
namespace {

struct Range {
  std::uintptr_t start;
  std::uintptr_t end;
};

// The mappings of this copy, by start. Once destroyed at the process's exit,
// nothing is known of them any more and a check probes.
constinit bool made_gone = false;
struct Made {
  std::shared_mutex guard;
  std::map<std::uintptr_t, std::uintptr_t> ranges;
  // Setting made_gone lets calls made during static destruction return early instead of touching
  // the destroyed map and mutex.
  ~Made() { made_gone = true; }
};
Made& made() {
  static Made instance;
  return instance;
}

// Takes the last range starting at or before `start` (upper_bound, then one step back) and accepts
// only if `end` lies within it; with {0x1000: 0x3000}, [0x2000, 0x2800) passes and [0x2000,
// 0x3800) fails.
bool in_made(std::uintptr_t start, std::uintptr_t end) {
  if (made_gone) return false;
  Made& m = made();
  std::shared_lock lock(m.guard);
  auto after = m.ranges.upper_bound(start);
  if (after == m.ranges.begin()) return false;
  --after;
  return end <= after->second;
}

// The calling thread's stack: from the caller's frames up to its top.
thread_local std::uintptr_t t_stack_top = 0;

// Cached per thread after the first successful query; the top is the lowest address plus the size,
// and 0 stays uncached so the next call asks again.
std::uintptr_t stack_top() {
  if (t_stack_top != 0) return t_stack_top;
  pthread_attr_t attributes;
  if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return 0;
  void* lowest = nullptr;
  std::size_t size = 0;
  if (::pthread_attr_getstack(&attributes, &lowest, &size) == 0)
    t_stack_top = reinterpret_cast<std::uintptr_t>(lowest) + size;
  ::pthread_attr_destroy(&attributes);
  return t_stack_top;
}

// noinline keeps this a real frame below its caller's, so its frame address lies at or below every
// caller frame and bounds the range from below.
[[gnu::noinline]] bool on_own_stack(std::uintptr_t start, std::uintptr_t end) {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return start >= here && end <= stack_top();
}

// The main heap lies between where the process's break started and where it
// is now; the C library keeps the break, so asking for it costs no call.
std::uintptr_t heap_start() {
  // Runs once, on the first call: it takes the low address of the first [heap] line of
  // /proc/self/maps.
  static const std::uintptr_t start = [] {
    std::uintptr_t first = 0;
    if (std::FILE* maps = std::fopen("/proc/self/maps", "re")) {
      char line[512];
      while (first == 0 && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long long low = 0, high = 0;
        if (std::strstr(line, "[heap]") != nullptr && std::sscanf(line, "%llx-%llx", &low, &high) == 2)
          first = static_cast<std::uintptr_t>(low);
      }
      std::fclose(maps);
    }
    // No heap yet: it will start at the break as it stands.
    return first != 0 ? first : reinterpret_cast<std::uintptr_t>(::sbrk(0));
  }();
  return start;
}

bool in_heap(std::uintptr_t start, std::uintptr_t end) {
  // sbrk(0) returns (void*)-1 on failure, which is rejected below.
  const auto brk = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  return brk != ~std::uintptr_t{0} && start >= heap_start() && end <= brk;
}

// The readable segments of the loaded modules, made again whenever a module
// came or went since they were read.
constinit bool images_gone = false;
// adds and subs are the loader counts the ranges were read under; read separates a first fill from
// counts that happen to match the zero defaults.
struct Images {
  std::mutex guard;
  unsigned long long adds = 0, subs = 0;
  bool read = false;
  std::vector<Range> ranges;  // by start
  ~Images() { images_gone = true; }
};
Images& images() {
  static Images instance;
  return instance;
}

struct LoaderCounts {
  unsigned long long adds = 0, subs = 0;
};

// Returns 1 to stop after the first module, because dlpi_adds and dlpi_subs are process-wide
// counts and are the same in every record.
int first_counts(dl_phdr_info* info, std::size_t, void* data) {
  auto* counts = static_cast<LoaderCounts*>(data);
  counts->adds = info->dlpi_adds;
  counts->subs = info->dlpi_subs;
  return 1;
}

// Returns 0 so every module is visited; p_memsz also covers the zero-filled part past the file's
// bytes.
int readable_segments(dl_phdr_info* info, std::size_t, void* data) {
  auto* ranges = static_cast<std::vector<Range>*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_R) == 0) continue;
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    ranges->push_back(Range{start, start + segment.p_memsz});
  }
  return 0;
}

bool in_image(std::uintptr_t start, std::uintptr_t end) {
  if (images_gone) return false;
  LoaderCounts counts;
  ::dl_iterate_phdr(first_counts, &counts);
  Images& i = images();
  std::unique_lock lock(i.guard);
  if (!i.read || counts.adds != i.adds || counts.subs != i.subs) {
    // The lock is released while the loader is walked and the list is sorted, and is taken again
    // only for the swap.
    lock.unlock();
    std::vector<Range> ranges;
    ::dl_iterate_phdr(readable_segments, &ranges);
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    lock.lock();
    i.ranges.swap(ranges);
    i.adds = counts.adds;
    i.subs = counts.subs;
    i.read = true;
  }
  // The same one-piece test as in_made: the last segment starting at or before `start` must reach
  // `end`.
  auto after = std::upper_bound(i.ranges.begin(), i.ranges.end(), start,
                                [](std::uintptr_t at, const Range& r) { return at < r.start; });
  return after != i.ranges.begin() && end <= std::prev(after)->end;
}

}  // namespace

void remember_made_memory(const void* address, std::size_t size) {
  if (address == nullptr || size == 0 || made_gone) return;
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  Made& m = made();
  std::unique_lock lock(m.guard);
  // Remembering again at the same start replaces the earlier end.
  m.ranges[start] = start + size;
}

void forget_made_memory(const void* address, std::size_t size) {
  if (address == nullptr || size == 0 || made_gone) return;
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  Made& m = made();
  std::unique_lock lock(m.guard);
  // Erases only ranges whose start lies inside [start, start + size); a range starting earlier
  // stays whole, so recorded 0x1000: 0x5000 survives a forget of (0x2000, 0x1000).
  m.ranges.erase(m.ranges.lower_bound(start), m.ranges.lower_bound(start + size));
}

bool known_readable(const void* address, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  const std::uintptr_t end = start + size;
  // end < start catches a size that wraps past the top of the address space.
  if (address == nullptr || end < start) return false;
  return on_own_stack(start, end) || in_made(start, end) || in_heap(start, end) || in_image(start, end);
}

}  // namespace plat
