// The room the board's own data of an acquisition takes in on-board memory
// beside the internal buffers of a transfer: the flat-field coefficients of
// the selected internal buffer while the correction is on, and the device's
// onboard LUT buffers.
#include "source/QelXfer/board/XferYatBoardData.h"

#include <mutex>

#include "source/QelXfer/XferAcqSource.h"
#include "source/QelXfer/acqbuffers/YatAcqBufferKit.h"

namespace {

constexpr std::uint32_t kFlatFieldOnId = 0x70D0004;
constexpr std::uint32_t kSelectedBufferId = 0x70C0004;
constexpr std::uint32_t kLutFormatId = 0x8320004;
constexpr std::uint32_t kLutEntriesId = 0x85F0004;
// FlatField returns these two statuses: the first for a selection outside 1 to
// kYatInternalBuffersPerDevice, the second for a selection that has no record or whose record's
// state is 0.
constexpr QelStatus kSelectionOutOfRange = 0x400035;
constexpr QelStatus kSelectionMissing = 0x400032;
// The loops below ask for coefficient and camera-insert buffers by number, so their counts must
// not go past what a device or a connector holds.
static_assert(kXferCoefficientBuffers == kYatInternalBuffersPerDevice);
static_assert(kXferCameraInsertBuffers <= kYatOnboardBuffersPerConnector);

constexpr std::uint32_t FormatBits(std::uint32_t format) { return (format >> 8) & 0xFFu; }

// Buffers 1, 2, ... that exist one after the other.
template <typename Record, typename Find>
std::uint32_t CountFromOne(Find find, std::uint32_t most) {
  std::uint32_t count = 0;
  while (count < most) {
    // Counting stops at the first gap, and a record with state 0 counts as a gap: with buffers 1,
    // 2 and 4 present, the count is 2.
    const Record* record = find(count + 1);
    if (record == nullptr || record->state == 0) break;
    ++count;
  }
  return count;
}

QelStatus FlatField(const QelHandle* source, const XferAcqDevice& device, const XferAcqGeometry& acq,
                    const XferStageGeometry& g, XferBoardData* out) {
  std::uint32_t selected = 0;
  if (const QelStatus status = XferSrcValue(source, kSelectedBufferId, &selected); status != QEL_OK) return status;
  if (selected < 1 || selected > kYatInternalBuffersPerDevice) return kSelectionOutOfRange;
  const YatInternalBufferRecord* record = YatInternalRecord(device.board, device.device, selected);
  if (record == nullptr || record->state == 0) return kSelectionMissing;
  out->selected = selected;
  // The stored mode is kept only in acquisition mode 1; in any other mode it stays 0.
  out->storedMode = acq.mode == 1 ? record->mode : 0;
  out->internalBuffers = CountFromOne<YatInternalBufferRecord>(
      [&](std::uint32_t n) { return YatInternalRecord(device.board, device.device, n); },
      kYatInternalBuffersPerDevice);
  // Mode 2 needs one line of coefficients; other modes need one per frame line. With g.bits 16,
  // height 1000, acq.bits 8 and width 2048, the size is 16*1000*2*2048/8 = 8,192,000 bytes, worked
  // out in 64 bits.
  const std::uint64_t lines = acq.mode == 2 ? 1 : g.height;
  out->coefficientBytes = std::uint64_t{g.bits} * lines * (acq.bits == 8 ? 2 : 1) * g.width / 8;
  return QEL_OK;
}

void OnboardLuts(const QelHandle* source, const XferAcqDevice& device, XferBoardData* out) {
  const std::uint32_t count = CountFromOne<YatOnboardBufferRecord>(
      [&](std::uint32_t n) { return YatOnboardRecord(device.board, device.connector, n); },
      kYatOnboardBuffersPerConnector);
  if (count == 0) return;
  std::uint32_t format = 0, entries = 0;
  // A failed read leaves its value at 0, which makes lutBytes 0. The size of one buffer is worked
  // out in 32 bits: format bits 8 with 256 entries gives 512 bytes, then that is multiplied by the
  // count.
  XferSrcValue(source, kLutFormatId, &format);
  XferSrcValue(source, kLutEntriesId, &entries);
  out->lutBytes = count * (FormatBits(format) * entries * 2 / 8);
}

}  // namespace

