// The firmware slots of the board-management table (14 to 17) and the
// firmware and device parameters (slots 20 and 21). Each validates the
// board, sub-device and section (51), then its pointers (54) and sizes (50);
// without a bound server driver (module closed) it answers 70.
#include "source/vkm/VkmFirmwareSlots.h"

#include <algorithm>
#include <cstring>

#include "qellib/QelLog.h"
#include "source/vkm/VkmFirmware.h"
#include "source/vkm/VkmFlashClaim.h"
#include "source/vkm/VkmShared.h"

namespace {

// Parameter numbers that QelGetFirmwarePrm answers itself; any other number goes to the server
// driver's device-parameter slot with the section's id.
constexpr std::uint32_t kPrmFlashHeader = 4;
constexpr std::uint32_t kPrmRegistryHeader = 12;
constexpr std::uint32_t kPrmOtherOpeners = 13;
constexpr std::uint32_t kPrmBytesToSectorEnd = 28;

// Where a slot's call lands: the model's section, or null when the call names the whole flash,
// plus the eeprom index that programming uses to read the destination's compatibility version.
struct Target {
  const VkmFlashSection* section = nullptr;  // null for the whole flash
  std::uint32_t eepromIndex = 0;
};

// The sub-device is looked up first, so a bad board or sub-device fails before the section number
// is checked. The whole flash is taken only when `wholeFlash` is set, `index` is 65535 and `sub`
// is 0; otherwise even 65535 goes to VkmModelSection, whose answer decides.
std::uint32_t FindTarget(std::uint32_t board, std::uint32_t sub, std::uint32_t index, bool wholeFlash,
                         Target* target) {
  const VkmSubDevice* device = nullptr;
  if (const std::uint32_t status = VkmModelSubDevice(board, sub, &device); status != kVkmOk) return status;
  // The index comes from the first entry that `eeproms` points to.
  target->eepromIndex = device->eeproms->eepromIndex;
  if (wholeFlash && index == kVkmWholeFlash && sub == 0) return kVkmOk;
  return VkmModelSection(board, sub, index, &target->section);
}

// The server driver bound by the module's open, for `board`.
std::uint32_t BoundFlash(std::uint32_t board, const char* slot, VkmFlash* flash) {
  // The board is filled in even when no driver is bound.
  flash->face = VkmServerDriver();
  flash->board = board;
  if (flash->face != nullptr) return kVkmOk;
  VKM_LOG_MISSING("%s: %s => no server driver bound (module closed).", kVkmLabel, slot);
  return kVkmNotImplemented;
}

// A `size` below kCbhHeaderSize gets only that prefix of the header. On a failed read `out` is
// left untouched and the read's status is passed on.
std::uint32_t CopyHeader(std::uint32_t status, const CbhHeader& header, void* out, std::uint32_t size) {
  if (status == kVkmOk) std::memcpy(out, &header, std::min<std::uint32_t>(size, kCbhHeaderSize));
  return status;
}

std::uint32_t HeaderParameter(const VkmFlash& flash, const VkmFlashSection& section, std::uint32_t prm,
                              std::uint32_t size, void* out) {
  if (out == nullptr) return kVkmNullPointer;
  if (size == 0) return kVkmZeroSize;
  CbhHeader header{};
  // Only 4 and 12 reach here: 4 reads the header stored in the section's flash, and 12 reads the
  // header kept in the registry.
  const std::uint32_t status = prm == kPrmFlashHeader ? VkmReadFlashHeader(flash, section, &header)
                                                      : VkmReadRegistryHeader(flash, section, &header);
  return CopyHeader(status, header, out, size);
}

// A null `out` is answered with 0 and nothing written. At most the counter's four bytes are
// copied, so a `size` of 0 writes nothing.
std::uint32_t OtherOpeners(std::uint32_t size, void* out) {
  if (out == nullptr) return kVkmOk;
  const std::int32_t counter = VkmLivingOpenCounter();
  std::memcpy(out, &counter, std::min<std::uint32_t>(size, sizeof counter));
  return kVkmOk;
}

// In and out share one buffer: the caller puts a flash address in it and gets back the bytes from
// there to its sector's end. Any `size` other than four bytes is refused with the null-pointer
// status.
std::uint32_t BytesToSectorEnd(std::uint32_t size, void* inOut) {
  if (inOut == nullptr || size != sizeof(std::uint32_t)) return kVkmNullPointer;
  std::uint32_t address = 0, bytes = 0;
  std::memcpy(&address, inOut, sizeof address);
  if (const std::uint32_t status = VkmBytesToSectorEnd(address, &bytes); status != kVkmOk) return status;
  std::memcpy(inOut, &bytes, sizeof bytes);
  return kVkmOk;
}

}  // namespace

std::uint32_t QelWriteFirmware(std::uint32_t board, std::uint32_t sub, std::uint32_t section, const char* file,
                               std::uint8_t options, QelDevManProgress progress, void* context) {
  Target target;
  // Passing true lets section 65535 of sub-device 0 mean the whole flash, so `target.section`
  // stays null.
  if (const std::uint32_t status = FindTarget(board, sub, section, true, &target); status != kVkmOk) return status;
  if (file == nullptr) return kVkmNullPointer;
  VkmFlash flash{};
  // The target is checked before the driver, so a bad board or section is reported even while the
  // module is closed.
  if (const std::uint32_t status = BoundFlash(board, "QelWriteFirmware", &flash); status != kVkmOk) return status;
  // Two programmings of one board at once would leave a mix of both files.
  const VkmFlashClaim claim(board);
  // On failure the claim's destructor still runs and clears only what this call set.
  if (claim.Status() != kVkmOk) return claim.Status();
  const VkmProgress report{progress, context};
  // A whole-flash load ignores `options`.
  if (target.section == nullptr) return VkmProgramWholeFlash(flash, file, report);
  return VkmProgramSection(flash, *target.section, section, target.eepromIndex, file, options, report);
}

