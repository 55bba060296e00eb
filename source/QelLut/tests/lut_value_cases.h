// One table of value-operation cases, shared by the tests that run them in
// this process and the tests that send them as requests from a client of
// "QelApi.dll": each case names a LUT (format, entries), the requests made on
// it after its handle (command id and the argument words from offset 68) and
// the entry every position must then hold, channel by channel. The expected
// entries are written from what each operation is documented to do, not
// from the module's code.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace lut_cases {

// The layouts of the storage kinds: channels, bytes of a channel's element, planar.
struct Layout {
  std::uint32_t channels;
  std::uint32_t bytes;
  bool planar;
};
inline constexpr Layout kLayouts[6] = {{1, 1, false}, {1, 2, false}, {3, 1, false},
                                       {3, 2, false}, {3, 1, true},  {3, 2, true}};

struct Lut {
  std::uint32_t format;
  std::uint32_t entries;
  std::uint32_t kind;
  std::int64_t hi;  // highest value of a channel
  bool isSigned = false;
};

struct Step {
  std::uint32_t command;
  std::vector<std::uint32_t> words;
};

struct Case {
  std::string name;
  Lut lut;
  std::vector<Step> steps;
  // The entry at position p, channel c, as a 32-bit word reads it back.
  std::function<std::int64_t(std::int64_t p, std::uint32_t c)> expected;
};

// One LUT of each storage kind, of 2^b entries for b bits a channel.
inline const std::vector<Lut>& KindLuts() {
  static const std::vector<Lut> luts{
      {0x01010800, 256, 0, 255},   {0x01000A00, 1024, 1, 1023}, {0x61001800, 256, 2, 255},
      {0x61001B00, 512, 3, 511},   {0x43000800, 256, 4, 255},   {0x43000A00, 1024, 5, 1023},
  };
  return luts;
}

