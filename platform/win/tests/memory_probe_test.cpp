// Probing memory named from outside: readable ranges and writable ranges, and
// the mappings that cover a range.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "platform/testing/machine_fixture.h"
#include "platform/win/memory/address_space.h"
#include "platform/win/memory/mapping_query.h"
#include "platform/win/memory/memory_probe.h"
#include "platform/win/objects/sections.h"
#include "platform/win/tests/refused_calls.h"

namespace {

// Every offset and size in the cases below is counted in this page size.
constexpr std::size_t kPage = 4096;

// Three pages: writable, read-only, inaccessible.
struct Pages {
  // Maps three pages read-write in one call. The constructor then lowers the second page to
  // read-only and the third to no access, so bytes 0-4095 are writable, 4096-8191 are read-only
  // and 8192 onward cannot be touched. base may be MAP_FAILED, and each test checks it before use.
  std::uint8_t* base = static_cast<std::uint8_t*>(
      ::mmap(nullptr, 3 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  Pages() {
    ::mprotect(base + kPage, kPage, PROT_READ);
    ::mprotect(base + 2 * kPage, kPage, PROT_NONE);
  }
  // Unmaps all three pages at once, whatever their protections.
  ~Pages() { ::munmap(base, 3 * kPage); }
};

// A range is readable or writable only if every page it touches allows it. For example, 16 bytes
// at 4088 straddle the writable and read-only pages, so they are readable but not writable. 8
// bytes at 8188 reach the inaccessible page, so they are neither. An empty range counts as both.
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
  // A size that would run past the end of the address space fails rather than wrapping around.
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

// Constant data of the program image, readable without any run-time mapping.
const int kInTheImage[4] = {1, 2, 3, 4};

// What the process made is readable without a look: a forked child that can
// no longer look (every probe fails) still finds it readable, and only it.
TEST(MemoryProbe, MemoryTheProcessMadeIsReadableWithoutALook) {
  // In a forked child whose process_vm_readv calls are refused, readability can come only from
  // what the process itself made. That covers the stack, the image, the section view, the
  // committed part of the reservation and, where the heap is the break, a malloc block. Pages
  // mapped directly with mmap are not among these, so the refused probe reports them unreadable.
  // Each failed check returns its own code from 1 to 6, so the parent's EXPECT shows which one
  // failed.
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
    // Code 1 means the refusal could not be installed, so nothing after it would prove anything.
    if (!plat::testing::refuse_system_calls({SYS_process_vm_readv})) return 1;
    if (plat::memory_readable(foreign.base, 16)) return 2;  // probed, and the probe is refused
    if (!plat::memory_readable(local, sizeof local) || !plat::memory_readable(kInTheImage, sizeof kInTheImage)) return 3;
    if (!plat::memory_readable(view + 100, 2 * kPage) || !plat::memory_readable(reserved + kPage, 2 * kPage)) return 4;
    // The reservation's first page was never committed, and view + 2 pages for 2 pages runs one
    // page beyond the three-page view.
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


// One range's mappings, asked of the kernel by address, are those the table
// shows as text: each mapping with its kind and file, none where a byte of
// the range is unmapped, for this process named either way.
TEST(MappingQuery, ARangesMappingsAreTheTablesWhicheverWayTheyAreFound) {
  // Builds four pages that differ from their neighbours. Page 0 is anonymous read-write, page 1 is
  // read-only, page 2 is replaced by a shared mapping of the memfd at file offset 5 pages, and
  // page 3 is unmapped. This gives three separate mappings and then a hole.
  auto* base = static_cast<std::uint8_t*>(
      ::mmap(nullptr, 4 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  ::mprotect(base + kPage, kPage, PROT_READ);
  const int file = ::memfd_create("mapping-query-test", MFD_CLOEXEC);
  ASSERT_EQ(::ftruncate(file, 8 * kPage), 0);
  ASSERT_EQ(::mmap(base + 2 * kPage, kPage, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, file, 5 * kPage),
            base + 2 * kPage);
  ::munmap(base + 3 * kPage, kPage);
  struct stat identity {};
  ASSERT_EQ(::fstat(file, &identity), 0);
  // Absolute address of an offset into the four pages.
  const auto at = [&](std::size_t offset) { return reinterpret_cast<std::uint64_t>(base) + offset; };
  int local = 0;
  // Start of the page holding local, a page of the thread's stack.
  const auto stack = reinterpret_cast<std::uint64_t>(&local) & ~std::uint64_t{kPage - 1};
  struct Case {
    std::uint64_t start, end;
    std::size_t mappings;
  };
  // Each case is a start, an exclusive end and the expected mapping count. [at(100), at(3 pages))
  // touches pages 0-2, so it has three mappings. Any range reaching page 3 has none, and so does
  // an empty range.
  for (const Case& c : {Case{at(0), at(kPage), 1}, Case{at(100), at(3 * kPage), 3}, Case{at(kPage), at(kPage + 1), 1},
                        Case{at(2 * kPage), at(4 * kPage), 0}, Case{at(4 * kPage - 1), at(4 * kPage), 0},
                        Case{at(kPage), at(kPage), 0}, Case{stack, stack + kPage, 1}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.start << "-" << c.end);
    // pid 0 and the process's own id must agree, and the kernel query must match the text table
    // field for field.
    for (const std::int32_t pid : {0, static_cast<std::int32_t>(::getpid())}) {
      const std::vector<plat::Mapping> asked = plat::mappings_covering(pid, c.start, c.end);
      const std::vector<plat::Mapping> read = plat::mappings_covering_from_text(pid, c.start, c.end);
      ASSERT_EQ(asked.size(), c.mappings);
      ASSERT_EQ(read.size(), c.mappings);
      for (std::size_t i = 0; i < asked.size(); ++i) {
        const plat::Mapping &a = asked[i], &r = read[i];
        EXPECT_EQ(std::tie(a.start, a.end, a.offset, a.inode, a.device_major, a.device_minor, a.readable, a.writable,
                           a.executable, a.shared, a.name),
                  std::tie(r.start, r.end, r.offset, r.inode, r.device_major, r.device_minor, r.readable, r.writable,
                           r.executable, r.shared, r.name));
      }
    }
  }
  // Checks each of the three mappings' own fields against how it was made.
  const std::vector<plat::Mapping> three = plat::mappings_covering(0, at(0), at(3 * kPage));
  ASSERT_EQ(three.size(), 3u);
  EXPECT_TRUE(three[0].writable && !three[0].shared && three[0].inode == 0 && three[0].name.empty());
  EXPECT_TRUE(three[1].readable && !three[1].writable);
  EXPECT_TRUE(three[2].shared && three[2].writable);
  EXPECT_EQ(three[2].inode, identity.st_ino);
  EXPECT_EQ(three[2].device_major, major(identity.st_dev));
  EXPECT_EQ(three[2].device_minor, minor(identity.st_dev));
  EXPECT_EQ(three[2].offset, 5 * kPage);
  // rfind at position 0 only tests that the name begins with the memfd's name.
  EXPECT_EQ(three[2].name.rfind("/memfd:mapping-query-test", 0), 0u);
  EXPECT_EQ(plat::mappings_covering(0, stack, stack + kPage).front().name, "[stack]");
  ::munmap(base, 3 * kPage);
  ::close(file);
}

}  // namespace
