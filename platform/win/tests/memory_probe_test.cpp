// Probing memory named from outside: readable ranges and writable ranges.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "platform/testing/machine_fixture.h"
#include "platform/win/memory/address_space.h"
#include "platform/win/memory/memory_probe.h"
#include "platform/win/objects/sections.h"
#include "platform/win/tests/refused_calls.h"

namespace {

constexpr std::size_t kPage = 4096;

// Three pages: writable, read-only, inaccessible.
struct Pages {
  std::uint8_t* base = static_cast<std::uint8_t*>(
      ::mmap(nullptr, 3 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  Pages() {
    ::mprotect(base + kPage, kPage, PROT_READ);
    ::mprotect(base + 2 * kPage, kPage, PROT_NONE);
  }
  ~Pages() { ::munmap(base, 3 * kPage); }
};

TEST(MemoryProbe, RangesAreReadableAndWritableWhereTheirPagesAllowIt) {
  Pages pages;
  ASSERT_NE(pages.base, MAP_FAILED);
  struct Case {
    std::size_t offset, size;
    bool readable, writable;
  };
  for (const Case& c : {Case{0, kPage, true, true}, Case{100, 200, true, true}, Case{kPage - 8, 16, true, false},
                        Case{kPage, kPage, true, false}, Case{2 * kPage - 4, 8, false, false},
                        Case{2 * kPage, 1, false, false}, Case{0, 0, true, true}}) {
    EXPECT_EQ(plat::memory_readable(pages.base + c.offset, c.size), c.readable) << c.offset << "+" << c.size;
    EXPECT_EQ(plat::memory_writable(pages.base + c.offset, c.size), c.writable) << c.offset << "+" << c.size;
  }
  int local = 0;
  EXPECT_TRUE(plat::memory_writable(&local, sizeof local));
  EXPECT_FALSE(plat::memory_writable(nullptr, 1));
  EXPECT_FALSE(plat::memory_writable(&local, SIZE_MAX));
  // Code is readable, never writable.
  const auto* code = reinterpret_cast<const void*>(&plat::memory_writable);
  EXPECT_TRUE(plat::memory_readable(code, 16));
  EXPECT_FALSE(plat::memory_writable(code, 16));
}

// The main heap's blocks are known where the C library takes them from the
// break; the address checker's own allocator does not.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapIsTheBreak = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kHeapIsTheBreak = false;
#else
constexpr bool kHeapIsTheBreak = true;
#endif
#else
constexpr bool kHeapIsTheBreak = true;
#endif

const int kInTheImage[4] = {1, 2, 3, 4};

// What the process made is readable without a look: a forked child that can
// no longer look (every probe fails) still finds it readable, and only it.
TEST(MemoryProbe, MemoryTheProcessMadeIsReadableWithoutALook) {
  plat::testing::ScopedMachine machine;
  const plat::Handle section = plat::create_file_mapping(nullptr, 3 * kPage, nullptr);
  ASSERT_NE(section, plat::kNullHandle);
  auto* view = static_cast<std::uint8_t*>(plat::map_view_of_file(section, 0));
  ASSERT_NE(view, nullptr);
  auto* reserved = static_cast<std::uint8_t*>(plat::reserve_address_space(4 * kPage));
  ASSERT_NE(reserved, nullptr);
  ASSERT_TRUE(plat::commit_address_space(reserved + kPage, 2 * kPage));
  void* block = std::malloc(256);
  Pages foreign;
  const int answer = plat::testing::in_forked_child([&] {
    std::uint8_t local[64] = {};
    if (!plat::testing::refuse_system_calls({SYS_process_vm_readv})) return 1;
    if (plat::memory_readable(foreign.base, 16)) return 2;  // probed, and the probe is refused
    if (!plat::memory_readable(local, sizeof local) || !plat::memory_readable(kInTheImage, sizeof kInTheImage)) return 3;
    if (!plat::memory_readable(view + 100, 2 * kPage) || !plat::memory_readable(reserved + kPage, 2 * kPage)) return 4;
    if (plat::memory_readable(reserved, 16) || plat::memory_readable(view + 2 * kPage, 2 * kPage)) return 5;
    if (kHeapIsTheBreak && !plat::memory_readable(block, 256)) return 6;
    return 0;
  });
  EXPECT_EQ(answer, 0);
  std::free(block);
  // Once given back they are neither known nor mapped.
  ASSERT_TRUE(plat::unmap_view_of_file(view));
  ASSERT_TRUE(plat::release_address_space(reserved));
  EXPECT_FALSE(plat::memory_readable(view, 16));
  EXPECT_FALSE(plat::memory_readable(reserved + kPage, 16));
  plat::close_handle(section);
}

}  // namespace
