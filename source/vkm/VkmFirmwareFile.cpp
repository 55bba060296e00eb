/*
 * Opens a firmware file, checks its data and reads that data piece by piece for programming. Open
 * parses the leading header with Cbh_ReadFromFile into a fixed buffer, copies it into header_,
 * then opens the file for data reads. CheckData and ReadData use file_ and header_, so both need a
 * successful Open first. Data offsets count from the end of the header. CheckData streams the
 * firmware through one 64 KiB block, summing it both unsigned and as signed bytes, and accepts the
 * header's checksum according to the caller's Sum choice.
 */
#include "source/vkm/VkmFirmwareFile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "driver/user/firmware/Cbh.h"
#include "platform/win/machine/paths.h"
#include "qellib/QelLog.h"
#include "source/vkm/VkmFirmware.h"
#include "source/vkm/VkmModule.h"

namespace {

constexpr std::uint32_t kReadBlock = 0x10000;

}  // namespace

VkmBytes VkmAllocateBytes(std::size_t count) {
  // nothrow new gives null instead of throwing, so an allocation failure comes back as an empty
  // VkmBytes for the caller to turn into a status.
  VkmBytes bytes(new (std::nothrow) std::uint8_t[count]);
  if (!bytes)
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: QelFlashWrite => Not enough memory to allocate buffer.", kVkmLabel);
  return bytes;
}

std::uint32_t VkmFirmwareFile::Open(const char* path) {
  if (path == nullptr || path[0] == '\0') return kVkmFileOpenFailed;
  std::uint32_t form = 0;
  const QelHwStatus status = Cbh_ReadFromFile(path, headerBytes_, sizeof headerBytes_, &headerLength_, &form);
  // The reader allocates nothing: it runs out of room only for a header
  // whose size field passes its buffer.
  if (status == QELHW_ERROR_INSUFFICIENT_MEMORY) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: ValidateFirmware: %s has a header of more than %u bytes.",
              kVkmLabel, path, static_cast<unsigned>(sizeof headerBytes_));
    return kVkmFirmwareUnsuitable;
  }
  if (status != QELHW_OK) return VkmFileStatus(status, kVkmFirmwareUnsuitable);
  // A form other than a header, or fewer bytes than kCbhHeaderSize, could not fill header_ by the
  // memcpy that follows.
  if (form != kCbhFormHeader || headerLength_ < kCbhHeaderSize) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: ValidateFirmware: %s does not begin with a firmware header.",
              kVkmLabel, path);
    return kVkmFirmwareUnsuitable;
  }
  std::memcpy(&header_, headerBytes_, sizeof header_);
  file_.reset(std::fopen(plat::native_path(path).c_str(), "rb"));
  path_ = path;
  // path_ names the file in ReadData's log line.
  return file_ ? kVkmOk : kVkmFileOpenFailed;
}

bool VkmFirmwareFile::Dated() const {
  const CbhDate& date = header_.modifyDate;
  return date.year != 0 && date.month != 0 && date.day != 0;
}

std::uint32_t VkmFirmwareFile::ReadData(std::uint32_t offset, std::span<std::uint8_t> out) const {
  // The header's bytes are skipped, so offset 0 is the first byte of firmware data.
  if (std::fseek(file_.get(), static_cast<long>(header_.headerSize) + offset, SEEK_SET) != 0)
    return kVkmFileSeekFailed;
  if (std::fread(out.data(), 1, out.size(), file_.get()) == out.size()) return kVkmOk;
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: QelFlashWrite => Could not read file %s.", kVkmLabel,
            path_.c_str());
  return kVkmFileReadFailed;
}

std::uint32_t VkmFirmwareFile::CheckData(std::uint32_t board, Sum accepted) const {
  if (std::fseek(file_.get(), 0, SEEK_END) != 0) return kVkmFileSeekFailed;
  const long length = std::ftell(file_.get());
  const std::uint64_t wanted = std::uint64_t{header_.headerSize} + header_.firmwareSize;
  // A file shorter than header plus firmware size skips the summing loop, since whole stays false,
  // and ends in the mismatch log line and 99.
  bool whole = length >= 0 && static_cast<std::uint64_t>(length) >= wanted;
  std::uint32_t sum = 0, signedSum = 0;
  const VkmBytes block = VkmAllocateBytes(kReadBlock);
  if (!block) return kVkmNoMemory;
  for (std::uint32_t done = 0; whole && done < header_.firmwareSize;) {
    // Example: a firmwareSize of 0x18000 is read as 0x10000 bytes, then 0x8000.
    const std::uint32_t count = std::min(kReadBlock, header_.firmwareSize - done);
    const std::uint32_t status = ReadData(done, std::span(block.get(), count));
    if (status != kVkmOk) return status;
    for (std::uint32_t i = 0; i < count; ++i) {
      sum += block[i];
      signedSum += VkmSignedByte(block[i]);
    }
    done += count;
  }
  // The signed sum counts only when the caller allows it; with the default Sum::kUnsigned the data
  // must match the unsigned sum.
  const bool signedTaken = accepted == Sum::kSignedOrUnsigned && signedSum == header_.firmwareChecksum;
  if (whole && (sum == header_.firmwareChecksum || signedTaken)) return kVkmOk;
  LogPutLog(kQelLogError, __FILE__, __LINE__,
            "%s[%d]: ValidateFirmware: firmware data (%ld bytes, sum 0x%x) does not match its header (%u + %u bytes, "
            "checksum 0x%x).",
            kVkmLabel, static_cast<int>(board), length, sum, header_.headerSize, header_.firmwareSize,
            header_.firmwareChecksum);
  return kVkmChecksumDiffers;
}
