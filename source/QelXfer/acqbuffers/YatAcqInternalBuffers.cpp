// Internal buffers of a device (slots 35, 36, 39, 40): the flat-field
// coefficient buffers, their selection and the correction's switch. While
// the correction is on, the board's flat-field unit reads the selected
// buffer's coefficients: its address goes to entry 0 of the connector's
// flat-field address table with the unit's enable bit.
#include "driver/user/library/Pardow.h"
#include "driver/user/library/YatBoardManager.h"
#include "driver/user/library/YatSharedData.h"
#include "source/QelAcq/AcqApi.h"
#include "source/QelAcq/devices/AcqDetect.h"
#include "source/QelAcq/devices/AcqDeviceHandles.h"
#include "source/QelAcq/AcqOthStruct.h"
#include "source/QelAcq/AcqDeviceRecord.h"
#include "source/QelAcq/devices/AcqHwHandles.h"
#include "source/QelAcq/AcqModule.h"
#include "source/QelXfer/acqbuffers/YatAcqBufferKit.h"

namespace {

constexpr std::uint32_t kMaxProcessingKindTwo = 8;
constexpr std::uint32_t kProcessingKindTwo = 2;
constexpr std::uint32_t kUnitEnable = 0x1;

// Sets how many record numbers CreateRecord may search: 8 when the board reports processing kind 2
// available on the connector, otherwise only buffer 1. A failing query also gives 1.
std::uint32_t OfferedBuffers(const YatBufferDevice& d) {
  std::uint32_t available = 0;
  const QelHwStatus status = Yat_FPGA_IsProcessingAvailable(d.board, d.connector, kProcessingKindTwo, &available);
  return status == QELHW_OK && available != 0 ? kMaxProcessingKindTwo : 1;
}

// Bits 11-15 of a format code. The mono buffer formats of YatFlatFieldFormatOf give 1 (0x1010800)
// and 2 (0x1021000).
std::uint32_t PixelDepth(std::uint32_t format) { return (format >> 11) & 0x1F; }

// Sets the board's flat-field format for the device's depth and bits; its buffer format in *format.
QelStatus SetFlatFieldFormat(const YatBufferDevice& d, std::uint32_t selected, std::uint32_t* format) {
  YatFlatFieldFormat ff{};
  const std::uint32_t bits = YatAcqValue(d.handle, 0x60004);
  QelStatus status = YatFlatFieldFormatOf(YatAcqValue(d.handle, 0x50004), bits, &ff);
  // An unsupported bit count returns here, before the board call, so the board's flat-field format
  // is left as it was.
  if (status != 0) return status;
  if (format != nullptr) *format = ff.bufferFormat;
  return TranslateStatus(
      Yat_FPGA_SetFlatFieldFormat(d.board, 0, ff.code, bits, selected, YatAcqValue(d.handle, 0x30004)));
}

// Entry 0 of the connector's flat-field table: the selected buffer with the
// unit's enable bit while the correction is on, else 0.
QelStatus ProgramUnit(const YatBufferDevice& d, const YatInternalBufferRecord* selected) {
  // A null record writes 0, which turns the connector's unit off. Otherwise the coefficients'
  // on-board address is ORed with the enable bit.
  const std::uint32_t entry = selected != nullptr ? selected->coefficients.onboardAddress | kUnitEnable : 0;
  return TranslateStatus(Yat_FPGA_SetFlatFieldAddressTable(d.board, d.connector, 0, entry));
}

// A created record of the device, or the status that refuses `number`.
QelStatus Created(const YatBufferDevice& d, std::uint32_t number, QelStatus absent, YatInternalBufferRecord** out) {
  YatInternalBufferRecord* record = YatInternalRecord(d.board, d.device, number);
  // A number outside the device's records is always kYatBufferNumber. An existing but free record
  // gives the caller's `absent`: Free passes kYatBufferNumber, while check and select pass
  // kYatBufferNotCreated.
  if (record == nullptr) return kYatBufferNumber;
  if (record->state != 1) return absent;
  *out = record;
  return 0;
}

bool XferConnected(const YatBufferDevice& d) {
  std::uint8_t connected = 0;
  // A failing query counts as not connected.
  return AcqGetXferConnected(d.board, d.device, &connected) == 0 && connected != 0;
}

// Steps 3 and 4: the geometry of the coefficient lines.
QelStatus Geometry(const YatBufferDevice& d, YatInternalBufferRecord* r) {
  r->mode = YatAcqValue(d.handle, 0x30004);
  r->acq150 = YatAcqValue(d.handle, 0x150004);
  r->acq170 = YatAcqValue(d.handle, 0x170004);
  r->acq8130 = YatAcqValue(d.handle, 0x8130004);
  r->acq8140 = YatAcqValue(d.handle, 0x8140004);
  r->acq8110 = YatAcqValue(d.handle, 0x8110004);
  r->acq8120 = YatAcqValue(d.handle, 0x8120004);
  // The coefficient line's width in pixels is value 0xA0004 times value 0x310004.
  const std::uint32_t width = YatAcqValue(d.handle, 0xA0004) * YatAcqValue(d.handle, 0x310004);
  const std::uint32_t depth = PixelDepth(r->pixelFormat);
  std::uint32_t bus = 1;
  const QelHwStatus busStatus = Yat_Man_GetInternalBusWidth(d.board, &bus);
  if (busStatus != QELHW_OK) return TranslateStatus(busStatus);
  // A bus width of 0 is treated as 1, so the modulo below never divides by zero.
  if (bus == 0) bus = 1;
  // Whole pixels up to the next bus word, so that a line of any depth ends on one.
  const std::uint32_t bytes = width * depth, missing = (bus - bytes % bus) % bus;
  // For example, with width 1001, depth 2 and bus 8: bytes is 2002, missing is 6, and 3 pixels are
  // added, giving lineValue 1004 (2008 bytes). With depth 0, bytes is 0, so missing is 0 and the
  // width stays as it is.
  r->lineValue = width + (depth == 0 ? missing : (missing + depth - 1) / depth);
  const YatAcqHandle* hw = AcqGetHwHandle(d.board, d.device);
  // Without a hardware handle the multiplier is 1.
  r->lines = YatCoefficientLines(r->mode, r->acq170, YatAcqValue(d.handle, 0xC0004),
                                 hw != nullptr ? hw->cropLineMultiplier : 1);
  r->widthFactor = depth == 1 ? 2 : 1;
  return 0;
}

QelStatus CreateRecord(const YatBufferDevice& d, std::uint32_t* out) {
  std::uint32_t format = 0;
  // The board's flat-field format is set before any record is claimed. Its buffer format is what
  // Geometry reads the depth from.
  const QelStatus formatStatus = SetFlatFieldFormat(d, d.record->prm70d, &format);
  if (formatStatus != 0) return formatStatus;
  YatInternalBufferRecord* record = nullptr;
  std::uint32_t number = 0;
  {
    // Only the search-and-claim runs under the mutex. Setting state to 1 inside it stops two
    // callers taking one number, and the board calls below run outside the lock.
    const std::lock_guard<std::mutex> lock(YatBufferMutex());
    const std::uint32_t offered = OfferedBuffers(d);
    for (std::uint32_t n = 1; n <= offered && record == nullptr; ++n) {
      YatInternalBufferRecord* candidate = YatInternalRecord(d.board, d.device, n);
      if (candidate->state == 0) {
        *candidate = YatInternalBufferRecord{};
        candidate->state = 1;
        record = candidate;
        number = n;
      }
    }
  }
  if (record == nullptr) return kYatBufferNoRecord;
  record->pixelFormat = format;
  QelStatus status = Geometry(d, record);
  // For example, 1 line of 1004 pixels at depth 2 gives 4016 bytes.
  const std::uint64_t bytes = YatCoefficientBytes(record->lines, record->lineValue, PixelDepth(record->pixelFormat));
  // Yat_InternalBuffer_Create takes a 32-bit size, so zero and larger sizes are refused.
  if (status == 0 && (bytes == 0 || bytes > 0xFFFFFFFFu)) status = kYatBufferMismatch;
  if (status == 0)
    status = TranslateStatus(
        Yat_InternalBuffer_Create(d.board, d.connector, 0, static_cast<std::uint32_t>(bytes), &record->coefficients));
  // Any failure after the claim zeroes the record, which returns its number to the free pool.
  if (status != 0) {
    *record = YatInternalBufferRecord{};
    return status;
  }
  *out = number;
  return 0;
}

QelStatus CreateInternalBuffer(QelHandle* handle, std::uint32_t* out) {
  YatBufferDevice d;
  if (const QelStatus status = YatBufferDeviceOf(handle, &d); status != 0) return status;
  if (out == nullptr) return kYatBufferNoOutput;
  std::uint32_t number = 0;
  if (const QelStatus status = CreateRecord(d, &number); status != 0) return status;
  *out = number;
  // The selection 0x70C0004 is set only while none is selected, so the first buffer created
  // becomes the selected one.
  if (d.record->prm70c == 0) AcqSetPrmValue(handle, 0x70C0004, number);
  return 0;
}

// A buffer the correction may be reading stays: freeing it would leave the
// board's unit on memory given back.
QelStatus FreeInternalBuffer(QelHandle* handle, std::uint32_t number) {
  YatBufferDevice d;
  if (const QelStatus status = YatBufferDeviceOf(handle, &d); status != 0) return status;
  YatInternalBufferRecord* record = nullptr;
  if (const QelStatus status = Created(d, number, kYatBufferNumber, &record); status != 0) return status;
  // The buffer is refused whenever the correction is on, even if it is not the selected one.
  if (d.record->prm70d != 0) return kYatBufferInUse;
  // Both frees are tried and the record is cleared whatever they return. The first failure is the
  // one reported.
  const QelStatus first = YatFreeMemory(&record->first);
  const QelStatus second = YatFreeMemory(&record->coefficients);
  *record = YatInternalBufferRecord{};
  return first != 0 ? first : second;
}

// Slot 39, the selection (0x70C0004) about to change; with the correction on
// the board's unit follows it.
QelStatus CheckInternalBuffer(QelHandle* handle, std::uint32_t number) {
  YatBufferDevice d;
  if (const QelStatus status = YatBufferDeviceOf(handle, &d); status != 0) return status;
  YatInternalBufferRecord* record = nullptr;
  if (const QelStatus status = Created(d, number, kYatBufferNotCreated, &record); status != 0) return status;
  // The selection cannot change while a transfer is connected.
  if (XferConnected(d)) return kYatBufferCheckConnected;
  // With the correction off, the board is not touched; the new number only takes effect when the
  // correction is switched on.
  return d.record->prm70d != 0 ? ProgramUnit(d, record) : 0;
}

// Slot 40, the correction (0x70D0004) about to be switched.
QelStatus SelectInternalBuffer(QelHandle* handle, std::uint32_t number) {
  YatBufferDevice d;
  if (const QelStatus status = YatBufferDeviceOf(handle, &d); status != 0) return status;
  YatInternalBufferRecord* record = nullptr;
  // `number` is the new correction value. Switching it on needs the currently selected buffer
  // (0x70C0004) to be created. Switching it off leaves record null, so ProgramUnit writes 0.
  if (number != 0) {
    if (const QelStatus status = Created(d, d.record->prm70c, kYatBufferNotCreated, &record); status != 0)
      return status;
  }
  if (XferConnected(d)) return kYatBufferSelectConnected;
  // The flat-field format is reprogrammed with the new on/off value before the address-table
  // entry.
  if (const QelStatus status = SetFlatFieldFormat(d, number, nullptr); status != 0) return status;
  return ProgramUnit(d, record);
}

}  // namespace

