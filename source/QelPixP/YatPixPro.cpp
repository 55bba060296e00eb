// The board part of the pixel processor: the device table of each board and
// the board functions of PixProFunctionTable, over the board library's FPGA,
// processing-memory and LUT exports. A device's registers are the index
// registers of its FPGA's processing unit; its memory is that unit's
// processing memory.
#include <cstring>
#include <vector>

#include "driver/user/library/Pardow.h"
#include "qellib/QelLog.h"
#include "source/QelLut/LutObject.h"
#include "source/QelLut/LutRecord.h"
#include "source/QelPixP/PixProEvents.h"
#include "source/QelPixP/PixProRecords.h"

namespace {

// Read from FPGA 0 only to probe the board: a failed read aborts the count with the board status,
// and the value read is not used.
constexpr std::uint32_t kRegCapabilities = 20480;  // FPGA 0
// FPGA 1 counts as a second candidate only when this read succeeds and answers neither 0 nor all
// ones.
constexpr std::uint32_t kRegSecondIdentity = 4096;  // FPGA 1
constexpr std::uint32_t kRegFirmwareIdentity = 0x400;
constexpr std::uint32_t kDesignNumberMask = 0xFFFFF;
// Each FPGA's processing unit sits at fpgaIndex * 0x800 above the index and data registers, e.g.
// FPGA 1's write index register is 0x800 + 0x5048 = 0x5848.
constexpr std::uint32_t kUnitStride = 0x800;
// Register access is indirect: write the register number to an index register, then write or read
// its data register.
constexpr std::uint32_t kRegIndex = 0x5048, kRegData = 0x504C, kRegReadIndex = 0x5050, kRegReadData = 0x5054;
// kTextId is answered with kPixProKindKeepText so the server keeps the text in its record;
// kDesignId copies the board-side design name.
constexpr std::uint32_t kTextId = 0x10080, kDesignId = 0x20080;
constexpr QelStatus kNullCount = 0x5800036;
constexpr QelStatus kBlockSize = 0x5800633;
constexpr QelStatus kNotOneBank = 0x5800333;
// Only a device whose kind word is 1 may load firmware; the loader is then given kind + 1.
constexpr std::uint32_t kLoadableKind = 1;

template <typename... Values>
void Log(std::int32_t line, const char* format, Values... values) {
  LogPutLog(kQelLogError, __FILE__, line, format, kPixProBoardLibrary, values...);
}

// QELHW_OK gives 0; any other status is translated and tagged, and PixProTagged keeps a
// translation of 0 as 0.
QelStatus Board(QelHwStatus status) { return status == QELHW_OK ? 0 : PixProTagged(TranslateStatus(status)); }

// No range check here; every caller must first check board < kPixProBoardSlots.
PixProBoardDevices& Table(std::uint32_t board) { return PixProSharedBlock()->boardDevices[board]; }

// The device entry, or null (logged with `function`'s name).
const PixProBoardDevice* Lookup(const char* function, std::uint32_t board, std::uint32_t device) {
  // The device must be below both the array size (2) and the count that GetDeviceCount last stored
  // for this board.
  if (board < kPixProBoardSlots && device < kPixProMaxDevices && device < Table(board).count)
    return &Table(board).devices[device];
  Log(__LINE__, "%s, %s, invalid pixpro object. (brd=%d, device=%d)", function, static_cast<int>(board),
      static_cast<int>(device));
  return nullptr;
}

// E.g. fpgaIndex 1 gives base 0x800.
std::uint32_t UnitBase(const PixProBoardDevice& entry) { return entry.fpgaIndex * kUnitStride; }

// The parameter id's bits 16-27 and kind 0x28, untagged, e.g. id 0x990004 gives part 0x990; the
// server ORs on the module part.
QelStatus UnknownPrm(std::uint32_t id) { return QelStatusMake((id >> 16) & 0xFFF, 0x28); }

QelStatus GetDeviceCount(std::uint32_t board, std::uint32_t* count) {
  if (board >= kPixProBoardSlots) {
    Log(__LINE__, "%s, PixProGetDeviceCount, invalid boardIndex=%d", static_cast<int>(board));
    return kPixProInvalidObject;
  }
  if (count == nullptr) {
    Log(__LINE__, "%s, PixProGetDeviceCount, pCount is NULL (brdIdx=%d)", static_cast<int>(board));
    return kNullCount;
  }
  std::uint32_t value = 0;
  if (const QelHwStatus status = Yat_FPGA_ReadDataReg(board, 0, kRegCapabilities, &value); status != QELHW_OK)
    return Board(status);
  const bool two = Yat_FPGA_ReadDataReg(board, 1, kRegSecondIdentity, &value) == QELHW_OK && value != 0 &&
                   value != 0xFFFFFFFF;
  const std::uint32_t kind = (static_cast<std::uint32_t>(Yat_Man_GetHostDmaType(board)) & 1) != 0 ? 2 : 0;
  PixProBoardDevices& table = Table(board);
  // The table is cleared before the recount, so entries of a previous count never survive and
  // count restarts at 0.
  table = {};
  // At most two FPGAs are probed, so table.count++ never passes kPixProMaxDevices.
  for (std::uint32_t fpga = 0; fpga < (two ? 2u : 1u); ++fpga) {
    std::uint32_t design = 0;
    // An FPGA without processing, or with design 0, is skipped, so device numbers are dense: if
    // only FPGA 1 has a design, device 0 has fpgaIndex 1.
    if (Yat_FPGA_IsProcessingAvailable(board, fpga, ~std::uint64_t{0}, &design) != QELHW_OK || design == 0) continue;
    PixProBoardDevice& entry = table.devices[table.count++];
    entry.kind = kind;
    // Copying at most 127 bytes into the zeroed entry keeps the name terminated.
    std::strncpy(entry.designName, kPixProDesignName, sizeof entry.designName - 1);
    entry.fpgaIndex = fpga;
    entry.present = 1;
  }
  *count = table.count;
  return 0;
}

QelStatus GetDefaults(std::uint32_t board, std::uint32_t device, PixProRecord* description) {
  if (Lookup("YatPixProGetDefaults", board, device) == nullptr) return kPixProInvalidObject;
  *description = {};
  description->words[0] = device;
  description->words[kPixProWordRegisters] = kPixProRegisters;
  description->words[kPixProWordAttachModes] = kPixProAttachModes;
  // The name comes from the board library; the firmware identity below is always read from FPGA 0,
  // whatever the device.
  Yat_FPGA_GetName(board, description->block.name, sizeof description->block.name);
  std::uint32_t identity = 0;
  if (const QelHwStatus status = Yat_FPGA_ReadDataReg(board, 0, kRegFirmwareIdentity, &identity);
      status != QELHW_OK) {
    Log(__LINE__, "%s, error reading base dravin design number. (brd=%d, device=%d)", static_cast<int>(board),
        static_cast<int>(device));
    // On failure the description already holds its other words; only designNumber stays 0.
    return Board(status);
  }
  // Low 20 bits, e.g. identity 0x12345678 gives 0x45678.
  description->block.designNumber = identity & kDesignNumberMask;
  return 0;
}

QelStatus GetPrm(std::uint32_t board, std::uint32_t device, std::uint32_t id, void* value) {
  const PixProBoardDevice* entry = Lookup("YatPixProGetPrm", board, device);
  if (entry == nullptr) return kPixProInvalidObject;
  if (id == kTextId) return kPixProKindKeepText;
  if (id != kDesignId) return UnknownPrm(id);
  // The caller's buffer must hold all 128 bytes of the name.
  std::memcpy(value, entry->designName, sizeof entry->designName);
  return 0;
}

QelStatus SetPrm(std::uint32_t board, std::uint32_t device, std::uint32_t id, const void*) {
  if (Lookup("YatPixProSetPrm", board, device) == nullptr) return kPixProInvalidObject;
  // The value is never read: only the text id is accepted, and the server stores it; any other id,
  // the design id included, is unknown.
  return id == kTextId ? kPixProKindKeepText : UnknownPrm(id);
}

QelStatus Reset(std::uint32_t board, std::uint32_t device) {
  // A reset only validates the device; the log name it passes is the firmware loader's.
  return Lookup("PixProLoadFirmware", board, device) == nullptr ? kPixProInvalidObject : 0;
}

QelStatus LoadFirmware(std::uint32_t board, std::uint32_t device, const char* path) {
  const PixProBoardDevice* entry = Lookup("PixProLoadFirmware", board, device);
  if (entry == nullptr) return kPixProInvalidObject;
  // A kind of 0 or 2, as GetDeviceCount sets, is refused here with kPixProUnsupportedSize.
  if (entry->kind != kLoadableKind) {
    Log(__LINE__, "%s, PixProLoadFirmware, Feature not supported. (brd=%d,index=%d,id=%d)", static_cast<int>(board),
        static_cast<int>(device), static_cast<int>(entry->kind));
    return kPixProUnsupportedSize;
  }
  return Board(Yat_FPGA_LoadFromCbnFile(board, path, entry->kind + 1));
}

QelStatus DeviceStatus(std::uint32_t board, std::uint32_t device, std::uint32_t, void*) {
  // A valid device always gets kPixProNotSupported.
  return Lookup("YatPixProGetDeviceStatus", board, device) == nullptr ? kPixProInvalidObject : kPixProNotSupported;
}

QelStatus WriteRegisters(std::uint32_t board, std::uint32_t device, std::uint32_t reg, std::uint32_t count,
                         const std::uint64_t* values) {
  const PixProBoardDevice* entry = Lookup("YatPixProWriteRegisters", board, device);
  if (entry == nullptr) return kPixProInvalidObject;
  const std::uint32_t base = UnitBase(*entry);
  // Each register takes two writes through FPGA 0 at the unit's base; only the low 32 bits of a
  // value are written. A failure stops the loop with the earlier registers already written; count
  // 0 writes nothing.
  for (std::uint32_t i = 0; i < count; ++i) {
    QelHwStatus status = Yat_FPGA_WriteDataReg(board, 0, base + kRegIndex, reg + i);
    if (status == QELHW_OK)
      status = Yat_FPGA_WriteDataReg(board, 0, base + kRegData, static_cast<std::uint32_t>(values[i]));
    if (status != QELHW_OK) return Board(status);
  }
  return 0;
}

QelStatus ReadRegisters(std::uint32_t board, std::uint32_t device, std::uint32_t reg, std::uint32_t count,
                        std::uint64_t* values) {
  const PixProBoardDevice* entry = Lookup("YatPixProReadRegisters", board, device);
  if (entry == nullptr) return kPixProInvalidObject;
  const std::uint32_t base = UnitBase(*entry);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t value = 0;
    // Selecting the read index before reading the data register is what makes the data register
    // answer register reg + i.
    QelHwStatus status = Yat_FPGA_WriteDataReg(board, 0, base + kRegReadIndex, reg + i);
    if (status == QELHW_OK) status = Yat_FPGA_ReadDataReg(board, 0, base + kRegReadData, &value);
    if (status != QELHW_OK) return Board(status);
    // Each 32-bit value is widened into a 64-bit slot; after a failure, the slots from i on are
    // left untouched.
    values[i] = value;
  }
  return 0;
}

