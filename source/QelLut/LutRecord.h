// The LUT record and what follows from a LUT format code: the accepted codes,
// the storage kind that picks a LUT's routines, the element size, the value
// and index ranges. Nothing here knows handles, requests or where memory
// comes from: a LUT's blocks are made through a LutMemory, so the same code
// serves LUTs in contiguous memory and LUTs on the heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "source/QelAPI/QelStatus.h"

#pragma pack(push, 4)
struct LutRecord {
  std::uint32_t formatIndex;
  std::uint64_t data;  // address of the data block in this process
  std::uint32_t entries;
  std::uint32_t format;
  std::uint32_t storageKind;  // 0 mono8, 1 mono16, 2 CLRI8, 3 CLRI16, 4 CLRNI8, 5 CLRNI16
  std::uint64_t dataSecond;   // the memory's second address of the data block
  std::uint8_t zero[20];
};
#pragma pack(pop)
static_assert(sizeof(LutRecord) == 52);
static_assert(offsetof(LutRecord, data) == 4);
static_assert(offsetof(LutRecord, entries) == 12);
static_assert(offsetof(LutRecord, format) == 16);
static_assert(offsetof(LutRecord, storageKind) == 20);
static_assert(offsetof(LutRecord, dataSecond) == 24);
static_assert(offsetof(LutRecord, zero) == 32);

// A value argument: one signed word per channel; mono LUTs use the first.
struct LutValue {
  std::int32_t channel[3];
};
static_assert(sizeof(LutValue) == 12);

// Statuses of the LUT module.
inline constexpr QelStatus kLutInvalidHandle = 0x2C00B01;
inline constexpr QelStatus kLutBadFormat = 0x2C00235;
inline constexpr QelStatus kLutNoHandleMemory = 0x2C01547;
inline constexpr QelStatus kLutNoMemory = 0x2C00047;
inline constexpr QelStatus kLutNoRoutine = 0x2C00046;
inline constexpr QelStatus kLutNotLocal = 0x2C00232;
inline constexpr QelStatus kLutSizesDiffer = 0x2C00511;
inline constexpr QelStatus kLutTooManyEntries = 0x2C00133;
inline constexpr QelStatus kLutGammaSigned = 0x2C00711;
inline constexpr QelStatus kLutFileCannotCreate = 0x2C0003C;
inline constexpr QelStatus kLutFileCannotOpen = 0x2C0003D;
inline constexpr QelStatus kLutFileBadRead = 0x2C0003E;
inline constexpr QelStatus kLutFileBadWrite = 0x2C0003F;
inline constexpr QelStatus kLutFileHeaderTooSmall = 0x2C00042;
inline constexpr QelStatus kLutFileOtherLayout = 0x2C0002B;
// An index or value argument out of range, `position` its place in the
// request (the handle counting as 1).
constexpr QelStatus LutOutOfRange(std::uint32_t position) { return kQelModuleLut | (position << 8) | 0x33; }
// A start index not below its end index.
constexpr QelStatus LutNotBelow(std::uint32_t position) { return kQelModuleLut | (position << 8) | 0x34; }
// A request that ends before argument `position`.
constexpr QelStatus LutShortRequest(std::uint32_t position) { return kQelModuleLut | (position << 8) | 0x32; }
// Parameter and capability ids: unknown, read-only, and every capability.
constexpr QelStatus LutIdStatus(std::uint32_t id, QelStatus kind) {
  return kQelModuleLut | (((id >> 16) & 0xFFFu) << 8) | kind;
}
inline constexpr QelStatus kLutKindUnknownId = 0x28;
inline constexpr QelStatus kLutKindReadOnly = 0x2C;
inline constexpr QelStatus kLutKindCapability = 0x1E;

inline constexpr std::uint32_t kLutSignedBit = 0x10000000;
inline constexpr std::uint32_t kLutMostEntries = 1u << 20;
inline constexpr std::uint32_t kLutStorageKinds = 6;

// Whether the code is one of the accepted LUT formats.
bool LutIsValidFormat(std::uint32_t format);
// The storage kind of an accepted format.
std::uint32_t LutStorageKind(std::uint32_t format);
// The entry count a LUT of the format gets when 0 is asked for.
std::uint32_t LutDefaultEntries(std::uint32_t format);

// Everything the routines and checks derive from a format and an entry count.
struct LutShape {
  std::uint32_t kind;
  std::uint32_t entries;       // N
  std::uint32_t channels;      // 1 mono, 3 colour
  std::uint32_t channelBytes;  // 1 or 2: the element of one channel
  std::uint32_t elementSize;   // E: bytes of one entry of one plane (6 for every CLRI16 LUT)
  std::uint32_t planes;        // bits 24-27 of the code
  std::uint32_t bits;          // b: bits of one channel
  bool isSigned;
  std::int64_t lo, hi;         // value range of a channel
  std::int64_t low, high;      // index range L..H
  std::uint64_t dataSize;      // E x planes x N
};
LutShape LutShapeOf(std::uint32_t format, std::uint32_t entries);
inline LutShape LutShapeOf(const LutRecord& record) { return LutShapeOf(record.format, record.entries); }

// Where a LUT's record and data blocks come from.
struct LutMemory {
  // A block of `size` bytes and its second address; null when there is none.
  void* (*allocate)(std::uint64_t size, std::uint64_t* second);
  void (*release)(void* block);
};

// A zeroed record with the entries, format, storage kind and a data block of
// E x planes x N bytes (its contents undefined); kLutNoMemory when a block
// cannot be had. The caller has checked the format and the entry count.
QelStatus LutRecordMake(const LutMemory& memory, std::uint32_t entries, std::uint32_t format, LutRecord** out,
                        std::uint64_t* recordSecond);
void LutRecordDestroy(const LutMemory& memory, LutRecord* record);
// Replaces the data block by one for `entries` entries of the record's
// format: the new block first, then the old one freed; on failure the record
// keeps its block and kLutNoMemory is answered.
QelStatus LutRecordReplaceData(const LutMemory& memory, LutRecord& record, std::uint32_t entries);
