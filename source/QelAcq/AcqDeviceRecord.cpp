/*
 * Finds a device's shared record and owner tags in the module's tables. A (board, slot) pair maps
 * to entry board x 13 + slot, so board 2 slot 5 is entry 31. An index out of range, or missing
 * tables, gives null. A record's tags are found by the record's offset within the records array.
 * AcqInitRecordHeaders fills in the slot, board, resource mask and block headers.
 */
#include "source/QelAcq/AcqDeviceRecord.h"

namespace {

bool InTables(const AcqSharedTables* tables, std::uint32_t board, std::uint32_t slot) {
  return tables != nullptr && board < kAcqMaxBoards && slot < kAcqSlotsPerBoard;
}

}  // namespace

AcqDeviceRecord* AcqSharedRecord(AcqSharedTables* tables, std::uint32_t board, std::uint32_t slot) {
  return InTables(tables, board, slot) ? &tables->records[board * kAcqSlotsPerBoard + slot] : nullptr;
}

AcqDeviceOwnerTags* AcqSharedOwnerTags(AcqSharedTables* tables, std::uint32_t board, std::uint32_t slot) {
  return InTables(tables, board, slot) ? &tables->ownerTags[board * kAcqSlotsPerBoard + slot] : nullptr;
}

AcqDeviceOwnerTags* AcqRecordOwnerTags(AcqSharedTables* tables, const AcqDeviceRecord* record) {
  if (tables != nullptr && record >= tables->records && record < tables->records + kAcqDeviceRecordCount)
    return &tables->ownerTags[record - tables->records];
  // Each thread gets its own block. It is zeroed on every call, so earlier writes never leak into
  // this answer.
  thread_local AcqDeviceOwnerTags none;
  none = AcqDeviceOwnerTags{};
  return &none;
}

void AcqInitRecordHeaders(AcqDeviceRecord* record, std::uint32_t board, std::uint32_t slot,
                          std::uint32_t resourceMask) {
  if (record == nullptr) return;
  record->slotIndex = slot;
  record->boardIndex = board;
  record->resourceMask = resourceMask;
  AcqInitCapBlock(&record->vicCaps);
  AcqInitCapBlock(&record->camCaps);
  AcqInitRecordBlock(&record->vic);
  AcqInitRecordBlock(&record->cam);
}
