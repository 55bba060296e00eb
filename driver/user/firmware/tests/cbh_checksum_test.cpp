// Firmware sums and the comparison of dates and headers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cbh_test_support.h"

namespace {

using cbh_test::SampleHeader;
using cbh_test::SampleRecipe;

// The word sum reads little-endian 32-bit words and pads a short tail with 0xFF. Three bytes 01 02
// 03 become 0xFF030201.
TEST(CbhSums, ByteAndWordSums) {
  const std::uint8_t three[] = {0x01, 0x02, 0x03};
  std::uint32_t sum = 0;
  ASSERT_EQ(Cbh_WordSum(three, 3, &sum), QELHW_OK);
  EXPECT_EQ(sum, 0xFF030201u);
  const std::uint8_t six[] = {0x01, 0x00, 0x00, 0x80, 0x10, 0x20};
  ASSERT_EQ(Cbh_WordSum(six, 6, &sum), QELHW_OK);
  // Six bytes make one full word, 0x80000001, and a two-byte tail 10 20 padded to 0xFFFF2010.
  // Their sum wraps modulo 2^32.
  EXPECT_EQ(sum, 0x80000001u + 0xFFFF2010u);
  ASSERT_EQ(Cbh_ByteSum(six, 6, &sum), QELHW_OK);
  // The byte sum adds each byte on its own: 1+0x80+0x10+0x20 = 0xB1, with the zero bytes
  // contributing nothing.
  EXPECT_EQ(sum, 0x01u + 0x80 + 0x10 + 0x20);
  EXPECT_EQ(Cbh_ByteSum(nullptr, 6, &sum), QELHW_ERROR_NULL_PTR);
  EXPECT_EQ(Cbh_WordSum(six, 6, nullptr), QELHW_ERROR_NULL_PTR);
}

// For both layouts, the checksum computed over the whole file must equal the checksum stored in
// its header or record.
TEST(CbhSums, ChecksumOfFilesMatchesTheirStoredChecksum) {
  for (mkfirmware::FirmwareForm form : {mkfirmware::FirmwareForm::kHeader, mkfirmware::FirmwareForm::kRecord}) {
    mkfirmware::FirmwareRecipe recipe = SampleRecipe();
    recipe.form = form;
    recipe.payload_size = 1001;  // image length not a multiple of four
    const std::vector<std::uint8_t> file = mkfirmware::make_firmware_file(recipe);
    std::uint32_t computed = 0;
    ASSERT_EQ(Cbh_ComputeChecksum(file.data(), static_cast<std::uint32_t>(file.size()), &computed), QELHW_OK);
    std::uint32_t stored = 0;
    ASSERT_EQ(Cbh_GetField(file.data(), static_cast<std::uint32_t>(file.size()), kCbhFieldChecksum, &stored, 4),
              QELHW_OK);
    EXPECT_EQ(computed, stored) << "form " << static_cast<int>(form);
  }
}

// Each case names more firmware than the buffer holds. It is refused instead of being read past
// the end.
TEST(CbhSums, FirmwareSizePastTheBufferIsRefused) {
  mkfirmware::FirmwareRecipe recipe = SampleRecipe();
  std::vector<std::uint8_t> file = mkfirmware::make_firmware_file(recipe);
  std::uint32_t sum = 0;
  // One byte short of the firmware the header announces.
  EXPECT_EQ(Cbh_ComputeChecksum(file.data(), static_cast<std::uint32_t>(file.size() - 1), &sum),
            QELHW_ERROR_DATA_INVALID_HEADER);
  CbhHeader header;
  std::memcpy(&header, file.data(), sizeof header);
  header.firmwareSize = 0xFFFFFFFF;
  // Both sizes are set to 0xFFFFFFFF, so adding them wraps around 32 bits. The check must still
  // see that the total lies past the buffer.
  header.headerSize = 0xFFFFFFFF;
  std::memcpy(file.data(), &header, sizeof header);
  EXPECT_EQ(Cbh_ComputeChecksum(file.data(), static_cast<std::uint32_t>(file.size()), &sum),
            QELHW_ERROR_DATA_INVALID_HEADER);

  CbhFlashRecord record = cbh_test::SampleRecord();
  // Only the record's own bytes are passed, so any nonzero firmware size, 93 here, lies beyond the
  // buffer.
  record.firmwareSize = 93;
  EXPECT_EQ(Cbh_ComputeChecksum(&record, sizeof record, &sum), QELHW_ERROR_DATA_INVALID_HEADER);
  const std::vector<std::uint8_t> junk(200, 0x11);
  EXPECT_EQ(Cbh_ComputeChecksum(junk.data(), 200, &sum), QELHW_ERROR_DATA_INVALID_HEADER);
}

// expected is 0 for equal dates, 64 when b is later than a and 128 when b is earlier.
struct DateCase {
  CbhDate a;
  CbhDate b;
  std::uint32_t expected;
};

TEST(CbhCompare, DatesAreOrderedMostSignificantFirst) {
  // Field order is minute, hour, day, month, year.
  const CbhDate base{30, 12, 15, 6, 2020};  // 2020/06/15 12:30
  auto with = [&](auto change) {
    CbhDate d = base;
    change(d);
    return d;
  };
  // Each single-field case moves b one unit either way, so each field alone is shown to decide the
  // result.
  const std::vector<DateCase> cases = {
      {base, base, 0},
      {base, with([](CbhDate& d) { d.year = 2021; }), 64},
      {base, with([](CbhDate& d) { d.year = 2019; }), 128},
      {base, with([](CbhDate& d) { d.month = 7; }), 64},
      {base, with([](CbhDate& d) { d.month = 5; }), 128},
      {base, with([](CbhDate& d) { d.day = 16; }), 64},
      {base, with([](CbhDate& d) { d.day = 14; }), 128},
      {base, with([](CbhDate& d) { d.hour = 13; }), 64},
      {base, with([](CbhDate& d) { d.hour = 11; }), 128},
      {base, with([](CbhDate& d) { d.minute = 31; }), 64},
      {base, with([](CbhDate& d) { d.minute = 29; }), 128},
      // A later year decides, whatever the smaller fields say.
      {with([](CbhDate& d) { d.year = 2021, d.month = 1, d.day = 1, d.hour = 0; }), base, 128},
      {with([](CbhDate& d) { d.year = 2019, d.month = 12, d.day = 31, d.minute = 59; }), base, 64},
      {base, with([](CbhDate& d) { d.month = 7, d.minute = 0; }), 64},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(Cbh_CompareDates(&cases[i].a, &cases[i].b), cases[i].expected) << "case " << i;
}

// The results are sums. A difference in the compared bytes alone gives 8, a size or checksum
// change adds 16, and a date change adds 16, so a date and a size change together give 8+16+16 =
// 40.
TEST(CbhCompare, HeadersDifferByBytesDatesAndContent) {
  const CbhHeader a = SampleHeader();
  CbhHeader b = a;
  EXPECT_EQ(Cbh_CompareHeaders(&a, sizeof a, &b, sizeof b), 0);

  std::strcpy(b.comment, "another comment");
  EXPECT_EQ(Cbh_CompareHeaders(&a, sizeof a, &b, sizeof b), 8);

  b = a;
  b.firmwareSize += 1;
  EXPECT_EQ(Cbh_CompareHeaders(&a, sizeof a, &b, sizeof b), 24);
  b = a;
  b.firmwareChecksum ^= 1;
  EXPECT_EQ(Cbh_CompareHeaders(&a, sizeof a, &b, sizeof b), 24);

  b = a;
  b.creationDate.year += 1;
  EXPECT_EQ(Cbh_CompareHeaders(&a, sizeof a, &b, sizeof b), 24);
  b.firmwareSize += 1;
  EXPECT_EQ(Cbh_CompareHeaders(&a, sizeof a, &b, sizeof b), 40);

  // Only the common length of the two is compared.
  b = a;
  std::strcpy(b.comment, "another comment");
  // With a length of 58 bytes the comparison ends before the changed comment, so the headers count
  // as equal.
  EXPECT_EQ(Cbh_CompareHeaders(&a, 58, &b, sizeof b), 0);
  EXPECT_EQ(Cbh_CompareHeaders(nullptr, 186, &b, sizeof b), QELHW_ERROR_NULL_PTR);
}

}  // namespace
