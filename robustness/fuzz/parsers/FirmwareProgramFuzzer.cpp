// Firmware files fed to board management's programming, over a flash and an
// EEPROM kept in memory behind a server-driver table of their own: the
// file's header, lengths and checksum are checked before the flash is
// touched, so a refused file must leave it untouched, and a programmed one
// must stand in the flash as the file holds it.
//
// An input: u8 target (low 2 bits: the section; bit 2: the whole flash),
// u8 options, u8 the EEPROM's compatibility version, then the file's bytes.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "robustness/fuzz/FuzzSupport.h"
#include "source/vkm/VkmFirmware.h"
#include "tools/mkfirmware/firmware_file.h"

namespace {

using fuzz_support::SeedFile;

constexpr std::uint32_t kFlashBytes = 0x400000;
constexpr std::uint32_t kOutOfFlash = 51;
constexpr std::uint32_t kHeaderAreas = 0x3FB000;
constexpr std::uint32_t kHeaderAreasSize = 4 * 512;

std::vector<std::uint8_t>& Flash() {
  static std::vector<std::uint8_t> flash(kFlashBytes, 0xFF);
  return flash;
}
std::array<std::uint8_t, 256> g_eeprom{};
std::uint32_t g_writes = 0;

std::uint32_t FlashRead(std::uint32_t, std::uint32_t, std::uint32_t address, std::uint32_t size, void* buffer) {
  if (std::uint64_t{address} + size > kFlashBytes) return kOutOfFlash;
  std::memcpy(buffer, Flash().data() + address, size);
  return 0;
}

std::uint32_t FlashWrite(std::uint32_t, std::uint32_t, std::uint32_t address, std::uint32_t size, void* buffer) {
  if (std::uint64_t{address} + size > kFlashBytes) return kOutOfFlash;
  ++g_writes;
  std::memcpy(Flash().data() + address, buffer, size);
  return 0;
}

std::uint32_t EepromRead(std::uint32_t, std::uint32_t, std::uint32_t offset, void* buffer, std::uint32_t size) {
  if (std::uint64_t{offset} + size > g_eeprom.size()) return kOutOfFlash;
  std::memcpy(buffer, g_eeprom.data() + offset, size);
  return 0;
}

// A section's room, as the board library's section table gives it.
std::uint32_t Room(std::uint32_t section) {
  return section == 4 ? 0x1000 : section == 5 ? kFlashBytes : section <= 1 ? 0x1E0000 : 0;
}

// Device parameter 23: the section's room.
std::uint32_t DevicePrm(std::uint32_t, std::uint32_t section, std::uint32_t parameter, std::uint32_t size,
                        void* value) {
  if (parameter != 23 || size != 4) return 70;
  const std::uint32_t room = Room(section);
  std::memcpy(value, &room, sizeof room);
  return 0;
}

std::uint32_t RegistryKey(std::uint32_t, std::uint32_t section, std::uint32_t size, char* text) {
  std::snprintf(text, size, "Fuzz\\Section %u", section);
  return 0;
}

QelManagerInterface MakeTable() {
  QelManagerInterface face{};
  face.slot[kManFlashRead] = reinterpret_cast<QelManagerEntry>(&FlashRead);
  face.slot[kManFlashWrite] = reinterpret_cast<QelManagerEntry>(&FlashWrite);
  face.slot[kManEepromReadData] = reinterpret_cast<QelManagerEntry>(&EepromRead);
  face.slot[kManGetRegistryFirmwareKey] = reinterpret_cast<QelManagerEntry>(&RegistryKey);
  face.slot[kManGetDevicePrm] = reinterpret_cast<QelManagerEntry>(&DevicePrm);
  return face;
}

VkmFlashSection Section(std::uint32_t attributes, std::uint32_t id, std::uint32_t offset, std::uint32_t index) {
  VkmFlashSection section{};
  section.attributes = attributes;
  section.sectionId = id;
  section.flashOffset = offset;
  section.headerIndex = index;
  section.headerBase = attributes == 0x006 ? 0 : 0x3FB000;
  section.headerSize = attributes == 0x006 ? 0 : 512;
  return section;
}

const std::array<VkmFlashSection, 4> kSections{Section(0x231, 0, 0x200000, 0), Section(0x22C, 1, 0, 1),
                                                Section(0x221, 4, 0x3FF000, 2), Section(0x006, 2, 0, 0)};

std::vector<std::uint8_t> Input(std::uint8_t target, std::uint8_t compatibility,
                                const mkfirmware::FirmwareRecipe& recipe) {
  std::vector<std::uint8_t> input{target, 0, compatibility};
  const std::vector<std::uint8_t> file = mkfirmware::make_firmware_file(recipe);
  input.insert(input.end(), file.begin(), file.end());
  return input;
}

std::vector<SeedFile> Seeds() {
  using plat::board::FpgaKind;
  mkfirmware::FirmwareRecipe main = mkfirmware::default_firmware_recipe(FpgaKind::kMain);
  main.payload_size = 600;
  mkfirmware::FirmwareRecipe xio = mkfirmware::default_firmware_recipe(FpgaKind::kXio);
  xio.payload_size = 300;
  mkfirmware::FirmwareRecipe undated = main;
  undated.modified = CbhDate{};
  mkfirmware::FirmwareRecipe record = main;
  record.form = mkfirmware::FirmwareForm::kRecord;
  return {{"main-section", Input(1, 1, main)},
          {"xio-registry", Input(3, 0, xio)},
          {"undated-test-section", Input(2, 0, undated)},
          {"record-form", Input(1, 0, record)},
          {"whole-flash-refused", Input(4, 0, main)}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::Machine();
  fuzz_support::WriteSeedsIfAsked(Seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const QelManagerInterface face = MakeTable();
  const VkmFlash flash{&face, 0};
  g_eeprom[17] = data[2];
  const std::span<const std::uint8_t> bytes(data + 3, size - 3);
  const std::string path = fuzz_support::WriteMachineFile("firmware.cbf", bytes);
  g_writes = 0;
  const bool whole = (data[0] & 0x4) != 0;
  const VkmFlashSection& section = kSections[data[0] & 0x3];
  const std::uint32_t status = whole ? VkmProgramWholeFlash(flash, path.c_str(), {})
                                     : VkmProgramSection(flash, section, data[0] & 0x3, 0, path.c_str(), data[1], {});
  // A refused file (unsuitable, disagreeing with its header, unreadable, or
  // running past the flash) never reaches the flash.
  const bool refused = status == kVkmFirmwareUnsuitable || status == kVkmChecksumDiffers ||
                       status == kVkmFileReadFailed || status == kVkmFileSeekFailed || status == kOutOfFlash;
  if (refused && g_writes != 0) __builtin_trap();
  // A programmed section holds the file's data.
  if (status == 0 && !whole && (section.attributes & kVkmSectionRegistryOnly) == 0 && g_writes > 1) {
    CbhHeader header{};
    std::memcpy(&header, bytes.data(), sizeof header);
    // Never past the section's room.
    if (header.firmwareSize > Room(section.sectionId)) __builtin_trap();
    const std::uint64_t end = std::uint64_t{section.flashOffset} + header.firmwareSize;
    const bool clearOfHeaders = end <= kHeaderAreas || section.flashOffset >= kHeaderAreas + kHeaderAreasSize;
    if (clearOfHeaders &&
        std::memcmp(Flash().data() + section.flashOffset, bytes.data() + header.headerSize, header.firmwareSize) != 0)
      __builtin_trap();
  }
  return 0;
}
