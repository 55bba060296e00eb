// Native buffer files and the pieces both file kinds share.
#include "source/QelBuff/BufferFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/win/machine/disk_files.h"
#include "platform/win/machine/paths.h"
#include "source/QelBuff/BufferFileIo.h"

// A disk file only: a pipe, a device or a folder is refused at once, never
// waited on.
BufferFileHandle BufferFileOpen(const char* fileName, const char* mode) {
  // A null or empty name opens nothing and yields an empty handle, which callers read as failure:
  // kBufferFileCannotCreate when saving, kBufferFileCannotOpen when loading.
  if (fileName == nullptr || fileName[0] == '\0') return nullptr;
  return BufferFileHandle(plat::open_disk_file(plat::native_path(fileName), mode));
}

bool BufferFileSkip(std::FILE* file, std::uint64_t size) {
  // The skip is a relative seek by a signed off_t, so a count above off_t's maximum cannot be
  // expressed and is refused instead of turning negative.
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  // A zero skip succeeds without touching the stream.
  return size == 0 || ::fseeko(file, static_cast<off_t>(size), SEEK_CUR) == 0;
}

std::uint64_t BufferMemoryLineBytes(const BufferDescriptor& buffer) {
  // Bytes a line fills in memory: the packed bits rounded up to whole bytes, capped at
  // elementSize*width. For example, 12 bits per element at width 5 gives (60+7)>>3 = 8; with
  // elementSize 2 the cap is 10, so the result is 8.
  const std::uint64_t packed = (std::uint64_t{buffer.bitsPerElement} * buffer.width + 7) >> 3;
  return std::min<std::uint64_t>(packed, std::uint64_t{buffer.elementSize} * buffer.width);
}

namespace {

std::byte* LineAddress(const BufferDescriptor& buffer, std::uint32_t line) {
  // Lines are bytesPerLine apart from dataAddress. The product is taken in 64 bits so a large
  // stride times a high line number does not wrap.
  return reinterpret_cast<std::byte*>(buffer.dataAddress) + std::uint64_t{buffer.bytesPerLine} * line;
}

}  // namespace

std::uint32_t BufferSaveRaw(const BufferDescriptor* buffer, const char* fileName) {
  if (buffer == nullptr || buffer->dataAddress == 0) return kBufferFileUnsupported;
  BufferFileHandle file = BufferFileOpen(fileName, "wb");
  if (!file) return kBufferFileCannotCreate;
  // File layout: the magic, then the first kBufferDescriptorStoredBytes of the descriptor as raw
  // bytes, then height lines of elementSize*width bytes each.
  if (!BufferFileWrite(file.get(), kBufferFileMagic, sizeof kBufferFileMagic) ||
      !BufferFileWrite(file.get(), buffer, kBufferDescriptorStoredBytes))
    return kBufferFileBadWrite;
  const std::uint64_t fileLine = std::uint64_t{buffer->elementSize} * buffer->width;
  const std::uint64_t memoryLine = BufferMemoryLineBytes(*buffer);
  // The vector starts zeroed, and each line overwrites only its first memoryLine bytes, so the
  // padding up to fileLine is written as zeros. memoryLine never exceeds fileLine because
  // BufferMemoryLineBytes caps it there.
  std::vector<std::byte> line(fileLine);
  for (std::uint32_t y = 0; y < buffer->height; ++y) {
    std::memcpy(line.data(), LineAddress(*buffer, y), memoryLine);
    if (!BufferFileWrite(file.get(), line.data(), fileLine)) return kBufferFileBadWrite;
  }
  // The flush makes a write error still held in the stream show up as kBufferFileBadWrite. The
  // handle closes the file on return.
  return std::fflush(file.get()) == 0 ? kBufferFileOk : kBufferFileBadWrite;
}

namespace {

std::uint32_t ReadRawHeader(std::FILE* file, BufferDescriptor* header) {
  char magic[sizeof kBufferFileMagic];
  // The magic is compared before the descriptor is read. A wrong magic or a short file gives
  // kBufferFileBadRead.
  if (!BufferFileRead(file, magic, sizeof magic) || std::memcmp(magic, kBufferFileMagic, sizeof magic) != 0 ||
      !BufferFileRead(file, header, kBufferDescriptorStoredBytes))
    return kBufferFileBadRead;
  return kBufferFileOk;
}

}  // namespace

std::uint32_t BufferLoadRawHeader(const char* fileName, BufferDescriptor* header) {
  // A null header is refused before the file is opened.
  if (header == nullptr) return kBufferFileBadRead;
  BufferFileHandle file = BufferFileOpen(fileName, "rb");
  if (!file) return kBufferFileCannotOpen;
  return ReadRawHeader(file.get(), header);
}

std::uint32_t BufferLoadRaw(const BufferDescriptor* buffer, const char* fileName) {
  if (buffer == nullptr || buffer->dataAddress == 0) return kBufferFileUnsupported;
  BufferFileHandle file = BufferFileOpen(fileName, "rb");
  if (!file) return kBufferFileCannotOpen;
  BufferDescriptor header{};
  if (const std::uint32_t status = ReadRawHeader(file.get(), &header); status != kBufferFileOk) return status;
  // Only the format must match exactly; differing width or height is accepted and handled line by
  // line below.
  if (header.format != buffer->format) return kBufferFileFormatDiffers;
  const std::uint64_t fileLine = std::uint64_t{header.elementSize} * header.width;
  // taken is the bytes read per file line, and stored is the bytes copied into memory. Example: a
  // 100-byte file line, an 80-byte buffer line and a 60-byte memory line read 80, store 60 and
  // skip 20.
  const std::uint64_t taken = std::min(fileLine, std::uint64_t{buffer->elementSize} * buffer->width);
  const std::uint64_t stored = std::min(taken, BufferMemoryLineBytes(*buffer));
  std::vector<std::byte> line(taken);
  // A file shorter than the buffer leaves the buffer's remaining lines as they are.
  for (std::uint32_t y = 0; y < buffer->height; ++y) {
    // A short read ends the loop, but the load still returns kBufferFileOk.
    if (!BufferFileRead(file.get(), line.data(), taken)) break;
    // A file of empty lines (no width or no element size) gives nothing to copy.
    if (stored > 0) std::memcpy(LineAddress(*buffer, y), line.data(), stored);
    // This skips the unread tail of a wider file line so the next read starts at the next line.
    if (!BufferFileSkip(file.get(), fileLine - taken)) break;
  }
  return kBufferFileOk;
}

// Has the save/load signature and refuses every call with kBufferFileUnsupported.
std::uint32_t BufferFileUnsupported(const BufferDescriptor*, const char*) { return kBufferFileUnsupported; }
