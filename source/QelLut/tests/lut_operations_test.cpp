// LUTs in this process, their blocks on the heap at their exact sizes (so
// that AddressSanitizer sees any access past them): the shared table of value
// operations run through the requests' own operation (LutOperate) over every
// storage kind, every operation on every accepted format, the routine table,
// handles that name no live LUT, and holds.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "source/QelLut/LutCommands.h"
#include "source/QelLut/LutOperations.h"
#include "source/QelLut/tests/lut_value_cases.h"

namespace {

// Counts the blocks HeapBlock handed out and HeapRelease took back; each test's TearDown requires
// it to be back at 0, so a LUT whose blocks outlive it fails the test that made it.
std::atomic<int> g_blocks{0};

// Each block is exactly `size` bytes with no slack, so any access past it lands outside the
// allocation; a failed allocation returns null without counting, and the second out-parameter is
// always set to 0.
void* HeapBlock(std::uint64_t size, std::uint64_t* second) {
  auto* block = new (std::nothrow) std::uint8_t[size];
  if (block != nullptr) ++g_blocks;
  *second = 0;
  return block;
}
void HeapRelease(void* block) {
  delete[] static_cast<std::uint8_t*>(block);
  --g_blocks;
}
// The memory pair LutNewIn is given in these tests: blocks from HeapBlock, given back through
// HeapRelease.
constexpr LutMemory kHeap{HeapBlock, HeapRelease};

// An allocator that always fails, so LutNewIn can be driven into its out-of-memory path; its
// release routine is never reached with a block, since none is ever made.
void* NoBlock(std::uint64_t, std::uint64_t*) { return nullptr; }
constexpr LutMemory kNoMemory{NoBlock, HeapRelease};

// A request of `command` on the LUT with the argument words, run as the command's handler runs it.
QelStatus Request(const QelHandle* lut, std::uint32_t command, const std::vector<std::uint32_t>& words,
                  std::vector<std::uint8_t>* answer = nullptr) {
  // The message is a header, one handle and four bytes per argument word; the vector starts
  // zeroed, so a request with no LUT carries an all-zero handle.
  std::vector<std::uint8_t> message(sizeof(QelMessageHeader) + sizeof(QelHandle) + 4 * words.size());
  auto* header = reinterpret_cast<QelMessageHeader*>(message.data());
  header->size = static_cast<std::uint32_t>(message.size());
  header->command = command;
  // The handle goes at byte 36 and the argument words at byte 68, the places a request carries
  // them.
  if (lut != nullptr) std::memcpy(message.data() + 36, lut, sizeof(QelHandle));
  if (!words.empty()) std::memcpy(message.data() + 68, words.data(), 4 * words.size());
  const LutRequest request(header);
  // The answer room is sized by LutAnswerSize from the request itself, so LutOperate is handed
  // exactly the answer size this request implies.
  std::vector<std::uint8_t> room(LutAnswerSize(request));
  const QelStatus status = LutOperate(request, room);
  // The whole room is copied out, status aside, so callers can read answer words even when they
  // asked for none.
  if (answer != nullptr) *answer = room;
  return status;
}

// Owns one LUT made on the heap memory: the status of LutNewIn is kept for the test to assert, and
// the destructor frees only when a handle was made, which keeps g_blocks balanced for TearDown.
struct HeapLut {
  HeapLut(std::uint32_t entries, std::uint32_t format) { status = LutNewIn(kHeap, entries, format, &handle); }
  ~HeapLut() {
    if (handle != nullptr) LutFree(handle);
  }
  // Reads a parameter, failing the test (without stopping it) when LutGetPrm does; value starts at
  // 0 for that case.
  std::uint32_t Prm(std::uint32_t id) const {
    std::uint32_t value = 0;
    EXPECT_EQ(LutGetPrm(handle, id, &value), QEL_OK);
    return value;
  }
  // The whole data block, sized by the LUT's own data-size parameter and read from offset 0.
  std::vector<std::uint8_t> Data() const {
    std::vector<std::uint8_t> data(Prm(kLutPrmDataSize));
    EXPECT_EQ(LutReadData(handle, 0, data.data(), static_cast<std::uint32_t>(data.size())), QEL_OK);
    return data;
  }
  QelStatus status = 0;
  QelHandle* handle = nullptr;
};

class LutOperations : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(g_blocks.load(), 0) << "blocks of LUTs left"; }
};

