// LUT files. The current layout is a 36-byte header that begins with a text
// signature, then the data block as the LUT keeps it (E x planes x N bytes);
// a reader skips header bytes beyond 36. The legacy layout is the 52-byte
// LutRecord image, then the data; it is read, never written. Paths are taken
// as the buffer files take them (a Windows-style name or a native one).
//
// A file is checked before anything is allocated for it: its format must be
// one a LUT can have (an accepted code, with its signed bit as a client may
// set it) with 1 to 2^20 entries (0x2C00235), and the file must hold its
// header and its whole data (0x2C0003E).
#pragma once

#include <cstddef>
#include <cstdint>

#include "source/QelLut/LutRecord.h"

#pragma pack(push, 1)
struct LutFileHeader {
  char signature[16];  // "VELISK_LUT      ", no terminator
  std::uint32_t version;
  std::uint32_t headerSize;
  std::uint32_t format;
  std::uint32_t storageKind;
  std::uint32_t entries;
};
#pragma pack(pop)
static_assert(sizeof(LutFileHeader) == 36);
static_assert(offsetof(LutFileHeader, version) == 16);
static_assert(offsetof(LutFileHeader, headerSize) == 20);
static_assert(offsetof(LutFileHeader, format) == 24);
static_assert(offsetof(LutFileHeader, storageKind) == 28);
static_assert(offsetof(LutFileHeader, entries) == 32);

inline constexpr char kLutFileSignature[16] = {'V', 'E', 'L', 'I', 'S', 'K', '_', 'L',
                                               'U', 'T', ' ', ' ', ' ', ' ', ' ', ' '};
inline constexpr std::uint32_t kLutFileVersion = 1;

// Creates or replaces the file with the current layout.
QelStatus LutFileSave(const LutRecord& record, const char* path);
// Replaces the record's data from a file of either layout. The file's element
// size, planes and storage kind must be the LUT's (0x2C0002B); the LUT takes
// the file's entry count and word 0 (the storage-kind word of a current
// header, the legacy record's word 0) and keeps its format. A data read that
// fails leaves the LUT valid with the new block.
QelStatus LutFileLoad(const LutMemory& memory, LutRecord& record, const char* path);
// A record made in `memory` from a legacy file, whose storage kind must agree
// with its format (0x2C00235).
QelStatus LutFileMake(const LutMemory& memory, const char* path, LutRecord** out, std::uint64_t* recordSecond);
