/*
 * Copies one PCI function's configuration space into a local buffer and names its vendor, class
 * and device from an INI names file. The constructor clamps the kept size, reads the configuration
 * (and optionally the BARs), then looks for the names file; that order matters because a missing
 * names file clears present_ after the read has set it. Read serves every register from the copy,
 * refreshing from the function only on request. Each name getter formats ids as INI keys and falls
 * back on the section's "default" entry when a key is absent.
 */
#include "devmgr/boards/PciDev.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "devmgr/CommandLine.h"
#include "devmgr/Environment.h"
#include "driver/user/pci/QelPciBinding.h"
#include "platform/win/registry/profile.h"

namespace {

constexpr std::int32_t kDefaultSize = 64;
constexpr std::int32_t kLargestSize = 256;
constexpr std::uint32_t kBridgeClassMask = 0xFFFF00;
constexpr std::uint32_t kPciToPciBridge = 0x060400;
constexpr std::uint8_t kBridgeBaseClass = 0x06;
constexpr std::uint32_t kMemoryType64 = 2;

// Lower-case hex with at least four digits: vendor 0x11EC becomes "0x11ec" and base class 2
// becomes "0x0002".
std::string Key(std::uint32_t id) {
  char key[16];
  std::snprintf(key, sizeof key, "0x%04x", id);
  return key;
}

// The section's "default" entry, or an empty string when the section has none.
std::string Default(const char* file, const char* section) {
  char name[256] = {};
  plat::get_private_profile_string(section, "default", "", name, sizeof name, file);
  return name;
}

// A name of the file: the key's, else the section's "default".
std::string Lookup(const char* file, const char* section, std::uint32_t id) {
  char name[256] = {};
  plat::get_private_profile_string(section, Key(id).c_str(), Default(file, section).c_str(), name, sizeof name, file);
  return name;
}

// The lookup's default is kMissing, so the answer equals it only when the key is absent from the
// section.
bool HasKey(const char* file, const char* section, std::uint32_t id) {
  char name[256] = {};
  constexpr const char* kMissing = "\x01";
  plat::get_private_profile_string(section, Key(id).c_str(), kMissing, name, sizeof name, file);
  return std::strcmp(name, kMissing) != 0;
}

// Truncates to size - 1 characters and always terminates; false only for a null buffer or zero
// size.
bool Answer(const std::string& name, char* buffer, std::uint32_t size) {
  if (buffer == nullptr || size == 0) return false;
  std::snprintf(buffer, size, "%s", name.c_str());
  return true;
}

// A names file counts as usable only when [General] Version is nonzero; a missing file reads as 0.
std::int32_t Version(const std::string& file) {
  return static_cast<std::int32_t>(plat::get_private_profile_int("General", "Version", 0, file.c_str()));
}

}  // namespace

CPciDev::CPciDev(std::uint16_t location, std::int32_t size, bool readBars)
    : size_(size >= 1 && size <= kLargestSize ? size : kDefaultSize) {
  ReadConfiguration(location, readBars);
  FindNamesFile();
}

CPciDev::~CPciDev() = default;

// First the names file beside the program, then the one under the VELISKDIR folder's "bin"
// directory.
void CPciDev::FindNamesFile() {
  const std::string directory = ProgramDirectory();
  const std::string beside = directory + kPciNamesFile;
  if (!directory.empty() && Version(beside) != 0) {
    std::snprintf(namesFile_, sizeof namesFile_, "%s", beside.c_str());
    namesAvailable_ = 1;
    return;
  }
  std::string folder = EnvironmentValue("VELISKDIR");
  // A separator is added when missing, so folder "A" gives "A\bin\pci_id.ini".
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  std::snprintf(namesFile_, sizeof namesFile_, "%sbin\\%s", folder.c_str(), kPciNamesFile);
  // With VELISKDIR unset namesFile_ still holds "bin\pci_id.ini", but names stay unavailable.
  namesAvailable_ = !folder.empty() && Version(namesFile_) != 0 ? 1 : 0;
  // Without names a function cannot be reported.
  if (namesAvailable_ == 0) present_ = 0;
}

// Everything is cleared before the presence test, so a function that does not answer leaves zeroed
// copies and isBridge_ 0.
bool CPciDev::ReadConfiguration(std::uint16_t location, bool readBars) {
  location_ = location;
  std::memset(configuration_, 0, sizeof configuration_);
  std::memset(barBases_, 0, sizeof barBases_);
  std::memset(barLengths_, 0, sizeof barLengths_);
  isBridge_ = 0;
  // The 16-bit vendor id at offset 0 reads 0xFFFF when no function answers at the location.
  present_ = QelPciGetWord(location_, 0) != 0xFFFF ? 1 : 0;
  if (present_ == 0) return false;
  for (std::int32_t offset = 0; offset < size_; offset += 4) {
    const std::uint32_t word = QelPciGetDword(location_, static_cast<std::uint16_t>(offset));
    // Copies only up to size_: with size 62 the last dword at offset 60 contributes just 2 bytes.
    std::memcpy(configuration_ + offset, &word, static_cast<std::size_t>(std::min(4, size_ - offset)));
  }
  // Class code is 3 bytes at offset 9 (777 = 0x309); the mask drops the programming-interface
  // byte, leaving base 0x06, sub 0x04.
  isBridge_ = (Read(kRegClassCode, 0) & kBridgeClassMask) == kPciToPciBridge ? 1 : 0;
  if (readBars) ReadBars();
  return true;
}

