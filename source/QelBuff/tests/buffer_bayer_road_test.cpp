// Bayer decoding (9027) and white balance (9028) from a client process:
// mosaics written with 9009, decoded by the server's handlers, the colour
// buffer read back with 9008; LUTs made (13001) and filled (13028) on the
// server's road.
#include <random>

#include "source/QelBuff/tests/buffer_client_road.h"

namespace {

using namespace buffer_road;

constexpr std::uint32_t kMono8 = 0x01010800, kMono16 = 0x01021000, kRgb888 = 0x61081800, kRgb8888 = 0x61092000,
                        kRgb101010 = 0x610A2000;
constexpr std::uint32_t kMethods[] = {0x10, 0x20, 0x40, 0x80, 0x100};

struct Engine {
  const char* name;
  std::uint32_t format, bits, value;  // a flat mosaic's sample
  std::vector<std::uint32_t> destinations;
};
const Engine kEngines[] = {{"8-bit", kMono8, 8, 0x5A, {kRgb888, kRgb8888}},
                           {"12-bit MONO16", kMono16, 12, 0x5A3, {kRgb888, kRgb8888, kRgb101010}}};

// Black lines and columns at each end of a method's image.
std::pair<std::uint32_t, std::uint32_t> Border(std::uint32_t method) {
  switch (method) {
    case 0x10: return {1, 1};
    case 0x20:
    case 0x40: return {3, 2};
    case 0x80: return {0, 0};
    default: return {2, 2};
  }
}

std::uint32_t PixelBytes(std::uint32_t format) { return format == kRgb888 ? 3 : 4; }

// The pixel bytes of a flat sample packed into the destination.
std::vector<std::uint8_t> FlatPixel(const Engine& e, std::uint32_t destination) {
  if (destination == kRgb101010) {
    const std::uint32_t v = e.value >> (e.bits - 10), word = (v << 20) | (v << 10) | v;
    return {std::uint8_t(word), std::uint8_t(word >> 8), std::uint8_t(word >> 16), std::uint8_t(word >> 24)};
  }
  const auto v = static_cast<std::uint8_t>(e.value >> (e.bits - 8));
  if (destination == kRgb888) return {v, v, v};
  return {v, v, v, 0};
}

std::string HexOf(const std::vector<std::uint8_t>& bytes) { return helper::Hex(bytes.data(), bytes.size()); }

std::string SampleHex(std::uint32_t format, std::uint32_t v) {
  return format == kMono8 ? HexOf({std::uint8_t(v)})
                          : HexOf({std::uint8_t(v), std::uint8_t(v >> 8)});
}

class BufferBayerRoad : public BufferClientRoad {
 protected:
  // The image's bytes, raster order, through 9008.
  std::vector<std::uint8_t> Pixels(ChildProcess& c, const std::string& id, std::uint32_t bytes) {
    const std::vector<std::string> reply = Words(Read(c, id, bytes));
    EXPECT_EQ(reply[0], "0");
    return helper::Bytes(reply.size() > 1 ? reply[1] : "");
  }
  std::string Bayer(ChildProcess& c, const std::string& source, const std::string& destination, std::uint32_t flags,
                    const std::string& tail = "1 1 1") {
    return Ask(c, "bayer " + source + " " + destination + " " + H(flags) + " " + tail);
  }
  // A MONO8 parent of random samples, and a buffer of its own holding the
  // parent's w x h region at (x, y): the same mosaic at offsets (0, 0).
  std::pair<std::string, std::string> ParentAndRegion(ChildProcess& c, std::uint32_t seed, std::uint32_t parentWidth,
                                                      std::uint32_t parentHeight, std::uint32_t x, std::uint32_t y,
                                                      std::uint32_t w, std::uint32_t h) {
    std::mt19937 random(seed);
    const std::string parent = New(c, parentWidth, parentHeight, kMono8), region = New(c, w, h, kMono8);
    std::vector<std::uint8_t> samples(parentWidth * parentHeight), inner;
    for (auto& s : samples) s = static_cast<std::uint8_t>(random());
    for (std::uint32_t line = y; line < y + h; ++line) {
      const auto start = samples.begin() + line * parentWidth + x;
      inner.insert(inner.end(), start, start + w);
    }
    EXPECT_EQ(Write(c, parent, HexOf(samples)), "0");
    EXPECT_EQ(Write(c, region, HexOf(inner)), "0");
    return {parent, region};
  }
};

TEST_F(BufferBayerRoad, FlatMosaicsThroughEveryMethodAlignmentAndDestination) {
  ChildProcess& c = Client();
  constexpr std::uint32_t w = 12, h = 11;
  for (const Engine& e : kEngines) {
    const std::string source = New(c, w, h, e.format, e.bits);
    std::string flat;
    for (std::uint32_t k = 0; k < w * h; ++k) flat += SampleHex(e.format, e.value);
    ASSERT_EQ(Write(c, source, flat), "0");
    for (std::uint32_t format : e.destinations) {
      const std::string destination = New(c, w, h, format);
      const std::vector<std::uint8_t> pixel = FlatPixel(e, format), black(pixel.size(), 0);
      for (std::uint32_t method : kMethods) {
        for (unsigned id = 0; id < 4; ++id) {
          SCOPED_TRACE(std::string(e.name) + " into " + H(format) + " method " + H(method) + " id " + S(id));
          ASSERT_EQ(Bayer(c, source, destination, method | (1u << id)), "bayer 0");
          const std::vector<std::uint8_t> got = Pixels(c, destination, w * h * PixelBytes(format));
          const auto [lines, columns] = Border(method);
          for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
              const bool inside = y >= lines && y + lines < h && x >= columns && x + columns < w;
              const auto at = got.begin() + (y * w + x) * pixel.size();
              ASSERT_TRUE(std::equal(pixel.begin(), pixel.end(), at, at + pixel.size()) == inside &&
                          std::equal(black.begin(), black.end(), at, at + pixel.size()) == !inside)
                  << x << " " << y;
            }
        }
      }
    }
  }
}

