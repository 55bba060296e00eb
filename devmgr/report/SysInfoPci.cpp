// The header's PCI configuration: every present function of every bus,
// named from "pci_id.ini", with its first 64 configuration bytes.
#include <cstdio>
#include <string>

#include "devmgr/boards/PciDev.h"
#include "devmgr/report/SysInfo.h"
#include "driver/user/pci/QelPciBinding.h"

namespace {

// kReportedBytes is handed to each CPciDev, and WriteFunction dumps the same 64 bytes as 4 rows of
// 4 words.
constexpr std::uint32_t kSlots = 32;
constexpr std::uint32_t kFunctions = 8;
constexpr std::int32_t kReportedBytes = 64;
constexpr std::uint32_t kMultiFunction = 0x80;

// Writes a title line, four lines of four 32-bit words, then an empty line. For example, row 2 and
// column 3 read offset 16*2+4*3 = 44, which is printed as 2Ch.
void WriteFunction(std::FILE* file, CPciDev& device, std::uint32_t bus, std::uint32_t slot, std::uint32_t function) {
  char name[256] = {}, vendor[256] = {};
  device.GetDeviceName(name, sizeof name);
  device.GetVendorName(vendor, sizeof vendor);
  char line[768];
  std::snprintf(line, sizeof line, "%s from %s (bus %u, slot %u, function %u)", name, vendor, bus, slot, function);
  SysInfo::WriteLine(file, 1, 2, line);
  for (std::uint32_t row = 0; row < 4; ++row) {
    std::string words;
    for (std::uint32_t column = 0; column < 4; ++column) {
      const std::uint32_t offset = 16 * row + 4 * column;
      char word[32];
      std::snprintf(word, sizeof word, "%02Xh: %08lx  ", offset,
                    static_cast<unsigned long>(device.Read(static_cast<std::uint16_t>(0x400 | offset), 0)));
      words += word;
    }
    SysInfo::WriteLine(file, 1, 2, words.c_str());
  }
  SysInfo::WriteLine(file, 1, 0, "");
}

}  // namespace

// The top byte of QelPciIsPciBios is the last bus number. A result whose top byte is 3 gives buses
// 0 to 3, a count of 4.
std::uint32_t SysInfo::PciBusCount() { return (QelPciIsPciBios() >> 24) + 1; }

void SysInfo::WritePciConfiguration(std::FILE* file) {
  bool found = false;
  const std::uint32_t buses = PciBusCount();
  for (std::uint32_t bus = 0; bus < buses; ++bus) {
    for (std::uint32_t slot = 0; slot < kSlots; ++slot) {
      for (std::uint32_t function = 0; function < kFunctions; ++function) {
        const auto location = static_cast<std::uint16_t>(QelPciAddress(bus, slot, function));
        // A fresh CPciDev is made for each location, and its presence is asked again in the break
        // test below.
        CPciDev device(location, kReportedBytes, false);
        // found stays false only when no function on any bus answered, and only then is the
        // closing line about the names file written.
        if (device.IsPresent()) {
          found = true;
          WriteFunction(file, device, bus, slot, function);
        }
        // A slot without function 0, or whose function 0 is a single
        // function, has no other functions to look at.
        if (function == 0 && (!device.IsPresent() || (device.Read(kRegHeaderType, 0) & kMultiFunction) == 0)) break;
      }
    }
  }
  if (!found) {
    char line[128];
    std::snprintf(line, sizeof line, "Could not find configuration file:  %s\r\n", kPciNamesFile);
    WriteLine(file, 1, 1, line);
  }
}
