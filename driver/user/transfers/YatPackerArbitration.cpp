// The arbitration record of a camera slot: per list entry the lanes the
// arbitrator takes, the DMA channel it hands the word to, and the byte
// selectors that order the word's bytes.
#include <algorithm>
#include <array>

#include "driver/user/library/YatLibrary.h"
#include "driver/user/transfers/YatPackerArbiter.h"
#include "qellib/QelLog.h"

namespace {

// Returned when a narrow word's list has fewer entries than lanes (NarrowEntry fails).
constexpr QelHwStatus kSoftwareError = -14;

// bits is the word depth rounded up to whole bytes; mode is plan.mode, and its top two bits steer
// ApplyPolarity.
struct WordShape {
  std::uint32_t lanes;    // L
  std::uint32_t bits;     // B, bits per word
  std::uint32_t entries;  // E
  std::uint32_t mode;     // Q
};

// Holds references only, so it must not outlive the Yat_Packer_Arbitration call that builds it.
struct EntryContext {
  const YatPackerTarget& target;
  const YatPackerPlan& plan;
  const WordShape& shape;
  std::span<const std::uint32_t> channels;
};

bool Colour(const YatPackerFormat& f) { return f.colourKind == YAT_COLOUR_KIND; }

std::uint32_t Selector(const YatPackerPlan& plan, std::uint32_t k) {
  // An index past laneMap yields YAT_PACKER_NO_LANE instead of a read beyond the array.
  return k < YAT_PACKER_LANES ? plan.laneMap[k] : YAT_PACKER_NO_LANE;
}

// A selector at or above YAT_PACKER_EMPTY_SLOT maps to lane bit 0 rather than being used as a
// shift count.
std::uint32_t LaneBit(std::uint32_t selector) { return selector >= YAT_PACKER_EMPTY_SLOT ? 1u : 1u << selector; }

std::uint32_t Channel(std::span<const std::uint32_t> channels, std::uint32_t n) {
  if (channels.empty()) return 0;
  // An entry past the last channel takes the last one. The four-bit mask keeps the channel, placed
  // at bit 13, out of the mode field at bit 17.
  return channels[std::min<std::size_t>(n, channels.size() - 1)] & 0xF;
}

// Example: packed, 4 taps, depth 10 gives lanes 4, then depth 40 on one lane, so 40 bits.
// Interleaved, 2 taps, depth 8 gives 1 lane of 16 bits. A depth of 10 rounds to 16.
WordShape ShapeOf(const YatPackerPlan& plan, std::uint32_t entries) {
  const YatPackerFormat& f = plan.format;
  std::uint32_t lanes = std::max<std::uint32_t>(f.taps, 1);
  if (f.tapMultiplier >= 2) lanes = f.taps * f.tapMultiplier * (f.modeWord == 1 ? 2 : 1);
  std::uint32_t depth = f.depth;
  if (f.geometry == YAT_GEOMETRY_INTERLEAVED && lanes >= 2 && f.depth == 8) {
    lanes /= 2;
    depth *= 2;
  }
  // A colour word is 32 bits below depth 16, or 64 bits at depth 16 and above or with code 22.
  if (Colour(f)) depth = f.depth < 16 && plan.code != 22 ? 32 : 64;
  if (f.geometry == YAT_GEOMETRY_PACKED) {
    depth *= lanes;
    lanes = 1;
  }
  return {lanes, (depth + 7) / 8 * 8, entries, plan.mode};
}

std::uint32_t Nibbles(const std::array<std::uint32_t, 8>& values) {
  std::uint32_t word = 0;
  // The first value lands in the top nibble: {7,6,5,4,3,2,1,0} packs to 0x76543210.
  for (std::uint32_t v : values) word = (word << 4) | (v & 0xF);
  return word;
}

// Each listed nibble (from the top position down) is taken from the word as it came.
std::uint32_t Reorder(std::uint32_t word, const std::array<std::uint32_t, 8>& from) {
  std::array<std::uint32_t, 8> values{};
  // from[i] is a source nibble position, so kSame is the identity. kHalvesSwapped turns 0x76543210
  // into 0x32107654.
  for (std::size_t i = 0; i < 8; ++i) values[i] = (word >> (4 * from[i])) & 0xF;
  return Nibbles(values);
}

constexpr std::array<std::uint32_t, 8> kSame = {7, 6, 5, 4, 3, 2, 1, 0};
constexpr std::array<std::uint32_t, 8> kHalvesSwapped = {3, 2, 1, 0, 7, 6, 5, 4};
constexpr std::array<std::uint32_t, 8> kPairsSwapped = {6, 7, 4, 5, 2, 3, 0, 1};
constexpr std::array<std::uint32_t, 8> kHalvesReversed = {4, 5, 6, 7, 0, 1, 2, 3};
constexpr std::array<std::uint32_t, 8> kTopThreeReversed = {5, 6, 7, 4, 3, 2, 1, 0};
constexpr std::array<std::uint32_t, 8> kBytesSwapped = {5, 4, 7, 6, 1, 0, 3, 2};

// How a tap of the other polarity orders its bytes.
const std::array<std::uint32_t, 8>& Rearrangement(const YatPackerPlan& plan, bool o, bool bit23) {
  const YatPackerFormat& f = plan.format;
  const bool interleaved = f.geometry == YAT_GEOMETRY_INTERLEAVED;
  // d is the bits one lane carries, doubled for interleaved. Example: mono interleaved depth 8
  // gives d 16, so with o set bit23 picks kSame or kBytesSwapped.
  const std::uint32_t d = f.depth * (interleaved ? 2 : 1);
  // A colour format with more than one tap or depth 9 and up is settled here before any depth
  // test.
  if (Colour(f) && !(f.depth < 9 && f.taps == 1)) return f.taps == 1 ? kSame : kHalvesSwapped;
  if (d >= 20) {
    if (plan.code == 10) return interleaved && o ? kPairsSwapped : kHalvesReversed;
    return interleaved && o ? kSame : kPairsSwapped;
  }
  if (d <= 9) return kHalvesReversed;
  if (d <= 15) return plan.code == 10 || f.colourKind == 7 ? kPairsSwapped : kHalvesReversed;
  if (Colour(f)) return kTopThreeReversed;
  if (interleaved && o) return bit23 ? kSame : kBytesSwapped;
  return kPairsSwapped;
}

// The selector word the format fixes whatever the lanes, if any.
bool FixedSelectors(const YatPackerPlan& plan, std::uint32_t* word) {
  // The two cases are tried in order. On false, *word is left untouched.
  const YatPackerFormat& f = plan.format;
  if (f.colourKind == 5 && f.depth >= 10 && f.geometry == YAT_GEOMETRY_PACKED && f.taps == 4 && plan.code == 1) {
    *word = 0x02460246;
    return true;
  }
  if (Colour(f) && f.depth >= 10 && (plan.code == 11 || plan.code == 22)) {
    *word = plan.code == 11 ? 0x01230123 : 0x23450167;
    return true;
  }
  return false;
}

std::uint32_t WideLaneMask(const EntryContext& c, std::uint32_t e) {
  const YatPackerFormat& f = c.plan.format;
  const std::uint32_t lanes = c.shape.lanes;
  std::uint32_t mask = 0;
  // With 9 or more lanes, i % lanes is just i, so the mask is eight consecutive lanes from
  // selector 0's lane, wrapping at YAT_PACKER_LANES.
  if (lanes >= 9) {
    const std::uint32_t s0 = Selector(c.plan, 0) % YAT_PACKER_LANES;
    for (std::uint32_t i = 0; i < 8; ++i) mask |= 1u << ((s0 + i % lanes) % YAT_PACKER_LANES);
    return mask;
  }
  if (f.geometry != YAT_GEOMETRY_INTERLEAVED && !Colour(f)) {
    // A non-interleaved mono word puts every lane on entry 0; later entries get an empty mask.
    if (e != 0) return 0;
    for (std::uint32_t k = 0; k < lanes; ++k) mask |= LaneBit(Selector(c.plan, k));
    return mask;
  }
  // The lanes are split evenly: 4 lanes over 2 entries give entry 1 lanes 2 and 3. With more
  // entries than lanes, per is 0 and the mask stays empty.
  const std::uint32_t per = lanes / c.shape.entries;
  for (std::uint32_t k = e * per; k < e * per + per; ++k) {
    std::uint32_t s = Selector(c.plan, k);
    // For depths 10, 12 and 14, lane index 1 is forced to selector 3 or 4 whatever laneMap holds.
    if (k == 1 && (f.depth == 10 || f.depth == 12 || f.depth == 14)) s = f.laneMode == 8 || c.plan.code == 1 ? 3 : 4;
    mask |= LaneBit(s);
  }
  return mask;
}

std::uint32_t WideSelectors(const EntryContext& c, std::uint32_t e, std::uint32_t modulus, std::uint32_t* counter) {
  const YatPackerFormat& f = c.plan.format;
  const auto mod = [&](std::uint32_t s) { return s == YAT_PACKER_EMPTY_SLOT ? s : s % modulus; };
  std::array<std::uint32_t, 8> values{};
  const std::uint32_t step = std::max<std::uint32_t>(c.shape.bits / 8, 1);
  for (std::uint32_t i = 0; i < 8; ++i) {
    if (c.shape.lanes >= 9) {
      // The counter carries across entries through the pointer, cycling 0..step-1, so the selector
      // sequence continues from one entry into the next.
      values[i] = Selector(c.plan, *counter);
      *counter = (*counter + 1) % step;
    } else if (Colour(f) && c.shape.entries == 1) {
      values[i] = mod(Selector(c.plan, e + i));
    } else if (Colour(f)) {
      // Multi-entry colour: each entry takes four selectors, written twice.
      values[i] = mod(Selector(c.plan, 4 * e + i % 4));
    } else {
      const std::uint32_t s = Selector(c.plan, e);
      // Mono: consecutive bytes from the entry's own selector. Nibbles keeps only the low four
      // bits of each.
      values[i] = s == YAT_PACKER_EMPTY_SLOT ? s : s + i;
    }
  }
  return Nibbles(values);
}

struct Entry {
  std::uint32_t control;
  std::uint32_t selector;
  std::uint32_t tap;
};

Entry WideEntry(const EntryContext& c, std::uint32_t e, std::uint32_t* counter) {
  const YatPackerFormat& f = c.plan.format;
  const WordShape& w = c.shape;
  const std::uint32_t step = w.bits / 8;
  // With 9 or more lanes: mode 2 for one entry, 1 for words of at most 4 bytes, else 3. Fewer
  // lanes force mode 2 unless the word is packed wide.
  std::uint32_t mode = w.entries == 1 ? 2 : step < 5 ? 1 : 3;
  std::uint32_t modulus = 4;
  if (w.lanes < 9) mode = 2;
  // Packed wide means more than 32 bits across lanes. Example: one 40-bit packed lane gives mode 3
  // and modulus 8.
  const bool packedWide = w.lanes * w.bits > 32 && (f.geometry == YAT_GEOMETRY_PACKED || (Colour(f) && w.entries == 1));
  if (packedWide) {
    modulus = 8;
    mode = 3;
  }
  if (Colour(f) && w.entries >= 2) modulus = 8;
  // Control layout: lane mask in the low bits, bit 10 unless exactly 10 lanes, bit 12 always,
  // channel at 13..16, mode at 17..18.
  const std::uint32_t control = WideLaneMask(c, e) | (w.lanes != 10 ? 1u << 10 : 0) | (1u << 12) |
                                Channel(c.channels, e) << 13 | mode << 17;
  return {control, WideSelectors(c, e, modulus, counter), e};
}

bool NarrowEntry(const EntryContext& c, std::uint32_t e, Entry* entry) {
  // Example: 4 entries on 2 lanes give ratio 2, so entries 0 and 1 use lane 0 and entries 2 and 3
  // use lane 1. Fewer entries than lanes give ratio 0 and fail.
  const std::uint32_t ratio = c.shape.entries / c.shape.lanes;
  if (ratio == 0) return false;
  const std::uint32_t q = (e / ratio) % c.shape.lanes;
  const std::uint32_t s = Selector(c.plan, q);
  std::array<std::uint32_t, 8> values{};
  for (std::uint32_t i = 0; i < 8; ++i) values[i] = (s + i % 4) % 8;
  // The channel follows the lane q, not the entry number.
  entry->control = LaneBit(s) | (1u << 10) | Channel(c.channels, q) << 13 | 2u << 17;
  entry->selector = Nibbles(values);
  entry->tap = q;
  return true;
}

void ApplyPolarity(const EntryContext& c, Entry* entry) {
  const YatPackerFormat& f = c.plan.format;
  const bool o = (f.optionWord & 1) != 0;
  const bool wide = c.shape.bits > 16;
  const bool interleaved = f.geometry == YAT_GEOMETRY_INTERLEAVED;
  const bool mono = !Colour(f);
  std::uint32_t fixed = 0;
  if (FixedSelectors(c.plan, &fixed)) {
    entry->selector = fixed;
    // A fixed selector word sets a mono entry's mode field to 2 regardless of what WideEntry
    // chose.
    if (mono) entry->control = (entry->control & ~(3u << 17)) | 2u << 17;
  } else {
    // Interleaved multi-tap formats read every other tap flag; the index is clamped to 7.
    const std::uint32_t tap = entry->tap * (interleaved && f.taps >= 2 ? 2 : 1);
    const bool t = (f.tapFlags[std::min<std::uint32_t>(tap, 7)] & 2) != 0;
    // A tap whose polarity bit differs from option bit 0 gets bit 23 and a reordering. For a wide
    // colour word, only a tap with its own flag set does.
    if (t != o && (!wide || t || mono)) {
      entry->control |= 1u << 23;
      entry->selector = Reorder(entry->selector, Rearrangement(c.plan, o, true));
    } else if (t && o && (c.shape.mode & 0xC0000000) != 0) {
      entry->selector = Reorder(entry->selector, Rearrangement(c.plan, o, false));
    }
  }
  if (o && interleaved && ((mono && f.depth >= 10) || (!mono && f.depth == 8))) entry->control |= 1u << 24;
}

}  // namespace

