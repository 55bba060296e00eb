// Packer settings of a video format: conversions the front end does for us,
// the lane map, the lane mask, the mode and shift words, and the register
// writes through the masked register table.
#include "driver/user/transfers/YatPacker.h"

#include <algorithm>
#include <initializer_list>

#include "driver/kernel/records/YatTransferRecords.h"

namespace {

// N marks a slot with no lane and E an empty slot; both are at least E, which is how LaneMask,
// LaneMap and Yat_Packer_Plan tell them from real lanes.
constexpr std::uint32_t N = YAT_PACKER_NO_LANE;
constexpr std::uint32_t E = YAT_PACKER_EMPTY_SLOT;
using LaneRow = std::array<std::uint32_t, YAT_PACKER_LANES>;

// Rows are indexed by LaneKind's answer and give, per packer slot, the input lane that feeds it;
// camera 1 has its own table, where kinds 6, 8, 9 and 10 have no lanes.
constexpr std::array<LaneRow, 11> kLanesCamera0 = {{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                                    {0, 2, 3, 4, 5, 6, N, N, N, N},
                                                    {0, 2, 3, 4, 5, N, N, N, N, N},
                                                    {0, 2, 4, 6, N, N, N, N, N, N},
                                                    {0, 2, 3, 4, N, N, N, N, N, N},
                                                    {0, 1, 2, N, N, N, N, N, N, N},
                                                    {0, 2, 3, N, N, N, N, N, N, N},
                                                    {0, 1, 2, E, 0, 1, 2, E, N, N},
                                                    {0, 2, 3, N, N, N, N, N, N, N},
                                                    {0, 1, 2, E, 3, 4, 5, E, N, N},
                                                    {0, 2, 3, N, N, N, N, N, N, N}}};
constexpr LaneRow kNoLanes = {N, N, N, N, N, N, N, N, N, N};
constexpr std::array<LaneRow, 11> kLanesCamera1 = {{{0, 1, 2, N, N, N, N, N, N, N},
                                                    {0, 2, N, N, N, N, N, N, N, N},
                                                    {0, 2, N, N, N, N, N, N, N, N},
                                                    {0, 2, N, N, N, N, N, N, N, N},
                                                    {0, 2, 3, N, N, N, N, N, N, N},
                                                    {0, 1, 2, N, N, N, N, N, N, N},
                                                    kNoLanes,
                                                    {0, 1, 2, E, 0, 1, 2, E, N, N},
                                                    kNoLanes,
                                                    kNoLanes,
                                                    kNoLanes}};

// For each packer register, mask a is the default, b applies in lane mode 0 or to camera 0 when
// two or more acquisition channels use lane mode 1, and c to camera 1 in that case.
struct MaskRow {
  std::uint32_t reg, a, b, c;
};
constexpr MaskRow kMasks[] = {
    {0x3000, 0x800001FF, 0x80000007, 0x00000007}, {0x3004, 0x800003FF, 0x80000007, 0x00000007},
    {0x3008, 0xFFFFFFFF, 0xE00001FF, 0xE00001FF}, {0x300C, 0x3FFFFFFF, 0x000001FF, 0x000001FF},
    {0x3010, 0x000003FF, 0x00000007, 0x00000007}, {0x3014, 0x000003FF, 0, 0},
    {0x3038, 0x00000003, 0x00000003, 0x00000003}, {0x0C00, 0x800011FF, 0x80000007, 0x00000038},
    {0x0C20, 0x000000FF, 0x000000FF, 0},          {0x0C24, 0x0000FFFF, 0x0000FFFF, 0}};

bool In(std::uint32_t value, std::initializer_list<std::uint32_t> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}
bool Monochrome(std::uint32_t kind) { return kind != YAT_COLOUR_KIND; }

bool AllTapsHave(const YatPackerFormat& f, std::uint32_t first, std::uint32_t count, std::uint32_t bit) {
  for (std::uint32_t t = first; t < first + count; ++t)
    if ((f.tapFlags[t] & bit) == 0) return false;
  return true;
}

// Formats the front end reshapes before the packer sees them. Answers P;
// *converted tells whether the packer gets the frame width as well.
std::uint32_t Convert(std::uint32_t flags, YatPackerFormat* f, std::uint32_t* code, bool* converted) {
  // The 8-tap conversion rewrites the format as 8 packed taps of 8 bits and the output code as 1,
  // and answers 1.
  const auto toEightTaps = [&] {
    f->depth = 8;
    f->taps = 8;
    f->geometry = YAT_GEOMETRY_PACKED;
    *code = 1;
    *converted = true;
    return 1u;
  };
  *converted = false;
  const bool segmented = f->geometry == YAT_GEOMETRY_SEGMENTED;
  if ((flags & YAT_FPGA_WIDE_FRONT_END) != 0 && f->taps == 4 && segmented && f->depth == 16) return toEightTaps();
  if ((flags & YAT_FPGA_EIGHT_LANES) != 0 && f->taps == 8 && segmented && f->depth == 8 && AllTapsHave(*f, 0, 8, 1))
    return toEightTaps();
  // Four segmented taps of 9 bits or more keep taps and depth but become packed. Variant 1 needs
  // flag bit 1 on all four taps, variant 2 bit 1 on taps 0-1 and bit 2 on taps 2-3, giving 0x11 or
  // 0x21; no match answers 0 with the format untouched.
  if ((flags & YAT_FPGA_EIGHT_LANES) != 0 && f->taps == 4 && segmented && f->depth >= 9) {
    std::uint32_t variant = 0;
    if (AllTapsHave(*f, 0, 4, 1)) variant = 1;
    else if (AllTapsHave(*f, 0, 2, 1) && AllTapsHave(*f, 2, 2, 2)) variant = 2;
    if (variant == 0) return 0;
    f->geometry = YAT_GEOMETRY_PACKED;
    *converted = true;
    return (variant << 4) | 1;
  }
  // Without either flag, 3 packed 8-bit taps keep their shape; only the code becomes 1.
  if ((flags & (YAT_FPGA_WIDE_FRONT_END | YAT_FPGA_EIGHT_LANES)) == 0 && f->taps == 3 &&
      f->geometry == YAT_GEOMETRY_PACKED && f->depth == 8) {
    *code = 1;
    *converted = true;
    return 1;
  }
  return 0;
}

// Lanes and bits per lane of a colour format; false for codes the packer cannot take.
bool ColourLanes(std::uint32_t code, const YatPackerFormat& f, std::uint32_t* lanes, std::uint32_t* depth) {
  // These codes multiply the lane depth by four and give four lanes per tap, twice that from 64
  // bits: 2 taps of 8 bits become 8 lanes of 32 bits, 2 taps of 16 bits 16 lanes of 64 bits.
  if (In(code, {6, 15, 23, 24})) {
    *depth *= 4;
    *lanes = 4 * f.taps * (*depth >= 64 ? 2 : 1);
  } else if (In(code, {11, 27})) {
    *depth = 32;
    *lanes = 4;
  } else if (In(code, {16, 25})) {
    *depth = 64;
    *lanes = 4;
  } else if (code == 21) {
    *depth = 48;
    *lanes = 3;
  } else if (In(code, {22, 26})) {
    *depth = 64;
    *lanes = f.depth >= 14 ? 8 : 4;
  } else {
    return false;
  }
  return true;
}

// Picks the lane-table row. Monochrome 10-bit lanes get row 1, 12 and 14-bit row 2, 16-bit row 2
// or 4 when paired 8-bit taps made them, but only with one channel or under five taps; otherwise
// row 0. Colour goes by per-tap depth and code.
std::uint32_t LaneKind(const YatPackerFormat& f, std::uint32_t code, std::uint32_t depth, bool doubled) {
  const bool fewTaps = f.channelCount <= 1 || f.taps < 5;
  if (Monochrome(f.colourKind)) {
    if (In(depth, {10, 12, 14})) return fewTaps ? (depth == 10 ? 1 : 2) : 0;
    if (depth == 16) return fewTaps ? (doubled ? 4 : 2) : 0;
    return 0;
  }
  if (f.depth == 10) return code == 22 ? 10 : 6;
  if (f.depth == 12) return 10;
  if (f.depth == 14 || f.depth == 16) return 0;
  if (code == 6 || code == 15) return f.taps == 1 ? 7 : 9;
  return 5;
}

LaneRow LaneMap(const YatPackerTarget& t, const YatPackerFormat& f, std::uint32_t kind) {
  LaneRow map = kNoLanes;
  if (f.laneMode == 0) {
    map[0] = 0;
    map[1] = 1;
    return map;
  }
  const LaneRow& row = (t.camera == 1 ? kLanesCamera1 : kLanesCamera0)[kind];
  // Lane mode 8 with five taps or fewer drops one table entry, row[1] for 8-bit taps and row[2]
  // otherwise, shifting the rest down and leaving N in slot 9. Example: 16-bit taps on
  // {0,2,3,4,5,N,...} give {0,2,4,5,N,...}, then slot 1 moves to lane 3.
  if (f.laneMode != 8 || f.taps > 5) return row;
  const std::uint32_t skipAt = f.depth == 8 ? 2 : 3;
  for (std::uint32_t i = 0, from = 0; i < YAT_PACKER_LANES; ++i, ++from) {
    if (i == skipAt - 1) ++from;
    map[i] = from < YAT_PACKER_LANES ? row[from] : N;
  }
  if (f.depth == 16 && map[1] < E) map[1] += 1;
  return map;
}

std::uint32_t LaneMask(const YatPackerFormat& f, std::uint32_t code, const LaneRow& map, std::uint32_t lanes) {
  if (f.geometry == YAT_GEOMETRY_PACKED && f.depth == 8 && f.taps == 3 && Monochrome(f.colourKind)) return 5;
  std::uint32_t mask = 0;
  // Each of the first `lanes` slots sets the bit of its lane, and an empty or missing slot sets
  // bit 0: map {0,2,3,...} with three lanes gives 0xD.
  for (std::uint32_t i = 0; i < lanes && i < YAT_PACKER_LANES; ++i) mask |= map[i] >= E ? 1u : 1u << map[i];
  if (!Monochrome(f.colourKind) && In(code, {6, 11, 16, 25, 27}) && f.depth == 10) mask |= 0x80000000;
  if (f.geometry == YAT_GEOMETRY_PACKED && In(f.depth, {14, 16}) && f.taps == 4) mask |= 0xFF;
  return mask;
}

std::uint32_t ModeWord(const YatPackerTarget& t, const YatPackerFormat& f, std::uint32_t code) {
  if (!Monochrome(f.colourKind)) return 5;
  const bool interleavedPair = f.geometry == YAT_GEOMETRY_INTERLEAVED && f.taps >= 2;
  if (f.geometry == YAT_GEOMETRY_PACKED && f.taps >= 3) return 5;
  // Packed and interleaved pairs count double: two interleaved 8-bit taps make a 16-bit mode.
  const std::uint32_t depth = f.depth * ((f.geometry == YAT_GEOMETRY_PACKED && f.taps == 2) || interleavedPair ? 2 : 1);
  const bool lutless = code == 1 && !t.backEndLut;
  std::uint32_t q = 5;
  if (depth == 8) q = In(code, {1, 6, 15, 17, 18, 19, 20, 23, 24, 28, 29}) ? 0 : 4;
  else if (depth == 10) q = lutless ? 0 : 1;
  else if (depth == 12) q = lutless ? 0 : 2;
  else if (depth == 14) q = 3;
  else if (depth == 16) q = (f.optionWord & 1) != 0 && f.depth == 8 ? 6 : 4;
  // Example: interleaved 2-tap 8-bit monochrome without option bit 0 gives 4, then 0xC0000004, or
  // 0xE0000004 in lane mode 8.
  if (interleavedPair && f.depth == 8) q |= 0xC0000000 | (f.laneMode == 8 ? 0x20000000 : 0);
  return q;
}

std::uint32_t ShiftWord(const YatPackerTarget& t, const YatPackerFormat& f, std::uint32_t code) {
  if ((t.fpgaFlags & YAT_FPGA_WIDE_FRONT_END) != 0) return 0x124;
  std::uint32_t depth = f.depth;
  if (f.geometry == YAT_GEOMETRY_INTERLEAVED && f.taps >= 2 && f.depth == 8) depth *= 2;
  // Packed 8-bit formats of under four taps shift as their total width: 3 taps give 24 bits and
  // 0x3F; 8 bits and unlisted depths give 0.
  if (f.geometry == YAT_GEOMETRY_PACKED && f.taps < 4 && f.depth == 8) depth *= f.taps;
  const bool lanes8 = f.laneMode == 8, camera1 = t.camera == 1;
  std::uint32_t s = 0;
  if (depth == 10) s = lanes8 ? 0x69 : camera1 ? 0x16D : 0x49;
  else if (depth == 12) s = lanes8 ? 0xB2 : camera1 ? 0x1B6 : 0x92;
  else if (depth == 14) s = 0xDB;
  else if (depth == 16) s = 0x124;
  else if (depth == 24) s = 0x3F;
  if (f.taps > 2 && f.depth >= 14 && (t.fpgaFlags & YAT_FPGA_WIDE_PACKING) != 0) s += 0x1000;
  if ((f.packingKind == 4 || f.packingKind == 5) && YatBytesPerPixel(code) >= 3) s |= 0x80000000;
  return s;
}

// The front-end word, or false when this input takes none.
bool FrontEndWord(const YatPackerTarget& t, const YatPackerFormat& f, std::uint32_t shift, std::uint32_t depth,
                  std::uint32_t* word) {
  // LVDS inputs take a word by per-tap depth, base inputs the shift word unless lane mode is 128,
  // and every other tag writes no front-end register.
  if (t.tag == YAT_ACQ_TAG_LVDS) {
    const bool pair = (f.geometry == YAT_GEOMETRY_INTERLEAVED && f.taps >= 2) ||
                      (f.geometry == YAT_GEOMETRY_PACKED && f.taps == 2);
    switch (f.depth) {
      case 10: *word = Monochrome(f.colourKind) ? 1 : 9; break;
      case 12: *word = 2; break;
      case 14: *word = 3; break;
      case 16: *word = 4; break;
      default: *word = pair ? 4 : 0;
    }
  } else if (t.tag == YAT_ACQ_TAG_BASE) {
    *word = f.laneMode == 128 ? 1 : shift;
  } else {
    return false;
  }
  // Monochrome data of 56 bits or more per lane after packing keeps only bit 31 of the word;
  // packed 4 taps of 14 bits reach 56.
  if (depth >= 56 && Monochrome(f.colourKind)) *word &= 0x80000000;
  return true;
}

// Repeats the low three bits of mode in ten 3-bit fields from field `first`, keeps bits 0 to 28
// and takes bits 29 to 31 from mode: 0xC0000004 from field 0 gives 0xC4924924, the tenth field
// losing its top bit.
std::uint32_t ModeFields(std::uint32_t mode, std::uint32_t first) {
  std::uint64_t fields = 0;
  for (std::uint32_t i = 0; i < YAT_PACKER_LANES; ++i) fields |= std::uint64_t{mode & 7} << (3 * (first + i));
  return (static_cast<std::uint32_t>(fields) & 0x1FFFFFFF) | (mode & 0xE0000000);
}

void Write(const YatPackerTarget& t, const YatPackerFormat& f, std::uint32_t reg, std::uint32_t value,
           YatPackerPlan* plan) {
  // Front-end registers 0x0C00 to 0x0C4C always go to window 0; others go to the camera's own
  // window only with per-camera registers.
  const bool frontEnd = reg >= 0x0C00 && reg <= 0x0C4C;
  const std::uint32_t window = frontEnd || !t.perCameraRegisters ? 0 : t.camera;
  plan->writes.push_back({window, reg, value, Yat_Packer_RegisterMask(reg, f.laneMode, t.camera, t.acqChannels)});
}

}  // namespace

