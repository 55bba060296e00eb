// The whole flash as one firmware image: dumped into a file with a
// whole-flash header (component 0xFFFF, firmware id = the flash kind), and
// loaded back sector by sector from such a file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/win/machine/paths.h"
#include "qellib/QelLog.h"
#include "source/vkm/VkmFirmware.h"
#include "source/vkm/VkmFirmwareFile.h"
#include "source/vkm/VkmModule.h"

namespace {

// Dump reads go to this section id, so the driver reads plain flash addresses.
constexpr std::uint32_t kAllSections = kVkmWholeFlash;

// A view of the flash kind's sector map. Total is the byte size that a whole-flash image must
// declare, and Largest sizes one buffer that serves every sector.
struct Sectors {
  const VkmSector* list = nullptr;
  std::uint32_t count = 0;
  std::uint32_t Total() const {
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) total += list[i].size;
    return total;
  }
  std::uint32_t Largest() const {
    std::uint32_t largest = 0;
    for (std::uint32_t i = 0; i < count; ++i) largest = std::max(largest, list[i].size);
    return largest;
  }
};

std::uint32_t Unsuitable(const VkmFlash& flash, const char* what, std::uint32_t found, std::uint32_t wanted) {
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s[%d]: ValidateFirmware: whole flash image %s [0x%x] is not [0x%x].",
            kVkmLabel, static_cast<int>(flash.board), what, found, wanted);
  return kVkmFirmwareUnsuitable;
}

// The size is checked even for an undated file; product, component and firmware id are checked
// only when the file is dated.
std::uint32_t ValidateImage(const VkmFlash& flash, const VkmFirmwareFile& file, const Sectors& sectors) {
  const CbhHeader& header = file.Header();
  if (header.firmwareSize != sectors.Total())
    return Unsuitable(flash, "firmware size", header.firmwareSize, sectors.Total());
  if (!file.Dated()) return kVkmOk;
  if (header.productId != kVkmProductId) return Unsuitable(flash, "product id", header.productId, kVkmProductId);
  if (header.componentId != kVkmWholeFlashComponent)
    return Unsuitable(flash, "component id", header.componentId, kVkmWholeFlashComponent);
  // The board library's whole-flash save leaves the firmware id unset.
  if (header.firmwareId != kVkmFlashKind && header.firmwareId != 0)
    return Unsuitable(flash, "firmware id", header.firmwareId, kVkmFlashKind);
  return kVkmOk;
}

// CbhDate takes minute, hour, day, month and full year in that order; tm_mon counts from 0, so
// January's 0 becomes 1, and tm_year counts from 1900.
CbhDate Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return CbhDate{static_cast<std::uint8_t>(local.tm_min), static_cast<std::uint8_t>(local.tm_hour),
                 static_cast<std::uint8_t>(local.tm_mday), static_cast<std::uint8_t>(local.tm_mon + 1),
                 static_cast<std::uint16_t>(local.tm_year + 1900)};
}

// Size and checksum start at 0; DumpSectors adds to them and writes the header a second time at
// the end.
CbhHeader DumpHeader() {
  CbhHeader header{};
  std::memcpy(header.magic, kCbhMagic.data(), kCbhMagic.size());
  header.headerVersion = 1;
  header.headerSize = kCbhHeaderSize;
  header.creationDate = header.modifyDate = Now();
  header.productId = kVkmProductId;
  header.componentId = kVkmWholeFlashComponent;
  header.firmwareId = kVkmFlashKind;
  // Copying at most size - 1 bytes keeps the zero that `header{}` left in the last byte, so the
  // comment is always terminated.
  std::strncpy(header.comment, kVkmBoardServerName, sizeof header.comment - 1);
  return header;
}

