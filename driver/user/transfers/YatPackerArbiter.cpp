// Programming the packer and swapping the board's arbitration lists. The
// hardware runs on the shadow list while the main list is rewritten, so a
// camera that grabs while another's format changes never sees half a list.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "driver/user/library/Pardow.h"
#include "driver/user/library/YatLibrary.h"
#include "driver/user/transfers/YatPackerArbiter.h"
#include "driver/user/transfers/YatTransfer.h"
#include "qellib/QelLog.h"

namespace {

// Bit 0 of the swap register: Swap sets it and waits to read it back set, then later clears it and
// waits to read it back clear.
constexpr std::uint32_t kSwapRequest = 1;
// With a 1 ms sleep after each read, a swap gives up after about 100 ms.
constexpr int kSwapPolls = 100;

// Written as two registers: control at base + 8n, selector at base + 8n + 4.
struct ListEntry {
  std::uint32_t control;
  std::uint32_t selector;
};

bool ValidHandle(const YatAcqHandle* handle) {
  return handle != nullptr && handle->board < YAT_MAX_BOARD && handle->camera < YAT_PACKER_SLOTS_PER_BOARD;
}

// The handle lies in the shared section, which every account may write: a
// field that indexes is read once, and checked as it is used.
std::uint32_t ReadOnce(const std::uint32_t& field) {
  // A relaxed atomic load makes each read of the shared field one load, so the value checked is
  // the value used.
  return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(field)).load(std::memory_order_relaxed);
}

PackerArbitration* Slots(const YatAcqHandle* handle) {
  YatSharedData* shared = Yat_GetSharedData();
  const std::uint32_t board = ReadOnce(handle->board);
  // The board is checked here on the value read here; ValidHandle's earlier check may have seen
  // another.
  return shared == nullptr || board >= YAT_MAX_BOARD ? nullptr : shared->packers[board];
}

// The handle's own camera slot, or null.
PackerArbitration* SlotOf(const YatAcqHandle* handle) {
  PackerArbitration* slots = Slots(handle);
  const std::uint32_t camera = ReadOnce(handle->camera);
  return slots == nullptr || camera >= YAT_PACKER_SLOTS_PER_BOARD ? nullptr : &slots[camera];
}

// Replaces the bits of `mask` only: the rest of a packer register belongs to the other camera.
QelHwStatus MaskedWrite(std::uint32_t board, std::uint32_t window, std::uint32_t reg, std::uint32_t value,
                        std::uint32_t mask) {
  std::uint32_t current = 0;
  const QelHwStatus status = Yat_FPGA_ReadDataReg(board, window, reg, &current);
  if (status != QELHW_OK) return status;
  // Example: register 0xFFFF0000, mask 0x0000FFFF, value 0x1234 gives 0xFFFF1234; a failed read
  // returns before any write.
  return Yat_FPGA_WriteDataReg(board, window, reg, (current & ~mask) | (value & mask));
}

std::uint32_t Window(const YatPackerTarget& target) { return target.perCameraRegisters ? target.camera : 0; }

// Every active slot in slot order; the list ends on slot 1 when it is active.
std::vector<ListEntry> BoardList(const PackerArbitration* slots) {
  std::vector<ListEntry> list;
  // Example: slot 0 with three entries and slot 1 with two give five entries with the last-entry
  // flag only on the fifth; with slot 1 inactive it goes on slot 0's third. Every other stored
  // flag is cleared.
  const std::uint32_t lastSlot = slots[1].active != 0 ? 1 : 0;
  for (std::uint32_t slot = 0; slot < YAT_PACKER_SLOTS_PER_BOARD; ++slot) {
    if (slots[slot].active == 0) continue;
    const std::uint32_t count = std::min(slots[slot].entryCount, YAT_PACKER_MAX_ENTRIES);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t control = slots[slot].entries[i].control & ~YAT_ARBITER_LAST_ENTRY;
      if (slot == lastSlot && i + 1 == count) control |= YAT_ARBITER_LAST_ENTRY;
      list.push_back({control, slots[slot].entries[i].selector});
    }
  }
  return list;
}

