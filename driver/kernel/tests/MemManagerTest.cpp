/*
 * Tests the range allocator. Free space is carved by best fit with alignment, and sizes are
 * rounded to four bytes. Ranges can be freed by owner, ranges of ended processes are reclaimed
 * under pressure, and unmerged pieces are joined when a request needs them. The start index is
 * checked across hundreds of ranges. Ranges snapshots the free list in list order, so a test
 * compares the whole list at once.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "driver/kernel/memory/MemManager.h"
#include "driver/kernel/tests/StavroLogCapture.h"
#include "platform/testing/machine_fixture.h"

namespace {

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // start, size

// Lists the free ranges in list order, so the tests check both the pieces and their order.
Ranges FreeRanges(const YatMemManager* manager) {
  Ranges out;
  for (const YatMemRange* r = manager->freeList; r != nullptr; r = r->next) out.emplace_back(r->start, r->size);
  return out;
}

struct ScopedManager {
  YatMemManager* manager;
  ScopedManager(std::uint64_t start, std::uint64_t size) : manager(MemManagerNewManager(start, size)) {}
  ~ScopedManager() { MemManagerDeleteManager(manager); }
};

// Ranges are owned by a process identity of pid and start time, and kEnded differs from kMe only
// in start time.
const YatMemOwner kMe = plat::current_process();
// The same pid with another start time: a process that has ended.
const YatMemOwner kEnded{kMe.pid, 0, kMe.start_time + 1};

TEST(MemManager, CarvesAlignedRangesFromTheBestFit) {
  plat::testing::ScopedMachine machine;
  struct Case {
    std::uint64_t freeStart, freeSize, request;
    bool served;
    std::uint64_t at;
    Ranges leftFree;
  };
  // The cases place ranges at multiples of 0x800. In the third, 0x100 + 0x1000 ends at 0x1100, so
  // 0x900 bytes fit exactly from 0x800 and 0x100 to 0x7FF stays free. The second is one byte
  // short, so the request fails and the free list is unchanged.
  const Case cases[] = {
      {0x1000, 0x1000, 0x800, true, 0x1000, {{0x1800, 0x800}}},
      {0x100, 0xFFF, 0x900, false, 0, {{0x100, 0xFFF}}},
      {0x100, 0x1000, 0x900, true, 0x800, {{0x100, 0x700}}},
      {0x100, 0x2000, 0x100, true, 0x800, {{0x100, 0x700}, {0x900, 0x1800}}},
      {0x0, 0x1000, 0x1000, true, 0x0, {}},
  };
  for (const Case& c : cases) {
    ScopedManager m(c.freeStart, c.freeSize);
    std::uint64_t at = ~0ull;
    EXPECT_EQ(MemManagerAllocate(m.manager, c.request, kMe, kYatMemAllocationAlignment, &at), c.served)
        << std::hex << c.freeStart << " " << c.freeSize << " " << c.request;
    if (c.served) {
      EXPECT_EQ(at, c.at);
    }
    EXPECT_EQ(FreeRanges(m.manager), c.leftFree) << std::hex << c.freeStart << " " << c.request;
  }
}

TEST(MemManager, SizesAreRoundedToFourBytes) {
  plat::testing::ScopedMachine machine;
  ScopedManager m(0, 0x10000);
  std::uint64_t at = 0;
  // A request of 5 bytes takes 8 from the pool, both in bytesInUse and in the used range; a
  // zero-byte request is refused.
  ASSERT_TRUE(MemManagerAllocate(m.manager, 5, kMe, kYatMemAllocationAlignment, &at));
  EXPECT_EQ(m.manager->bytesInUse, 8u);
  EXPECT_EQ(m.manager->usedList->size, 8u);
  EXPECT_FALSE(MemManagerAllocate(m.manager, 0, kMe, kYatMemAllocationAlignment, &at));
}

TEST(MemManager, FreedNeighboursMergeIntoOneRange) {
  plat::testing::ScopedMachine machine;
  ScopedManager m(0, 0x1800);
  // Built from kMe's pid and start time, this owner frees kMe's ranges in the call below.
  const YatMemOwner other{kMe.pid, 0, kMe.start_time};
  std::uint64_t a = 0, b = 0, c = 0;
  ASSERT_TRUE(MemManagerAllocate(m.manager, 0x800, kMe, 2048, &a));
  ASSERT_TRUE(MemManagerAllocate(m.manager, 0x800, kMe, 2048, &b));
  ASSERT_TRUE(MemManagerAllocate(m.manager, 0x800, kMe, 2048, &c));
  EXPECT_EQ((std::vector<std::uint64_t>{a, b, c}), (std::vector<std::uint64_t>{0, 0x800, 0x1000}));
  // The middle one goes back alone, then the others.
  MemManagerInsertFree(m.manager, [&] {
    YatMemRange* middle = MemManagerFindUsed(m.manager, 0x800);
    MemManagerUnlinkUsed(m.manager, middle);
    return middle;
  }());
  // Inserted alone, the middle range stays one piece; freeing the outer two then merges all three
  // into 0 to 0x1800.
  EXPECT_EQ(FreeRanges(m.manager), (Ranges{{0x800, 0x800}}));
  MemManagerFreeByOwner(m.manager, other);
  EXPECT_EQ(FreeRanges(m.manager), (Ranges{{0, 0x1800}}));
  EXPECT_EQ(m.manager->usedList, nullptr);
  EXPECT_EQ(m.manager->bytesInUse, 0u);
}

TEST(MemManager, FreeByOwnerLeavesOtherOwnersRanges) {
  plat::testing::ScopedMachine machine;
  ScopedManager m(0, 0x4000);
  std::uint64_t at = 0;
  ASSERT_TRUE(MemManagerAllocate(m.manager, 0x800, kMe, 2048, &at));
  ASSERT_TRUE(MemManagerAllocate(m.manager, 0x800, kEnded, 2048, &at));
  ASSERT_TRUE(MemManagerAllocate(m.manager, 0x800, kMe, 2048, &at));
  MemManagerFreeByOwner(m.manager, kMe);
  ASSERT_NE(m.manager->usedList, nullptr);
  EXPECT_EQ(m.manager->usedList->next, nullptr);
  EXPECT_EQ(m.manager->usedList->start, 0x800u);
  EXPECT_EQ(m.manager->bytesInUse, 0x800u);
  // kEnded's range at 0x800 survives and splits the free space into the piece before it and the
  // run from 0x1000 up to 0x4000.
  EXPECT_EQ(FreeRanges(m.manager), (Ranges{{0, 0x800}, {0x1000, 0x3000}}));
}

TEST(MemManager, RangesOfEndedProcessesAreReclaimedWhenSpaceRunsOut) {
  plat::testing::ScopedMachine machine;
  stavro_test::ScopedLogCapture log;
  ScopedManager m(0, 0x1000);
  std::uint64_t at = 0;
  ASSERT_TRUE(MemManagerAllocate(m.manager, 0x800, kEnded, 2048, &at));
  ASSERT_TRUE(MemManagerAllocate(m.manager, 0x800, kMe, 2048, &at));
  // The pool is full, so the ended process's range at 0 is reclaimed, logged under the shared pid
  // and handed out again.
  ASSERT_TRUE(MemManagerAllocate(m.manager, 0x800, kMe, 2048, &at));
  EXPECT_EQ(at, 0u);  // where the ended process's range was
  EXPECT_TRUE(log.Contains("QELMEM.SYS: FREEUNUSEDMEMORY=> ProcessId: " + std::to_string(kMe.pid) +
                           " Address: 0x0 Size: 0x800"));
  // Ranges of a live owner are not reclaimed, so this request fails.
  EXPECT_FALSE(MemManagerAllocate(m.manager, 0x800, kMe, 2048, &at));
}

TEST(MemManager, PiecesReturnedWithoutMergingAreJoinedWhenABiggerRequestNeedsThem) {
  plat::testing::ScopedMachine machine;
  ScopedManager m(0, 0x2000);
  std::uint64_t a = 0, b = 0, c = 0;
  ASSERT_TRUE(MemManagerAllocate(m.manager, 0x800, kMe, 2048, &a));
  ASSERT_TRUE(MemManagerAllocate(m.manager, 0x800, kMe, 2048, &b));
  ASSERT_TRUE(MemManagerAllocate(m.manager, 0x800, kMe, 2048, &c));
  for (std::uint64_t start : {a, b}) {
    YatMemRange* range = MemManagerFindUsed(m.manager, start);
    MemManagerUnlinkUsed(m.manager, range);
    MemManagerInsertFree(m.manager, range);
  }
  // MemManagerInsertFree alone keeps adjacent pieces separate.
  EXPECT_EQ(FreeRanges(m.manager), (Ranges{{0, 0x800}, {0x800, 0x800}, {0x1800, 0x800}}));
  std::uint64_t big = 1;
  // The pieces at 0 and 0x800 are joined to serve 0x1000 bytes at 0, while the used range at
  // 0x1000 keeps the last piece apart.
  ASSERT_TRUE(MemManagerAllocate(m.manager, 0x1000, kMe, 2048, &big));
  EXPECT_EQ(big, 0u);
  EXPECT_EQ(FreeRanges(m.manager), (Ranges{{0x1800, 0x800}}));
  EXPECT_EQ(MemManagerFindUsed(m.manager, 0x800), nullptr);
}

// Hundreds of used ranges (past several sizes of the index by start): each is
// found by its start, and ranges given back one by one, in any order, find
// their places in the free list.
TEST(MemManager, ManyRangesAreFoundByTheirStartAndReturnInAnyOrder) {
  plat::testing::ScopedMachine machine;
  constexpr std::uint64_t kCount = 600;
  // Room for 600 ranges of 0x800 plus one spare 0x800 at the top.
  ScopedManager m(0, kCount * 0x800 + 0x800);
  for (std::uint64_t i = 0; i < kCount; ++i) {
    std::uint64_t at = 0;
    ASSERT_TRUE(MemManagerAllocate(m.manager, 0x800, kMe, 2048, &at));
    ASSERT_EQ(at, i * 0x800);
  }
  const auto giveBack = [&](std::uint64_t i) {
    YatMemRange* range = MemManagerFindUsed(m.manager, i * 0x800);
    ASSERT_NE(range, nullptr) << i;
    ASSERT_EQ(range->start, i * 0x800);
    MemManagerUnlinkUsed(m.manager, range);
    MemManagerInsertFree(m.manager, range);
    EXPECT_EQ(MemManagerFindUsed(m.manager, i * 0x800), nullptr) << i;
  };
  Ranges want{{kCount * 0x800, 0x800}};
  for (std::uint64_t i = 1; i < kCount; i += 3) giveBack(i);  // every third, upwards
  for (std::uint64_t i = kCount; i-- > 0;)                     // the others, downwards
    if (i % 3 != 1) giveBack(i);
  // The expected list is 601 separate 0x800 pieces in address order with the spare one last, since
  // insertion merges nothing.
  for (std::uint64_t i = kCount; i-- > 0;) want.insert(want.begin(), {i * 0x800, 0x800});
  EXPECT_EQ(FreeRanges(m.manager), want);
  EXPECT_EQ(m.manager->usedList, nullptr);
  std::uint64_t whole = 1;
  // A request for the whole pool joins every piece and is served at 0.
  ASSERT_TRUE(MemManagerAllocate(m.manager, kCount * 0x800 + 0x800, kMe, 2048, &whole));
  EXPECT_EQ(whole, 0u);
}

}  // namespace
