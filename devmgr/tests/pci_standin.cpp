// A PCI access library of the tests' own, loaded as "QelPci.dll" by a
// device manager started beside it: the functions and their configuration
// words a test writes into "<machine>/pci-standin.ini",
//   [Bus] Last=<the last bus number> (0 when not set)
//   [<bus>:<slot>.<function>] <offset as 0x%02x>=<dword>, Bar<i>Length=<length>
// Words not written read 0; a function without a section reads all ones.
#include <cstdio>
#include <string>

#include "platform/support/qelpci.h"
#include "platform/win/machine/machine.h"
#include "platform/win/registry/profile.h"

namespace {

std::string Settings() { return plat::machine_path("pci-standin.ini"); }

std::string Section(std::uint32_t address) {
  char name[32];
  std::snprintf(name, sizeof name, "%u:%u.%u", address >> 8 & 0xFF, address >> 3 & 0x1F, address & 7);
  return name;
}

bool Present(std::uint32_t address) {
  char keys[8] = {};
  plat::get_private_profile_string(Section(address).c_str(), nullptr, "", keys, sizeof keys, Settings().c_str());
  return keys[0] != '\0';
}

std::uint32_t Number(const std::string& section, const char* key) {
  return plat::get_private_profile_int(section.c_str(), key, 0, Settings().c_str());
}

// The dword holding `reg`, shifted so that `reg`'s byte comes first.
std::uint32_t Shifted(std::uint32_t address, std::uint16_t reg) {
  if (!Present(address)) return 0xFFFFFFFF;
  char key[8];
  std::snprintf(key, sizeof key, "0x%02x", reg & 0xFC);
  return Number(Section(address), key) >> (8 * (reg & 3));
}

}  // namespace

QELPCI_EXPORT std::uint32_t QelPciIsPciBios() { return Number("Bus", "Last") << 24 | 1; }

QELPCI_EXPORT std::uint8_t QelPciGetByte(std::uint32_t address, std::uint16_t reg) {
  return static_cast<std::uint8_t>(Shifted(address, reg));
}

QELPCI_EXPORT std::uint16_t QelPciGetWord(std::uint32_t address, std::uint16_t reg) {
  return static_cast<std::uint16_t>(Shifted(address, reg));
}

QELPCI_EXPORT std::uint32_t QelPciGetDword(std::uint32_t address, std::uint16_t reg) {
  return Shifted(address, reg);
}

QELPCI_EXPORT std::uint32_t QelPciGetAddrLen(std::uint32_t address, std::uint8_t bar) {
  const std::string key = "Bar" + std::to_string(bar) + "Length";
  return Present(address) ? Number(Section(address), key.c_str()) : 0;
}