std::vector<ListEntry> CameraList(const PackerArbitration& slot, std::uint32_t count) {
  std::vector<ListEntry> list;
  count = std::min(count, YAT_PACKER_MAX_ENTRIES);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t control = slot.entries[i].control & ~YAT_ARBITER_LAST_ENTRY;
    if (i + 1 == count) control |= YAT_ARBITER_LAST_ENTRY;
    list.push_back({control, slot.entries[i].selector});
  }
  return list;
}

QelHwStatus WriteList(const YatAcqHandle* handle, const YatPackerTarget& target, std::uint32_t base,
                      std::uint32_t count) {
  const PackerArbitration* slots = Slots(handle);
  const PackerArbitration* own = SlotOf(handle);
  if (slots == nullptr || own == nullptr) return QELHW_ERROR_ARG_INVALID;
  // Per-camera registers get this camera's entries only; shared ones get the whole board's list,
  // rebuilt from every active slot.
  const std::vector<ListEntry> list = target.perCameraRegisters ? CameraList(*own, count) : BoardList(slots);
  // All entry slots are written, padded with zeros, so a shorter list clears what a longer one
  // left; the first failed write stops the loop.
  for (std::uint32_t n = 0; n < YAT_PACKER_MAX_ENTRIES; ++n) {
    const ListEntry entry = n < list.size() ? list[n] : ListEntry{0, 0};
    QelHwStatus status = Yat_FPGA_WriteDataReg(handle->board, Window(target), base + 8 * n, entry.control);
    if (status == QELHW_OK) status = Yat_FPGA_WriteDataReg(handle->board, Window(target), base + 8 * n + 4, entry.selector);
    if (status != QELHW_OK) return status;
  }
  return QELHW_OK;
}

QelHwStatus Swap(const YatAcqHandle* handle, const YatPackerTarget& target, bool request) {
  // Only bit 0 is written, and only when the lane mode 0 mask for this register includes it.
  const std::uint32_t mask = Yat_Packer_RegisterMask(YAT_ARBITER_SWAP, 0, target.camera, target.acqChannels);
  const std::uint32_t value = request ? kSwapRequest : 0;
  QelHwStatus status = MaskedWrite(handle->board, Window(target), YAT_ARBITER_SWAP, value, mask & kSwapRequest);
  if (status != QELHW_OK) return status;
  for (int poll = 0; poll < kSwapPolls; ++poll) {
    std::uint32_t current = 0;
    status = Yat_FPGA_ReadDataReg(handle->board, Window(target), YAT_ARBITER_SWAP, &current);
    // A failed read counts as a poll and is retried like a mismatch.
    if (status == QELHW_OK && (current & kSwapRequest) == value) return QELHW_OK;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s,DigitalWriteArbitrator: Timeout", kPardowLabel);
  return QELHW_ERROR_ARG_INVALID;
}

QelHwStatus ClaimChannels(const YatAcqHandle* handle, const YatPackerFormat& f, std::vector<std::uint32_t>* channels) {
  // The camera's DMA numbers are released first, so each format claims its channels afresh.
  Yat_FreeAcqDmaNumber(handle->board, handle->camera);
  std::uint32_t count = std::max<std::uint32_t>(f.taps, 1) * std::max<std::uint32_t>(f.tapMultiplier, 1) *
                        (f.modeWord == 1 ? 2 : 1);
  // Example: 2 taps, multiplier 1, mode word 0 claim 2 channels, or 4 on handles of this type; the
  // first failed allocation returns its status.
  if (handle->type == 0x64000011 && f.modeWord != 1) count *= 2;
  for (std::uint32_t n = 0; n < count; ++n) {
    std::uint32_t channel = 0;
    const QelHwStatus status = Yat_AllocAcqDmaNumber(handle->board, handle->camera, &channel, 0);
    if (status != QELHW_OK) return status;
    channels->push_back(channel);
  }
  return QELHW_OK;
}

}  // namespace

