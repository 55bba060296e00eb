// Programming one flash section from a firmware file. The whole file is
// checked (destination, length, checksum, the section's room) and the chunks
// are planned before the flash is touched, so a file or a section that does
// not fit leaves the flash and the registry as they were.
#include <algorithm>
#include <vector>

#include "qellib/QelLog.h"
#include "source/vkm/VkmFirmware.h"
#include "source/vkm/VkmFirmwareFile.h"
#include "source/vkm/VkmModule.h"

namespace {

constexpr std::uint32_t kCompatibilityOffset = 17;
constexpr std::uint32_t kFlashBytes = 0x400000;

struct Chunk {
  std::uint32_t address;
  std::uint32_t size;
};

std::uint32_t CompatibilityVersion(const VkmFlash& flash, std::uint32_t eepromIndex, std::uint8_t* version) {
  const auto read = flash.face != nullptr ? ManagerSlotAs<ManEepromFn>(*flash.face, kManEepromReadData) : nullptr;
  if (read == nullptr) {
    VKM_LOG_MISSING("%s: QelEEPromRead => Man_Eeprom_ReadData function not implemented.", kVkmLabel);
    return kVkmNotImplemented;
  }
  return read(flash.board, eepromIndex, kCompatibilityOffset, version, 1);
}

// The file's header against its destination (a file without a modification
// date is taken for any section).
std::uint32_t Validate(const VkmFlash& flash, const VkmFirmwareFile& file, const VkmFlashSection& section,
                       std::uint32_t eepromIndex) {
  const CbhHeader& header = file.Header();
  const int board = static_cast<int>(flash.board);
  // A header over no data is a damaged file: taken, it would put a new header
  // (and registry entry) over the old data, which no programming replaced.
  if (header.firmwareSize == 0) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s[%d]: ValidateFirmware: CBH firmware size is 0, the file is damaged.",
              kVkmLabel, board);
    return kVkmFirmwareUnsuitable;
  }
  if (header.firmwareSize > kFlashBytes) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s[%d]: ValidateFirmware: CBH firmware size [0x%x] exceeds the flash.",
              kVkmLabel, board, header.firmwareSize);
    return kVkmFirmwareUnsuitable;
  }
  if (!file.Dated()) return kVkmOk;
  if (header.productId != kVkmProductId) {
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "%s[%d]: ValidateFirmware: CBH ProductId [0x%x] does not match Product [0x%x].", kVkmLabel, board,
              header.productId, kVkmProductId);
    return kVkmFirmwareUnsuitable;
  }
  if (header.componentId != section.sectionId) {
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "%s[%d]: ValidateFirmware: CBH ComponentId [0x%x] does not match destination ComponentId [0x%x].",
              kVkmLabel, board, header.componentId, section.sectionId);
    return kVkmFirmwareUnsuitable;
  }
  std::uint8_t compatibility = 0;
  if (const std::uint32_t status = CompatibilityVersion(flash, eepromIndex, &compatibility); status != kVkmOk)
    return status;
  if (compatibility > header.compatibilityVersion) {
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "%s[%d]: ValidateFirmware: CBH Compatibility Version [%d] is older than destination Compatibility "
              "Version [%d].",
              kVkmLabel, board, static_cast<int>(header.compatibilityVersion), static_cast<int>(compatibility));
    return kVkmFirmwareUnsuitable;
  }
  return kVkmOk;
}

// Each chunk runs from its start to the end of the sector that holds it.
std::uint32_t PlanChunks(std::uint32_t start, std::uint32_t size, std::vector<Chunk>* chunks) {
  for (std::uint32_t done = 0; done < size;) {
    std::uint32_t room = 0;
    if (const std::uint32_t status = VkmBytesToSectorEnd(start + done, &room); status != kVkmOk) return status;
    const std::uint32_t count = std::min(room, size - done);
    chunks->push_back({start + done, count});
    done += count;
  }
  return kVkmOk;
}

// The chunk's bytes padded with 0xFF to whole words.
std::uint32_t WriteChunk(const VkmFlash& flash, const VkmFirmwareFile& file, const VkmFlashSection& section,
                         const Chunk& chunk, std::uint32_t dataOffset) {
  const std::uint32_t padded = (chunk.size + 3) & ~3u;
  const VkmBytes bytes = VkmAllocateBytes(padded);
  if (!bytes) return kVkmNoMemory;
  std::fill_n(bytes.get(), padded, std::uint8_t{0xFF});
  if (const std::uint32_t status = file.ReadData(dataOffset, std::span(bytes.get(), chunk.size)); status != kVkmOk)
    return status;
  const ManFlashFn write = VkmFlashFunction(flash, kManFlashWrite);
  if (write == nullptr) return kVkmNotImplemented;
  return write(flash.board, section.sectionId, chunk.address, padded, bytes.get());
}