// A block's words as (register, value) pairs from its first register on.
std::vector<YatRegisterPairs> Pairs(const PixProBlock& block, const std::uint8_t* data) {
  // One pair per whole word, e.g. start 100 and 16 bytes give registers 100-103. With null data
  // the values stay zero, ready to be filled by a read.
  std::vector<YatRegisterPairs> pairs(block.bytes / 4);
  for (std::uint32_t i = 0; i < pairs.size(); ++i) {
    pairs[i].reg = block.start + i;
    if (data != nullptr) std::memcpy(&pairs[i].value, data + 4 * i, 4);
  }
  return pairs;
}

QelStatus WriteRegisterBlock(std::uint32_t board, std::uint32_t device, const PixProBlock& block,
                             const std::uint8_t* data) {
  const PixProBoardDevice* entry = Lookup("YatPixProWriteRegisterBlock", board, device);
  if (entry == nullptr) return kPixProInvalidObject;
  // Checked before Pairs, which would otherwise drop the trailing bytes.
  if (block.bytes % 4 != 0) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "TeskPixProWriteRegisterBlock: size must be a multiple of 4.");
    return kBlockSize;
  }
  const std::vector<YatRegisterPairs> pairs = Pairs(block, data);
  // Block access names the FPGA directly rather than adding the unit base that WriteRegisters
  // uses.
  return Board(Yat_FPGA_WriteBlockIndexReg(board, entry->fpgaIndex, pairs.data(),
                                           static_cast<std::uint32_t>(pairs.size())));
}

