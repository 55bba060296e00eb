/*
 * Keeps one board-library acquisition handle per (board, slot) in a process-wide array. Entry
 * bounds-checks the pair, so every function here treats an out-of-range pair as having no entry.
 * Opening lets the library write the handle straight into the entry; closing releases it and nulls
 * it.
 */
#include "source/QelAcq/devices/AcqHwHandles.h"

#include <array>

#include "driver/user/library/Pardow.h"
#include "source/QelAcq/AcqDeviceRecord.h"

namespace {

std::array<YatAcqHandle*, kAcqDeviceRecordCount> g_handles{};

YatAcqHandle** Entry(std::uint32_t board, std::uint32_t slot) {
  if (board >= kAcqMaxBoards || slot >= kAcqSlotsPerBoard) return nullptr;
  // The index is row-major: board 2, slot 3 is element 2 * kAcqSlotsPerBoard + 3.
  return &g_handles[board * kAcqSlotsPerBoard + slot];
}

}  // namespace

QelHwStatus AcqOpenHwHandle(std::uint32_t board, std::uint32_t slot, std::uint32_t connector) {
  YatAcqHandle** entry = Entry(board, slot);
  if (entry == nullptr) return QELHW_ERROR_ARG_INVALID;
  // The library's status is returned unchanged.
  return QelHw_Acq_GetHandle(board, connector, entry);
}

bool AcqHasHwHandle(std::uint32_t board, std::uint32_t slot) { return AcqGetHwHandle(board, slot) != nullptr; }

void AcqCloseHwHandle(std::uint32_t board, std::uint32_t slot) {
  YatAcqHandle** entry = Entry(board, slot);
  // An empty entry is skipped, so closing twice does nothing.
  if (entry == nullptr || *entry == nullptr) return;
  QelHw_Acq_ReleaseHandle(*entry);
  *entry = nullptr;
}

YatAcqHandle* AcqGetHwHandle(std::uint32_t board, std::uint32_t slot) {
  YatAcqHandle** entry = Entry(board, slot);
  return entry == nullptr ? nullptr : *entry;
}