TEST_F(BufferBayerRoad, GainsOfOneKeepEverySampleAndThreeLinesGiveOne) {
  ChildProcess& c = Client();
  std::mt19937 random(4);
  // 8-bit into RGB888, 10-bit MONO16 into RGB101010: each pixel's own colour is its sample.
  for (const auto& [format, bits, destination] : {std::tuple{kMono8, 8u, kRgb888}, std::tuple{kMono16, 10u, kRgb101010}}) {
    const std::string source = New(c, 12, 5, format, bits), colour = New(c, 12, 5, destination);
    std::vector<std::uint32_t> samples(60);
    std::string hex;
    for (auto& s : samples) s = random() % (1u << bits), hex += SampleHex(format, s);
    ASSERT_EQ(Write(c, source, hex), "0");
    ASSERT_EQ(Bayer(c, source, colour, 0x11), "bayer 0");
    const std::vector<std::uint8_t> got = Pixels(c, colour, 60 * PixelBytes(destination));
    for (std::uint32_t y = 1; y < 4; ++y)
      for (std::uint32_t x = 1; x < 11; ++x) {
        const unsigned cls = (x & 1) ^ ((y & 1) << 1);  // id 0
        const int colourIndex = cls == 2 ? 0 : cls == 1 ? 2 : 1;  // red, green, blue
        const std::uint8_t* p = got.data() + (y * 12 + x) * PixelBytes(destination);
        std::uint32_t component;
        if (destination == kRgb101010) {
          std::uint32_t word;
          std::memcpy(&word, p, 4);
          component = (word >> (20 - 10 * colourIndex)) & 1023;
        } else {
          component = p[2 - colourIndex];
        }
        EXPECT_EQ(component, samples[y * 12 + x]) << x << " " << y;
      }
  }
  // Three lines: black lines 0 and 2, line 1 with black ends.
  const std::string three = New(c, 6, 3, kMono8), colour = New(c, 6, 3, kRgb8888);
  ASSERT_EQ(Write(c, three, Repeat("40", 18)), "0");
  ASSERT_EQ(Bayer(c, three, colour, 0x11), "bayer 0");
  EXPECT_EQ(Read(c, colour, 72), "0 " + Repeat("00", 24) + "00000000" + Repeat("40404000", 4) + "00000000" +
                                     Repeat("00", 24));
}

