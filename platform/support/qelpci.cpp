// The PCI access library stand-in "QelPci.dll": configuration space of the
// kernel host's simulated bus, read and written through its board control
// interface. Without a kernel host there is no bus: reads answer all ones,
// writes fail and searches find nothing.
#include "platform/support/qelpci.h"

#include <algorithm>
#include <atomic>
#include <type_traits>
#include <cstring>

#include "platform/support/qelpci_bus.h"

namespace {

using plat::support::PciFunctionRef;

constexpr std::uint32_t kDriverVersion = 0x00030100;
constexpr std::uint16_t kConfigSize = 256;

// The bus limit the searches honour, shared by every caller and thread; 255, the largest bus an
// address word can hold, lets every bus through until QelPciSetBusNumber lowers it.
std::atomic<std::uint32_t> g_last_bus{255};

// Only the low 16 bits (bus, device, function) pick the function, so two words that differ only
// above bit 15 name the same function.
bool find(std::uint32_t address, PciFunctionRef* function) {
  return plat::support::pci_find_function(plat::support::pci_bus_functions(), address & 0xFFFF, function);
}

std::uint32_t read(std::uint32_t address, std::uint16_t reg, std::uint32_t width) {
  // All ones of the asked width, e.g. width 1 gives 0xFF and width 2 gives 0xFFFF; width 4 is set
  // apart because shifting a 32-bit 1 by 32 is undefined.
  const std::uint32_t absent = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  PciFunctionRef function{};
  std::uint32_t value = 0;
  // A function that is found but refuses the read also answers all ones, so a failed read cannot
  // be told from a register holding all ones.
  if (!find(address, &function) || !plat::support::pci_config_read(function, reg, width, &value)) return absent;
  return value;
}

std::uint8_t write(std::uint32_t address, std::uint16_t reg, std::uint32_t width, std::uint32_t value) {
  PciFunctionRef function{};
  return find(address, &function) && plat::support::pci_config_write(function, reg, width, value) ? 1 : 0;
}

// The index-th function on buses up to the limit for which `matches` holds.
template <class Match>
std::uint32_t search(std::uint16_t index, Match matches) {
  // Counts matches so far: index 1 answers the second match in the order pci_bus_functions lists
  // them. Functions past the bus limit are skipped before matching and never count; the limit is
  // loaded afresh for each function, so a change during a search applies to the functions after
  // it.
  std::uint16_t seen = 0;
  for (const auto& function : plat::support::pci_bus_functions()) {
    if (((function.address >> 8) & 0xFF) > g_last_bus.load()) continue;
    if (!matches(function)) continue;
    if (seen++ == index) return function.address;
  }
  return kQelPciNotFound;
}

// The dword at 0x08 carries the revision in its low byte, so shifting by 8 leaves the 24-bit class
// code; a failed read answers 0xFFFFFFFF, which no 24-bit code can equal.
std::uint32_t class_code_of(const PciFunctionRef& function) {
  std::uint32_t value = 0;
  if (!plat::support::pci_config_read(function, 0x08, 4, &value)) return 0xFFFFFFFFu;
  return value >> 8;
}

}  // namespace

QELPCI_EXPORT std::uint32_t QelPciGetDriverVersion() { return kDriverVersion; }

// 1 when there is a bus at all, with the highest bus number that holds a
// function in the top byte (the buses a scan must walk).
QELPCI_EXPORT std::uint32_t QelPciIsPciBios() {
  const auto functions = plat::support::pci_bus_functions();
  if (functions.empty()) return 0;
  std::uint32_t last_bus = 0;
  // The highest bus number seen, e.g. functions on buses 0 and 2 answer 2 << 24 | 1 = 0x02000001.
  for (const auto& function : functions) last_bus = std::max(last_bus, (function.address >> 8) & 0xFF);
  return last_bus << 24 | 1;
}

QELPCI_EXPORT std::uint8_t QelPciGetByte(std::uint32_t address, std::uint16_t reg) {
  return static_cast<std::uint8_t>(read(address, reg, 1));
}

QELPCI_EXPORT std::uint16_t QelPciGetWord(std::uint32_t address, std::uint16_t reg) {
  return static_cast<std::uint16_t>(read(address, reg, 2));
}

QELPCI_EXPORT std::uint32_t QelPciGetDword(std::uint32_t address, std::uint16_t reg) { return read(address, reg, 4); }

QELPCI_EXPORT std::uint8_t QelPciPutByte(std::uint32_t address, std::uint16_t reg, std::uint8_t value) {
  return write(address, reg, 1, value);
}

