// Reading the firmware header of a firmware file: a header at the start of
// the file, or a record in its last 92 bytes.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "driver/user/firmware/Cbh.h"
#include "driver/user/firmware/CbhBytes.h"
#include "platform/win/machine/paths.h"

using namespace cbh_detail;

namespace {

// Deleter for the File handle below, so every return from Cbh_ReadFromFile closes the file it
// opened.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Seeks to an absolute offset and then reads exactly size bytes. A short read is an error, so
// callers never get partly filled data with QELHW_OK. A zero size only seeks.
QelHwStatus read_at(std::FILE* file, long offset, void* data, std::uint32_t size) {
  if (std::fseek(file, offset, SEEK_SET) != 0) return QELHW_ERROR_FILE_SEEK;
  if (size != 0 && std::fread(data, 1, size, file) != size) return QELHW_ERROR_FILE_READ;
  return QELHW_OK;
}

// Finds the header or the record of the open file and reads it into `work`;
// form 0 when the file has neither.
QelHwStatus read_form(std::FILE* file, std::array<std::uint8_t, kCbhWorkBufferSize>& work,
                      std::uint32_t* foundSize, std::uint32_t* foundForm) {
  // Only the magic-length prefix is read at first, because these bytes alone decide whether the
  // file starts with a header.
  QelHwStatus status = read_at(file, 0, work.data(), kCbhMagic.size());
  if (status != QELHW_OK) return status;

  if (Cbh_IsValid(work.data(), kCbhMagic.size())) {
    std::uint8_t sizeField[4];
    // The size field is read from the file at its packed offset (11), because work so far holds
    // only the 10 magic bytes.
    status = read_at(file, offsetof(CbhHeader, headerSize), sizeField, sizeof sizeField);
    if (status != QELHW_OK) return status;
    const std::uint32_t headerSize = load_u32(sizeField);
    // A header larger than the 256-byte work buffer is refused, not truncated. For example, a
    // headerSize of 300 gives QELHW_ERROR_INSUFFICIENT_MEMORY.
    if (headerSize > kCbhWorkBufferSize) return QELHW_ERROR_INSUFFICIENT_MEMORY;
    status = read_at(file, 0, work.data(), headerSize);
    if (status != QELHW_OK) return status;
    *foundSize = headerSize;
    *foundForm = kCbhFormHeader;
    return QELHW_OK;
  }

  // With no header at the start, the record can only be the last 92 bytes, so the file length is
  // needed.
  if (std::fseek(file, 0, SEEK_END) != 0) return QELHW_ERROR_FILE_SEEK;
  const long end = std::ftell(file);
  if (end < 0 || static_cast<unsigned long>(end) > 0xFFFFFFFEul) return QELHW_ERROR_FILE_TELL;
  // A file shorter than 92 bytes is reported as a seek error. A 1000-byte file is read from offset
  // 908.
  if (end < static_cast<long>(kCbhFlashRecordSize)) return QELHW_ERROR_FILE_SEEK;
  status = read_at(file, end - static_cast<long>(kCbhFlashRecordSize), work.data(), kCbhFlashRecordSize);
  if (status != QELHW_OK) return status;
  // If the tail is not a valid record, foundForm stays 0 and QELHW_OK is returned, which the
  // caller reads as "neither form".
  if (Cbh_IsValidFlashRecord(work.data(), kCbhFlashRecordSize, nullptr)) {
    *foundSize = kCbhFlashRecordSize;
    *foundForm = kCbhFormRecord;
  }
  return QELHW_OK;
}

}  // namespace

QelHwStatus Cbh_ReadFromFile(const char* path, void* buffer, std::uint32_t bufferSize,
                             std::uint32_t* size, std::uint32_t* form) {
  if (path == nullptr || path[0] == '\0' || buffer == nullptr || size == nullptr)
    return QELHW_ERROR_NULL_PTR;
  File file(std::fopen(plat::native_path(path).c_str(), "rb"));
  if (!file) return QELHW_ERROR_FILE_OPEN;

  std::array<std::uint8_t, kCbhWorkBufferSize> work{};
  std::uint32_t foundSize = 0;
  std::uint32_t foundForm = 0;
  const QelHwStatus status = read_form(file.get(), work, &foundSize, &foundForm);
  // When neither form is found, QELHW_OK is returned and buffer, size and form are left untouched.
  // Callers that preset size and form to 0 see that case as form 0.
  if (status != QELHW_OK || foundForm == 0) return status;
  // The caller's capacity can only be checked after reading, because the found size is known only
  // then.
  if (foundSize > bufferSize) return QELHW_ERROR_INSUFFICIENT_MEMORY;
  std::memcpy(buffer, work.data(), foundSize);
  *size = foundSize;
  if (form != nullptr) *form = foundForm;
  return QELHW_OK;
}

// Always gives the header layout and converts a record when the file holds one. A smaller outSize
// gets a prefix, and a larger one keeps zeros past the data.
QelHwStatus Cbh_ReadHeaderFromFileEx(const char* path, void* header, std::uint32_t outSize) {
  if (header == nullptr) return QELHW_ERROR_NULL_PTR;
  // The output is zeroed before anything else, so on any later failure the caller finds zeros.
  std::memset(header, 0, outSize);
  std::array<std::uint8_t, kCbhWorkBufferSize> buffer{};
  std::uint32_t size = 0;
  std::uint32_t form = 0;
  QelHwStatus status = Cbh_ReadFromFile(path, buffer.data(), kCbhWorkBufferSize, &size, &form);
  if (status != QELHW_OK) return status;
  if (form == kCbhFormHeader) {
    // Copies the header up to outSize. A 186-byte header copied into a 100-byte output gives its
    // first 100 bytes.
    std::memcpy(header, buffer.data(), std::min(size, outSize));
    return QELHW_OK;
  }
  // The conversion writes a whole header: a shorter output gets its part.
  std::array<std::uint8_t, kCbhHeaderSize> built{};
  status = Cbh_BuildFromFlashRecord(buffer.data(), built.data());
  if (status == QELHW_OK) std::memcpy(header, built.data(), std::min(kCbhHeaderSize, outSize));
  return status;
}

QelHwStatus Cbh_ReadHeaderFromFile(const char* path, void* header) {
  return Cbh_ReadHeaderFromFileEx(path, header, kCbhHeaderSize);
}

// The text is built from the form as stored. build_text asks Cbh_GetForm which form it has, so no
// conversion is done here.
QelHwStatus Cbh_FormatFileVersionInfo(const char* path, char* text, std::uint32_t textSize) {
  std::array<std::uint8_t, kCbhWorkBufferSize> buffer{};
  std::uint32_t size = 0;
  const QelHwStatus status = Cbh_ReadFromFile(path, buffer.data(), kCbhWorkBufferSize, &size, nullptr);
  if (status != QELHW_OK) return status;
  return Cbh_FormatVersionInfo(buffer.data(), text, textSize);
}