std::uint32_t Yat_Packer_RegisterMask(std::uint32_t reg, std::uint32_t laneMode, std::uint32_t camera,
                                      std::uint32_t acqChannels) {
  for (const MaskRow& row : kMasks) {
    if (row.reg != reg) continue;
    if (laneMode == 0) return row.b;
    // In lane mode 1 with two or more channels, a camera other than 0 or 1 gets the whole
    // register.
    if (laneMode == 1 && acqChannels >= 2) return camera == 0 ? row.b : camera == 1 ? row.c : 0xFFFFFFFF;
    return row.a;
  }
  return 0xFFFFFFFF;
}

QelHwStatus Yat_Packer_Plan(const YatPackerTarget& t, const YatPackerFormat& format, std::uint32_t code,
                            YatPackerPlan* plan) {
  if (plan == nullptr) return QELHW_ERROR_ARG_INVALID;
  *plan = YatPackerPlan{};
  YatPackerFormat f = format;
  bool converted = false;
  const std::uint32_t conversion = Convert(t.fpgaFlags, &f, &code, &converted);
  // Wide inputs write no conversion registers; their taps fold into the frame width, so 4 taps of
  // 640 become one tap of 2560.
  if (t.tag != YAT_ACQ_TAG_WIDE) {
    Write(t, f, YAT_PACKER_CONVERTED_WIDTH, converted ? f.frameWidth : 0, plan);
    Write(t, f, YAT_PACKER_CONVERSION, conversion, plan);
  } else {
    f.frameWidth *= f.taps;
    f.taps = 1;
  }
  std::uint32_t lanes = std::max<std::uint32_t>(f.taps, 1) * (f.tapMultiplier > 1 ? f.tapMultiplier : 1);
  std::uint32_t depth = f.depth;
  bool doubled = false;
  if (f.geometry == YAT_GEOMETRY_INTERLEAVED && lanes >= 2 && f.depth == 8) {
    lanes /= 2;
    depth *= 2;
    doubled = true;
  }
  if (!Monochrome(f.colourKind) && !ColourLanes(code, f, &lanes, &depth)) return QELHW_ERROR_ARG_INVALID;
  // The lane map is picked before packed lanes are folded together, because LaneKind works from
  // the depth of a single lane.
  const LaneRow map = LaneMap(t, f, LaneKind(f, code, depth, doubled));
  if (f.geometry == YAT_GEOMETRY_PACKED) {
    // Packed lanes become one lane of their total width: 3 taps of 8 bits make one 24-bit lane.
    depth *= lanes;
    lanes = 1;
  }
  if (f.depth == 8 && f.taps == 2) lanes = 1;
  plan->format = f;
  plan->code = code;
  plan->lanes = lanes;
  plan->depth = depth;
  plan->laneMap = map;
  plan->laneMask = LaneMask(f, code, map, lanes);
  plan->mode = ModeWord(t, f, code);
  plan->shift = ShiftWord(t, f, code);
  Write(t, f, YAT_PACKER_SHIFT, plan->shift, plan);
  if (std::uint32_t word = 0; FrontEndWord(t, f, plan->shift, depth, &word)) Write(t, f, YAT_PACKER_FRONT_END, word, plan);
  Write(t, f, YAT_PACKER_LANE_MASK, plan->laneMask, plan);
  Write(t, f, YAT_PACKER_MODE, ModeFields(plan->mode, map[0] < E ? map[0] : 0), plan);
  // With shared registers the camera number lands in each of ten 3-bit fields, since 0x09249249
  // sets bit 0 of every field; per-camera windows take 0.
  Write(t, f, YAT_PACKER_CAMERA, t.perCameraRegisters ? 0 : t.camera * 0x09249249, plan);
  // Shared registers give each camera its own mask register: 0x3010 for camera 0, 0x3014 for
  // camera 1.
  Write(t, f, YAT_PACKER_CAMERA_MASK + (t.perCameraRegisters ? 0 : 4 * t.camera), plan->laneMask, plan);
  return QELHW_OK;
}