// Each value case is replayed step by step through LutOperate, then checked twice: the raw data
// against the expected bytes, and each probe position read back as an entry.
TEST_F(LutOperations, TheValueCasesLeaveTheirEntriesInEveryStorageKind) {
  for (const lut_cases::Case& c : lut_cases::AllCases()) {
    SCOPED_TRACE(c.name);
    const HeapLut lut(c.lut.entries, c.lut.format);
    ASSERT_EQ(lut.status, QEL_OK);
    for (const lut_cases::Step& step : c.steps) ASSERT_EQ(Request(lut.handle, step.command, step.words), QEL_OK);
    EXPECT_EQ(lut.Data(), lut_cases::ExpectedData(c));
    for (std::uint32_t p : lut_cases::Probes(c)) {
      std::vector<std::uint8_t> entry;
      // Command 13029 with answer size 12 asks for three words; only as many words as the case
      // expects are compared.
      ASSERT_EQ(Request(lut.handle, 13029, {p, 12}, &entry), QEL_OK);
      const std::vector<std::uint32_t> expected = lut_cases::ExpectedEntry(c, p);
      std::vector<std::uint32_t> words(expected.size());
      std::memcpy(words.data(), entry.data(), 4 * words.size());
      EXPECT_EQ(words, expected) << "position " << p;
    }
  }
}

// LutFormatOps is a table of rows by storage kinds with no empty cell; one past either bound gives
// null rather than a neighbouring routine.
TEST_F(LutOperations, EveryStorageKindHasARoutineForEveryOperation) {
  for (std::uint32_t row = 0; row < kLutRowCount; ++row)
    for (std::uint32_t kind = 0; kind < kLutStorageKinds; ++kind)
      EXPECT_NE(LutFormatOps(row, kind), nullptr) << row << " " << kind;
  EXPECT_EQ(LutFormatOps(kLutRowCount, 0), nullptr);
  EXPECT_EQ(LutFormatOps(0, kLutStorageKinds), nullptr);
}

// Every accepted format, the kinds and sizes it gets.
std::vector<std::uint32_t> AcceptedFormats() {
  // The bits field sits at bit 8: bits 9 gives 0x01000900, bits 24 gives 0x61001800. The list
  // holds 4 + 2 × 7 + 9 + 9 = 36 formats.
  std::vector<std::uint32_t> formats{0x01010800, 0x11010800, 0x01021000, 0x11021000};
  for (std::uint32_t bits = 9; bits <= 15; ++bits) formats.insert(formats.end(), {0x01000000 | bits << 8, 0x11000000 | bits << 8});
  for (std::uint32_t bits = 8; bits <= 16; ++bits) formats.push_back(0x43000000 | bits << 8);
  for (std::uint32_t bits = 24; bits <= 48; bits += 3) formats.push_back(0x61000000 | bits << 8);
  return formats;
}

