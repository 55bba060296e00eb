// Front-end signals: camera status, measured widths, LVDS polarities and
// pixel clock, time slots, board sync, frame-trigger source, strobe
// destination and Power over Camera Link.
#include <chrono>
#include <iterator>
#include <cstring>
#include <thread>

#include "driver/user/firmware/EepromI2c.h"
#include "driver/user/acquisition/FrontEnd.h"
#include "driver/user/library/YatLibrary.h"
#include "qellib/QelLog.h"

namespace {

// Holds one 4-bit link-status field per camera: camera 0 in bits 0..3 and camera 1 in bits 4..7,
// because Yat_FPGA_Camera_Status shifts it by 4 * camera.
constexpr std::uint32_t kRegLinkStatus = 0x0418;      // board
// ReadMeasured adds 8 * camera, so camera 1's line width is read at 0x0440 and its frame width at
// 0x0444.
constexpr std::uint32_t kRegLineWidth = 0x0438;       // board, camera 1 at + 8
constexpr std::uint32_t kRegFrameWidth = 0x043C;      // board, camera 1 at + 8
constexpr std::uint32_t kRegPixelClock = 0x0C00;
constexpr std::uint32_t kRegTimeslot = 0x0C04;
constexpr std::uint32_t kRegSyncPolarity = 0x0C08;    // board
constexpr std::uint32_t kRegBoardSync = 0x125C;
constexpr std::uint32_t kRegTriggerSource = 0x6004;   // board
constexpr std::uint32_t kRegStrobeDestination = 0x600C;  // board
// One word per camera, 4 bytes apart, so camera 1's word is at 0x1002C. Bit 0 switches the supply
// in Yat_FPGA_PoCLEnable, and bits 8, 9 and 11 are read back as status.
constexpr std::uint32_t kRegPocl = 0x10028;           // board, camera 1 at + 4
constexpr std::uint32_t kPoclFault = 1u << 8;
constexpr std::uint32_t kPoclGood = 1u << 11;
// Yat_FPGA_Camera_Status reports power good only when bits 9 and 11 are both set. The check after
// enabling looks at bit 11 alone.
constexpr std::uint32_t kPoclGoodPair = (1u << 9) | (1u << 11);
// Byte index into the EEPROM image that Yat_FPGA_SetStrobeDestination reads.
constexpr std::uint32_t kStrobeKindOffset = 87;
// Byte offset of the video-format words inside the caller's window record: FormatWord n reads
// bytes 40 + 4n.
constexpr std::uint32_t kVideoFormatOffset = 40;

// Yields `bit` when `on` is true and 0 otherwise, so flags can be OR-ed together in one
// expression.
std::uint32_t Bit(bool on, std::uint32_t bit) { return on ? bit : 0; }

// Only cameras 0 and 1 are accepted, and a null out pointer is refused before any register access.
// The read always goes through camera index 0 of the board, with the camera chosen by the address
// offset.
QelHwStatus ReadMeasured(std::uint32_t board, std::uint32_t camera, std::uint32_t reg, std::uint32_t* value) {
  if (value == nullptr || camera >= 2) return QELHW_ERROR_ARG_INVALID;
  return Yat_FPGA_ReadDataReg(board, 0, reg + 8 * camera, value);
}

// Bit 1 of the nibble gives 0x11 and bit 2 gives 0x22. Bit 0 keeps them and adds 0x04; without bit
// 0 they are cleared again. Example: nibble 0x7 gives 0x37, while nibble 0x6 gives 0.
std::uint32_t LinkStatusFlags(std::uint32_t nibble) {
  std::uint32_t flags = Bit((nibble & 0x2) != 0, 0x11) | Bit((nibble & 0x4) != 0, 0x22);
  if ((nibble & 0x1) != 0) return flags | 0x04;
  return flags & ~0x33u;
}

// Reads with memcpy so the record needs no 4-byte alignment. For example, word 61 sits at byte 40
// + 244 = 284.
std::uint32_t FormatWord(const void* windowRecord, std::uint32_t word) {
  std::uint32_t value = 0;
  std::memcpy(&value, static_cast<const std::uint8_t*>(windowRecord) + kVideoFormatOffset + 4 * word, sizeof value);
  return value;
}

// The time-slot word of a video format: time slots, pixel width and tap product.
std::uint32_t TimeslotWord(const void* windowRecord) {
  // With fewer than two time slots the whole word is 0, so every field of the time-slot register
  // is cleared.
  const std::uint32_t slots = FormatWord(windowRecord, 61);
  if (slots < 2) return 0;
  const std::uint32_t bits = FormatWord(windowRecord, 20);
  // The low byte of format word 20 (the pixel bit count) goes into bits 4..11; for example, 10
  // bits gives 0xA0.
  std::uint32_t width = (bits & 0xFF) << 4;
  // When format word 23 equals 6, the width is forced to 24 if word 20 is exactly 8, and to 32 for
  // any other value.
  if (FormatWord(windowRecord, 23) == 6) width = bits == 8 ? 24u << 4 : 32u << 4;
  // The product of words 21 and 60 keeps only its low 4 bits, so a product of 16 ends up as 0.
  const std::uint32_t taps = FormatWord(windowRecord, 21) * FormatWord(windowRecord, 60);
  // Example: 2 slots, 8-bit pixels and 2 x 1 taps give 0x2000 | 0x80 | 0x2 = 0x2082.
  return ((slots & 0xF) << 12) | width | (taps & 0xF);
}

// Low bits written into the board-sync register for each source index 0..6 when sync is enabled.
// The table's size is also the bound on the source argument.
constexpr std::uint8_t kSyncSourceBits[7] = {0, 3, 4, 3, 7, 4, 3};

}  // namespace

