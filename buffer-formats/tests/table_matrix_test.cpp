// Which format index has which operation, what an empty or out-of-range entry
// answers, and which formats share their handlers.
#include <string>

#include "TestBuffer.h"

namespace {

// True when the table gives a handler for index; BufferFormatEntry answers null both for an empty
// entry and for an index past the table.
template <class Handler>
bool Present(const FmtTable<Handler>& table, std::uint32_t index) {
  return BufferFormatEntry(table, index) != nullptr;
}

std::string Row(std::uint32_t index) {
  const BufferFormatOpsTables& t = BufferFormatOps;
  // The cell order is the column order of kMatrix: column 0 is ReadLinear and column 20 is
  // MergePlanes, so MONO24's "--" in columns 6 and 7 means GetElementEx and SetElementEx are
  // empty.
  const bool cells[] = {
      Present(t.ReadLinear, index),   Present(t.WriteLinear, index),  Present(t.ReadChain, index),
      Present(t.WriteChain, index),   Present(t.GetElement, index),   Present(t.SetElement, index),
      Present(t.GetElementEx, index), Present(t.SetElementEx, index), Present(t.ReadLine, index),
      Present(t.WriteLine, index),    Present(t.ReadRect, index),     Present(t.WriteRect, index),
      Present(t.Clear, index),        Present(t.ClearElement, index), Present(t.Copy, index),
      Present(t.CopyRect, index),     Present(t.BayerConvert, index), Present(t.BayerWhiteBalance, index),
      Present(t.Convert, index),      Present(t.SplitPlanes, index),  Present(t.MergePlanes, index)};
  std::string row;
  // Each of the 21 cells becomes one character, 'x' when a handler is present and '-' when not.
  for (bool cell : cells) row += cell ? 'x' : '-';
  return row;
}

// Operations 0 to 20 per format index.
const char* const kMatrix[kBufferFormatIndexCount] = {
    "---------------------",  // 0 none
    "xxxxxxxxxxxxxxxxxxx--",  // 1 MONO8
    "xxxxxxxxxxxxxxxxxxx--",  // 2 MONO16
    "xxxxxx--xxxxxxxx--x--",  // 3 MONO24
    "xxxxxxxxxxxxxxxx--x--",  // 4 MONO32
    "xxxxxxxxxxxxxxxx--x--",  // 5 MONO64
    "xxxxxxxxxxxxxxxx--xxx",  // 6 RGB5551
    "xxxxxxxxxxxxxxxx--xxx",  // 7 RGB565
    "xxxxxxxxxxxxxxxx--xxx",  // 8 RGB888
    "xxxxxxxxxxxxxxxx--xxx",  // 9 RGB8888
    "xxxxxxxxxxxxxxxx--xxx",  // 10 RGB101010
    "----xxxx----xx----xxx",  // 11 RGB161616
    "xxxxxxxxxxxxxxxx--xxx",  // 12 HSV
    "xxxxxxxxxxxxxxxx--xxx",  // 13 UYVY
    "xxxxxxxxxxxxxxxx--xxx",  // 14 YUY2
    "xxxxxx--xxxxxxxx-----",  // 15 YVYU
    "xxxxxxxxxxxxxxxx--xxx",  // 16 YUYV
    "------xx-----x----x--",  // 17 Y411
    "---------------------",  // 18 Y211
    "xxxxxxxxxxxxxxxx--xxx",  // 19 YUV
    "xxxxxxxxxxxxxxxx--x--",  // 20 FLOAT
    "xxxxxxxxxxxxxxxx---xx",  // 21 COMPLEX
    "xxxxxxxxxxxxxxxx-----",  // 22 POINT
    "xxxxxxxxxxxxxxxx-----",  // 23 FPOINT
    "xx--xxxx--xxxxxx--x--",  // 24 MONO1
    "xxxxxx-xxxxxxxxx--xxx",  // 25 HSI
    "xxxxxxxxxxxxxxxx--x--",  // 26 UYV
    "xxxxxxxxxxxxxxxx--x--",  // 27 RGB16161616
    "xxxxxxxxxxxxxxxx--xxx",  // 28 LAB
    "------xxxxxxxxxx--x--",  // 29 LAB16161616
    "------xxxxxxxxxx--xxx",  // 30 LAB101010
    "xxxxxxxxxxxxxxxx--xxx",  // 31 RGBR888
};

TEST(BufferFormatTables, EveryIndexHasExactlyItsOperations) {
  for (std::uint32_t index = 0; index < kBufferFormatIndexCount; ++index) {
    // Comparing whole rows shows the exact column that differs, and the message names the format
    // index.
    EXPECT_EQ(Row(index), kMatrix[index]) << "format index " << index;
  }
}

TEST(BufferFormatTables, EachFamilyServesItsElementSize) {
  const BufferFormatOpsTables& t = BufferFormatOps;
  // In each list, the first index is the one every other member must equal for ReadLine and Copy;
  // index 1 stands alone.
  const std::vector<std::vector<std::uint32_t>> families = {
      {1}, {2, 6, 7, 13, 14, 15, 16}, {3, 8, 26, 31}, {4, 9, 10, 12, 19, 20, 25, 28, 30}, {5, 21, 22, 23, 27, 29}};
  for (const auto& family : families) {
    for (std::uint32_t index : family) {
      SCOPED_TRACE(index);
      // Function pointers compare equal only when both entries hold the very same handler.
      EXPECT_EQ(t.ReadLine[index], t.ReadLine[family.front()]);
      EXPECT_EQ(t.Copy[index], t.Copy[family.front()]);
    }
  }
}

TEST(BufferFormatTables, FormatsThatShareTheirComponentHandlers) {
  const BufferFormatOpsTables& t = BufferFormatOps;
  for (std::uint32_t index : {12u, 19u}) {  // HSV, YUV with RGB8888
    EXPECT_EQ(t.GetElementEx[index], t.GetElementEx[9]);
    EXPECT_EQ(t.SetElementEx[index], t.SetElementEx[9]);
  }
  EXPECT_EQ(t.SetElementEx[25], t.SetElementEx[9]);  // HSI sets, but does not get
  EXPECT_EQ(t.GetElementEx[16], t.GetElementEx[14]);  // YUYV with YUY2
  EXPECT_EQ(t.SetElementEx[16], t.SetElementEx[14]);
  EXPECT_EQ(t.GetElementEx[23], t.GetElementEx[22]);  // the point formats
  // EXPECT_NE checks that LAB's entry is a handler of its own and not RGB8888's.
  EXPECT_NE(t.GetElementEx[28], t.GetElementEx[9]);   // LAB has its own
}

// Counts the runs of CountingClear, so a test can prove whether BufferFormatCall reached the
// handler.
int calls = 0;
std::uint32_t CountingClear(const BufferDescriptor*, std::uint32_t) {
  ++calls;
  return 0x233;
}

TEST(BufferFormatTables, IndexesOutsideTheTablesAndEmptyEntriesAnswerNotImplemented) {
  // Every entry is filled, so any null for index 32 and above comes from the bounds check, never
  // from an empty cell.
  FmtTable<FmtClear> table{};
  table.fill(CountingClear);
  BufferDescriptor buffer{};
  // 0xFFFFFFFF checks the bound at the very top of the index type.
  for (std::uint32_t index : {32u, 33u, 63u, 0xFFFFFFFFu}) {
    EXPECT_EQ(BufferFormatEntry(table, index), nullptr);
    EXPECT_EQ(BufferFormatCall(table, index, &buffer, 0u), 0x800046u);
  }
  // Zero calls shows that no out-of-range index reached a handler.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(BufferFormatCall(table, 31, &buffer, 0u), 0x800233u);  // module bits ORed onto a low status
  // Index 31, the last in range, runs the handler exactly once.
  EXPECT_EQ(calls, 1);
}

TEST(BufferFormatTables, AnEmptyCellLeavesMemoryAlone) {
  // Y211's row is all '-', and LAB16161616's row has ReadLinear and WriteLinear empty, so both
  // dispatches hit empty cells.
  for (std::uint32_t format : {kBufferFormatY211, kBufferFormatLab16161616}) {
    TestBuffer buffer(format, 8, 4);
    buffer.FillPattern();
    // The snapshot is taken after the pattern is written, so any write made by a dispatch would
    // change it.
    const auto before = buffer.Snapshot();
    std::vector<std::uint8_t> memory(64);
    EXPECT_EQ(Dispatch(BufferFormatOps.ReadLinear, buffer.desc(), std::uint64_t{0}, memory.data(), 8u), 0x800046u);
    EXPECT_EQ(Dispatch(BufferFormatOps.WriteLinear, buffer.desc(), std::uint64_t{0},
                       static_cast<const void*>(memory.data()), 8u), 0x800046u);
    // An equal snapshot shows that neither empty cell touched the buffer.
    EXPECT_EQ(buffer.Snapshot(), before);
  }
}

}  // namespace