// Entries 0 asks for the default count, which each expected row gives along with kind, element
// size and planes.
TEST_F(LutOperations, FormatsGetTheirKindElementSizeAndDefaultEntries) {
  struct Expected {
    std::uint32_t format, kind, element, planes, entries;
  };
  const Expected cases[] = {
      {0x01010800, 0, 1, 1, 256},   {0x11010800, 0, 1, 1, 256},   {0x01021000, 1, 2, 1, 65536},
      {0x01000900, 1, 2, 1, 65536}, {0x11000F00, 1, 2, 1, 65536}, {0x61001800, 2, 3, 1, 256},
      {0x61001B00, 3, 6, 1, 65536}, {0x61002700, 3, 6, 1, 65536}, {0x61002A00, 3, 6, 1, 65536},
      {0x61003000, 3, 6, 1, 65536}, {0x43000800, 4, 1, 3, 256},   {0x43000A00, 5, 2, 3, 65536},
      {0x43001000, 5, 2, 3, 65536},
  };
  for (const Expected& e : cases) {
    SCOPED_TRACE(e.format);
    const HeapLut lut(0, e.format);
    ASSERT_EQ(lut.status, QEL_OK);
    EXPECT_EQ(LutStorageKind(e.format), e.kind);
    EXPECT_EQ(lut.Prm(kLutPrmElementSize), e.element);
    EXPECT_EQ(lut.Prm(kLutPrmPlanes), e.planes);
    EXPECT_EQ(lut.Prm(kLutPrmEntries), e.entries);
    // The data size is element × planes × entries, e.g. 0x43001000: 2 × 3 × 65536 = 393216 bytes.
    EXPECT_EQ(lut.Prm(kLutPrmDataSize), e.element * e.planes * e.entries);
  }
  for (std::uint32_t refused : {0x01000800u, 0x01001000u, 0x01000700u, 0x01001100u, 0x53000800u, 0x61001900u,
                                0x61003300u, 0x43000700u, 0x02010800u, 0u}) {
    // The handle is preset to a non-null value so the test can see a refusal clear it to null.
    QelHandle* handle = reinterpret_cast<QelHandle*>(1);
    EXPECT_EQ(LutNewIn(kHeap, 0, refused, &handle), kLutBadFormat) << std::hex << refused;
    EXPECT_EQ(handle, nullptr);
  }
}

// Every operation, a save and a load on a LUT of every accepted format; a
// step past its data block is AddressSanitizer's to see.
TEST_F(LutOperations, EveryOperationStaysInsideTheDataOfEveryFormat) {
  const std::string file = ::testing::TempDir() + "lut-operations.lut";
  for (std::uint32_t format : AcceptedFormats()) {
    SCOPED_TRACE(format);
    // Each format gets 64 entries; signed formats start at -32, so low to low + 63 spans all 64
    // positions either way.
    const HeapLut lut(64, format);
    ASSERT_EQ(lut.status, QEL_OK);
    const std::uint32_t size = lut.Prm(kLutPrmDataSize), element = lut.Prm(kLutPrmElementSize);
    const std::vector<std::uint8_t> pattern = [&] {
      std::vector<std::uint8_t> bytes(size);
      // The pattern is i × 13 truncated to a byte, so neighbouring bytes differ and a misplaced
      // write shows up in the data.
      for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
      return bytes;
    }();
    ASSERT_EQ(LutWriteData(lut.handle, 0, pattern.data(), size), QEL_OK);
    const std::int32_t low = (format & kLutSignedBit) != 0 ? -32 : 0;
    const std::vector<std::vector<std::uint32_t>> arguments = {
        {13006, 0, 1, 1, 1},       {13012, 3},          {13012, static_cast<std::uint32_t>(-3)},
        {13013, static_cast<std::uint32_t>(low), 0, 0, 0, static_cast<std::uint32_t>(low + 63), 100, 100, 100},
        {13015, 5, 5, 5},          {13016, 0xF0, 0xF0, 0xF0}, {13017, 9, 9, 9},  {13018, 2, 2, 2},
        {13019, 3, 3, 3},          {13020, 7, 7, 7},    {13021, 7, 7, 7},   {13022, 1, 1, 1},
        {13023, 6, 6, 6},          {13024, 5},          {13024, static_cast<std::uint32_t>(-70)},
        {13025, 3, 3, 3},          {13026, 1, 1, 1, 9, 9, 9},
        {13007, static_cast<std::uint32_t>(low + 4), static_cast<std::uint32_t>(low + 40), 1, 1, 1, 100, 100, 100},
        {13009},                   {13011},             {13030, 63, 4, 5, 6},
    };
    for (const auto& a : arguments) {
      const std::vector<std::uint32_t> words(a.begin() + 1, a.end());
      EXPECT_EQ(Request(lut.handle, a[0], words), QEL_OK) << a[0];
    }
    // Gamma is only asked of unsigned LUTs; the road test shows it refused on a signed one.
    if ((format & kLutSignedBit) == 0) {
      EXPECT_EQ(LutGamma(lut.handle, 2.2f), QEL_OK);
    }
    std::vector<std::uint8_t> entry;
    EXPECT_EQ(Request(lut.handle, 13029, {63, 12}, &entry), QEL_OK);
    // The last element is read back through LutReadData at index size / element - 1, the final
    // in-bounds element.
    EXPECT_EQ(LutReadData(lut.handle, size / element - 1, entry.data(), element), QEL_OK);
    const std::vector<std::uint8_t> before = lut.Data();
    // Save, overwrite with the pattern, then load: the load must restore exactly the data the save
    // captured.
    ASSERT_EQ(LutSave(lut.handle, file.c_str()), QEL_OK);
    ASSERT_EQ(LutWriteData(lut.handle, 0, pattern.data(), size), QEL_OK);
    ASSERT_EQ(LutLoad(lut.handle, file.c_str()), QEL_OK);
    EXPECT_EQ(lut.Data(), before);
  }
  std::remove(file.c_str());
}

