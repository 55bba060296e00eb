// The board table: built from the server driver's board count and each
// board's I/O-board parameter, read by every board-management slot.
#include "source/vkm/VkmBoardModel.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "qellib/QelLog.h"
#include "source/vkm/VkmModule.h"

namespace {

// I/O-board presence is read as a one-byte device parameter, and any nonzero byte means fitted.
constexpr std::uint32_t kPrmIoBoardPresent = 3;
// All four main-board sections share this one 512-byte header area and tell their headers apart by
// headerIndex 0 to 3.
constexpr std::uint32_t kHeaderArea = 0x3FB000;
constexpr std::uint32_t kHeaderAreaSize = 512;

// section{} zero-fills the record first. The name therefore stays terminated after the character
// copy, and the legacy fields stay at 0 (kVkmLegacyNone) for every section built here.
constexpr VkmFlashSection Section(std::uint32_t attributes, std::uint32_t id, std::uint32_t offset,
                                  std::uint32_t headerIndex, std::uint32_t headerBase, std::uint32_t headerSize,
                                  const char* name) {
  VkmFlashSection section{};
  section.attributes = attributes;
  section.sectionId = id;
  section.flashOffset = offset;
  section.headerIndex = headerIndex;
  section.headerBase = headerBase;
  section.headerSize = headerSize;
  for (std::size_t i = 0; name[i] != '\0'; ++i) section.name[i] = name[i];
  return section;
}

constexpr std::array<VkmFlashSection, 4> kMainSections{{
    Section(0x231, 0, 0x200000, 0, kHeaderArea, kHeaderAreaSize, "ACU/DTE + PCIe x4 Interface Backup"),
    Section(0x22C, 1, 0, 1, kHeaderArea, kHeaderAreaSize, "ACU/DTE + PCIe x4 Interface"),
    Section(0x221, 4, 0x3FF000, 2, kHeaderArea, kHeaderAreaSize, "Test Flash Section"),
    Section(0x221, 5, 0, 3, kHeaderArea, kHeaderAreaSize, "Flash ALL"),
}};
// The I/O board's only section has no header area: its base and size are 0.
constexpr std::array<VkmFlashSection, 1> kIoSections{{Section(0x006, 2, 0, 0, 0, 0, "XIO Firmware")}};

// The EEPROM indexes 0 and 2 are the ones passed to the server driver's EEPROM reads and writes
// for these components.
const VkmEepromComponent kMainEeprom{VkmMainTemplate().rows, VkmMainTemplate().count, 0};
const VkmEepromComponent kIoEeprom{VkmIoTemplate().rows, VkmIoTemplate().count, 2};

// device{} zeroes the name, and strncpy copies at most 63 bytes, so the name is always terminated.
// Each sub-device gets exactly one EEPROM component.
VkmSubDevice SubDevice(const char* name, const VkmEepromComponent* eeprom, const VkmFlashSection* sections,
                       std::uint32_t sectionCount) {
  VkmSubDevice device{};
  std::strncpy(device.name, name, sizeof device.name - 1);
  device.eeproms = eeprom;
  device.eepromCount = 1;
  device.sections = sections;
  device.sectionCount = sectionCount;
  return device;
}

// The board table and its count are shared by every accessor below. constinit makes them zero
// before any call, so queries made before QelInitBoards see no boards.
constinit std::array<VkmBoardEntry, kVkmMaxBoards> g_boards{};
constinit std::uint32_t g_boardCount = 0;

// Answers 0 when the server driver's slot is missing (with a log line) or its call fails.
// Otherwise the count is masked to its low byte and capped at kVkmMaxBoards: for example 0x112
// gives 0x12 = 18, which becomes 16.
std::uint32_t ServerDriverBoards() {
  const auto boards = VkmSlot<ManGetNBoardsFn>(kManGetNBoards);
  if (boards == nullptr) {
    VKM_LOG_MISSING("%s: HDInterface_QelGetNBoards => Man_GetNBoards Function Not Implemented.", kVkmLabel);
    return 0;
  }
  std::uint32_t count = 0;
  if (boards(&count) != kVkmOk) return 0;
  // A table of 16 boards: a larger count is taken as 16.
  return std::min<std::uint32_t>(count & 0xFF, kVkmMaxBoards);
}

// A missing slot, a failed read or a zero byte all count as no I/O board.
bool IoBoardFitted(std::uint32_t board) {
  const auto get = VkmSlot<ManDevicePrmFn>(kManGetDevicePrm);
  std::uint8_t present = 0;
  return get != nullptr && get(board, 0, kPrmIoBoardPresent, 1, &present) == kVkmOk && present != 0;
}

}  // namespace

// The table and count are cleared first, so a second call that finds fewer boards leaves no
// entries from the first. g_boardCount is set only after every entry is built. Board indexes are
// 0-based here. Each board gets the main sub-device, plus the I/O board as sub-device 1 when
// IoBoardFitted says so.
std::uint32_t QelInitBoards(std::uint32_t* count) {
  if (count == nullptr) return kVkmNullPointer;
  g_boards = {};
  g_boardCount = 0;
  const std::uint32_t boards = ServerDriverBoards();
  *count = boards;
  for (std::uint32_t board = 0; board < boards; ++board) {
    VkmBoardEntry& entry = g_boards[board];
    entry.sub[0] = SubDevice(kVkmBoardServerName, &kMainEeprom, kMainSections.data(), kMainSections.size());
    entry.subCount = 1;
    if (IoBoardFitted(board)) {
      entry.sub[1] = SubDevice("XIO Board", &kIoEeprom, kIoSections.data(), kIoSections.size());
      entry.subCount = 2;
    }
  }
  g_boardCount = boards;
  return kVkmOk;
}

std::uint32_t VkmModelBoardCount() { return g_boardCount; }

// An out-of-range board returns before *entry is written, so the caller's pointer keeps its old
// value.
std::uint32_t VkmModelBoard(std::uint32_t board, const VkmBoardEntry** entry) {
  if (board >= g_boardCount) return kVkmIndexOutOfRange;
  *entry = &g_boards[board];
  return kVkmOk;
}

std::uint32_t VkmModelSubDevice(std::uint32_t board, std::uint32_t sub, const VkmSubDevice** device) {
  const VkmBoardEntry* entry = nullptr;
  if (const std::uint32_t status = VkmModelBoard(board, &entry); status != kVkmOk) return status;
  if (sub >= entry->subCount) return kVkmIndexOutOfRange;
  *device = &entry->sub[sub];
  return kVkmOk;
}

// Every sub-device of this family has one EEPROM component: the slots work on the first.
std::uint32_t VkmModelEeprom(std::uint32_t board, std::uint32_t sub, const VkmEepromComponent** eeprom) {
  const VkmSubDevice* device = nullptr;
  if (const std::uint32_t status = VkmModelSubDevice(board, sub, &device); status != kVkmOk) return status;
  *eeprom = device->eeproms;
  return kVkmOk;
}

std::uint32_t VkmModelSection(std::uint32_t board, std::uint32_t sub, std::uint32_t section,
                              const VkmFlashSection** record) {
  const VkmSubDevice* device = nullptr;
  if (const std::uint32_t status = VkmModelSubDevice(board, sub, &device); status != kVkmOk) return status;
  if (section >= device->sectionCount) return kVkmIndexOutOfRange;
  *record = &device->sections[section];
  return kVkmOk;
}

// A row past the end answers 0, the same offset a row at the image's start would give.
std::uint32_t EepromFieldOffset(std::uint32_t row, const VkmFieldRow* rows, std::uint32_t count) {
  return row < count ? rows[row].offset : 0;
}
