// Plane split and merge (9030, 9031) and the MONO1 operations from a client
// process: pixels written with 9009, the operation run, the result read back
// with 9008, each through the server's handlers.
#include "source/QelBuff/tests/buffer_client_road.h"

namespace {

using namespace buffer_road;

// Format codes handed to New and compared by Put, Get and the round-trip test; kComplex also
// switches that test to two planes and a tolerant check.
constexpr std::uint32_t kMono8 = 0x01010800, kMono16 = 0x01021000, kFloat = 0x11142000, kMono1 = 0x01180100,
                        kRgb888 = 0x61081800, kRgbr888 = 0x611F1800, kRgb8888 = 0x61092000, kLab = 0x611C2000,
                        kRgb101010 = 0x610A2000, kRgb161616 = 0x610B3000, kRgb565 = 0x61071000,
                        kRgb5551 = 0x61061000, kYuy2 = 0x610E1000, kUyvy = 0x610D1000, kComplex = 0x11154000;

// Put and Get must be called with the same format, so a buffer that was written by element is also
// read back by element.
class BufferPlanesRoad : public BufferClientRoad {
 protected:
  // RGB161616 has element access only: one pixel through 9013 and 9012.
  std::string Put(ChildProcess& c, const std::string& id, std::uint32_t format, const std::string& hex) {
    // The reply has the form "setelem <status>", so word 1 is the bare status; Put then answers
    // "0" on success, the same as Write.
    if (format == kRgb161616) return Words(Ask(c, "setelem " + id + " 0 0 " + hex))[1];
    return Write(c, id, hex);
  }
  std::string Get(ChildProcess& c, const std::string& id, std::uint32_t format, std::uint32_t bytes) {
    // Dropping the leading "elem " leaves "<status> <hex>", the same form Read returns, so callers
    // can take the hex from Words(...)[1] either way.
    if (format == kRgb161616) return Ask(c, "elem " + id + " 0 0 " + std::to_string(bytes)).substr(5);
    return Read(c, id, bytes);
  }
};

// A colour buffer split into planes and merged back into a fresh one.
struct RoundTrip {
  const char* name;
  // width is in pixels of a one-line buffer; plane is the format given to each of the three plane
  // buffers.
  std::uint32_t colour, plane, width;
  // Passed unchanged as the last word of both the split and the merge command.
  std::uint32_t flags;
  std::string pixels;
  std::array<std::string, 3> planes;  // the planes' bytes
  std::string back;                   // the merged buffer's bytes
};

// Worked rows: YUY2 10 20 30 40 gives Y 10,30, U 20 twice, V 40 twice; UYVY reads the same bytes
// as U 10, Y 20,40, V 30. RGB101010 components 1, 2 and 1023 reach the 16-bit planes shifted left
// by 6, e.g. 1023 becomes 0xffc0, shown little-endian as "c0ff".
const RoundTrip kRoundTrips[] = {
    {"RGB888", kRgb888, kMono8, 2, 0, "112233445566", {"3366", "2255", "1144"}, "112233445566"},
    {"RGBR888", kRgbr888, kMono8, 2, 0, "112233445566", {"1144", "2255", "3366"}, "112233445566"},
    {"RGB8888 (byte 3 comes back 0)", kRgb8888, kMono8, 2, 0, "11223344aabbccdd", {"33cc", "22bb", "11aa"},
     "11223300aabbcc00"},
    {"LAB", kLab, kMono8, 1, 0, "01020304", {"03", "02", "01"}, "01020300"},
    {"RGB101010 at depth 16 (bits 30 and 31 come back 0)", kRgb101010, kMono16, 1, 2, Word(0xC0000000u | (1u << 20) | (2u << 10) | 1023u),
     {"4000", "8000", "c0ff"}, Word((1u << 20) | (2u << 10) | 1023u)},
    {"RGB161616", kRgb161616, kMono16, 1, 0, "111122223333", {"3333", "2222", "1111"}, "111122223333"},
    {"RGB565 in mode 2: R 31 is 248, G 63 is 252", kRgb565, kMono8, 1, 2, "ffff", {"f8", "fc", "f8"}, "ffff"},
    {"RGB565 in mode 1", kRgb565, kMono8, 1, 1, "ffff", {"1f", "3f", "1f"}, "ffff"},
    {"RGB5551 (bit 15 comes back 0)", kRgb5551, kMono8, 1, 2, "ffff", {"f8", "f8", "f8"}, "ff7f"},
    {"YUY2", kYuy2, kMono8, 2, 0, "10203040", {"1030", "2020", "4040"}, "10203040"},
    {"UYVY", kUyvy, kMono8, 2, 0, "10203040", {"2040", "1010", "3030"}, "10203040"},
    {"COMPLEX polar: (0, 1) is 1 at 90 degrees", kComplex, kFloat, 1, 0x10, FloatHex({0.0f, 1.0f}),
     {FloatHex({1.0f}), FloatHex({90.0f}), "00000000"}, "00000000" + FloatHex({1.0f})},
};

TEST_F(BufferPlanesRoad, EveryFamilySplitsAndMergesBack) {
  ChildProcess& c = Client();
  for (const RoundTrip& k : kRoundTrips) {
    SCOPED_TRACE(k.name);
    // The merge target is prefilled with 0xee bytes, so the merge has to overwrite every byte for
    // the expected bytes to match.
    const std::string colour = New(c, k.width, 1, k.colour), back = New(c, k.width, 1, k.colour);
    std::array<std::string, 3> planes;
    for (auto& plane : planes) plane = New(c, k.width, 1, k.plane);
    ASSERT_EQ(Put(c, colour, k.colour, k.pixels), "0");
    ASSERT_EQ(Put(c, back, k.colour, std::string(k.pixels.size(), 'e')), "0");
    // COMPLEX splits into two planes and takes "-" for the third; planes[2] is still made and
    // freed with the others.
    const std::string third = k.colour == kComplex ? "-" : planes[2];
    EXPECT_EQ(Ask(c, "split " + colour + " " + planes[0] + " " + planes[1] + " " + third + " " + S(k.flags)), "split 0");
    for (int p = 0; p < (k.colour == kComplex ? 2 : 3); ++p)
      EXPECT_EQ(Read(c, planes[p], static_cast<std::uint32_t>(k.planes[p].size() / 2)), "0 " + k.planes[p]) << p;
    EXPECT_EQ(Ask(c, "merge " + planes[0] + " " + planes[1] + " " + third + " " + back + " " + S(k.flags)), "merge 0");
    const std::string expected = k.colour == kComplex ? FloatHex({0.0f, 1.0f}) : k.back;
    const std::vector<std::string> got = Words(Get(c, back, k.colour, static_cast<std::uint32_t>(expected.size() / 2)));
    if (k.colour == kComplex) {
      // cos 90 degrees in double precision is not exactly 0.
      float re, im;
      // got[1] holds the hex of the two floats; re is taken from bytes 0 to 3 and im from bytes 4
      // to 7, both in host order.
      const std::vector<std::uint8_t> bytes = helper::Bytes(got[1]);
      std::memcpy(&re, bytes.data(), 4);
      std::memcpy(&im, bytes.data() + 4, 4);
      EXPECT_NEAR(re, 0.0f, 1e-7f);
      EXPECT_EQ(im, 1.0f);
    } else {
      EXPECT_EQ(got[1], expected);
    }
    // Every buffer is freed on each pass, so each row starts from fresh buffers.
    for (const std::string& id : {colour, back, planes[0], planes[1], planes[2]}) EXPECT_EQ(Ask(c, "free " + id), "free 0");
  }
}

TEST_F(BufferPlanesRoad, SubsetsAndSaturation) {
  ChildProcess& c = Client();
  const std::string rgb = New(c, 1, 1, kRgb8888), red = New(c, 1, 1, kMono8), green = New(c, 1, 1, kMono8),
                    blue = New(c, 1, 1, kMono8);
  ASSERT_EQ(Write(c, rgb, "11223344"), "0");
  ASSERT_EQ(Write(c, green, "ee"), "0");
  ASSERT_EQ(Write(c, blue, "ee"), "0");
  // Plane 1 alone takes R and nothing else is written.
  EXPECT_EQ(Ask(c, "split " + rgb + " " + red + " - - 0"), "split 0");
  EXPECT_EQ(Read(c, red, 1), "0 33");
  EXPECT_EQ(Read(c, green, 1), "0 ee");
  // Planes 1 and 3 merge with G 0 and byte 3 0.
  ASSERT_EQ(Write(c, rgb, "ffffffff"), "0");
  // red still holds 0x33 from the split and blue 0xee, so the bytes come out as B ee, G 00, R 33,
  // then a zero byte 3.
  EXPECT_EQ(Ask(c, "merge " + red + " - " + blue + " " + rgb + " 2"), "merge 0");
  EXPECT_EQ(Read(c, rgb, 4), "0 ee003300");
  // RGB565 merged in mode 1 from 200, 200, 7: R 31, G 63, B 7.
  const std::string packed = New(c, 1, 1, kRgb565);
  ASSERT_EQ(Write(c, red, "c8"), "0");
  ASSERT_EQ(Write(c, green, "c8"), "0");
  ASSERT_EQ(Write(c, blue, "07"), "0");
  EXPECT_EQ(Ask(c, "merge " + red + " " + green + " " + blue + " " + packed + " 1"), "merge 0");
  // 200 saturates to 31 in 5 bits and to 63 in 6 bits: 31<<11 | 63<<5 | 7 is 0xffe7, which is
  // "e7ff" little-endian.
  EXPECT_EQ(Read(c, packed, 2), "0 e7ff");
  // YUY2 from plane 1 alone: Y0 128 Y1 128; from plane 2 alone: 0 U 0 128.
  const std::string pair = New(c, 2, 1, kYuy2), luma = New(c, 2, 1, kMono8), chroma = New(c, 2, 1, kMono8);
  ASSERT_EQ(Write(c, luma, "5060"), "0");
  ASSERT_EQ(Write(c, chroma, "7080"), "0");
  EXPECT_EQ(Ask(c, "merge " + luma + " - - " + pair + " 0"), "merge 0");
  // Y takes 50 and 60, and the absent chroma bytes are filled with 0x80.
  EXPECT_EQ(Read(c, pair, 4), "0 50806080");
  EXPECT_EQ(Ask(c, "merge - " + chroma + " - " + pair + " 0"), "merge 0");
  // The luma written by the previous merge is not kept: Y comes back 0, and U is taken from the
  // first chroma pixel, 0x70.
  EXPECT_EQ(Read(c, pair, 4), "0 00700080");
}

TEST_F(BufferPlanesRoad, RefusalsWriteNothing) {
  ChildProcess& c = Client();
  const std::string packed = New(c, 4, 1, kRgb565), narrow = New(c, 3, 1, kMono8), wide = New(c, 4, 1, kMono8),
                    other = New(c, 4, 1, kMono8);
  ASSERT_EQ(Write(c, packed, "0102030405060708"), "0");
  // The plane buffers are 4, 3 and 4 pixels wide against a 4-pixel target.
  EXPECT_EQ(Ask(c, "merge " + wide + " " + narrow + " " + other + " " + packed + " 2"), "merge " + S(0x80060b));
  EXPECT_EQ(Ask(c, "merge " + wide + " " + other + " - " + packed + " 3"), "merge " + S(0x800532));
  EXPECT_EQ(Ask(c, "split " + packed + " " + wide + " - - 3"), "split " + S(0x800532));
  // A merge with no plane at all is refused.
  EXPECT_EQ(Ask(c, "merge - - - " + packed + " 2"), "merge " + S(0x800136));
  // After every refusal above, the packed buffer still holds its first bytes.
  EXPECT_EQ(Read(c, packed, 8), "0 0102030405060708");
  const std::string tenBit = New(c, 1, 1, kRgb101010), deep = New(c, 1, 1, kMono16, 16), twelve = New(c, 1, 1, kMono16, 12);
  // The table's RGB101010 row succeeds in the same mode with planes of MONO16's own depth; here
  // the planes are made at explicit depths 12 and 16.
  EXPECT_EQ(Ask(c, "split " + tenBit + " " + twelve + " " + deep + " - 2"), "split " + S(0x801a0b));
  EXPECT_EQ(Ask(c, "merge " + twelve + " " + deep + " - " + tenBit + " 2"), "merge " + S(0x801a0b));
  EXPECT_EQ(Ask(c, "split " + tenBit + " - " + deep + " - 2"), "split " + S(0x801a0b));
  const std::string complex = New(c, 1, 1, kComplex), real = New(c, 1, 1, kFloat);
  // The table's COMPLEX row uses flags 0x10; flags 48 are refused for both split and merge.
  EXPECT_EQ(Ask(c, "split " + complex + " " + real + " - - 48"), "split " + S(0x800432));
  EXPECT_EQ(Ask(c, "merge " + real + " - - " + complex + " 48"), "merge " + S(0x800432));
  EXPECT_EQ(Ask(c, "split " + complex + " " + wide + " - - 32"), "split " + S(0x80000b));
  // A merge into a format without planes has no handler.
  EXPECT_EQ(Ask(c, "merge " + wide + " - - " + other + " 2"), "merge " + S(0x800046));
}

TEST_F(BufferPlanesRoad, Mono1BitsLieLeastSignificantFirstInTheBuffer) {
  ChildProcess& c = Client();
  const std::string bits = New(c, 16, 2, kMono1);
  // Pixel 0 set in the buffer reads as 0x80 in memory.
  EXPECT_EQ(Ask(c, "setelem " + bits + " 0 0 01"), "setelem 0");
  // Sixteen pixels over two lines are two bytes per line, so four bytes cover the whole buffer.
  EXPECT_EQ(Read(c, bits, 4), "0 80000000");
  // Pixel 10 of line 1 set from the value 3: bit 2 of that line's byte 1 alone.
  EXPECT_EQ(Ask(c, "setelem " + bits + " 10 1 03"), "setelem 0");
  EXPECT_EQ(Read(c, bits, 4), "0 80000020");
  EXPECT_EQ(Ask(c, "elem " + bits + " 10 1 1"), "elem 0 01");
  EXPECT_EQ(Ask(c, "elem " + bits + " 11 1 1"), "elem 0 00");
  // Bits written from memory read back as written; a clear with 2 is a clear with 0.
  EXPECT_EQ(Write(c, bits, "a50f", 16), "0");
  EXPECT_EQ(Read(c, bits, 4), "0 8000a50f");
  EXPECT_EQ(Ask(c, "clear " + bits + " 3"), "clear 0");
  EXPECT_EQ(Read(c, bits, 4), "0 ffffffff");
  EXPECT_EQ(Ask(c, "clear " + bits + " 2"), "clear 0");
  EXPECT_EQ(Read(c, bits, 4), "0 00000000");
  // A raw read at offset 4 for 2 bytes is refused and answers two zero bytes.
  EXPECT_EQ(Ask(c, "raw 9008 " + bits + " " + Quad(4) + Word(2) + " 2"), "raw " + S(0x800232) + " 0000");
  // Rectangles: memory bit order, whole bytes only.
  EXPECT_EQ(Ask(c, "setrect " + bits + " 8 0 8 2 c301"), "setrect 0");
  // Width 8 at x 8 is one whole byte per line, so c3 and 01 cover the two lines; a width of 12 is
  // refused and answers zeros.
  EXPECT_EQ(Ask(c, "rect " + bits + " 8 0 8 2 2"), "rect 0 c301");
  EXPECT_EQ(Ask(c, "rect " + bits + " 8 0 12 2 2"), "rect " + S(0x800432) + " 0000");
}

TEST_F(BufferPlanesRoad, Mono1CopiesKeepTheBitOrderAndConvert) {
  ChildProcess& c = Client();
  const std::string bits = New(c, 16, 1, kMono1), copy = New(c, 16, 1, kMono1), grey = New(c, 16, 1, kMono8);
  ASSERT_EQ(Write(c, bits, "a001"), "0");  // pixels 0, 2 and 15
  const std::string copyHandle = HandleOf(c, copy), greyHandle = HandleOf(c, grey);
  // 9022 copies the whole buffer into the other MONO1 by handle, keeping the memory bit order.
  EXPECT_EQ(Ask(c, "raw 9022 " + bits + " " + Word(0) + Word(0) + copyHandle + " 0"), "raw 0 -");
  EXPECT_EQ(Read(c, copy, 2), "0 a001");
  // A 12-wide rectangle copy is refused, and so is an 8-wide copy into the MONO8 buffer.
  EXPECT_EQ(Ask(c, "raw 9023 " + bits + " " + Word(0) + Word(0) + Word(12) + Word(1) + copyHandle + Word(0) + Word(0) + " 0"),
            "raw " + S(0x800432) + " -");
  EXPECT_EQ(Ask(c, "raw 9023 " + bits + " " + Word(0) + Word(0) + Word(8) + Word(1) + greyHandle + Word(0) + Word(0) + " 0"),
            "raw " + S(0x80000b) + " -");
  EXPECT_EQ(Ask(c, "convert " + copy + " " + grey + " 0"), "convert 0");
  // The set pixels 0, 2 and 15 become ff in MONO8, and every other pixel becomes 00.
  EXPECT_EQ(Read(c, grey, 16), "0 ff00ff000000000000000000000000ff");
}

}  // namespace
