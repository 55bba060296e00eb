/*
 * Tests the block list. Blocks come out zeroed and numbered in order, and lookups work by
 * position. Handle checks accept only exact payload starts of the same list. Blocks are freed by
 * index or payload, moved between lists and walked in order. Marks tell a reused address apart,
 * and the two-node variant has a fixed limit. Each test runs inside a ScopedMachine, and
 * ScopedList frees every list when the test ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/kernel/memory/BlockList.h"
#include "platform/testing/machine_fixture.h"

namespace {

// Frees the list at scope end, also after a test has already called ListFree on it.
struct ScopedList {
  YatBlockList list{};
  ~ScopedList() { ListFree(&list); }
};

bool AllZero(const void* payload, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(payload);
  for (std::size_t i = 0; i < size; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// Indices are handed out in order from 0; positions past the end and negative positions give null.
TEST(BlockList, BlocksAreAppendedZeroedAndFoundByPosition) {
  plat::testing::ScopedMachine machine;
  ScopedList owned;
  EXPECT_EQ(BlockListAllocate(100, &owned.list), 0);
  EXPECT_EQ(BlockListAllocate(40, &owned.list), 1);
  EXPECT_EQ(BlockListAllocate(4000, &owned.list), 2);
  EXPECT_TRUE(AllZero(ListGetAt(0, &owned.list), 100));
  EXPECT_TRUE(AllZero(ListGetAt(2, &owned.list), 4000));
  EXPECT_EQ(ListGetAt(3, &owned.list), nullptr);
  EXPECT_EQ(ListGetAt(-1, &owned.list), nullptr);
  EXPECT_EQ(BlockListCount(&owned.list), 3u);
}

TEST(BlockList, OnlyPayloadsOfTheOwnListPassTheHandleCheck) {
  plat::testing::ScopedMachine machine;
  ScopedList mine, theirs;
  BlockListAllocate(64, &mine.list);
  BlockListAllocate(64, &mine.list);
  BlockListAllocate(64, &theirs.list);
  void* second = ListGetAt(1, &mine.list);
  EXPECT_EQ(BlockListCheckHandle(second, &mine.list), 1);
  EXPECT_EQ(BlockListCheckHandle(ListGetAt(0, &theirs.list), &mine.list), kYatNoBlock);
  // A pointer 8 bytes into a valid payload is refused: only the exact payload start counts.
  EXPECT_EQ(BlockListCheckHandle(static_cast<char*>(second) + 8, &mine.list), kYatNoBlock);
  EXPECT_EQ(BlockListCheckHandle(nullptr, &mine.list), kYatNoBlock);
}

TEST(BlockList, HandleCheckWalksLongListsWhole) {
  plat::testing::ScopedMachine machine;
  ScopedList owned;
  for (int i = 0; i < 2500; ++i) ASSERT_EQ(BlockListAllocate(8, &owned.list), i);
  // The check covers the whole list: the last of 2500 blocks still gives its index 2499.
  EXPECT_EQ(BlockListCheckHandle(ListGetAt(2499, &owned.list), &owned.list), 2499);
}

TEST(BlockList, FreeingAMiddleBlockKeepsTheOthersInOrder) {
  plat::testing::ScopedMachine machine;
  ScopedList owned;
  for (int i = 0; i < 3; ++i) {
    BlockListAllocate(sizeof(int), &owned.list);
    std::memcpy(ListGetAt(i, &owned.list), &i, sizeof i);
  }
  // Freeing index 1 shifts the later block down, so the value 2 is then found at index 1.
  BlockListFree(1, &owned.list);
  BlockListFree(7, &owned.list);  // past the end: nothing
  ASSERT_EQ(BlockListCount(&owned.list), 2u);
  EXPECT_EQ(*static_cast<int*>(ListGetAt(0, &owned.list)), 0);
  EXPECT_EQ(*static_cast<int*>(ListGetAt(1, &owned.list)), 2);
  ListFree(&owned.list);
  EXPECT_EQ(owned.list.first, nullptr);
  // After ListFree the list is empty and numbering starts again at 0.
  EXPECT_EQ(BlockListAllocate(8, &owned.list), 0);
}

TEST(BlockList, BlocksAreFoundFreedAndMovedByTheirPayloadAndWalkedInOrder) {
  plat::testing::ScopedMachine machine;
  ScopedList owned, other;
  std::vector<void*> payloads;
  for (int i = 0; i < 5000; ++i) payloads.push_back(BlockListAppend(16, &owned.list));
  EXPECT_TRUE(BlockListHolds(payloads[4999], &owned.list));
  EXPECT_TRUE(BlockListFreePayload(payloads[2500], &owned.list));
  EXPECT_FALSE(BlockListFreePayload(payloads[2500], &owned.list));
  EXPECT_TRUE(BlockListMove(payloads[0], &owned.list, &other.list));
  EXPECT_FALSE(BlockListHolds(payloads[0], &owned.list));
  EXPECT_TRUE(BlockListHolds(payloads[0], &other.list));
  EXPECT_FALSE(BlockListHolds(static_cast<char*>(payloads[1]) + 8, &owned.list));
  std::vector<void*> walked;
  for (void* payload = BlockListFirst(&owned.list); payload != nullptr; payload = BlockListNext(payload))
    walked.push_back(payload);
  std::vector<void*> left(payloads.begin() + 1, payloads.end());
  // left begins at payload 1, so the freed payloads[2500] sits at position 2499 of it.
  left.erase(left.begin() + 2499);
  EXPECT_EQ(walked, left);
  EXPECT_EQ(BlockListCount(&owned.list), 4998u);
  // Two blocks before it are gone, the moved first one and the freed middle one, so its index
  // drops from 4999 to 4997.
  EXPECT_EQ(BlockListCheckHandle(payloads[4999], &owned.list), 4997);
}

TEST(BlockList, AMarkNamesOneBlockForGood) {
  plat::testing::ScopedMachine machine;
  ScopedList owned;
  void* first = BlockListAppend(16, &owned.list);
  const YatBlockMark mark = BlockListMark(first);
  EXPECT_TRUE(BlockListStillHolds(mark, &owned.list));
  ASSERT_TRUE(BlockListFreePayload(first, &owned.list));
  // The pool may hand the same address out again: the mark still tells.
  void* again = BlockListAppend(16, &owned.list);
  // A freed and reallocated block fails its old mark even when the address is the same.
  EXPECT_FALSE(BlockListStillHolds(mark, &owned.list));
  EXPECT_TRUE(BlockListStillHolds(BlockListMark(again), &owned.list));
}

TEST(BlockList, TwoNodeListRefusesAThirdNode) {
  plat::testing::ScopedMachine machine;
  ScopedList nodes;
  void* first = TwoNodeListAllocate(24, &nodes.list);
  void* second = TwoNodeListAllocate(16, &nodes.list);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(AllZero(first, 24));
  EXPECT_EQ(TwoNodeListAllocate(8, &nodes.list), nullptr);
  BlockListFree(0, &nodes.list);
  // Freeing one of the two nodes makes room for one again.
  EXPECT_NE(TwoNodeListAllocate(8, &nodes.list), nullptr);
  ScopedList other;
  // A fresh list refuses 25 bytes, one more than the 24 that fit in the first node above.
  EXPECT_EQ(TwoNodeListAllocate(25, &other.list), nullptr);  // larger than a node
}

}  // namespace
