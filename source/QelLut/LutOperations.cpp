// The value operations with their argument checks, copies, data and entries.
#include "source/QelLut/LutOperations.h"

#include <cstring>
#include <utility>

#include "source/QelLut/LutReport.h"

namespace {

// The routine of the row for the record's storage kind, its status with the module part.
QelStatus Run(const LutRecord& record, LutRow row, const LutArgs& args) {
  // The routine comes from the column for the record's storage kind. A row or kind out of range
  // gives no routine.
  const LutRoutine routine = LutFormatOps(row, record.storageKind);
  if (routine == nullptr) return kLutNoRoutine;
  const QelStatus status = routine(record, args);
  // Routine statuses carry no module part; it is added here to failures only.
  return status == QEL_OK ? QEL_OK : status | kQelModuleLut;
}

// `body` (record) on the LUT held, its status reported.
template <typename Body>
QelStatus OnLut(const QelHandle* lut, Body&& body) {
  // The hold uses kNow, so the body runs with the LUT locked and kept alive until OnLut returns.
  const LutHold hold(lut);
  if (!hold) return LutReport(kLutInvalidHandle);
  return LutReport(std::forward<Body>(body)(*hold.record()));
}

constexpr QelStatus kNullBuffer = kQelModuleLut | 0x336;

bool IndexIn(const LutShape& s, std::int64_t i) { return i >= s.low && i <= s.high; }

bool ValueIn(const LutShape& s, const LutValue& v) {
  // Only the LUT's channels are checked, so a mono value's other words are ignored.
  for (std::uint32_t c = 0; c < s.channels; ++c)
    if (v.channel[c] < s.lo || v.channel[c] > s.hi) return false;
  return true;
}

LutValue Every(std::int64_t v) {
  const auto word = static_cast<std::int32_t>(v);
  return LutValue{{word, word, word}};
}

QelStatus RampOn(const LutRecord& record, std::int64_t start, const LutValue& startValue, std::int64_t end,
                 const LutValue& endValue) {
  const LutShape s = LutShapeOf(record);
  // Positions follow LutRamp's arguments, with the handle as 1: start 2, startValue 3, end 4,
  // endValue 5. Indexes are checked before values.
  if (!IndexIn(s, start)) return LutOutOfRange(2);
  if (!IndexIn(s, end)) return LutOutOfRange(4);
  // A ramp needs a start below its end, so start 10 with end 10 answers LutNotBelow(4).
  if (start >= end) return LutNotBelow(4);
  if (!ValueIn(s, startValue)) return LutOutOfRange(3);
  if (!ValueIn(s, endValue)) return LutOutOfRange(5);
  LutArgs args;
  args.first = start;
  args.second = end;
  args.value = startValue;
  args.other = endValue;
  return Run(record, kLutRamp, args);
}

QelStatus WindowOn(const LutRecord& record, std::int64_t start, std::int64_t end, const LutValue& startValue,
                   const LutValue& endValue) {
  const LutShape s = LutShapeOf(record);
  if (!ValueIn(s, startValue)) return LutOutOfRange(4);
  if (!ValueIn(s, endValue)) return LutOutOfRange(5);
  if (!IndexIn(s, start)) return LutOutOfRange(1);
  if (!IndexIn(s, end)) return LutOutOfRange(2);
  if (start >= end) return LutNotBelow(2);
  // The three ramps' own answers are not the window's.
  if (start > s.low) RampOn(record, s.low, startValue, start, startValue);
  RampOn(record, start, startValue, end, endValue);
  if (end < s.high) RampOn(record, end, endValue, s.high, endValue);
  return QEL_OK;
}

// Copies `size` bytes between the LUT's data at index x E and the caller's
// buffer: into `out` when it is given, else from `in`.
QelStatus MoveData(const LutRecord& record, std::uint32_t index, std::uint32_t size, void* out, const void* in) {
  std::uint64_t offset = 0;
  if (const QelStatus status = LutDataRange(record, index, size, &offset); status != QEL_OK || size == 0)
    return status;
  if (out == nullptr && in == nullptr) return kNullBuffer;
  auto* data = reinterpret_cast<std::uint8_t*>(record.data) + offset;
  if (out != nullptr) std::memcpy(out, data, size);
  else std::memcpy(data, in, size);
  return QEL_OK;
}

}  // namespace

QelStatus LutApply(const QelHandle* lut, LutRow row, const LutArgs& args) {
  return OnLut(lut, [&](const LutRecord& record) { return Run(record, row, args); });
}

QelStatus LutRamp(const QelHandle* lut, std::int32_t start, const LutValue& startValue, std::int32_t end,
                  const LutValue& endValue) {
  return OnLut(lut, [&](const LutRecord& record) { return RampOn(record, start, startValue, end, endValue); });
}