// Green at the red pixel (3, 3) of a 7 x 7 mosaic of alignment 1 (greens
// where x + y is odd), by the pattern its neighbours N (3, 2), S (3, 4),
// W (2, 3) and E (4, 3) make.
struct PatternCase {
  const char* name;
  std::uint32_t n, s, w, e;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ringAt;  // greens set to 40 (the stripe's eight: 50)
  std::uint32_t green;
};

TEST_F(BufferBayerRoad, PatternRecognitionPicksGreenByItsNeighbours) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> eight = {{2, 1}, {4, 1}, {2, 5}, {4, 5},
                                                                      {1, 2}, {5, 2}, {1, 4}, {5, 4}};
  const PatternCase cases[] = {
      {"one high, N: mean of W and E", 100, 30, 20, 10, {}, 15},
      {"one high, E: mean of N and S", 30, 10, 20, 100, {}, 20},
      {"three high, the low one E: mean of N and S", 100, 90, 80, 10, {}, 95},
      {"three high, the low one S: mean of W and E", 100, 10, 80, 90, {}, 85},
      {"stripe: 2m less the ring's eighth, within s2..s3", 100, 90, 10, 20, eight, 60},
      {"corner, N and W high", 100, 10, 90, 20, {{1, 4}, {5, 2}, {2, 5}, {4, 1}}, 70},
      {"corner, N and E high", 100, 10, 20, 90, {{4, 5}, {2, 1}, {1, 2}, {5, 4}}, 70},
  };
  ChildProcess& c = Client();
  const std::string mosaic = New(c, 7, 7, kMono8), colour = New(c, 7, 7, kRgb8888);
  for (const PatternCase& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::uint8_t> samples(49, 0);
    samples[3 * 7 + 3] = 200;  // the red sample itself
    samples[2 * 7 + 3] = std::uint8_t(k.n), samples[4 * 7 + 3] = std::uint8_t(k.s);
    samples[3 * 7 + 2] = std::uint8_t(k.w), samples[3 * 7 + 4] = std::uint8_t(k.e);
    for (const auto& [x, y] : k.ringAt) samples[y * 7 + x] = k.ringAt.size() == 8 ? 50 : 40;
    ASSERT_EQ(Write(c, mosaic, HexOf(samples)), "0");
    ASSERT_EQ(Bayer(c, mosaic, colour, 0x42), "bayer 0");
    const std::vector<std::uint8_t> pixel = Pixels(c, colour, 4 * 25);
    EXPECT_EQ(pixel[4 * 24 + 1], k.green);  // pixel (3, 3), green byte
    EXPECT_EQ(pixel[4 * 24 + 2], 200);      // red: its own sample
  }
}

TEST_F(BufferBayerRoad, AlignmentFollowsFlagsAndChildren) {
  ChildProcess& c = Client();
  const auto [parent, root] = ParentAndRegion(c, 8, 14, 8, 1, 0, 12, 8);
  const std::vector<std::string> made = Words(Ask(c, "child " + parent + " 1 0 12 8"));
  ASSERT_EQ(made[1], "0");
  const std::string child = made[2];
  const std::string a = New(c, 12, 8, kRgb888), b = New(c, 12, 8, kRgb888);
  // Flags 0x11 and 0x15 decode alike: bit 0 wins.
  ASSERT_EQ(Bayer(c, root, a, 0x11), "bayer 0");
  ASSERT_EQ(Bayer(c, root, b, 0x15), "bayer 0");
  EXPECT_EQ(Pixels(c, a, 288), Pixels(c, b, 288));
  // Flags 0x31: the first method bit, 0x10, wins over 0x20.
  ASSERT_EQ(Bayer(c, root, b, 0x31), "bayer 0");
  EXPECT_EQ(Pixels(c, a, 288), Pixels(c, b, 288));
  ASSERT_EQ(Bayer(c, root, b, 0x21), "bayer 0");
  EXPECT_NE(Pixels(c, a, 288), Pixels(c, b, 288));
  // A child at an odd x decodes with bit 0 flipped: its id 0 is the root's id 1.
  ASSERT_EQ(Bayer(c, child, a, 0x11), "bayer 0");
  ASSERT_EQ(Bayer(c, root, b, 0x12), "bayer 0");
  EXPECT_EQ(Pixels(c, a, 288), Pixels(c, b, 288));
  ASSERT_EQ(Bayer(c, root, b, 0x11), "bayer 0");
  EXPECT_NE(Pixels(c, a, 288), Pixels(c, b, 288));
}

