// Conversions from a client process: pixels written with 9009, converted
// with 9029, read back with 9008, each family at least once; and one
// conversion on the SDK's road.
#include "source/QelBuff/tests/buffer_client_road.h"

namespace {

using namespace buffer_road;

// Format codes as the helper's "new" and "convert" take them, sent in hex by H; the tests use them
// only as names of formats.
constexpr std::uint32_t kRgbr888 = 0x611F1800, kRgb101010 = 0x610A2000, kRgbp8 = 0x03010800;
constexpr std::uint32_t kMono8 = 0x01010800, kInt8 = 0x11010800, kMono16 = 0x01021000, kMono1 = 0x01180100,
                        kRgb888 = 0x61081800, kRgb8888 = 0x61092000, kHsv = 0x610C2000, kUyvy = 0x610D1000,
                        kYuy2 = 0x610E1000, kYuyv = 0x61101000, kYuv = 0x61132000, kFloat = 0x11142000,
                        kHsi = 0x61192000;

// Adds nothing: each test calls Client(), which starts the helper and checks that the server
// instance opened.
class BufferConvertRoad : public BufferClientRoad {};

// One conversion: a source of `source` format, width by height, gets `pixels` written at offset 0
// and is converted with `flags` into a new dw by dh destination; `status` is the reply's status in
// decimal, and `expected` is compared with as many bytes read back from the destination.
struct ClientCase {
  const char* name;
  // A nonzero sourceDepth is set on the source as attribute 0x1A0004 before the pixels are
  // written.
  std::uint32_t source, width, height, sourceDepth;
  std::string pixels;
  std::uint32_t destination, dw, dh, flags;
  std::uint32_t status;
  std::string expected;  // the destination's bytes, from its start
};

const ClientCase kCases[] = {
    {"pure red into luma", kRgb8888, 1, 1, 0, "0000ff00", kMono8, 1, 1, 0, 0, "4c"},
    {"RGBR888 into RGB888", kRgbr888, 1, 1, 0, "112233", kRgb888, 1, 1, 0, 0, "332211"},
    {"RGB101010 into RGB8888", kRgb101010, 1, 1, 0, "0400f83f", kRgb8888, 1, 1, 0, 0, "0180ff00"},
    {"YUYV copied into YUY2", kYuyv, 2, 1, 0, "10203040", kYuy2, 2, 1, 0, 0, "10203040"},
    {"a grey YUY2 pair into RGB888", kYuy2, 2, 1, 0, "80808080", kRgb888, 2, 1, 0, 0, "808080808080"},
    {"black into YUV", kRgb8888, 1, 1, 0, "00000000", kYuv, 1, 1, 0, 0, "80800000"},
    {"green into YUV, the block path's chroma", kRgb8888, 1, 1, 0, "00ff0000", kYuv, 1, 1, 0, 0, "1f339500"},
    {"grey into HSV: hue 255", kRgb8888, 1, 1, 0, "07070700", kHsv, 1, 1, 0, 0, "0700ff00"},
    {"blue into HSV: hue 170", kRgb8888, 1, 1, 0, "ff000000", kHsv, 1, 1, 0, 0, "ffffaa00"},
    {"dark red into HSI: intensity truncated", kRgb8888, 1, 1, 0, "00000200", kHsi, 1, 1, 0, 0, "00ffff00"},
    {"MONO8 200 into INT8 saturating", kMono8, 1, 1, 0, "c8", kInt8, 1, 1, 1, 0, "7f"},
    {"MONO8 200 into INT8 rescaling", kMono8, 1, 1, 0, "c8", kInt8, 1, 1, 2, 0, "48"},
    {"INT8 -5 into MONO8 saturating", kInt8, 1, 1, 0, "fb", kMono8, 1, 1, 1, 0, "00"},
    {"INT8 -5 into MONO8 rescaling", kInt8, 1, 1, 0, "fb", kMono8, 1, 1, 0, 0, "7b"},
    {"12-bit MONO16 into MONO8", kMono16, 1, 1, 12, "bc0a", kMono8, 1, 1, 0, 0, "ab"},
    {"FLOAT range onto MONO8", kFloat, 3, 1, 0, FloatHex({-2.5f, 2.5f, 7.5f}), kMono8, 3, 1, 0, 0, "007fff"},
    {"FLOAT range onto INT8", kFloat, 3, 1, 0, FloatHex({-2.5f, 2.5f, 7.5f}), kInt8, 3, 1, 2, 0, "80007f"},
    {"MONO8 into grey RGB8888", kMono8, 2, 1, 0, "05fa", kRgb8888, 2, 1, 0, 0, "05050505fafafafa"},
    {"MONO8 into luma-first YUYV", kMono8, 2, 1, 0, "05fa", kYuyv, 2, 1, 0, 0, "0580fa80"},
    {"a mode that is none", kMono8, 1, 1, 0, "c8", kInt8, 1, 1, 3, 0x800232, "00"},
    {"RGB8888 into MONO16", kRgb8888, 1, 1, 0, "00000000", kMono16, 1, 1, 0, 0x800046, "0000"},
    {"YUYV into itself", kYuyv, 2, 1, 0, "10203040", kYuyv, 2, 1, 0, 0x800046, "00000000"},
    {"MONO8 into UYVY", kMono8, 2, 1, 0, "0102", kUyvy, 2, 1, 0, 0x800046, "00000000"},
    {"one column short", kRgb8888, 4, 1, 0, Repeat("ffffffff", 4), kMono8, 3, 1, 0, 0x80060b, "000000"},
};

TEST_F(BufferConvertRoad, ClientCasesOfEveryFamily) {
  ChildProcess& c = Client();
  // Both buffers are freed after each case, so buffer numbers don't pile up; an ASSERT failing in
  // the loop ends the whole test.
  for (const ClientCase& k : kCases) {
    SCOPED_TRACE(k.name);
    const std::string s = New(c, k.width, k.height, k.source), d = New(c, k.dw, k.dh, k.destination);
    if (k.sourceDepth != 0) {
      ASSERT_EQ(Ask(c, "set " + s + " 0x1A0004 " + std::to_string(k.sourceDepth)), "set 0");
    }
    ASSERT_EQ(Write(c, s, k.pixels), "0");
    EXPECT_EQ(Ask(c, "convert " + s + " " + d + " " + std::to_string(k.flags)), "convert " + S(k.status));
    EXPECT_EQ(Read(c, d, static_cast<std::uint32_t>(k.expected.size() / 2)), "0 " + k.expected);
    EXPECT_EQ(Ask(c, "free " + s), "free 0");
    EXPECT_EQ(Ask(c, "free " + d), "free 0");
  }
}

// Grey 00 01 7f 80 fe ff 40 80 comes back 00 00 00 ff ff ff 00 ff: 0x7f and below clear a bit,
// 0x80 and above set it, and a set bit reads back as 0xff.
TEST_F(BufferConvertRoad, Mono1RoundTripsAndKeepsThePixelsBeyondANarrowerSource) {
  ChildProcess& c = Client();
  const std::string grey = New(c, 8, 1, kMono8), bits = New(c, 8, 1, kMono1), back = New(c, 8, 1, kMono8);
  ASSERT_EQ(Write(c, grey, "00017f80feff4080"), "0");
  EXPECT_EQ(Ask(c, "convert " + grey + " " + bits + " 0"), "convert 0");
  EXPECT_EQ(Ask(c, "convert " + bits + " " + back + " 0"), "convert 0");
  EXPECT_EQ(Read(c, back, 8), "0 000000ffffff00ff");
  // A 16-wide MONO1 filled with set bits, then a 10-wide black MONO8 into it:
  // pixels 10 to 15 stay set.
  const std::string white = New(c, 16, 1, kMono8), wide = New(c, 16, 1, kMono1), narrow = New(c, 10, 1, kMono8),
                    out = New(c, 16, 1, kMono8);
  ASSERT_EQ(Write(c, white, Repeat("ff", 16)), "0");
  EXPECT_EQ(Ask(c, "convert " + white + " " + wide + " 0"), "convert 0");
  // `narrow` was never written, so it converts as ten black pixels.
  EXPECT_EQ(Ask(c, "convert " + narrow + " " + wide + " 0"), "convert 0");
  EXPECT_EQ(Ask(c, "convert " + wide + " " + out + " 0"), "convert 0");
  EXPECT_EQ(Read(c, out, 16), "0 " + Repeat("00", 10) + Repeat("ff", 6));
}

// Pixels 11 22 33 44 and 55 66 77 88: plane 0 reads 33 77, each pixel's third byte, and the way
// back gives the fourth byte as 00.
TEST_F(BufferConvertRoad, Rgb8888IntoPlanesAndBack) {
  ChildProcess& c = Client();
  const std::string rgb = New(c, 2, 1, kRgb8888), planes = New(c, 2, 1, kRgbp8), back = New(c, 2, 1, kRgb8888);
  ASSERT_EQ(Write(c, rgb, "1122334455667788"), "0");
  EXPECT_EQ(Ask(c, "convert " + rgb + " " + planes + " 0"), "convert 0");
  EXPECT_EQ(Read(c, planes, 2), "0 3377");  // plane 0: red
  EXPECT_EQ(Ask(c, "convert " + planes + " " + back + " 0"), "convert 0");
  EXPECT_EQ(Read(c, back, 8), "0 1122330055667700");
}

// Flag 0x002 alone leaves bytes and format as they are; with 0x100 added the bytes shift by 128,
// 200 to 72 (0x48) and 1 to -127 (0x81), and attribute 0x4 reads 00080111, kInt8's bytes in
// little-endian order. The formatrow line is taken first so the change in the table can be seen.
TEST_F(BufferConvertRoad, OneBufferTurnsSignedInPlace) {
  ChildProcess& c = Client();
  const std::string b = New(c, 2, 1, kMono8);
  ASSERT_EQ(Write(c, b, "c801"), "0");
  const std::string row = Ask(c, "formatrow " + b);
  EXPECT_EQ(Ask(c, "convert " + b + " " + b + " 0x002"), "convert 0");  // without the flag: nothing
  EXPECT_EQ(Read(c, b, 2), "0 c801");
  EXPECT_EQ(Ask(c, "convert " + b + " " + b + " 0x102"), "convert 0");
  EXPECT_EQ(Read(c, b, 2), "0 4881");
  EXPECT_EQ(Ask(c, "get " + b + " 0x4"), "get 0 00080111");  // INT8 now
  EXPECT_NE(Ask(c, "formatrow " + b), row);                  // and so in the data-format table
}

// client -> "QelApi.dll" -> device-control module -> server driver.
TEST_F(Road, AConversionIsServedOnTheSdkRoad) {
  // Here buffers are named by 32-byte handles in each call, not by the helper's numbers.
  ChildProcess& c = Start();
  ASSERT_EQ(Ask(c, "open"), "open 0");
  // Creates a buffer with 9001 from the words 4, 2, the format and 0x20; the handle is the reply's
  // fourth word, and a wrong-sized reply yields 64 zero digits so the later lines keep their
  // shape.
  auto create = [&](std::uint32_t format) {
    const std::vector<std::string> answer =
        Words(Ask(c, "call Tramond-CL_RZ6_1 9001 " + Word(4) + Word(2) + Word(format) + Word(0x20)));
    EXPECT_EQ(answer.size(), 4u);
    return answer.size() == 4 ? answer[3] : std::string(64, '0');
  };
  const std::string rgb = create(kRgb8888), grey = create(kMono8);
  auto status = [&](const std::string& line) { return Words(Ask(c, line))[2]; };
  // Four red pixels, then four white: after 9029 with flags 0 the grey buffer reads 4c for red and
  // ff for white.
  EXPECT_EQ(status("callh Tramond-CL_RZ6_1 9009 " + rgb + Quad(0) + Word(32) + Repeat("0000ff00", 4) +
                   Repeat("ffffff00", 4)),
            "0");
  EXPECT_EQ(status("callh Tramond-CL_RZ6_1 9029 " + rgb + grey + Word(0)), "0");
  EXPECT_EQ(Ask(c, "callh Tramond-CL_RZ6_1 9008 " + grey + Quad(0) + Word(8)), "answer 0 0 4c4c4c4cffffffff");
  // Mode 3 plus 0x100 on one buffer gets the same status as the table's "a mode that is none".
  EXPECT_EQ(status("callh Tramond-CL_RZ6_1 9029 " + grey + grey + Word(0x103)), S(0x800232));
  EXPECT_EQ(status("callh Tramond-CL_RZ6_1 9000 " + rgb), "0");
  EXPECT_EQ(status("callh Tramond-CL_RZ6_1 9000 " + grey), "0");
  EXPECT_EQ(Ask(c, "close"), "close 0");
}

}  // namespace