QelStatus LutGamma(const QelHandle* lut, float gamma) {
  return OnLut(lut, [&](const LutRecord& record) {
    if (!(gamma >= 0)) return LutOutOfRange(2);  // a NaN is no gamma either
    // Signed LUTs are refused before any routine runs.
    if (LutShapeOf(record).isSigned) return kLutGammaSigned;
    LutArgs args;
    args.gamma = gamma;
    return Run(record, kLutGamma, args);
  });
}

QelStatus LutWindow(const QelHandle* lut, std::int32_t start, std::int32_t end, const LutValue& startValue,
                    const LutValue& endValue) {
  return OnLut(lut, [&](const LutRecord& record) { return WindowOn(record, start, end, startValue, endValue); });
}

QelStatus LutNormal(const QelHandle* lut) {
  return OnLut(lut, [](const LutRecord& record) {
    const LutShape s = LutShapeOf(record);
    return RampOn(record, s.low, Every(s.lo), s.high, Every(s.hi));
  });
}

QelStatus LutReverse(const QelHandle* lut) {
  return OnLut(lut, [](const LutRecord& record) {
    const LutShape s = LutShapeOf(record);
    return RampOn(record, s.low, Every(s.hi), s.high, Every(s.lo));
  });
}

QelStatus LutGetEntry(const QelHandle* lut, std::uint32_t position, void* value, std::uint32_t size) {
  return OnLut(lut, [&](const LutRecord& record) {
    const std::uint32_t words = LutShapeOf(record).channels;
    // The buffer must hold one word per channel: 12 bytes for three channels, 4 for mono.
    if (value == nullptr || size < words * sizeof(std::int32_t)) return LutShortRequest(3);
    LutValue entry{};
    LutArgs args;
    args.first = position;
    args.out = &entry;
    const QelStatus status = Run(record, kLutGetEntry, args);
    // Only the channels' words are written, so any bytes of a larger buffer beyond them are left
    // as they were.
    if (status == QEL_OK) std::memcpy(value, entry.channel, words * sizeof(std::int32_t));
    return status;
  });
}

QelStatus LutSetEntry(const QelHandle* lut, std::uint32_t position, const LutValue& value) {
  LutArgs args;
  args.first = position;
  args.value = value;
  return LutApply(lut, kLutSetEntry, args);
}

QelStatus LutCopy(const QelHandle* source, const QelHandle* destination) {
  // The source is held with kLater, so neither LUT is waited for until both are found and can be
  // locked together.
  LutHold from(source, LutHold::kLater);
  if (!from) return LutReport(kLutInvalidHandle);
  QelHandle named{};
  // The destination is read here only to tell a non-local handle (kLutNotLocal) from a bad one
  // before holding it.
  if (HandleIsReadable(destination)) std::memcpy(&named, destination, sizeof named);
  if (named.tag != kQelTagLut || named.record == 0) return LutReport(kLutInvalidHandle);
  if (!HandleIsLocal(&named)) return LutReport(kLutNotLocal);
  LutHold to(destination, LutHold::kLater);
  if (!to) return LutReport(kLutInvalidHandle);
  // Locking both together keeps two copies in opposite directions from deadlocking each other.
  LutLockBoth(from, to);
  const std::uint64_t size = LutShapeOf(*from.record()).dataSize;
  // Only the data sizes must agree; format and entry count are not compared.
  if (size != LutShapeOf(*to.record()).dataSize) return LutReport(kLutSizesDiffer);
  // A copy of a LUT onto itself is skipped, since memcpy may not be given overlapping blocks.
  if (!from.sameAs(to))
    std::memcpy(reinterpret_cast<void*>(to.record()->data), reinterpret_cast<const void*>(from.record()->data), size);
  return QEL_OK;
}

QelStatus LutDataRange(const LutRecord& record, std::uint32_t index, std::uint32_t size, std::uint64_t* offset) {
  const LutShape s = LutShapeOf(record);
  *offset = std::uint64_t{index} * s.elementSize;
  if (*offset >= s.dataSize) return LutOutOfRange(2);
  // With dataSize 1024 and element size 4, index 255 with size 4 gives offset 1020, ending at
  // 1024, and passes. Size 8 would end at 1028 and fail with position 4.
  if (*offset + size > s.dataSize) return LutOutOfRange(4);
  return QEL_OK;
}

QelStatus LutReadData(const QelHandle* lut, std::uint32_t index, void* buffer, std::uint32_t size) {
  return OnLut(lut, [&](const LutRecord& record) { return MoveData(record, index, size, buffer, nullptr); });
}

QelStatus LutWriteData(const QelHandle* lut, std::uint32_t index, const void* buffer, std::uint32_t size) {
  // LutReadData and LutWriteData differ only in which buffer MoveData is given.
  return OnLut(lut, [&](const LutRecord& record) { return MoveData(record, index, size, nullptr, buffer); });
}
