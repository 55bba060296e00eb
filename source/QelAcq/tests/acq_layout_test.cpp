// The shared records, their blocks and the parameter ids.
#include <gtest/gtest.h>

#include <memory>

#include "source/QelAcq/AcqOthStruct.h"
#include "source/QelAcq/AcqPrmAccess.h"
#include "source/QelAcq/tests/acq_test_device.h"

namespace {

TEST(AcqLayout, IdsWhoseSizeDiffersFromTheSpanAreRefused) {
  const struct {
    AcqPrmId id;
    std::uint32_t detail;
  } cases[] = {
      {0x00060004, 0},       {0x00290040, 0},       {0x00290004, 0x2928},  {0x00490480, 0},
      {0x00510020, 0},       {0x00510004, 0x5128},  {0x005E0080, 0},       {0x00770004, 0},
      {0x00780004, 0x7828},  {0x08000004, 0},       {0x082D0040, 0},       {0x08740020, 0},
      {0x08740004, 0x87428}, {0x08810004, 0},       {0x08820004, 0x88228}, {0x07000080, 0x70028},
  };
  // An accepted id gives 0; a refused one gives its number shifted left 8 with 0x28 below, e.g.
  // 0x00290004 gives 0x2928 while 0x00290040 gives 0.
  for (const auto& c : cases) EXPECT_EQ(AcqCheckPrmId(c.id), c.detail) << std::hex << c.id;
  // AcqPrmIdOf puts the parameter number in the high half and its size in the low: 41 is 0x29 with
  // 0x40, 2175 is 0x87F with 0x20.
  EXPECT_EQ(AcqPrmIdOf(41), 0x290040u);
  EXPECT_EQ(AcqPrmIdOf(2175), 0x87F0020u);
}

TEST(AcqLayout, MultiWordParametersSpanTheirWords) {
  CamPrmBlock cam{};
  // AcqPrmWords points at a parameter's first word in the block's values: parameter 81 starts at
  // word 383 and 82 eight words later.
  EXPECT_EQ(AcqPrmWords(&cam, 81) - cam.values, 383);
  EXPECT_EQ(AcqPrmWords(&cam, 82) - cam.values, 391);
  EXPECT_EQ(AcqPrmWords(&cam, 119) - cam.values, 466);
  // A number outside the block's parameters gives null, not a pointer.
  EXPECT_EQ(AcqPrmWords(&cam, 120), nullptr);
  VicPrmBlock vic{};
  EXPECT_EQ(AcqPrmWords(&vic, 2177) - vic.values, 172);
  EXPECT_EQ(AcqPrmWords(&vic, 2047), nullptr);
  EXPECT_EQ(AcqPrmWords(&vic, 2178), nullptr);
  AcqCamCapBlock caps{};
  EXPECT_EQ(AcqCapWords(&caps, 119) - caps.caps, 260);
  EXPECT_EQ(AcqCapWords(&caps, 128), nullptr);
}

// Every account may write the shared records: a record's owner tags are the
// ones beside where it lies, whatever indexes it holds, and a record that
// lies elsewhere has tags that name no owner.
TEST(AcqLayout, ARecordsOwnerTagsFollowWhereItLiesNotTheIndexesItHolds) {
  auto tables = std::make_unique<AcqSharedTables>();
  AcqDeviceRecord* record = AcqSharedRecord(tables.get(), 2, 3);
  ASSERT_NE(record, nullptr);
  // Nonsense indexes written into the record: the tags must come from its address, board 2 slot 3
  // being entry 2*13+3 = 29.
  record->boardIndex = 0xFFFFFFF0u;
  record->slotIndex = 7777;
  EXPECT_EQ(AcqRecordOwnerTags(tables.get(), record), &tables->ownerTags[29]);
  auto elsewhere = std::make_unique<AcqDeviceRecord>();
  // A record outside the shared array still gets a tags object, whose process ids are zero.
  const AcqDeviceOwnerTags* none = AcqRecordOwnerTags(tables.get(), elsewhere.get());
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->device.processId, 0);
  EXPECT_EQ(none->callback.processId, 0);
}

TEST(AcqLayout, RecordsFillTheSharedArrayExactly) {
  auto tables = std::make_unique<AcqSharedTables>();
  AcqDeviceRecord* last = AcqSharedRecord(tables.get(), 15, 12);
  ASSERT_NE(last, nullptr);
  // With 16 boards of 13 slots, board 15 slot 12 is the last record and ends exactly at the
  // array's end.
  EXPECT_EQ(reinterpret_cast<char*>(last + 1),
            reinterpret_cast<char*>(tables->records) + 16 * 13 * kAcqDeviceRecordSize);
  EXPECT_EQ(AcqSharedRecord(tables.get(), 1, 0), &tables->records[13]);
  // Board 16 and slot 13 are each one past their range and give null.
  EXPECT_EQ(AcqSharedRecord(tables.get(), 16, 0), nullptr);
  EXPECT_EQ(AcqSharedOwnerTags(tables.get(), 0, 13), nullptr);
  EXPECT_EQ(AcqSharedOwnerTags(tables.get(), 2, 3), &tables->ownerTags[29]);

  // Sets the indexes, the resource mask and the four blocks' size words checked below.
  AcqInitRecordHeaders(last, 15, 12, 2);
  EXPECT_EQ(last->slotIndex, 12u);
  EXPECT_EQ(last->boardIndex, 15u);
  EXPECT_EQ(last->resourceMask, 2u);
  EXPECT_EQ(last->vicCaps.size, 1124u);
  EXPECT_EQ(last->camCaps.size, 1112u);
  EXPECT_EQ(last->vic.size, 960u);
  EXPECT_EQ(last->cam.size, 2136u);
  EXPECT_EQ(last->cam.modified.count, 64u);
}

TEST(AcqLayout, TakingAParameterCopiesAllItsWordsAndClearsItsBit) {
  acq_test::Device current, next;
  std::uint32_t* table = next.prmWords(73);
  // Parameter 73 spans 288 words, the 1152 bytes compared below.
  for (std::uint32_t i = 0; i < 288; ++i) table[i] = i + 1;
  next.mark(73);
  next.mark(74);
  AcqValidationContext context = current.context();
  context.camNew = &next.record().cam;
  // Copies 73 from the new block into the current one and answers 1; 74 stays marked and uncopied.
  EXPECT_EQ(AcqTakePrm(&context, 73), 1u);
  EXPECT_EQ(std::memcmp(current.prmWords(73), table, 1152), 0);
  EXPECT_EQ(*current.prmWords(74), 0u);
  EXPECT_FALSE(next.marked(73));
  EXPECT_TRUE(next.marked(74));
  // An unknown parameter answers 0.
  EXPECT_EQ(AcqTakePrm(&context, 4000), 0u);
}

TEST(AcqLayout, InterfaceTableHeaderWords) {
  othStruct row{};
  AcqInitOthStructHeader(&row);
  EXPECT_EQ(row.vicApplyHeader[0], 0u);
  EXPECT_EQ(row.vicApplyHeader[1], 1040u);
  EXPECT_EQ(row.camApplyHeader[0], 960u);
  EXPECT_EQ(row.camApplyHeader[1], 368u);
  acq_test::Device device;
  device.record().boardIndex = 3;
  device.record().slotIndex = 4;
  // The interface row is found from the indexes the record holds, board 3 slot 4.
  EXPECT_EQ(AcqGetOthStructOf(&device.record()), AcqGetOthStruct(3, 4));
}

}  // namespace