QelHwStatus Yat_Packer_EntryCount(const YatPackerFormat& f, std::uint32_t code, std::uint32_t* count) {
  if (count == nullptr) return QELHW_ERROR_ARG_INVALID;
  std::uint32_t lanes = std::max<std::uint32_t>(f.taps, 1);
  // A multiplier of 2 or more gives taps times multiplier, doubled for mode word 1: 2 taps x 2 x 2
  // = 8.
  if (f.tapMultiplier >= 2) lanes = f.taps * f.tapMultiplier * (f.modeWord == 1 ? 2 : 1);
  std::uint32_t depth = f.depth;
  if (f.geometry == YAT_GEOMETRY_INTERLEAVED && lanes >= 2 && f.depth == 8) {
    lanes /= 2;
    depth *= 2;
  }
  if (!Monochrome(f.colourKind)) depth = f.depth < 16 && code != 22 ? 32 : 64;
  if (f.geometry != YAT_GEOMETRY_PACKED) {
    const std::uint32_t multiplier = std::max<std::uint32_t>(f.tapMultiplier, 1);
    *count = f.geometry == YAT_GEOMETRY_INTERLEAVED && f.taps >= 2 ? f.taps / 2 * multiplier : lanes;
  } else if ((f.depth > 8 && f.taps == 4) || (f.depth == 8 && f.taps == 3)) {
    *count = 1;
  } else {
    // Packed lanes round up to whole bytes, at least 8 bits; the loop counts 64-bit words until
    // the carry comes back to 0 or one lane width, at most ten. Example: 2 taps of 10 bits make 24
    // bits, 3 per word, carries 8, 16, 24, so 3 entries.
    const std::uint32_t bits = std::max<std::uint32_t>((depth * lanes + 7) / 8 * 8, 8);
    const std::uint32_t per = 64 / bits + (64 % bits != 0 ? 1 : 0);
    std::uint32_t entries = 0, rest = 0;
    do {
      ++entries;
      rest = per * bits + rest - 64;
    } while (entries < 10 && rest != 0 && rest != bits);
    *count = entries;
  }
  // Only the unpacked branch can pass ten, and such lists are refused.
  return *count > 10 ? QELHW_ERROR_ARG_INVALID : QELHW_OK;
}
