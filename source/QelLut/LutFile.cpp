#include "source/QelLut/LutFile.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>

#include "source/QelBuff/BufferFileIo.h"

namespace {

// What a file says of its LUT, whichever its layout.
struct FileLut {
  std::uint32_t word0;
  std::uint32_t format;
  std::uint32_t kind;
  std::uint32_t entries;
  std::uint64_t dataOffset;
  bool legacy;
};

// The length of a regular file; 0 for anything else, which then holds no LUT.
std::uint64_t LengthOf(std::FILE* file) {
  struct stat info {};
  if (::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

QelStatus ReadLegacy(std::FILE* file, FileLut* out) {
  LutRecord image{};
  if (!BufferFileRead(file, &image, sizeof image)) return kLutFileBadRead;
  *out = FileLut{image.formatIndex, image.format, image.storageKind, image.entries, sizeof image, true};
  return QEL_OK;
}

// A current header, or the legacy record read again from the start when the
// signature differs in any byte.
QelStatus ReadEither(std::FILE* file, FileLut* out) {
  LutFileHeader header{};
  if (!BufferFileRead(file, &header, sizeof header)) return kLutFileBadRead;
  if (std::memcmp(header.signature, kLutFileSignature, sizeof header.signature) != 0) {
    if (std::fseek(file, 0, SEEK_SET) != 0) return kLutFileBadRead;
    return ReadLegacy(file, out);
  }
  if (header.headerSize < sizeof header) return kLutFileHeaderTooSmall;
  *out = FileLut{header.storageKind, header.format, header.storageKind, header.entries, header.headerSize, false};
  return QEL_OK;
}

// A format a LUT can have: an accepted one, its signed bit as a client may
// have set it (so that every LUT's saved file loads again).
bool Acceptable(const FileLut& lut) {
  return LutIsValidFormat(lut.format & ~kLutSignedBit) && lut.entries != 0 && lut.entries <= kLutMostEntries;
}

// The file holds its header and its whole data block.
bool Whole(const FileLut& lut, std::uint64_t length) {
  return length >= lut.dataOffset + LutShapeOf(lut.format, lut.entries).dataSize;
}

// The data block at its place in the file.
QelStatus ReadData(std::FILE* file, const FileLut& lut, const LutRecord& record) {
  const std::uint64_t size = LutShapeOf(record).dataSize;
  if (::fseeko(file, static_cast<off_t>(lut.dataOffset), SEEK_SET) != 0 ||
      !BufferFileRead(file, reinterpret_cast<void*>(record.data), size))
    return kLutFileBadRead;
  return QEL_OK;
}

}  // namespace

QelStatus LutFileSave(const LutRecord& record, const char* path) {
  const BufferFileHandle file = BufferFileOpen(path, "wb");
  if (!file) return kLutFileCannotCreate;
  LutFileHeader header{};
  std::memcpy(header.signature, kLutFileSignature, sizeof header.signature);
  header.version = kLutFileVersion;
  header.headerSize = sizeof header;
  header.format = record.format;
  header.storageKind = record.storageKind;
  header.entries = record.entries;
  if (!BufferFileWrite(file.get(), &header, sizeof header) ||
      !BufferFileWrite(file.get(), reinterpret_cast<const void*>(record.data), LutShapeOf(record).dataSize) ||
      std::fflush(file.get()) != 0)
    return kLutFileBadWrite;
  return QEL_OK;
}

QelStatus LutFileLoad(const LutMemory& memory, LutRecord& record, const char* path) {
  const BufferFileHandle file = BufferFileOpen(path, "rb");
  if (!file) return kLutFileCannotOpen;
  FileLut lut{};
  if (const QelStatus status = ReadEither(file.get(), &lut); status != QEL_OK) return status;
  if (!Acceptable(lut)) return kLutBadFormat;
  const LutShape theirs = LutShapeOf(lut.format, lut.entries), ours = LutShapeOf(record);
  const std::uint32_t kind = lut.legacy ? LutStorageKind(lut.format) : lut.kind;
  if (theirs.elementSize != ours.elementSize || theirs.planes != ours.planes || kind != record.storageKind)
    return kLutFileOtherLayout;
  if (!Whole(lut, LengthOf(file.get()))) return kLutFileBadRead;
  if (const QelStatus status = LutRecordReplaceData(memory, record, lut.entries); status != QEL_OK) return status;
  record.formatIndex = lut.word0;
  return ReadData(file.get(), lut, record);
}

QelStatus LutFileMake(const LutMemory& memory, const char* path, LutRecord** out, std::uint64_t* recordSecond) {
  *out = nullptr;
  const BufferFileHandle file = BufferFileOpen(path, "rb");
  if (!file) return kLutFileCannotOpen;
  FileLut lut{};
  if (const QelStatus status = ReadLegacy(file.get(), &lut); status != QEL_OK) return status;
  if (!Acceptable(lut) || lut.kind != LutStorageKind(lut.format)) return kLutBadFormat;
  if (!Whole(lut, LengthOf(file.get()))) return kLutFileBadRead;
  LutRecord* record = nullptr;
  if (const QelStatus status = LutRecordMake(memory, lut.entries, lut.format, &record, recordSecond); status != QEL_OK)
    return status;
  record->formatIndex = lut.word0;
  if (const QelStatus status = ReadData(file.get(), lut, *record); status != QEL_OK) {
    LutRecordDestroy(memory, record);
    return status;
  }
  *out = record;
  return QEL_OK;
}
