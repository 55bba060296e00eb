// Probing memory named from outside: readable ranges and writable ranges.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>

#include "platform/win/memory_probe.h"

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

}  // namespace
