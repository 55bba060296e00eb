// A section's firmware data as the flash holds them, read back through the
// server driver a sector at most at a time: against a firmware file, or
// summed against a header's checksum.
#include <algorithm>
#include <cstring>

#include "source/vkm/VkmFirmware.h"
#include "source/vkm/VkmFirmwareFile.h"
#include "source/vkm/VkmModule.h"

namespace {

constexpr std::uint32_t kPiece = 0x10000;

// Hands each piece of `size` bytes of the section's data to `take` (its
// offset within the data, its bytes) until `take` answers false.
template <typename Take>
std::uint32_t ReadPieces(const VkmFlash& flash, const VkmFlashSection& section, std::uint32_t size, Take take) {
  const ManFlashFn read = VkmFlashFunction(flash, kManFlashRead);
  if (read == nullptr) return kVkmNotImplemented;
  const VkmBytes piece = VkmAllocateBytes(std::min(size, kPiece));
  if (!piece) return kVkmNoMemory;
  for (std::uint32_t done = 0; done < size;) {
    const std::uint32_t count = std::min(kPiece, size - done);
    if (const std::uint32_t status = read(flash.board, section.sectionId, section.flashOffset + done, count,
                                          piece.get());
        status != kVkmOk)
      return status;
    if (!take(done, std::span<const std::uint8_t>(piece.get(), count))) break;
    done += count;
  }
  return kVkmOk;
}

}  // namespace

std::uint32_t VkmFlashHoldsData(const VkmFlash& flash, const VkmFlashSection& section, const VkmFirmwareFile& file,
                                bool* holds) {
  *holds = false;
  const VkmBytes expected = VkmAllocateBytes(std::min(file.FirmwareSize(), kPiece));
  if (!expected) return kVkmNoMemory;
  std::uint32_t fileStatus = kVkmOk;
  bool same = true;
  const std::uint32_t status =
      ReadPieces(flash, section, file.FirmwareSize(), [&](std::uint32_t offset, std::span<const std::uint8_t> bytes) {
        fileStatus = file.ReadData(offset, std::span(expected.get(), bytes.size()));
        same = fileStatus == kVkmOk && std::memcmp(expected.get(), bytes.data(), bytes.size()) == 0;
        return same;
      });
  if (status != kVkmOk) return status;
  if (fileStatus != kVkmOk) return fileStatus;
  *holds = same;
  return kVkmOk;
}

std::uint32_t VkmFlashDataSum(const VkmFlash& flash, const VkmFlashSection& section, std::uint32_t size,
                              std::uint32_t* sum) {
  *sum = 0;
  return ReadPieces(flash, section, size, [sum](std::uint32_t, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) *sum += byte;
    return true;
  });
}
