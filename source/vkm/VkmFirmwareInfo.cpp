// What a flash section holds: its firmware description and version text,
// and its state (the flash's header against the registry's, and the flash's
// data against its header).
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "driver/user/firmware/Cbh.h"
#include "source/vkm/VkmFirmware.h"
#include "source/vkm/VkmModule.h"

namespace {

constexpr std::uint32_t kPrmMultiFirmwareConfig = 8;
constexpr std::uint32_t kMultiFirmwareConfigSize = 276;
constexpr std::uint32_t kMultiFirmwareFlagsOffset = 8;
constexpr std::uint32_t kMultiFirmwareEnabled = 0x8;
// When neither bit is set after the header comparison, the flash data are summed against the flash
// header.
constexpr std::uint32_t kDifferenceBits = kCbhHeadersDiffer | kCbhHeadersContentDiffer;

// A registry-only section keeps no header on the flash, so its header comes from the registry
// copy.
std::uint32_t SectionHeader(const VkmFlash& flash, const VkmFlashSection& section, CbhHeader* header) {
  if ((section.attributes & kVkmSectionRegistryOnly) != 0) return VkmReadRegistryHeader(flash, section, header);
  return VkmReadFlashHeader(flash, section, header);
}

void VersionText(const CbhHeader& header, char* text, std::size_t size) {
  const CbhVersion& v = header.productVersion;
  const unsigned major = v.major, minor = v.minor, third = v.third, build = v.build;
  if (build != 0) std::snprintf(text, size, "%u.%02u.%02u.%04u", major, minor, third, build);
  else if (third != 0) std::snprintf(text, size, "%u.%02u Beta %u", major, minor, third);
  else std::snprintf(text, size, "%u.%02u", major, minor);
}

bool MultiFirmwareInUse(const VkmFlash& flash, const VkmFlashSection& section) {
  // Without the server driver table or its device-parameter slot, or when the read fails, the
  // section counts as outside a multi-firmware configuration.
  const auto get = flash.face != nullptr ? ManagerSlotAs<ManDevicePrmFn>(*flash.face, kManGetDevicePrm) : nullptr;
  std::array<std::uint8_t, kMultiFirmwareConfigSize> record{};
  if (get == nullptr ||
      get(flash.board, section.sectionId, kPrmMultiFirmwareConfig, kMultiFirmwareConfigSize, record.data()) != kVkmOk)
    return false;
  std::uint32_t flags = 0;
  std::memcpy(&flags, record.data() + kMultiFirmwareFlagsOffset, sizeof flags);
  // With 0x8 set, bit 0 is dropped from the test and only 0x4 decides; flags 0x9 gives false,
  // flags 0x1 gives true.
  if ((flags & kMultiFirmwareEnabled) != 0) flags &= ~1u;
  return (flags & 0x5) != 0;
}

// A header that describes more data than the section has room for: the data
// ran into what follows it, and the board boots from no such image.
bool BeyondItsRoom(const VkmFlash& flash, const VkmFlashSection& section, const CbhHeader& header) {
  std::uint32_t room = 0;
  // A failed room lookup counts as fitting, so no bit is set for it.
  return VkmSectionRoom(flash, section, &room) == kVkmOk && header.firmwareSize > room;
}

// The section's data on the flash add up to the checksum its header gives:
// data changed behind the module, or an older image under a newer header,
// do not.
bool DataAsItsHeaderSays(const VkmFlash& flash, const VkmFlashSection& section, const CbhHeader& header) {
  std::uint32_t sum = 0;
  // A failed read counts as data that do not match.
  return VkmFlashDataSum(flash, section, header.firmwareSize, &sum) == kVkmOk && sum == header.firmwareChecksum;
}

}  // namespace

std::uint32_t VkmDescribeSection(const VkmFlash& flash, const VkmFlashSection& section,
                                 VkmFirmwareDescription* record) {
  std::memset(record, 0, sizeof *record);
  std::memcpy(record->sectionName, section.name, sizeof record->sectionName - 1);
  record->attributes = section.attributes;
  record->sectionId = section.sectionId;
  std::array<std::uint8_t, kCbhWorkBufferSize> header{};
  auto* asHeader = reinterpret_cast<CbhHeader*>(header.data());
  const std::uint32_t status = SectionHeader(flash, section, asHeader);
  // Without the server driver nothing can be told.
  if (status == kVkmNotImplemented) return status;
  // An invalid header, a failed read or a header the formatter rejects still returns 0, with
  // placeholder texts in the record.
  if (status != kVkmOk || !Cbh_IsValid(header.data(), kCbhHeaderSize) ||
      Cbh_FormatVersionInfo(header.data(), record->description, sizeof record->description) != QELHW_OK) {
    std::snprintf(record->description, sizeof record->description, "No Firmware Description Available.\r");
    std::snprintf(record->versionText, sizeof record->versionText, "No Firmware Version Info Available.");
    return kVkmOk;
  }
  VersionText(*asHeader, record->versionText, sizeof record->versionText);
  return kVkmOk;
}

std::uint32_t VkmSectionState(const VkmFlash& flash, const VkmFlashSection& section, std::uint32_t* state) {
  *state = MultiFirmwareInUse(flash, section) ? kVkmStateMultiFirmware : 0;
  CbhHeader inFlash{}, inRegistry{};
  bool flashRead = false;
  if ((section.attributes & kVkmSectionRegistryOnly) == 0) {
    flashRead = VkmReadFlashHeader(flash, section, &inFlash) == kVkmOk;
    // An unreadable flash header sets the differ bit, and flashRead stays false, which skips the
    // comparisons below.
    if (!flashRead) *state |= kCbhHeadersDiffer;
    else if (BeyondItsRoom(flash, section, inFlash)) *state |= kCbhHeadersContentDiffer;
  }
  // A failed registry read returns its status, and *state keeps the bits set so far.
  if (const std::uint32_t status = VkmReadRegistryHeader(flash, section, &inRegistry); status != kVkmOk)
    return status;
  if (!Cbh_IsValid(&inRegistry, kCbhHeaderSize)) {
    *state |= kVkmRegistryHeaderInvalid;
    return kVkmOk;
  }
  if (!flashRead) return kVkmOk;
  const std::uint32_t flashSize = inFlash.headerSize, registrySize = inRegistry.headerSize;
  // Each header is compared over its own headerSize, or kCbhHeaderSize when that is smaller.
  const std::int32_t differences = Cbh_CompareHeaders(&inFlash, std::min(flashSize, kCbhHeaderSize), &inRegistry,
                                                      std::min(registrySize, kCbhHeaderSize));
  // Only the kCbhHeadersDiffer bits of a positive comparison result are kept.
  if (differences > 0) *state |= static_cast<std::uint32_t>(differences) & kCbhHeadersDiffer;
  if (!VkmSameFirmware(inFlash, inRegistry)) *state |= kCbhHeadersContentDiffer;
  // The flash data are summed only when no difference bit is set, including the one BeyondItsRoom
  // sets for a header that overruns its room.
  if ((*state & kDifferenceBits) == 0 && !DataAsItsHeaderSays(flash, section, inFlash))
    *state |= kCbhHeadersContentDiffer;
  return kVkmOk;
}
