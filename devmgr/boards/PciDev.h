// One PCI function's configuration space, copied through the PCI access
// library ("QelPci.dll"), and the names "pci_id.ini" gives its ids.
#pragma once

#include <cstdint>

// The maker's vendor id, and the vendor whose devices have a section of their own.
inline constexpr std::uint16_t kMakerVendorId = 0x11EC;
inline constexpr std::uint16_t kPevVendorId = 0x112F;

// Register words: high byte the size in bytes (1, 2, 3 or 4), low byte the offset.
inline constexpr std::uint16_t kRegVendorId = 512;
inline constexpr std::uint16_t kRegDeviceId = 514;
inline constexpr std::uint16_t kRegClassCode = 777;
inline constexpr std::uint16_t kRegSubsystemVendorId = 556;
inline constexpr std::uint16_t kRegSubsystemId = 558;
inline constexpr std::uint16_t kRegBar0 = 0x410;
inline constexpr std::uint16_t kRegHeaderType = 0x10E;

inline constexpr const char* kPciNamesFile = "pci_id.ini";

class CPciDev {
 public:
  // `location`: bus in the high byte, device and function in the low one.
  // `size`: the configuration bytes kept, 1 to 256 (any other size keeps 64).
  CPciDev(std::uint16_t location, std::int32_t size, bool readBars);
  virtual ~CPciDev();

  // Reads the configuration again; whether the function answered.
  bool ReadConfiguration(std::uint16_t location, bool readBars);
  // A register of the copy (refresh bit 0: read from the function first);
  // 0xFFFFFFFF beyond the bytes kept.
  std::uint32_t Read(std::uint16_t registerWord, std::uint32_t refresh);
  bool IsPresent() const { return present_ != 0; }
  std::uint16_t Location() const { return location_; }
  std::int32_t Size() const { return size_; }
  bool IsPciToPciBridge() const { return isBridge_ != 0; }
  std::uint64_t BarBase(std::uint32_t index) const { return index < 6 ? barBases_[index] : 0; }
  std::uint64_t BarLength(std::uint32_t index) const { return index < 6 ? barLengths_[index] : 0; }
  bool NamesAvailable() const { return namesAvailable_ != 0; }
  const char* NamesFile() const { return namesFile_; }

  // Each writes nothing and answers false when no names are available.
  bool GetVendorName(char* buffer, std::uint32_t size);
  bool GetClassName(char* buffer, std::uint32_t size);
  bool GetDeviceName(char* buffer, std::uint32_t size);

 private:
  void ReadBars();
  void FindNamesFile();
  std::uint16_t NamedVendor();

  std::uint32_t present_ = 0;
  std::uint32_t namesAvailable_ = 0;
  std::int32_t size_ = 64;
  std::uint16_t location_ = 0;
  std::uint8_t configuration_[256] = {};
  std::uint64_t barBases_[6] = {};
  std::uint64_t barLengths_[6] = {};
  std::uint32_t isBridge_ = 0;
  char namesFile_[260] = {};
};