// Setting the signed parameter turns 0x43000800 into 0x53000800, a format LutNewIn refuses; the
// file still loads into a LUT that keeps its own 0x43000800.
TEST_F(LutOperations, ALutWhoseSignedBitWasSetSavesAFileThatLoadsAgain) {
  const std::string file = ::testing::TempDir() + "lut-signed.lut";
  const HeapLut lut(0, 0x43000800), other(0, 0x43000800);
  const std::uint32_t on = 1;
  ASSERT_EQ(LutSetPrm(lut.handle, kLutPrmSigned, &on), QEL_OK);
  EXPECT_EQ(lut.Prm(kLutPrmFormat), 0x53000800u);
  ASSERT_EQ(LutNormal(lut.handle), QEL_OK);
  ASSERT_EQ(LutSave(lut.handle, file.c_str()), QEL_OK);
  ASSERT_EQ(LutLoad(other.handle, file.c_str()), QEL_OK);
  EXPECT_EQ(other.Data(), lut.Data());
  EXPECT_EQ(other.Prm(kLutPrmFormat), 0x43000800u);
  std::remove(file.c_str());
}

// Both refusals must clear the preset handle and leave no block behind.
TEST_F(LutOperations, AFailedCreationLeavesNoHandleAndNoBlock) {
  QelHandle* handle = reinterpret_cast<QelHandle*>(1);
  EXPECT_EQ(LutNewIn(kNoMemory, 0, 0x01010800, &handle), kLutNoMemory);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(LutNewIn(kHeap, kLutMostEntries + 1, 0x01010800, &handle), kLutTooManyEntries);
  EXPECT_EQ(handle, nullptr);
  const HeapLut largest(kLutMostEntries, 0x43001000);
  EXPECT_EQ(largest.status, QEL_OK);
  // The largest LUT: 6 << 20 bytes is 2 × 3 × (1 << 20), so with element 2 and three planes
  // kLutMostEntries entries are allowed.
  EXPECT_EQ(largest.Prm(kLutPrmDataSize), 6u << 20);
}

TEST_F(LutOperations, HandlesThatNameNoLiveLutOfThisProcessAreRefused) {
  const HeapLut lut(0, 0x01010800);
  ASSERT_EQ(lut.status, QEL_OK);
  // Four copies of a live handle, each with one field altered, must each be refused, as must null
  // and a small non-null pointer.
  QelHandle forged[4];
  for (QelHandle& h : forged) std::memcpy(&h, lut.handle, sizeof h);
  forged[0].self += 8;
  forged[1].record += 8;
  forged[2].tag = kQelTagBuffer;
  forged[3].record = 0;
  for (const QelHandle& h : forged) {
    EXPECT_EQ(LutNormal(&h), kLutInvalidHandle);
    EXPECT_EQ(LutFree(&h), kLutInvalidHandle);
    std::uint32_t value = 0;
    EXPECT_EQ(LutGetPrm(&h, kLutPrmEntries, &value), kLutInvalidHandle);
  }
  EXPECT_EQ(LutNormal(nullptr), kLutInvalidHandle);
  EXPECT_EQ(LutNormal(reinterpret_cast<const QelHandle*>(16)), kLutInvalidHandle);
  // The real handle still works, so none of the refused LutFree calls on forged copies freed it.
  EXPECT_EQ(LutNormal(lut.handle), QEL_OK);
}