std::uint32_t QelReadFirmware(std::uint32_t board, std::uint32_t sub, std::uint32_t section, const char* file,
                              QelDevManProgress progress, void* context) {
  Target target;
  if (const std::uint32_t status = FindTarget(board, sub, section, true, &target); status != kVkmOk) return status;
  if (file == nullptr) return kVkmNullPointer;
  // No single section can be dumped. The answer is chosen before any driver is needed.
  if (target.section != nullptr)
    return (target.section->attributes & kVkmSectionRegistryOnly) != 0 ? kVkmRegistryOnlySection
                                                                       : kVkmNotImplemented;
  VkmFlash flash{};
  if (const std::uint32_t status = BoundFlash(board, "QelReadFirmware", &flash); status != kVkmOk) return status;
  // The dump does not take the board's claim.
  return VkmDumpWholeFlash(flash, file, {progress, context});
}

std::uint32_t QelGetFirmwareDescInfo(std::uint32_t board, std::uint32_t sub, std::uint32_t section, void* out,
                                     std::uint32_t size) {
  Target target;
  // False here, so 65535 gets no whole-flash meaning and must be a section the model knows.
  if (const std::uint32_t status = FindTarget(board, sub, section, false, &target); status != kVkmOk) return status;
  if (out == nullptr) return kVkmNullPointer;
  if (size == 0) return kVkmZeroSize;
  VkmFlash flash{};
  if (const std::uint32_t status = BoundFlash(board, "QelGetFirmwareDescInfo", &flash); status != kVkmOk)
    return status;
  VkmFirmwareDescription record{};
  const std::uint32_t status = VkmDescribeSection(flash, *target.section, &record);
  // A short `size` gets a prefix of the record. On failure nothing is copied.
  if (status == kVkmOk) std::memcpy(out, &record, std::min<std::uint32_t>(size, sizeof record));
  return status;
}

std::uint32_t QelGetFirmwareState(std::uint32_t board, std::uint32_t sub, std::uint32_t section,
                                  std::uint32_t* state) {
  Target target;
  if (const std::uint32_t status = FindTarget(board, sub, section, false, &target); status != kVkmOk) return status;
  // Zeroed only after the pointer check, so every later failure leaves 0 in `*state`.
  if (state == nullptr) return kVkmNullPointer;
  *state = 0;
  VkmFlash flash{};
  if (const std::uint32_t status = BoundFlash(board, "QelGetFirmwareState", &flash); status != kVkmOk) return status;
  return VkmSectionState(flash, *target.section, state);
}

std::uint32_t QelGetFirmwarePrm(std::uint32_t board, std::uint32_t sub, std::uint32_t section, std::uint32_t prm,
                                std::uint32_t size, void* inOut) {
  Target target;
  if (const std::uint32_t status = FindTarget(board, sub, section, false, &target); status != kVkmOk) return status;
  // Parameters 13 and 28 need no bound driver, so they answer while the module is closed; the
  // target must still be valid.
  if (prm == kPrmOtherOpeners) return OtherOpeners(size, inOut);
  if (prm == kPrmBytesToSectorEnd) return BytesToSectorEnd(size, inOut);
  VkmFlash flash{};
  if (const std::uint32_t status = BoundFlash(board, "QelGetFirmwarePrm", &flash); status != kVkmOk) return status;
  if (prm == kPrmFlashHeader || prm == kPrmRegistryHeader)
    return HeaderParameter(flash, *target.section, prm, size, inOut);
  // The slot is taken from the bound driver's table; a missing slot is logged and answered with
  // 70.
  const auto get = ManagerSlotAs<ManDevicePrmFn>(*flash.face, kManGetDevicePrm);
  if (get == nullptr) {
    VKM_LOG_MISSING("%s: QelGetFirmwarePrm => Man_GetDevicePrm function not implemented.", kVkmLabel);
    return kVkmNotImplemented;
  }
  return get(board, target.section->sectionId, prm, size, inOut);
}

std::uint32_t QelSetFirmwarePrm(std::uint32_t board, std::uint32_t sub, std::uint32_t section, std::uint32_t prm,
                                std::uint32_t size, std::int64_t value) {
  Target target;
  if (const std::uint32_t status = FindTarget(board, sub, section, false, &target); status != kVkmOk) return status;
  // A parameter may erase or protect the flash that another programs.
  if (const std::uint32_t status = VkmFlashBusy(board); status != kVkmOk) return status;
  // The slot is fetched through VkmSlot, not through BoundFlash.
  const auto set = VkmSlot<ManDevicePrmFn>(kManSetDevicePrm);
  if (set == nullptr) {
    VKM_LOG_MISSING("%s: QelSetFirmwarePrm => Man_SetDevicePrm function not implemented.", kVkmLabel);
    return kVkmNotImplemented;
  }
  // The value is the address of the parameter's bytes, as the device manager passes it.
  return set(board, target.section->sectionId, prm, size, reinterpret_cast<void*>(value));
}