QelStatus ReadRegisterBlock(std::uint32_t board, std::uint32_t device, const PixProBlock& block, std::uint8_t* data) {
  const PixProBoardDevice* entry = Lookup("YatPixProWriteRegisterBlock", board, device);
  if (entry == nullptr) return kPixProInvalidObject;
  if (block.bytes % 4 != 0) return kBlockSize;
  std::vector<YatRegisterPairs> pairs = Pairs(block, nullptr);
  const QelHwStatus status =
      Yat_FPGA_ReadBlockIndexReg(board, entry->fpgaIndex, pairs.data(), static_cast<std::uint32_t>(pairs.size()));
  if (status != QELHW_OK) return Board(status);
  // Only the whole words are copied back, so data must hold block.bytes bytes.
  for (std::uint32_t i = 0; i < pairs.size(); ++i) std::memcpy(data + 4 * i, &pairs[i].value, 4);
  return 0;
}

QelStatus WriteMemory(std::uint32_t board, std::uint32_t device, std::uint32_t offset, const std::uint8_t* data,
                      std::uint32_t bytes) {
  const PixProBoardDevice* entry = Lookup("YatPixProWriteMemory", board, device);
  if (entry == nullptr) return kPixProInvalidObject;
  // The bytes are copied into whole 32-bit words, which is the unit the processing-memory call
  // takes; offset is passed unchanged.
  std::vector<std::uint32_t> words(bytes / 4);
  std::memcpy(words.data(), data, words.size() * 4);
  return Board(Yat_Processing_Memory_Write(board, entry->fpgaIndex, offset, words.data(),
                                           static_cast<std::uint32_t>(words.size())));
}