// A child at (1, 1) of a child at (1, 1) lies at (2, 2) of the root: it keeps
// the root's phase (its id unchanged), where offsets from its parent alone
// would flip both bits. It ends at the root's last column, so that the cell
// method finds no column right of it, as in a buffer of its own.
TEST_F(BufferBayerRoad, ChildrenOfChildrenKeepTheRootsPhase) {
  ChildProcess& c = Client();
  const auto [parent, root] = ParentAndRegion(c, 5, 14, 10, 2, 2, 12, 8);
  const std::vector<std::string> first = Words(Ask(c, "child " + parent + " 1 1 13 9"));
  ASSERT_EQ(first[1], "0");
  const std::vector<std::string> second = Words(Ask(c, "child " + first[2] + " 1 1 12 8"));
  ASSERT_EQ(second[1], "0");
  const std::string grandchild = second[2];
  const std::string a = New(c, 12, 8, kRgb888), b = New(c, 12, 8, kRgb888);
  for (std::uint32_t method : kMethods) {
    SCOPED_TRACE("method " + H(method));
    ASSERT_EQ(Bayer(c, grandchild, a, method | 1), "bayer 0");
    ASSERT_EQ(Bayer(c, root, b, method | 1), "bayer 0");
    EXPECT_EQ(Pixels(c, a, 288), Pixels(c, b, 288));
    ASSERT_EQ(Bayer(c, root, b, method | 8), "bayer 0");
    EXPECT_NE(Pixels(c, a, 288), Pixels(c, b, 288));
  }
  // White balance of a root mosaic of id 0 (red 30, green 60, blue 20): the
  // child at (1, 1) and its child at (1, 1) find the root's classes.
  std::vector<std::uint8_t> colours(14 * 10);
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 14; ++x) {
      const unsigned cls = (x & 1) ^ ((y & 1) << 1);
      colours[y * 14 + x] = cls == 2 ? 30 : cls == 1 ? 20 : 60;
    }
  ASSERT_EQ(Write(c, parent, HexOf(colours)), "0");
  for (const std::string& buffer : {parent, first[2], grandchild})
    EXPECT_EQ(Ask(c, "balance " + buffer + " 1"), "balance 0 2 1 3") << buffer;
}

TEST_F(BufferBayerRoad, ChildrenOfWiderParentsStayInBounds) {
  ChildProcess& c = Client();
  std::mt19937 random(2);
  const std::string parent = New(c, 20, 12, kMono8), target = New(c, 22, 14, kRgb8888);
  std::vector<std::uint8_t> samples(240);
  for (auto& s : samples) s = static_cast<std::uint8_t>(random());
  ASSERT_EQ(Write(c, parent, HexOf(samples)), "0");
  const std::string source = Words(Ask(c, "child " + parent + " 3 2 12 8"))[2];
  const std::string destination = Words(Ask(c, "child " + target + " 4 3 14 9"))[2];
  for (std::uint32_t method : kMethods) {
    SCOPED_TRACE("method " + H(method));
    ASSERT_EQ(Write(c, target, Repeat("ee", 22 * 14 * 4)), "0");
    ASSERT_EQ(Bayer(c, source, destination, method | 1), "bayer 0");
    const std::vector<std::uint8_t> got = Pixels(c, target, 22 * 14 * 4);
    for (std::uint32_t y = 0; y < 14; ++y)
      for (std::uint32_t x = 0; x < 22; ++x) {
        const bool written = x >= 4 && x < 16 && y >= 3 && y < 11;
        const std::uint8_t* p = got.data() + (y * 22 + x) * 4;
        if (!written) ASSERT_TRUE(p[0] == 0xEE && p[1] == 0xEE && p[2] == 0xEE && p[3] == 0xEE) << x << " " << y;
        else ASSERT_EQ(p[3], 0) << x << " " << y;
      }
  }
}