// The flash already holds this firmware: its header gives the file's
// creation date, checksum and size, and its data are the file's (a section
// changed behind the module's back is written again).
bool FlashHoldsIt(const VkmFlash& flash, const VkmFlashSection& section, const VkmFirmwareFile& file) {
  CbhHeader inFlash{};
  if (VkmReadFlashHeader(flash, section, &inFlash) != kVkmOk || !VkmSameFirmware(inFlash, file.Header()))
    return false;
  bool holds = false;
  return VkmFlashHoldsData(flash, section, file, &holds) == kVkmOk && holds;
}

// No header describes data the flash does not hold: the data are read back
// before the header goes in.
std::uint32_t CheckWritten(const VkmFlash& flash, const VkmFlashSection& section, const VkmFirmwareFile& file,
                           const char* path) {
  bool holds = false;
  if (const std::uint32_t status = VkmFlashHoldsData(flash, section, file, &holds); status != kVkmOk) return status;
  if (holds) return kVkmOk;
  LogPutLog(kQelLogError, __FILE__, __LINE__,
            "%s[%d]: QelFlashWrite => the flash of section [0x%x] does not hold the data of %s.", kVkmLabel,
            static_cast<int>(flash.board), section.sectionId, path);
  return kVkmChecksumDiffers;
}

// Data past the section's room would overwrite the next section or the
// header areas, and the board would boot from neither.
std::uint32_t FitsSection(const VkmFlash& flash, const VkmFlashSection& section, const VkmFirmwareFile& file) {
  std::uint32_t room = 0;
  if (const std::uint32_t status = VkmSectionRoom(flash, section, &room); status != kVkmOk) return status;
  if (file.FirmwareSize() <= room) return kVkmOk;
  LogPutLog(kQelLogError, __FILE__, __LINE__,
            "%s[%d]: ValidateFirmware: CBH firmware size [0x%x] exceeds the room of section [0x%x]: 0x%x.", kVkmLabel,
            static_cast<int>(flash.board), file.FirmwareSize(), section.sectionId, room);
  return kVkmFirmwareUnsuitable;
}

std::uint32_t ProgramData(const VkmFlash& flash, const VkmFlashSection& section, const VkmFirmwareFile& file,
                          const std::vector<Chunk>& chunks, const VkmProgress& progress) {
  if (const std::uint32_t status = VkmFillHeaderArea(flash, section); status != kVkmOk) return status;
  std::uint32_t written = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (const std::uint32_t status = WriteChunk(flash, file, section, chunks[i], written); status != kVkmOk)
      return status;
    written += chunks[i].size;
    progress(i, chunks.size() + 1);
  }
  return kVkmOk;
}

}  // namespace

void VkmProgress::operator()(std::uint64_t step, std::uint64_t total) const {
  if (callback != nullptr) callback(step, total, reinterpret_cast<std::uint64_t>(context));
}

std::uint32_t VkmProgramSection(const VkmFlash& flash, const VkmFlashSection& section, std::uint32_t sectionIndex,
                                std::uint32_t eepromIndex, const char* path, std::uint8_t options,
                                const VkmProgress& progress) {
  VkmFirmwareFile file;
  if (const std::uint32_t status = file.Open(path); status != kVkmOk) return status;
  if (const std::uint32_t status = Validate(flash, file, section, eepromIndex); status != kVkmOk) return status;
  if (const std::uint32_t status = file.CheckData(flash.board); status != kVkmOk) return status;
  if ((section.attributes & kVkmSectionRegistryOnly) != 0)
    return VkmStoreRegistryHeader(flash, section, sectionIndex, path);
  std::vector<Chunk> chunks;
  if (const std::uint32_t status = PlanChunks(section.flashOffset, file.FirmwareSize(), &chunks); status != kVkmOk)
    return status;
  if (const std::uint32_t status = FitsSection(flash, section, file); status != kVkmOk) return status;
  std::uint32_t status = kVkmOk;
  if ((options & kVkmProgramAlways) != 0 || !FlashHoldsIt(flash, section, file)) {
    if (status = ProgramData(flash, section, file, chunks, progress); status != kVkmOk) return status;
    status = CheckWritten(flash, section, file, path);
  }
  if (status == kVkmOk) status = VkmWriteHeaderArea(flash, section, file.HeaderBytes(), file.HeaderLength());
  progress(1, 1);
  if (status != kVkmOk) return status;
  return VkmStoreRegistryHeader(flash, section, sectionIndex, path);
}