// The third argument is ignored. Both registers are read before *status is written, so after a
// failed read *status keeps its old value.
PARDOW_API QelHwStatus Yat_FPGA_Camera_Status(std::uint32_t board, std::uint32_t camera, std::uint32_t,
                                              std::uint32_t* status) {
  if (status == nullptr || camera >= 2) return QELHW_ERROR_ARG_INVALID;
  std::uint32_t link = 0, power = 0;
  QelHwStatus result = Yat_FPGA_ReadDataReg(board, 0, kRegLinkStatus, &link);
  // The PoCL word is read only if the link read succeeded, and the first failing status is
  // returned.
  if (result == QELHW_OK) result = Yat_FPGA_ReadDataReg(board, 0, kRegPocl + 4 * camera, &power);
  // Past this point the result is built as follows: 0x40 for a PoCL fault, 0x80 for power good,
  // and the link flags from this camera's nibble.
  if (result != QELHW_OK) return result;
  *status = Bit((power & kPoclFault) != 0, 0x40) | Bit((power & kPoclGoodPair) == kPoclGoodPair, 0x80) |
            LinkStatusFlags((link >> (4 * camera)) & 0xF);
  return QELHW_OK;
}

// Camera 0 reads 0x0438 and camera 1 reads 0x0440; ReadMeasured refuses any other camera.
PARDOW_API QelHwStatus Yat_FPGA_Get_LineWidth(std::uint32_t board, std::uint32_t camera, std::uint32_t* width) {
  return ReadMeasured(board, camera, kRegLineWidth, width);
}

// Camera 0 reads 0x043C and camera 1 reads 0x0444.
PARDOW_API QelHwStatus Yat_FPGA_Get_FrameWidth(std::uint32_t board, std::uint32_t camera, std::uint32_t* width) {
  return ReadMeasured(board, camera, kRegFrameWidth, width);
}

PARDOW_API QelHwStatus Yat_FPGA_LVDS_SetVertialPulseSyncPolatity(std::uint32_t board, std::uint32_t camera,
                                                                 std::uint32_t polarity, std::uint32_t kind) {
  // Camera 0 uses the low half-word of the shared polarity register, and any nonzero camera uses
  // the high half.
  const std::uint32_t shift = camera == 0 ? 0 : 16;
  // Polarity 2 sets bit 0 of the half and any nonzero kind sets bit 2. Mask 5 leaves bit 1
  // untouched. Example: camera 1, polarity 2 and kind 1 write 0x50000 under mask 0x50000.
  const std::uint32_t value = Bit(polarity == 2, 1u << shift) | Bit(kind != 0, 4u << shift);
  return YatFeUpdate(board, 0, kRegSyncPolarity, value, 5u << shift);
}