void CPciDev::ReadBars() {
  const bool bridge = (Read(kRegClassCode, 0) >> 16 & 0xFF) == kBridgeBaseClass;
  // Bridges are skipped unless their subsystem vendor is the maker's.
  if (bridge && Read(kRegSubsystemVendorId, 0) != kMakerVendorId) return;
  for (std::uint32_t bar = 0; bar < 6; ++bar) {
    barLengths_[bar] = QelPciGetAddrLen(location_, static_cast<std::uint8_t>(bar));
    // A BAR of zero length keeps base 0 from the memset in ReadConfiguration.
    if (barLengths_[bar] == 0) continue;
    const std::uint32_t low = Read(static_cast<std::uint16_t>(kRegBar0 + 4 * bar), 0);
    barBases_[bar] = low;
    // Bit 0 clear marks a memory BAR and type bits 1-2 equal to 2 mark 64-bit; the base keeps
    // these low bits as read.
    const bool memory64 = (low & 1) == 0 && (low >> 1 & 3) == kMemoryType64;
    // The next BAR's dword becomes the high half and is skipped, so its length stays 0; BAR 5
    // cannot start a pair.
    if (memory64 && bar + 1 < 6) {
      barBases_[bar] |= std::uint64_t{Read(static_cast<std::uint16_t>(kRegBar0 + 4 * (bar + 1)), 0)} << 32;
      ++bar;
    }
  }
}

// registerWord 0x410 means 4 bytes at offset 0x10; with size_ 16 it exceeds the bytes kept and
// answers 0xFFFFFFFF.
std::uint32_t CPciDev::Read(std::uint16_t registerWord, std::uint32_t refresh) {
  const std::uint32_t bytes = registerWord >> 8, offset = registerWord & 0xFF;
  if (bytes < 1 || bytes > 4 || offset + bytes > static_cast<std::uint32_t>(size_)) return 0xFFFFFFFFu;
  if ((refresh & 1) != 0) {
    std::uint32_t value = 0;
    const auto reg = static_cast<std::uint16_t>(offset);
    if (bytes == 1)
      value = QelPciGetByte(location_, reg);
    else if (bytes == 2)
      value = QelPciGetWord(location_, reg);
    else
      value = QelPciGetDword(location_, reg);
    // A refreshed value also updates the copy, so later reads without refresh see it.
    std::memcpy(configuration_ + offset, &value, bytes);
  }
  std::uint32_t value = 0;
  std::memcpy(&value, configuration_ + offset, bytes);
  return value;
}

// A device of another vendor whose subsystem vendor is the maker's is named under the maker.
std::uint16_t CPciDev::NamedVendor() {
  const auto vendor = static_cast<std::uint16_t>(Read(kRegVendorId, 0));
  if (vendor != kMakerVendorId && vendor != kPevVendorId && Read(kRegSubsystemVendorId, 0) == kMakerVendorId)
    return kMakerVendorId;
  return vendor;
}

bool CPciDev::GetVendorName(char* buffer, std::uint32_t size) {
  if (namesAvailable_ == 0) return false;
  return Answer(Lookup(namesFile_, "PCI Vendor ID", NamedVendor()), buffer, size);
}

bool CPciDev::GetClassName(char* buffer, std::uint32_t size) {
  if (namesAvailable_ == 0) return false;
  const std::uint32_t classCode = Read(kRegClassCode, 0);
  const std::uint32_t base = classCode >> 16 & 0xFF, sub = classCode >> 8 & 0xFF;
  // A base class absent from "PCI Class Code" takes that section's default; a present one names
  // the section where the sub-class is looked up, falling back on that section's default.
  if (!HasKey(namesFile_, "PCI Class Code", base))
    return Answer(Default(namesFile_, "PCI Class Code"), buffer, size);
  const std::string section = Lookup(namesFile_, "PCI Class Code", base);
  return Answer(Lookup(namesFile_, section.c_str(), sub), buffer, size);
}

// Maker and Pev devices use their own device-id sections, boards with the maker's subsystem vendor
// use the subsystem id, and anything else is named by its class.
bool CPciDev::GetDeviceName(char* buffer, std::uint32_t size) {
  if (namesAvailable_ == 0) return false;
  const auto vendor = static_cast<std::uint16_t>(Read(kRegVendorId, 0));
  if (vendor == kMakerVendorId)
    return Answer(Lookup(namesFile_, "Habrix PCI Device ID", Read(kRegDeviceId, 0)), buffer, size);
  if (vendor == kPevVendorId)
    return Answer(Lookup(namesFile_, "Habrix Pev Device ID", Read(kRegDeviceId, 0)), buffer, size);
  if (Read(kRegSubsystemVendorId, 0) == kMakerVendorId)
    return Answer(Lookup(namesFile_, "Habrix PCI Sub-System ID", Read(kRegSubsystemId, 0)), buffer, size);
  return GetClassName(buffer, size);
}