QelHwStatus Yat_FPGA_Packer_ComputeArbitrator(YatAcqHandle* handle, const YatPackerFormat* format,
                                              PackerArbitration* record, const YatPackerPlan& plan) {
  if (!ValidHandle(handle) || format == nullptr || record == nullptr) return QELHW_ERROR_ARG_INVALID;
  std::vector<std::uint32_t> channels;
  const QelHwStatus status = ClaimChannels(handle, *format, &channels);
  if (status != QELHW_OK) return status;
  return Yat_Packer_Arbitration(Yat_Packer_TargetOf(handle), plan, channels, record);
}

QelHwStatus DigitalWriteArbitrator(YatAcqHandle* handle, const PackerArbitration* record) {
  PackerArbitration* own = ValidHandle(handle) ? SlotOf(handle) : nullptr;
  if (own == nullptr || record == nullptr) return QELHW_ERROR_ARG_INVALID;
  // One read of the record gives both the count and the entries stored in the slot.
  const PackerArbitration r = *record;
  const YatPackerTarget target = Yat_Packer_TargetOf(handle);
  // The shadow list is written and swapped in while the slot still holds its old entries: with
  // shared registers it is the board list as it stood, per camera the old entries cut or extended
  // to the new count.
  QelHwStatus status = WriteList(handle, target, YAT_ARBITER_SHADOW_LIST, r.entryCount);
  if (status == QELHW_OK) status = Swap(handle, target, true);
  if (status != QELHW_OK) return status;
  PackerArbitration& slot = *own;
  // The slot is updated before the main list so that list, built from the slots, carries the new
  // entries; the final swap hands the hardware back to it.
  slot.entryCount = r.entryCount;
  std::copy(std::begin(r.entries), std::end(r.entries), std::begin(slot.entries));
  status = WriteList(handle, target, YAT_ARBITER_MAIN_LIST, r.entryCount);
  if (status != QELHW_OK) return status;
  return Swap(handle, target, false);
}

QelHwStatus Yat_FPGA_Packer_SetActive(YatAcqHandle* handle, std::uint32_t active) {
  PackerArbitration* own = ValidHandle(handle) ? SlotOf(handle) : nullptr;
  if (own == nullptr) return QELHW_ERROR_ARG_INVALID;
  PackerArbitration& slot = *own;
  slot.active = active != 0 ? 1 : 0;
  const PackerArbitration record = slot;
  // The rewrite runs from a copy of the slot after the flag changes, so an inactive slot drops out
  // of the board list.
  const QelHwStatus status = DigitalWriteArbitrator(handle, &record);
  // Deactivation frees the camera's DMA numbers even when the rewrite failed.
  if (active == 0) Yat_FreeAcqDmaNumber(handle->board, handle->camera);
  return status;
}

QelHwStatus Yat_FPGA_Packer_SetFormat(YatAcqHandle* handle, const YatPackerFormat* format, std::uint32_t code) {
  if (!ValidHandle(handle) || format == nullptr) return QELHW_ERROR_ARG_INVALID;
  const YatPackerTarget target = Yat_Packer_TargetOf(handle);
  YatPackerPlan plan;
  QelHwStatus status = Yat_Packer_Plan(target, *format, code, &plan);
  std::uint32_t entries = 0;
  // The entry count is checked before any register write, so a format whose list would pass ten
  // entries changes nothing on the board.
  if (status == QELHW_OK) status = Yat_Packer_EntryCount(plan.format, plan.code, &entries);
  if (status != QELHW_OK) return status;
  for (const YatPackerWrite& w : plan.writes) {
    // Plan writes go in plan order, each a read-modify-write on its mask; a failure stops there,
    // leaving earlier writes in place.
    status = MaskedWrite(handle->board, w.window, w.reg, w.value, w.mask);
    if (status != QELHW_OK) return status;
  }
  const PackerArbitration* own = SlotOf(handle);
  // The new arbitration starts from the slot's current record, or an empty one when the slot
  // cannot be reached.
  PackerArbitration record = own != nullptr ? *own : PackerArbitration{};
  status = Yat_FPGA_Packer_ComputeArbitrator(handle, format, &record, plan);
  if (status != QELHW_OK) return status;
  return DigitalWriteArbitrator(handle, &record);
}