PARDOW_API QelHwStatus Yat_FPGA_LVDS_SetHorizontalPulseSyncPolatity(std::uint32_t board, std::uint32_t camera,
                                                                    std::uint32_t polarity) {
  // Bit 1 is used for camera 0 and bit 17 for any other camera. Polarity 2 sets the bit and any
  // other value clears it.
  const std::uint32_t bit = camera == 0 ? 1u << 1 : 1u << 17;
  return YatFeUpdate(board, 0, kRegSyncPolarity, Bit(polarity == 2, bit), bit);
}

PARDOW_API QelHwStatus Yat_FPGA_LVDS_SetPixelClockPolarity(std::uint32_t board, std::uint32_t camera,
                                                           std::uint32_t edge) {
  std::uint32_t options = 0;
  const QelHwStatus status = YatFeOptionWord(board, &options);
  if (status != QELHW_OK) return status;
  // Boards that are not LVDS boards accept the call and write nothing.
  if (!YatFeIsLvdsBoard(options)) return QELHW_OK;
  if (camera != 0) return QELHW_ERROR_NOT_IMPLEMENTED;
  // Only camera 0 gets here. Edge 4 sets bit 8 of the pixel-clock register, and any other edge
  // clears it.
  return Yat_FPGA_SetBitReg(board, camera, kRegPixelClock, Bit(edge == 4, 0x100), 0x100);
}

PARDOW_API QelHwStatus Yat_FPGA_SetExtPixelClock(std::uint32_t board, std::uint32_t camera, std::uint32_t frequency) {
  std::uint32_t options = 0;
  const QelHwStatus status = YatFeOptionWord(board, &options);
  if (status != QELHW_OK) return status;
  if (YatFeIsLvdsBoard(options)) {
    // A frequency of 0 or 1 sets bit 0, and 2..1600000 sets bit 4. Above 1600000 both bits are
    // cleared. Only bits 0 and 4 of the time-slot register change.
    const std::uint32_t value = Bit(frequency < 2, 0x1) | Bit(frequency >= 2 && frequency <= 1600000, 0x10);
    return YatFeUpdate(board, 0, kRegTimeslot, value, 0x11);
  }
  if (YatFeIsMediumFullBoard(options)) {
    // The camera's bit is 0x2 for camera 0 and 0x4 otherwise. It is set above 39000000 and cleared
    // at or below that.
    const std::uint32_t bit = camera == 0 ? 0x2 : 0x4;
    return YatFeUpdate(board, 0, kRegSyncPolarity, Bit(frequency > 39000000, bit), bit);
  }
  // Any other board type succeeds without a write.
  return QELHW_OK;
}

PARDOW_API QelHwStatus Yat_FPGA_SetTimeslot(std::uint32_t board, std::uint32_t camera, const void* windowRecord) {
  if (windowRecord == nullptr) return QELHW_ERROR_ARG_INVALID;
  // The whole time-slot register is overwritten with the word built from the record.
  return Yat_FPGA_WriteDataReg(board, camera, kRegTimeslot, TimeslotWord(windowRecord));
}

PARDOW_API QelHwStatus Yat_FPGA_SetBoardSync(std::uint32_t board, std::uint32_t camera, std::uint32_t enable,
                                             std::uint32_t source) {
  // Accepts source indexes 0..6 only, matching the table.
  if (source >= std::size(kSyncSourceBits)) return QELHW_ERROR_ARG_INVALID;
  std::uint32_t sync = 0;
  const QelHwStatus status = Yat_FPGA_ReadDataReg(board, camera, kRegBoardSync, &sync);
  if (status != QELHW_OK) return status;
  if (enable != 0) {
    // Enabling clears bits 0..3 and 7, then puts in the source's table bits, plus bit 7 for source
    // 6; bit 6 is kept. Example: source 4 puts 7 into the low bits.
    sync = (sync & ~0x8Fu) | kSyncSourceBits[source] | Bit(source == 6, 0x80);
  } else {
    // Disabling clears bits 0..3, 6 and 7, then sets bit 6 only when the source is 1.
    sync = (sync & ~0xCFu) | Bit(source == 1, 0x40);
  }
  return Yat_FPGA_WriteDataReg(board, camera, kRegBoardSync, sync);
}