struct Closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The header is written first to reserve its place, then each sector's bytes follow in map order.
// If a read or write fails partway, the file starts with the header whose size and checksum are
// still 0.
std::uint32_t DumpSectors(const VkmFlash& flash, const Sectors& sectors, std::FILE* file, const VkmProgress& progress) {
  const ManFlashFn read = VkmFlashFunction(flash, kManFlashRead);
  if (read == nullptr) return kVkmNotImplemented;
  std::vector<std::uint8_t> sector(sectors.Largest());
  CbhHeader header = DumpHeader();
  if (std::fwrite(&header, sizeof header, 1, file) != 1) return kVkmFileWriteFailed;
  for (std::uint32_t i = 0; i < sectors.count; ++i) {
    const VkmSector& at = sectors.list[i];
    if (const std::uint32_t status = read(flash.board, kAllSections, at.start, at.size, sector.data());
        status != kVkmOk)
      return status;
    // The step is the 0-based sector index against the sector count, reported after the read and
    // before the write; the caller adds the final 1 of 1.
    progress(i, sectors.count);
    if (std::fwrite(sector.data(), 1, at.size, file) != at.size) return kVkmFileWriteFailed;
    header.firmwareSize += at.size;
    // The board library's whole-flash save adds the bytes signed: its images and these load alike.
    for (std::uint32_t b = 0; b < at.size; ++b) header.firmwareChecksum += VkmSignedByte(sector[b]);
  }
  // The checksum and size are known only now, so the header at offset 0 is rewritten.
  if (std::fseek(file, 0, SEEK_SET) != 0) return kVkmFileSeekFailed;
  return std::fwrite(&header, sizeof header, 1, file) == 1 ? kVkmOk : kVkmFileWriteFailed;
}

}  // namespace

std::uint32_t VkmDumpWholeFlash(const VkmFlash& flash, const char* path, const VkmProgress& progress) {
  Sectors sectors;
  std::uint32_t status = VkmSectorMap(kVkmFlashKind, &sectors.list, &sectors.count);
  if (status == kVkmOk) {
    std::unique_ptr<std::FILE, Closer> file(path != nullptr ? std::fopen(plat::native_path(path).c_str(), "wb")
                                                            : nullptr);
    // A path that is null or cannot be opened gives the file-open status without touching the
    // flash.
    status = file ? DumpSectors(flash, sectors, file.get(), progress) : kVkmFileOpenFailed;
    // The file is released and closed here so that a failing close can be reported, but only if
    // everything before it succeeded.
    if (file && std::fclose(file.release()) != 0 && status == kVkmOk) status = kVkmFileWriteFailed;
  }
  // Sent on every path, success or failure, once the sector map is found.
  progress(1, 1);
  return status;
}

std::uint32_t VkmProgramWholeFlash(const VkmFlash& flash, const char* path, const VkmProgress& progress) {
  Sectors sectors;
  if (const std::uint32_t status = VkmSectorMap(kVkmFlashKind, &sectors.list, &sectors.count); status != kVkmOk)
    return status;
  VkmFirmwareFile file;
  if (const std::uint32_t status = file.Open(path); status != kVkmOk) return status;
  if (const std::uint32_t status = ValidateImage(flash, file, sectors); status != kVkmOk) return status;
  // The data may carry either kind of sum, so images from the board library and from
  // VkmDumpWholeFlash both load.
  if (const std::uint32_t status = file.CheckData(flash.board, VkmFirmwareFile::Sum::kSignedOrUnsigned);
      status != kVkmOk)
    return status;
  const ManFlashFn write = VkmFlashFunction(flash, kManFlashWrite);
  if (write == nullptr) return kVkmNotImplemented;
  std::vector<std::uint8_t> sector(sectors.Largest());
  for (std::uint32_t i = 0; i < sectors.count; ++i) {
    const VkmSector& at = sectors.list[i];
    // A sector's flash address doubles as its offset in the image's data, so data byte n goes to
    // flash address n; ValidateImage ensured that the data cover every sector.
    std::uint32_t status = file.ReadData(at.start, std::span(sector.data(), at.size));
    if (status == kVkmOk) status = write(flash.board, 0, at.start, at.size, sector.data());
    // The first failing read or write stops the load, and the sectors before it stay written.
    if (status != kVkmOk) return status;
    progress(i, sectors.count);
  }
  return kVkmOk;
}