QelStatus ReadMemory(std::uint32_t board, std::uint32_t device, std::uint32_t offset, std::uint8_t* data,
                     std::uint32_t bytes) {
  const PixProBoardDevice* entry = Lookup("YatPixProReadMemory", board, device);
  if (entry == nullptr) return kPixProInvalidObject;
  std::vector<std::uint32_t> words(bytes / 4);
  const QelHwStatus status = Yat_Processing_Memory_Read(board, entry->fpgaIndex, offset, words.data(),
                                                        static_cast<std::uint32_t>(words.size()));
  if (status != QELHW_OK) return Board(status);
  // The data is copied out only after a successful read.
  std::memcpy(data, words.data(), words.size() * 4);
  return 0;
}

// Nothing is held board-side, so there is nothing to release.
QelStatus Release(std::uint32_t, std::uint32_t) { return 0; }
QelStatus Nothing(std::uint32_t, std::uint32_t) { return 0; }

// Storage kinds 2 and 3 (CLRI8, CLRI16) keep an entry's channels side by side.
bool Interleaved(const LutShape& shape) { return shape.kind == 2 || shape.kind == 3; }

// Element i of channel c as the bank takes it: a 16-bit value, an 8-bit
// element widened, a 16-bit one as it is (its raw bytes would put its high
// byte into the next entry). The other kinds keep one plane after another.
std::uint16_t LutElement(const std::uint8_t* data, const LutShape& shape, std::uint32_t c, std::uint32_t i) {
  // Interleaved kinds put entry i's channels together; the planar kinds put each channel's plane
  // in turn, e.g. 2-byte planar with 1024 entries puts channel 1, entry 5 at (1024 + 5) * 2 =
  // 2058.
  const std::uint64_t at = Interleaved(shape) ? std::uint64_t{i} * shape.elementSize + c * shape.channelBytes
                                       : (std::uint64_t{c} * shape.entries + i) * shape.channelBytes;
  if (shape.channelBytes == 1) return data[at];
  std::uint16_t value = 0;
  // memcpy reads the 16 bits at any alignment, in host byte order.
  std::memcpy(&value, data + at, sizeof value);
  return value;
}

