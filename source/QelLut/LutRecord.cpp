/*
 * Decodes LUT format codes into a storage kind, a default entry count and a LutShape of ranges and
 * sizes. It also makes, resizes and destroys records with their data blocks, and every block comes
 * from and goes back through the given LutMemory. LutRecordMake and LutRecordReplaceData size the
 * data block with LutShapeOf, so the shape rules here fix the byte count the routines work within.
 * The code reads bits per entry from bits 8-15, planes from bits 24-27, the signed bit at 28, the
 * interleaved bit at 29 and the colour bit at 30.
 */
#include "source/QelLut/LutRecord.h"

#include <cstring>

namespace {

constexpr std::uint32_t kInterleavedBit = 0x20000000;
constexpr std::uint32_t kColourBit = 0x40000000;
constexpr std::uint32_t kClri16 = 3;
// A CLRI16 entry is three 16-bit channels, whatever its bits per entry.
constexpr std::uint32_t kClri16EntryBytes = 6;

std::uint32_t Bits(std::uint32_t format) { return (format >> 8) & 0xFF; }
std::uint32_t Planes(std::uint32_t format) { return (format >> 24) & 0xF; }
bool Colour(std::uint32_t format) { return (format & kColourBit) != 0; }
bool Interleaved(std::uint32_t format) { return (format & kInterleavedBit) != 0; }
// Bits rounded up to whole bytes, in bits: 12 gives 16 and 24 stays 24.
std::uint32_t Rounded(std::uint32_t format) { return (Bits(format) + 7) / 8 * 8; }

}  // namespace

bool LutIsValidFormat(std::uint32_t format) {
  const std::uint32_t bits = Bits(format);
  const bool noIndex = (format & 0x00FF0000) == 0;
  // The switch keys on the plane and flag byte together with the low byte, so a code with any low
  // bit set is refused. The first two cases differ only in the signed bit. Without an index field
  // they take 9-15 bits. With one, only two exact codes are accepted, whatever the signed bit.
  switch (format & 0xFF0000FFu) {
    case 0x01000000:
    case 0x11000000:
      if (noIndex) return bits >= 9 && bits <= 15;
      return (format & ~kLutSignedBit) == 0x01010800 || (format & ~kLutSignedBit) == 0x01021000;
    case 0x43000000: return noIndex && bits >= 8 && bits <= 16;
    case 0x61000000: return noIndex && bits >= 24 && bits <= 48 && bits % 3 == 0;
    default: return false;
  }
}

// The rounded width picks one of two kinds per layout. For example, a colour, non-interleaved code
// of 12 bits rounds to 16 and gives kind 5.
std::uint32_t LutStorageKind(std::uint32_t format) {
  const std::uint32_t r = Rounded(format);
  if (!Colour(format)) return r == 8 ? 0 : 1;
  if (Interleaved(format)) return r == 24 ? 2 : kClri16;
  return r == 8 ? 4 : 5;
}

std::uint32_t LutDefaultEntries(std::uint32_t format) {
  const std::uint32_t r = Rounded(format);
  const bool interleaved = Colour(format) && Interleaved(format);
  // 256 entries when a channel fits one byte (rounded 8, or 24 for three interleaved channels),
  // else 65536.
  return (interleaved ? r == 24 : r == 8) ? 256 : 65536;
}

// Example: an interleaved colour code of 36 bits and N entries gives kind 3, 12 bits and 2 bytes
// per channel, E = 6, values 0..4095 when unsigned, and dataSize 6 x planes x N.
LutShape LutShapeOf(std::uint32_t format, std::uint32_t entries) {
  LutShape s{};
  s.kind = LutStorageKind(format);
  s.entries = entries;
  const bool interleaved = s.kind == 2 || s.kind == kClri16;
  s.channels = Colour(format) ? 3 : 1;
  s.bits = interleaved ? Bits(format) / 3 : Bits(format);
  s.channelBytes = (s.kind == 0 || s.kind == 2 || s.kind == 4) ? 1 : 2;
  // CLRI16 is fixed at 6 bytes, where the rounding of 30 bits would give only 4.
  s.elementSize = s.kind == kClri16 ? kClri16EntryBytes : (Bits(format) + 7) >> 3;
  s.planes = Planes(format);
  s.isSigned = (format & kLutSignedBit) != 0;
  // Signed, 8 bits, 256 entries: values -128..127 and indexes -128..127. Unsigned: values 0..255
  // and indexes 0..255.
  const std::int64_t span = std::int64_t{1} << s.bits;
  const std::int64_t half = entries >> 1;
  if (s.isSigned) {
    s.lo = -(span >> 1);
    s.hi = (span >> 1) - 1;
    s.low = -half;
    s.high = half - 1;
  } else {
    s.lo = 0;
    s.hi = span - 1;
    s.low = 0;
    s.high = std::int64_t{entries} - 1;
  }
  s.dataSize = std::uint64_t{s.elementSize} * s.planes * entries;
  return s;
}

// The record comes first. If the data block fails, the record is released and `out` stays null, so
// nothing is left allocated.
QelStatus LutRecordMake(const LutMemory& memory, std::uint32_t entries, std::uint32_t format, LutRecord** out,
                        std::uint64_t* recordSecond) {
  *out = nullptr;
  auto* record = static_cast<LutRecord*>(memory.allocate(sizeof(LutRecord), recordSecond));
  if (record == nullptr) return kLutNoMemory;
  // Zeroing also clears formatIndex and the trailing zero bytes, which nothing else here sets.
  std::memset(record, 0, sizeof *record);
  record->entries = entries;
  record->format = format;
  record->storageKind = LutStorageKind(format);
  void* data = memory.allocate(LutShapeOf(format, entries).dataSize, &record->dataSecond);
  if (data == nullptr) {
    memory.release(record);
    return kLutNoMemory;
  }
  record->data = reinterpret_cast<std::uint64_t>(data);
  *out = record;
  return QEL_OK;
}

// A null record is ignored. The data block goes first, because its address lives in the record.
void LutRecordDestroy(const LutMemory& memory, LutRecord* record) {
  if (record == nullptr) return;
  if (record->data != 0) memory.release(reinterpret_cast<void*>(record->data));
  memory.release(record);
}

QelStatus LutRecordReplaceData(const LutMemory& memory, LutRecord& record, std::uint32_t entries) {
  std::uint64_t second = 0;
  void* data = memory.allocate(LutShapeOf(record.format, entries).dataSize, &second);
  // The record is untouched on failure. The old block is released only after the new one exists,
  // and the entry count changes last.
  if (data == nullptr) return kLutNoMemory;
  if (record.data != 0) memory.release(reinterpret_cast<void*>(record.data));
  record.data = reinterpret_cast<std::uint64_t>(data);
  record.dataSecond = second;
  record.entries = entries;
  return QEL_OK;
}