QelStatus XferYatBoardDataOf(const QelHandle* source, const XferAcqDevice& device, const XferAcqGeometry& acq,
                             const XferStageGeometry& g, XferBoardData* out) {
  *out = XferBoardData{};
  // *out was zeroed first, so any field an early return skips stays 0.
  if (const QelStatus status = XferSrcValue(source, kFlatFieldOnId, &out->flatFieldOn); status != QEL_OK)
    return status;
  if (out->flatFieldOn != 0) {
    if (const QelStatus status = FlatField(source, device, acq, g, out); status != QEL_OK) return status;
  }
  // The onboard LUTs are counted whether or not the correction is on.
  OnboardLuts(source, device, out);
  return QEL_OK;
}

std::int64_t XferTakeRoom(std::int64_t memoryLeft, std::uint64_t bytes) {
  // When bytes is at least memoryLeft, memoryLeft comes back unchanged, for example 100 left with
  // 100 asked for still gives 100. The caller has to notice that nothing was taken.
  return static_cast<std::int64_t>(bytes) < memoryLeft ? memoryLeft - static_cast<std::int64_t>(bytes) : memoryLeft;
}

QelStatus XferYatFlatFieldOf(const QelHandle* source, const XferAcqDevice& device, XferFlatFieldFacts* out,
                             XferInsertLists* inserts) {
  *out = XferFlatFieldFacts{};
  if (const QelStatus status = XferSrcValue(source, kFlatFieldOnId, &out->on); status != QEL_OK) return status;
  // With the correction off, *inserts is left untouched.
  if (out->on == 0) return QEL_OK;
  if (const QelStatus status = XferSrcValue(source, kSelectedBufferId, &out->selected); status != QEL_OK)
    return status;
  *inserts = XferInsertLists{};
  // The table of the board's buffers is locked alone, as the lock order in XferYat.h requires.
  const std::lock_guard<std::mutex> lock(YatBufferMutex());
  for (std::uint32_t n = 1; n <= kXferCoefficientBuffers; ++n) {
    const YatInternalBufferRecord* record = YatInternalRecord(device.board, device.device, n);
    if (record == nullptr) break;
    // A record with state 0 is still copied into the lists, but its bit is not set in buffers.
    if (record->state != 0) out->buffers |= 1u << (n - 1);
    if (record->state != 0 && n == out->selected) out->storedMode = record->mode;
    inserts->coefficients[n - 1] = record->coefficients;
    inserts->others[n - 1] = record->first;
    // listA and listB point into inserts' own arrays, so inserts must stay where it is while the
    // board library reads the lists.
    inserts->listA[n - 1] = reinterpret_cast<std::uintptr_t>(&inserts->coefficients[n - 1]);
    inserts->listB[n - 1] = reinterpret_cast<std::uintptr_t>(&inserts->others[n - 1]);
  }
  return QEL_OK;
}

std::uint32_t XferYatCameraInsertsOf(const XferAcqDevice& device, XferCameraInserts* out) {
  *out = XferCameraInserts{};
  std::uint32_t existing = 0;
  const std::lock_guard<std::mutex> lock(YatBufferMutex());
  for (std::uint32_t n = 1; n <= kXferCameraInsertBuffers; ++n) {
    const YatOnboardBufferRecord* record = YatOnboardRecord(device.board, device.connector, n);
    if (record == nullptr) break;
    // A buffer being created is marked before it holds memory.
    if (record->state == 1 && record->memory.size != 0) existing |= 1u << (n - 1);
    // Every record found is copied, including ones not marked in the answer; the loop ends at the
    // first missing record.
    out->records[n - 1] = record->memory;
    out->list[n - 1] = reinterpret_cast<std::uintptr_t>(&out->records[n - 1]);
  }
  return existing;
}