QelHwStatus Yat_Packer_Arbitration(const YatPackerTarget& target, const YatPackerPlan& plan,
                                   std::span<const std::uint32_t> channels, PackerArbitration* record) {
  // A failing Yat_Packer_EntryCount status is returned before the record is touched.
  if (record == nullptr) return QELHW_ERROR_ARG_INVALID;
  std::uint32_t entries = 0;
  const QelHwStatus status = Yat_Packer_EntryCount(plan.format, plan.code, &entries);
  if (status != QELHW_OK) return status;
  const WordShape shape = ShapeOf(plan, entries);
  const EntryContext context{target, plan, shape, channels};
  // Only active survives the reset. On the -14 path, the entries before the failing one stay
  // written.
  const std::uint8_t active = record->active;
  *record = PackerArbitration{};
  record->active = active;
  record->entryCount = entries;
  std::uint32_t counter = 0;
  for (std::uint32_t e = 0; e < entries; ++e) {
    Entry entry{};
    // A word wider than two bytes takes the wide path.
    if (shape.bits > 16) {
      entry = WideEntry(context, e, &counter);
    } else if (!NarrowEntry(context, e, &entry)) {
      LogPutLog(kQelLogError, __FILE__, __LINE__, "%s,Yat_FPGA_Packer_ComputeArbitrator: Error", kPardowLabel);
      return kSoftwareError;
    }
    // YAT_ARBITER_LAST_ENTRY marks only the final entry. The camera's low four bits go to 19..22
    // and are added before ApplyPolarity, which clears only bits 17..18.
    entry.control |= (e + 1 == entries ? YAT_ARBITER_LAST_ENTRY : 0) | (target.camera & 0xF) << 19;
    ApplyPolarity(context, &entry);
    record->entries[e] = {entry.control, entry.selector};
  }
  return QELHW_OK;
}