void YatAcqFreeInternalBuffers(std::uint32_t board, std::uint32_t device) {
  // The entry is cleared on the connector given by the lowest bit of the owner's resource mask,
  // and only when the shared record exists. Free failures below are ignored.
  if (const AcqDeviceRecord* owner = AcqSharedRecord(AcqGetSharedTables(), board, device))
    Yat_FPGA_SetFlatFieldAddressTable(board, LowestBitIndex(owner->resourceMask), 0, 0);
  for (std::uint32_t n = 1; n <= kYatInternalBuffersPerDevice; ++n) {
    YatInternalBufferRecord* record = YatInternalRecord(board, device, n);
    if (record == nullptr || record->state != 1) continue;
    YatFreeMemory(&record->first);
    YatFreeMemory(&record->coefficients);
    *record = YatInternalBufferRecord{};
  }
}

void YatAcqForgetBuffers(std::uint32_t board, std::uint32_t device, std::uint32_t connector) {
  // The board's table entry is still cleared, although no memory is freed.
  Yat_FPGA_SetFlatFieldAddressTable(board, connector, 0, 0);
  for (std::uint32_t n = 1; n <= kYatInternalBuffersPerDevice; ++n)
    if (YatInternalBufferRecord* record = YatInternalRecord(board, device, n)) *record = YatInternalBufferRecord{};
  for (std::uint32_t n = 1; n <= kYatOnboardBuffersPerConnector; ++n)
    if (YatOnboardBufferRecord* record = YatOnboardRecord(board, connector, n)) *record = YatOnboardBufferRecord{};
}

QelStatus YatAcqWriteInternalBuffer(QelHandle* handle, std::uint32_t number, QelHandle* buffer, std::uint64_t gain);
QelStatus YatAcqReadInternalBuffer(QelHandle* handle, std::uint32_t number, QelHandle* buffer, std::uint64_t gain);

void YatAcqFillOnboardSlots(othStruct* table);

void YatAcqFillBufferSlots(othStruct* table) {
  // A null table is ignored. The onboard slots are filled first, then the internal ones, including
  // the hooks for both acquisition parameters.
  if (table == nullptr) return;
  YatAcqFillOnboardSlots(table);
  table->internalBufferCreate = CreateInternalBuffer;
  table->internalBufferFree = FreeInternalBuffer;
  table->internalBufferWrite = YatAcqWriteInternalBuffer;
  table->internalBufferRead = YatAcqReadInternalBuffer;
  table->setPrm70c = CheckInternalBuffer;
  table->setPrm70d = SelectInternalBuffer;
}