TEST_F(BufferBayerRoad, LutsMapEachColourAndTheirSizesAreChecked) {
  ChildProcess& c = Client();
  const std::string mosaic = New(c, 8, 5, kMono8), colour = New(c, 8, 5, kRgb888);
  ASSERT_EQ(Write(c, mosaic, Repeat("64", 40)), "0");  // 100
  std::vector<std::uint8_t> table(3 * 256);
  for (int i = 0; i < 256; ++i) table[i] = std::uint8_t(255 - i), table[256 + i] = std::uint8_t(i / 2), table[512 + i] = 7;
  const std::vector<std::string> lut = Words(Ask(c, "lut 256 0x43000800 " + HexOf(table)));
  ASSERT_EQ(lut[1], "0");
  ASSERT_EQ(Bayer(c, mosaic, colour, 0x11, "1 1 1 " + lut[2]), "bayer 0");
  EXPECT_EQ(Read(c, colour, 6, 8 * 2 + 2), "0 07329b07329b");  // blue 7, green 50, red 155
  const std::string short8 = Words(Ask(c, "lut 255 0x43000800 00"))[2];
  EXPECT_EQ(Bayer(c, mosaic, colour, 0x11, "1 1 1 " + short8), "bayer " + S(0x800411));
  // A 16-bit LUT on the 8-bit engine.
  const std::string wide = Words(Ask(c, "lut 1024 0x43001000 00"))[2];
  EXPECT_EQ(Bayer(c, mosaic, colour, 0x11, "1 1 1 " + wide), "bayer " + S(0x800211));
  // 16-bit: 1000 entries refused, 1024 taken (12 bits: index v >> 2, the entry's high byte).
  const std::string deep = New(c, 8, 5, kMono16, 12);
  ASSERT_EQ(Write(c, deep, Repeat(SampleHex(kMono16, 0x5A3), 40)), "0");
  const std::string odd = Words(Ask(c, "lut 1000 0x43001000 00"))[2];
  EXPECT_EQ(Bayer(c, deep, colour, 0x11, "1 1 1 " + odd), "bayer " + S(0x800411));
  std::vector<std::uint8_t> words(3 * 1024 * 2);
  for (int ch = 0; ch < 3; ++ch)
    for (int i = 0; i < 1024; ++i) {
      const std::uint16_t entry = static_cast<std::uint16_t>(((i + 16 * ch) & 0xFF) << 8);
      words[2 * (ch * 1024 + i)] = std::uint8_t(entry), words[2 * (ch * 1024 + i) + 1] = std::uint8_t(entry >> 8);
    }
  const std::string taken = Words(Ask(c, "lut 1024 0x43001000 " + HexOf(words)))[2];
  EXPECT_EQ(Bayer(c, deep, colour, 0x11, "1 1 1 " + taken), "bayer 0");
  // Entry 0x5A3 >> 2 = 360 of each channel: high bytes 0x68, 0x78, 0x88 for R, G, B.
  EXPECT_EQ(Read(c, colour, 3, 8 * 2 + 2), "0 887868");
  // A handle that names no live LUT of the server.
  const std::string forged = "h" + Word(0x1234) + Quad(0x10) + Quad(0x7000) + Word(0xcccc0104) + Quad(0x8000);
  EXPECT_EQ(Bayer(c, mosaic, colour, 0x11, "1 1 1 " + forged), "bayer " + S(0x800532));
}