TEST_F(LutOperations, ACopyNeedsALocalDestinationOfTheSameDataSize) {
  const HeapLut a(0, 0x01010800), b(0, 0x01010800), wide(0, 0x01021000);
  // Reversing a first makes the copy visible as different from b's fresh data.
  ASSERT_EQ(LutReverse(a.handle), QEL_OK);
  QelHandle elsewhere;
  std::memcpy(&elsewhere, b.handle, sizeof elsewhere);
  // Flipping one bit of the server field makes b's handle name a LUT that is not local, refused
  // before any size check.
  elsewhere.server ^= 0x0100;
  EXPECT_EQ(LutCopy(a.handle, &elsewhere), kLutNotLocal);
  // 256 one-byte entries against 65536 two-byte ones: the data sizes differ.
  EXPECT_EQ(LutCopy(a.handle, wide.handle), kLutSizesDiffer);
  EXPECT_EQ(LutCopy(a.handle, a.handle), QEL_OK);
  ASSERT_EQ(LutCopy(a.handle, b.handle), QEL_OK);
  EXPECT_EQ(b.Data(), a.Data());
}

// A hold keeps a freed LUT's blocks alive, while the free itself takes the LUT out of the registry
// at once.
TEST_F(LutOperations, AFreedLutThatIsHeldLeavesTheRegistryAtOnceAndItsBlocksWithItsLastHolder) {
  QelHandle* handle = nullptr;
  ASSERT_EQ(LutNewIn(kHeap, 0, 0x01010800, &handle), QEL_OK);
  const QelHandle copy = *handle;
  {
    const LutHold hold(&copy);
    ASSERT_TRUE(hold);
    EXPECT_EQ(LutFree(&copy), QEL_OK);
    // After the free, a second free, a new hold and an operation are all refused even though the
    // hold still exists.
    EXPECT_EQ(LutFree(&copy), kLutInvalidHandle);
    EXPECT_FALSE(LutHold(&copy));
    EXPECT_EQ(LutNormal(&copy), kLutInvalidHandle);
    // Both of the LUT's heap blocks are still allocated while the hold lasts.
    EXPECT_EQ(g_blocks.load(), 2);
    // Still the holder's to use.
    std::memset(reinterpret_cast<void*>(hold.record()->data), 7, hold.record()->entries);
  }
  // The hold's end released both blocks.
  EXPECT_EQ(g_blocks.load(), 0);
}

TEST_F(LutOperations, ALutFreedWhileOtherThreadsRampItEndsTheirRampsAndGoes) {
  // Twenty rounds with sleeps of 0 to 3 ms vary where the free lands among the three threads'
  // operations.
  for (int round = 0; round < 20; ++round) {
    QelHandle* handle = nullptr;
    ASSERT_EQ(LutNewIn(kHeap, 1u << 16, 0x01021000, &handle), QEL_OK);
    const QelHandle copy = *handle;
    std::atomic<int> refused{0};
    std::vector<std::thread> rampers;
    for (int t = 0; t < 3; ++t)
      rampers.emplace_back([&] {
        // Each thread runs LutNormal until the free turns it away; any other status than OK or
        // invalid-handle fails the test.
        for (;;) {
          const QelStatus status = LutNormal(&copy);
          if (status == kLutInvalidHandle) break;
          EXPECT_EQ(status, QEL_OK);
        }
        ++refused;
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
    EXPECT_EQ(LutFree(&copy), QEL_OK);
    for (std::thread& t : rampers) t.join();
    // All three threads saw the refusal, so none kept operating on a freed LUT, and every block is
    // back.
    EXPECT_EQ(refused.load(), 3);
    EXPECT_EQ(g_blocks.load(), 0);
  }
}

}  // namespace
