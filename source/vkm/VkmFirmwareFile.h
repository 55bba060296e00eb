// A firmware file being programmed: its header as the file holds it, and its
// firmware data, checked whole (length and checksum) before anything of it
// reaches the flash, then read piece by piece.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "driver/user/firmware/CbhRecords.h"

// A byte as a whole-flash checksum adds it: signed, widened to 32 bits.
inline std::uint32_t VkmSignedByte(std::uint8_t byte) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(byte)));
}

// A buffer for firmware data, empty (with its log line) when memory runs out.
using VkmBytes = std::unique_ptr<std::uint8_t[]>;
VkmBytes VkmAllocateBytes(std::size_t count);

class VkmFirmwareFile {
 public:
  // Reads the header (a file that begins with one of at most 256 bytes: 57
  // otherwise) and opens the data; 0, 61, 59, 62 or 57.
  std::uint32_t Open(const char* path);
  const CbhHeader& Header() const { return header_; }
  // The header's bytes as the file holds them (its size field, at most 256).
  const std::uint8_t* HeaderBytes() const { return headerBytes_; }
  std::uint32_t HeaderLength() const { return headerLength_; }
  std::uint32_t FirmwareSize() const { return header_.firmwareSize; }
  // The header's modification date is set (a file without one skips the
  // checks against its destination).
  bool Dated() const;
  // The file holds the header's firmware size of data and its byte sum is
  // the header's checksum; 99 otherwise (59, 62 when the file fails). A
  // section's data adds its bytes unsigned; a whole-flash image adds them
  // signed, or unsigned as this module's dumps did before.
  enum class Sum { kUnsigned, kSignedOrUnsigned };
  std::uint32_t CheckData(std::uint32_t board, Sum sum = Sum::kUnsigned) const;
  // Bytes of the firmware data from `offset`; 59, or 62 with its log line
  // when they cannot be read.
  std::uint32_t ReadData(std::uint32_t offset, std::span<std::uint8_t> out) const;

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  std::string path_;
  CbhHeader header_{};
  std::uint8_t headerBytes_[kCbhWorkBufferSize] = {};
  std::uint32_t headerLength_ = 0;
};