TEST_F(BufferBayerRoad, RefusalsAndOtherFamilies) {
  ChildProcess& c = Client();
  const std::string mosaic = New(c, 8, 8, kMono8), colour = New(c, 8, 8, kRgb8888), narrow = New(c, 7, 8, kRgb8888),
                    grey = New(c, 8, 8, kMono8);
  EXPECT_EQ(Bayer(c, mosaic, grey, 0x11), "bayer " + S(0x80000b));
  EXPECT_EQ(Bayer(c, mosaic, narrow, 0x11), "bayer " + S(0x80060b));
  EXPECT_EQ(Bayer(c, mosaic, colour, 0x30), "bayer " + S(0x800335));
  EXPECT_EQ(Bayer(c, mosaic, colour, 0x01), "bayer " + S(0x800335));
  EXPECT_EQ(Bayer(c, colour, colour, 0x11), "bayer " + S(0x800046));
  EXPECT_EQ(Ask(c, "balance " + colour + " 1"), "balance " + S(0x800046) + " 0 0 0");
  EXPECT_EQ(Ask(c, "balance " + mosaic + " 0x10"), "balance " + S(0x800235) + " 0 0 0");
}

// Nothing without pixels: a child 0 wide (at the parent's last column) or
// 0 high, or moved to be so, is refused with the size status of its width or
// height; a buffer 0 wide or high of its own is refused as the source of a
// decoding and of a conversion (0x800135). Bilinear decoding of a source 0
// wide wrote about 2^32 pixels and ended the server's process; this one
// answers a decoding after.
TEST_F(BufferBayerRoad, NothingWithoutPixelsIsDecodedAndTheServerGoesOn) {
  ChildProcess& c = Client();
  const std::string mosaic = New(c, 16, 8, kMono8), colour = New(c, 16, 8, kRgb888), grey = New(c, 16, 8, kRgb8888);
  EXPECT_EQ(Ask(c, "child " + mosaic + " 16 0 4 8"), "child " + S(0x800435) + " -");
  EXPECT_EQ(Ask(c, "child " + mosaic + " 0 8 16 8"), "child " + S(0x800535) + " -");
  EXPECT_EQ(Ask(c, "child " + mosaic + " 4 2 0 3"), "child " + S(0x800435) + " -");
  const std::vector<std::string> child = Words(Ask(c, "child " + mosaic + " 4 2 8 4"));
  ASSERT_EQ(child.size(), 3u);
  ASSERT_EQ(child[1], "0");
  EXPECT_EQ(Ask(c, "set " + child[2] + " 0x60004 0"), "set " + S(0x800335));
  EXPECT_EQ(Ask(c, "set " + child[2] + " 0x70004 0"), "set " + S(0x800335));
  for (const auto& [w, h] : {std::pair{0u, 8u}, std::pair{16u, 0u}}) {
    const std::string empty = New(c, w, h, kMono8);
    for (std::uint32_t method : kMethods) EXPECT_EQ(Bayer(c, empty, colour, method | 1), "bayer " + S(0x800135));
    EXPECT_EQ(Ask(c, "convert " + empty + " " + grey + " 0"), "convert " + S(0x800135));
  }
  ASSERT_EQ(Write(c, mosaic, Repeat("80", 128)), "0");
  EXPECT_EQ(Bayer(c, mosaic, colour, 0x11), "bayer 0");
  EXPECT_EQ(Read(c, colour, 3 * 18), "0 " + Repeat("00", 3 * 17) + Repeat("80", 3));
}

TEST_F(BufferBayerRoad, WhiteBalanceOfGreyAndOfAMosaicWithoutRed) {
  ChildProcess& c = Client();
  const std::string mosaic = New(c, 6, 4, kMono8);
  ASSERT_EQ(Write(c, mosaic, Repeat("80", 24)), "0");
  EXPECT_EQ(Ask(c, "balance " + mosaic + " 1"), "balance 0 1 1 1");
  // Id 0: lines G B G B over R G R G; red 0, green 100, blue 50.
  ASSERT_EQ(Write(c, mosaic, Repeat(Repeat("6432", 3) + Repeat("0064", 3), 2)), "0");
  const std::vector<std::string> reply = Words(Ask(c, "balance " + mosaic + " 1"));
  ASSERT_EQ(reply.size(), 5u);
  EXPECT_EQ(reply[1], "0");
  EXPECT_EQ(std::stof(reply[2]), 4294967296.0f);
  EXPECT_EQ(reply[3], "1");
  EXPECT_EQ(reply[4], "2");
}

}  // namespace