inline std::uint32_t W(std::int64_t v) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(v)); }
inline std::vector<std::uint32_t> Value(std::int64_t a) { return {W(a), W(a), W(a)}; }
inline std::uint32_t FloatWord(float f) {
  std::uint32_t w = 0;
  std::memcpy(&w, &f, sizeof w);
  return w;
}
inline std::vector<std::uint32_t> Join(std::vector<std::vector<std::uint32_t>> parts) {
  std::vector<std::uint32_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline const Step kNormal{13009, {}};
inline const Step kReverse{13011, {}};
inline Step Ramp(std::int64_t s, std::int64_t vs, std::int64_t e, std::int64_t ve) {
  return {13013, Join({{W(s)}, Value(vs), {W(e)}, Value(ve)})};
}
inline Step Window(std::int64_t s, std::int64_t e, std::int64_t vs, std::int64_t ve) {
  return {13007, Join({{W(s), W(e)}, Value(vs), Value(ve)})};
}
inline Step With(std::uint32_t command, std::int64_t v) { return {command, Value(v)}; }
inline Step Count(std::uint32_t command, std::int64_t n) { return {command, {W(n)}}; }

// The ramp of the documented formula: from vs at index s, slope (d + 1) / n
// or (d - 1) / n in single precision, each step truncated toward zero.
inline std::int64_t RampAt(std::int64_t k, std::int64_t s, std::int64_t vs, std::int64_t e, std::int64_t ve) {
  if (vs == ve) return vs;
  const std::int64_t n = e - s + 1, d = ve - vs;
  const volatile float slope = static_cast<float>(ve > vs ? d + 1 : d - 1) / static_cast<float>(n);
  const volatile float step = static_cast<float>(k) * slope;
  return vs + static_cast<std::int64_t>(std::trunc(step));
}

// The operations over a LUT of each storage kind, each from the identity (13009).
inline std::vector<Case> KindCases() {
  std::vector<Case> cases;
  for (const Lut& l : KindLuts()) {
    const std::int64_t n = l.entries, hi = l.hi, mask = l.kind % 2 == 0 ? 0xFF : 0xFFFF;
    const auto add = [&](const std::string& name, std::vector<Step> steps, auto expected) {
      steps.insert(steps.begin(), kNormal);
      cases.push_back({name + " kind " + std::to_string(l.kind), l, steps, expected});
    };
    add("normal", {}, [](std::int64_t p, std::uint32_t) { return p; });
    add("reverse", {kReverse}, [=](std::int64_t p, std::uint32_t) { return hi - p; });
    add("ramp up", {Ramp(0, 0, n - 1, hi)}, [](std::int64_t p, std::uint32_t) { return p; });
    add("ramp down", {Ramp(0, hi, n - 1, 0)}, [=](std::int64_t p, std::uint32_t) { return hi - p; });
    add("flat ramp", {Ramp(10, 7, 20, 7)},
        [](std::int64_t p, std::uint32_t) { return p >= 10 && p <= 20 ? 7 : p; });
    add("gamma 1", {{13014, {FloatWord(1.0f)}}}, [](std::int64_t p, std::uint32_t) { return p; });
    add("gamma 0", {{13014, {FloatWord(0.0f)}}}, [=](std::int64_t p, std::uint32_t) { return p == 0 ? 0 : hi; });
    add("gamma 2", {{13014, {FloatWord(2.0f)}}}, [=](std::int64_t p, std::uint32_t) {
      const volatile double curve = std::pow(static_cast<double>(p) / static_cast<double>(n - 1), 2.0);
      const volatile double scaled = curve * static_cast<double>(hi);
      return static_cast<std::int64_t>(std::trunc(scaled + 0.5));
    });
    add("add 300", {With(13015, 300)},
        [=](std::int64_t p, std::uint32_t) { return std::min(p + (l.kind == 0 ? 44 : 300), hi); });
    add("add by channel", {{13015, {1, 2, 3}}},
        [=](std::int64_t p, std::uint32_t c) { return std::min<std::int64_t>(p + c + 1, hi); });
    add("sub 10", {With(13018, 10)}, [](std::int64_t p, std::uint32_t) { return std::max<std::int64_t>(p - 10, 0); });
    add("absdiff 100", {With(13017, 100)}, [](std::int64_t p, std::uint32_t) { return p > 100 ? p - 100 : 100 - p; });
    add("scale hi", {With(13019, hi)}, [](std::int64_t p, std::uint32_t) { return p; });
    add("scale twice", {With(13019, 2 * hi)}, [=](std::int64_t p, std::uint32_t) { return std::min(2 * p, hi); });
    add("max 100", {With(13020, 100)}, [](std::int64_t p, std::uint32_t) { return std::max<std::int64_t>(p, 100); });
    add("min 100", {With(13021, 100)}, [](std::int64_t p, std::uint32_t) { return std::min<std::int64_t>(p, 100); });
    add("and 0x0f", {With(13016, 0x0F)}, [](std::int64_t p, std::uint32_t) { return p & 0x0F; });
    add("or 0x80", {With(13022, 0x80)}, [](std::int64_t p, std::uint32_t) { return p | 0x80; });
    add("xor 0xff", {With(13023, 0xFF)}, [](std::int64_t p, std::uint32_t) { return p ^ 0xFF; });
    add("roll 1", {Count(13024, 1)}, [=](std::int64_t p, std::uint32_t) { return (p - 1 + n) % n; });
    add("roll -1", {Count(13024, -1)}, [=](std::int64_t p, std::uint32_t) { return (p + 1) % n; });
    add("roll 3", {Count(13024, 3)}, [=](std::int64_t p, std::uint32_t) { return (p - 3 + n) % n; });
    add("roll past n", {Count(13024, n + 2)}, [=](std::int64_t p, std::uint32_t) { return (p - 2 + n) % n; });
    add("threshold1", {With(13025, n / 2)}, [=](std::int64_t p, std::uint32_t) { return p < n / 2 ? 0 : hi; });
    add("threshold2", {{13026, Join({Value(n / 4), Value(n / 2)})}},
        [=](std::int64_t p, std::uint32_t) { return p >= n / 4 && p < n / 2 ? hi : 0; });
    add("shift 0", {Count(13012, 0)}, [](std::int64_t p, std::uint32_t) { return p; });
    add("shift -8", {Count(13012, -8)}, [](std::int64_t p, std::uint32_t) { return p >> 8; });
    add("shift 1", {Count(13012, 1)}, [=](std::int64_t p, std::uint32_t) { return (p << 1) & mask; });
    add("shift 16", {Count(13012, 16)}, [](std::int64_t, std::uint32_t) { return 0; });
    add("window whole", {Window(0, n - 1, 0, hi)}, [](std::int64_t p, std::uint32_t) { return p; });
    add("window inside", {Window(n / 4, n / 2, 5, 100)}, [=](std::int64_t p, std::uint32_t) {
      if (p < n / 4) return std::int64_t{5};
      if (p >= n / 2) return std::int64_t{100};  // the third ramp starts at the end index
      return RampAt(p - n / 4, n / 4, 5, n / 2, 100);
    });
    add("bit mask 1", {{13006, Join({{1}, Value(7)})}},
        [](std::int64_t p, std::uint32_t) { return (p & 2) != 0 ? 7 : p; });
    add("bit mask 40", {{13006, Join({{40}, Value(7)})}}, [](std::int64_t p, std::uint32_t) { return p; });
    add("set entry", {{13030, {5, 1, 2, 3}}},
        [](std::int64_t p, std::uint32_t c) { return p == 5 ? std::int64_t{c} + 1 : p; });
  }
  return cases;
}

// Cases of particular LUTs: a three-entry roll, signed LUTs.
inline std::vector<Case> SpecialCases() {
  const Lut three{0x01010800, 3, 0, 255};
  const Lut s8{0x11010800, 256, 0, 127, true};
  const Lut s10{0x11000A00, 1024, 1, 511, true};
  const auto set123 = std::vector<Step>{{13030, {0, 1, 0, 0}}, {13030, {1, 2, 0, 0}}, {13030, {2, 3, 0, 0}}};
  const auto roll = [&](std::int32_t count) {
    std::vector<Step> steps = set123;
    steps.push_back(Count(13024, count));
    return steps;
  };
  // A signed 8-bit entry read back from its byte.
  const auto signed8 = [](std::int64_t v) { return static_cast<std::int64_t>(static_cast<std::int8_t>(v & 0xFF)); };
  return {
      {"roll 1 of three", three, roll(1), [](std::int64_t p, std::uint32_t) { return p == 0 ? 3 : p; }},
      {"roll -1 of three", three, roll(-1), [](std::int64_t p, std::uint32_t) { return (p + 1) % 3 + 1; }},
      {"roll 3 of three", three, roll(3), [](std::int64_t p, std::uint32_t) { return p + 1; }},
      {"signed normal", s8, {kNormal}, [](std::int64_t p, std::uint32_t) { return p - 128; }},
      {"signed reverse", s8, {kReverse}, [](std::int64_t p, std::uint32_t) { return 127 - p; }},
      {"signed threshold1", s8, {kNormal, With(13025, 0)},
       [](std::int64_t p, std::uint32_t) { return p < 128 ? -128 : 127; }},
      {"signed threshold2", s8, {kNormal, {13026, Join({Value(-10), Value(10)})}},
       [](std::int64_t p, std::uint32_t) { return p >= 118 && p < 138 ? 127 : -128; }},
      {"signed add 300", s8, {kNormal, With(13015, 300)},
       [](std::int64_t p, std::uint32_t) { return std::min<std::int64_t>(p - 128 + 44, 127); }},
      {"signed add 200", s8, {kNormal, With(13015, 200)},
       [](std::int64_t p, std::uint32_t) { return std::max<std::int64_t>(p - 128 - 56, -128); }},
      {"signed max reads unsigned", s8, {kNormal, With(13020, 200)},
       [=](std::int64_t p, std::uint32_t) { return signed8(std::max<std::int64_t>((p - 128) & 0xFF, 200)); }},
      {"signed shift -1 reads unsigned", s8, {kNormal, Count(13012, -1)},
       [=](std::int64_t p, std::uint32_t) { return signed8(((p - 128) & 0xFF) >> 1); }},
      {"signed scale", s8, {kNormal, With(13019, 64)},
       [](std::int64_t p, std::uint32_t) { return (p - 128) * 64 / 128; }},
      {"signed sub", s8, {kNormal, With(13018, 100)},
       [](std::int64_t p, std::uint32_t) { return std::max<std::int64_t>(p - 128 - 100, -128); }},
      {"signed 10-bit normal", s10, {kNormal}, [](std::int64_t p, std::uint32_t) { return p - 512; }},
      {"signed 10-bit ramp by index", s10, {kNormal, Ramp(-10, -5, 10, -5)},
       [](std::int64_t p, std::uint32_t) { return p >= 502 && p <= 522 ? -5 : p - 512; }},
      {"signed window", s10, {Window(-100, 100, -200, 300)}, [](std::int64_t p, std::uint32_t) {
         const std::int64_t i = p - 512;
         if (i < -100) return std::int64_t{-200};
         if (i >= 100) return std::int64_t{300};
         return RampAt(i + 100, -100, -200, 100, 300);
       }},
  };
}

inline std::vector<Case> AllCases() {
  std::vector<Case> all = KindCases();
  for (Case& c : SpecialCases()) all.push_back(std::move(c));
  return all;
}

// The data block a LUT of the case must hold: each expected entry stored in
// its element's low bytes, little-endian, where the kind's layout puts it.
inline std::vector<std::uint8_t> ExpectedData(const Case& c) {
  const Layout layout = kLayouts[c.lut.kind];
  const std::uint32_t n = c.lut.entries;
  std::vector<std::uint8_t> bytes(std::size_t{n} * layout.channels * layout.bytes);
  for (std::uint32_t p = 0; p < n; ++p)
    for (std::uint32_t ch = 0; ch < layout.channels; ++ch) {
      const std::size_t element = layout.planar ? std::size_t{ch} * n + p : std::size_t{p} * layout.channels + ch;
      const auto value = static_cast<std::uint64_t>(c.expected(p, ch));
      for (std::uint32_t b = 0; b < layout.bytes; ++b)
        bytes[element * layout.bytes + b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
  return bytes;
}

// The positions whose entry (13029) a test reads: the first, a middle one, the last.
inline std::vector<std::uint32_t> Probes(const Case& c) { return {0, c.lut.entries / 2, c.lut.entries - 1}; }

// An entry as 13029 answers it: a 32-bit word a channel.
inline std::vector<std::uint32_t> ExpectedEntry(const Case& c, std::uint32_t p) {
  std::vector<std::uint32_t> words;
  for (std::uint32_t ch = 0; ch < kLayouts[c.lut.kind].channels; ++ch) words.push_back(W(c.expected(p, ch)));
  return words;
}

}  // namespace lut_cases