PARDOW_API QelHwStatus Yat_FPGA_SetFrameTriggerSource(std::uint32_t board, std::uint32_t camera,
                                                      std::uint32_t source) {
  // Bit 4 is used for camera 0 and bit 5 for any other camera. Odd sources set the bit and even
  // ones clear it.
  const std::uint32_t bit = camera == 0 ? 0x10 : 0x20;
  return YatFeUpdate(board, 0, kRegTriggerSource, Bit((source & 1) != 0, bit), bit);
}

PARDOW_API QelHwStatus Yat_FPGA_SetStrobeDestination(std::uint32_t board, std::uint32_t camera,
                                                     std::uint32_t destination) {
  if (camera >= 2) return QELHW_ERROR_ARG_INVALID;
  std::uint8_t page[YAT_EEPROM_IMAGE_SIZE] = {};
  std::uint32_t strobe = 0;
  // The register is read only if the EEPROM read succeeded, and nothing is written if either read
  // fails.
  QelHwStatus status = Yat_Eeprom_GetInfo(board, 0, page, sizeof page);
  if (status == QELHW_OK) status = Yat_FPGA_ReadDataReg(board, 0, kRegStrobeDestination, &strobe);
  if (status != QELHW_OK) return status;
  // Each camera owns a 2-bit field: camera 0 has bits 0..1 and camera 1 has bits 2..3.
  const std::uint32_t shift = 2 * camera;
  std::uint32_t field = (strobe >> shift) & 3;
  if (destination != 0) {
    // A nonzero destination sets the field to 3 and may also set bit 17 or bit 18. Both cameras
    // share those bits, and this routine never clears them.
    field = 3;
    const std::uint8_t kind = page[kStrobeKindOffset];
    // EEPROM kind 1 sets bit 17. Kind 2 sets bit 18, and so does any kind when neither bit 17 nor
    // bit 18 is set yet.
    if (kind == 1) strobe |= 1u << 17;
    else if (kind == 2 || (strobe & (3u << 17)) == 0) strobe |= 1u << 18;
  } else if (field >= 3) {
    // For destination 0, a field of 3 becomes 0, and fields 0..2 are written back unchanged.
    field = 0;
  }
  // Only the camera's two bits are replaced. Example: camera 1, strobe 0, destination 1 and kind 1
  // write 0x2000C.
  strobe = (strobe & ~(3u << shift)) | (field << shift);
  return Yat_FPGA_WriteDataReg(board, 0, kRegStrobeDestination, strobe);
}

PARDOW_API QelHwStatus Yat_FPGA_PoCLEnable(std::uint32_t board, std::uint32_t camera, std::uint32_t enable) {
  if (camera >= 2) return QELHW_ERROR_ARG_INVALID;
  const std::uint32_t reg = kRegPocl + 4 * camera;
  // Only bit 0 changes. Disabling returns right after this write, with no status check.
  QelHwStatus status = Yat_FPGA_SetBitReg(board, 0, reg, enable != 0 ? 1 : 0, 1);
  if (status != QELHW_OK || enable == 0) return status;
  // The camera's supply needs this long to settle before power good means anything.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::uint32_t power = 0;
  status = Yat_FPGA_ReadDataReg(board, 0, reg, &power);
  // Bit 11 set counts as success. A failing read returns its own status and leaves the supply
  // switched on.
  if (status != QELHW_OK || (power & kPoclGood) != 0) return status;
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: PoCL Status = 0x%08x", kPardowLabel, power);
  // The supply is switched off again, and the status of this write is ignored. The return value
  // tells a fault (bit 8) apart from no power.
  Yat_FPGA_SetBitReg(board, 0, reg, 0, 1);
  return (power & kPoclFault) != 0 ? YAT_FE_POCL_FAULT : YAT_FE_POCL_NO_POWER;
}