QELPCI_EXPORT std::uint8_t QelPciPutWord(std::uint32_t address, std::uint16_t reg, std::uint16_t value) {
  return write(address, reg, 2, value);
}

QELPCI_EXPORT std::uint8_t QelPciPutDword(std::uint32_t address, std::uint16_t reg, std::uint32_t value) {
  return write(address, reg, 4, value);
}

QELPCI_EXPORT std::uint32_t QelPciFindDevice(std::uint16_t vendor, std::uint16_t device, std::uint16_t index) {
  return search(index, [&](const PciFunctionRef& function) {
    std::uint32_t ids = 0;
    // Vendor id in the low 16 bits of dword 0, device id in the high 16; a function whose read
    // fails never matches.
    return plat::support::pci_config_read(function, 0, 4, &ids) && (ids & 0xFFFF) == vendor && (ids >> 16) == device;
  });
}

QELPCI_EXPORT std::uint32_t QelPciFindClassCode(std::uint32_t class_code, std::uint16_t index) {
  // Only the low 24 bits of class_code are compared, so bits the caller sets above them are
  // ignored.
  return search(index, [&](const PciFunctionRef& function) { return class_code_of(function) == (class_code & 0xFFFFFF); });
}

QELPCI_EXPORT std::uint32_t QelPciIsDisplayDevice(std::uint16_t location) {
  PciFunctionRef function{};
  if (!find(location, &function)) return 0;
  // The top byte of the 24-bit class code is the base class; 0x03 is the display controller class.
  return (class_code_of(function) >> 16) == 0x03 ? 1 : 0;
}

// exchange sets the new limit and answers the one it replaced in a single atomic step.
QELPCI_EXPORT std::uint32_t QelPciSetBusNumber(std::uint8_t last_bus) { return g_last_bus.exchange(last_bus); }

// Sizes a BAR the way firmware does: all ones written, the mask read back,
// the original put back.
QELPCI_EXPORT std::uint32_t QelPciGetAddrLen(std::uint32_t address, std::uint8_t bar) {
  PciFunctionRef function{};
  if (bar > 5 || !find(address, &function)) return 0;
  // BARs lie four bytes apart from 0x10, e.g. bar 2 at 0x18; bar above 5 was refused above.
  const std::uint32_t reg = 0x10 + 4u * bar;
  std::uint32_t original = 0, mask = 0;
  if (!plat::support::pci_config_read(function, reg, 4, &original) ||
      !plat::support::pci_config_write(function, reg, 4, 0xFFFFFFFFu) ||
      !plat::support::pci_config_read(function, reg, 4, &mask))
    return 0;
  // The original value is put back so the BAR decodes where it did before sizing.
  plat::support::pci_config_write(function, reg, 4, original);
  // Bit 0 set marks an I/O BAR with two low flag bits; a memory BAR has four. E.g. a memory BAR
  // reading back 0xFFFFF00C masks to 0xFFFFF000.
  mask &= (original & 1) ? 0xFFFFFFFCu : 0xFFFFFFF0u;
  // A mask of 0 means the BAR decodes nothing; otherwise its two's complement is the length, e.g.
  // 0xFFFFF000 gives 0x1000.
  return mask == 0 ? 0 : ~mask + 1;
}

QELPCI_EXPORT std::uint32_t QelPciGetData(std::uint32_t address, std::uint16_t offset, std::uint16_t length,
                                          void* data) {
  PciFunctionRef function{};
  // The sum is taken in 32 bits, so offset 250 with length 10 gives 260 and is refused instead of
  // wrapping.
  if (data == nullptr || std::uint32_t{offset} + length > kConfigSize || !find(address, &function)) return 0;
  auto* out = static_cast<std::uint8_t*>(data);
  for (std::uint16_t i = 0; i < length; ++i) {
    std::uint32_t value = 0;
    // One byte at a time; a failed byte answers 0 with the bytes before it already copied into
    // data.
    if (!plat::support::pci_config_read(function, offset + i, 1, &value)) return 0;
    out[i] = static_cast<std::uint8_t>(value);
  }
  return 1;
}

// The binding's function types and these definitions must agree.
static_assert(std::is_same_v<decltype(&QelPciGetByte), QelPciGetByteFn>);
static_assert(std::is_same_v<decltype(&QelPciGetWord), QelPciGetWordFn>);
static_assert(std::is_same_v<decltype(&QelPciGetDword), QelPciGetDwordFn>);
static_assert(std::is_same_v<decltype(&QelPciPutWord), QelPciPutWordFn>);
static_assert(std::is_same_v<decltype(&QelPciFindClassCode), QelPciFindClassCodeFn>);
static_assert(std::is_same_v<decltype(&QelPciGetData), QelPciGetDataFn>);
