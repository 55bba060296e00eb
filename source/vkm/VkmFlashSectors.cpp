// The flash's sector maps: five layouts of {start, size}, chosen by the
// board's flash kind; every board of this family has kind 3, 64 sectors of
// 64 KiB. And the room of a section, which the board library knows.
#include <array>

#include "source/vkm/VkmFirmware.h"
#include "source/vkm/VkmModule.h"

namespace {

constexpr std::uint32_t kPrmSectionSize = 23;

constexpr std::uint32_t kMaxSectors = 65;
struct Layout {
  std::array<VkmSector, kMaxSectors> sectors;
  std::uint32_t count;
};

// `count` sectors of `size` from `start`, then the tail sectors.
constexpr Layout Uniform(std::uint32_t start, std::uint32_t size, std::uint32_t count,
                         std::initializer_list<VkmSector> tail = {}) {
  Layout layout{};
  for (std::uint32_t i = 0; i < count; ++i) layout.sectors[layout.count++] = {start + i * size, size};
  for (const VkmSector& sector : tail) layout.sectors[layout.count++] = sector;
  return layout;
}

constexpr std::array<Layout, 5> kLayouts{{
    Uniform(0, 0x20000, 7, {{0xE0000, 0x18000}, {0xF8000, 0x2000}, {0xFA000, 0x2000}, {0xFC000, 0x4000}}),
    Uniform(0, 0x10000, 15, {{0xF0000, 0x8000}, {0xF8000, 0x2000}, {0xFA000, 0x2000}, {0xFC000, 0x4000}}),
    Uniform(0, 0x10000, 64),
    Uniform(0, 0x10000, 64),
    Uniform(0, 0x40000, 64),
}};

}  // namespace

std::uint32_t VkmSectorMap(std::uint32_t flashKind, const VkmSector** sectors, std::uint32_t* count) {
  std::uint32_t layout = flashKind;
  if (flashKind == 1 || flashKind == 318) layout = 1;
  else if (flashKind > 4) return kVkmZeroSize;
  *sectors = kLayouts[layout].sectors.data();
  *count = kLayouts[layout].count;
  return kVkmOk;
}

std::uint32_t VkmBytesToSectorEnd(std::uint32_t address, std::uint32_t* bytes) {
  const VkmSector* sectors = nullptr;
  std::uint32_t count = 0;
  if (const std::uint32_t status = VkmSectorMap(kVkmFlashKind, &sectors, &count); status != kVkmOk) return status;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (address < sectors[i].start || address - sectors[i].start >= sectors[i].size) continue;
    *bytes = sectors[i].start + sectors[i].size - address;
    return kVkmOk;
  }
  return kVkmIndexOutOfRange;
}

std::uint32_t VkmSectionRoom(const VkmFlash& flash, const VkmFlashSection& section, std::uint32_t* room) {
  const auto get = flash.face != nullptr ? ManagerSlotAs<ManDevicePrmFn>(*flash.face, kManGetDevicePrm) : nullptr;
  if (get == nullptr) {
    VKM_LOG_MISSING("%s: QelFlashWrite => Man_GetDevicePrm function not implemented.", kVkmLabel);
    return kVkmNotImplemented;
  }
  *room = 0;
  return get(flash.board, section.sectionId, kPrmSectionSize, sizeof *room, room);
}