// The load fills the Bayer decoder's banks of the camera's LUT memory. A
// board without them (its capability word without the Bayer bit, as the
// firmware is made) would have the board library put every plane into the
// camera's own input LUT, which belongs to the camera's device and perhaps to
// another process: such a board refuses the load before anything is written.
QelStatus RequireBayerBanks(std::uint32_t board, std::uint32_t device) {
  std::uint32_t bayer = 0;
  // A failed query answers the board status; a zero answer is refused before the LUT is even held.
  if (const QelHwStatus status = Yat_FPGA_IsBayerAvailable(board, device, &bayer); status != QELHW_OK)
    return Board(status);
  if (bayer != 0) return 0;
  Log(__LINE__, "%s, YatPixProLoadLut, no Bayer LUT banks on this board. (brd=%d, device=%d)", static_cast<int>(board),
      static_cast<int>(device));
  return kPixProNotSupported;
}

// The LUT's first three planes, each element as a 16-bit value, into FPGA
// LUTs first + 1 to first + 3; the LUT is held while it is read.
QelStatus LoadLut(std::uint32_t board, std::uint32_t device, const QelHandle* lut, std::uint32_t first) {
  if (Lookup("YatPixProLoadLut", board, device) == nullptr) return kPixProInvalidObject;
  if (const QelStatus status = RequireBayerBanks(board, device); status != 0) return status;
  // The hold lasts until return, covering every read of the record's data below.
  const LutHold hold(lut);
  if (!hold) return kPixProBadLut;
  const std::uint32_t entries = hold.record()->entries;
  if (entries == 0) return kPixProLutEmpty;
  // Banks first + 1 to first + 3 past the three Bayer banks would lie over the
  // memory after them (camera 0's fourth bank is camera 1's first).
  if (first != 0) return kNotOneBank;
  // 256 entries give 8-bit banks and 1024 give 10-bit banks; any other count, e.g. 512, is
  // kPixProUnsupportedSize.
  const std::uint32_t width = entries == 256 ? 8 : entries == 1024 ? 10 : 0;
  if (width == 0) return kPixProUnsupportedSize;
  const LutShape shape = LutShapeOf(*hold.record());
  // E.g. a planar LUT with 1024 2-byte entries needs 3 * 1024 * 2 = 6144 bytes.
  const std::uint64_t needed =
      Interleaved(shape) ? std::uint64_t{entries} * shape.elementSize : std::uint64_t{3} * entries * shape.channelBytes;
  std::uint32_t size = 0;
  LutGetPrm(lut, kLutPrmDataSize, &size);
  // Data shorter than the three planes is answered as an empty LUT.
  if (size < needed) return kPixProLutEmpty;
  const auto* data = reinterpret_cast<const std::uint8_t*>(hold.record()->data);
  // One buffer is reused for each of the three planes.
  std::vector<std::uint16_t> plane(entries);
  for (std::uint32_t c = 0; c < 3; ++c) {
    for (std::uint32_t i = 0; i < entries; ++i) plane[i] = LutElement(data, shape, c, i);
    const QelHwStatus status = Yat_FPGA_CL_WriteLut(board, device, first + 1 + c, 0, 0, width, plane.data());
    // A failure stops the load with any earlier banks already written.
    if (status != QELHW_OK) return Board(status);
  }
  return 0;
}

// The order follows PixProFunctionTable's slots: attach, detach and slot 21 have no board
// function, and slots 13 and 14 do nothing.
constexpr PixProFunctionTable kFunctions{
    GetDeviceCount, GetDefaults,   GetPrm,           SetPrm,        Reset,
    LoadFirmware,   DeviceStatus,  WriteRegisters,   WriteRegisterBlock,
    nullptr,        nullptr,       Release,          LoadLut,       Nothing,
    Nothing,        ReadRegisters, ReadRegisterBlock, WriteMemory,  ReadMemory,
    YatPixProRegisterCallback,     YatPixProUnregisterCallback,     nullptr,
};

}  // namespace

// Always the static table, so this board part never answers null.
const PixProFunctionTable* GetPixProFunctions() { return &kFunctions; }
