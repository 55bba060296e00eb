// Small board-level questions of the server driver: the running firmware's
// record and date, the hardware buffer words, and entries kept only so that
// callers find them.
#include <cstring>
#include <string>

#include "driver/user/firmware/CbhRecords.h"
#include "driver/user/library/Pardow.h"
#include "driver/user/library/YatLibrary.h"
#include "platform/win/machine/machine.h"
#include "platform/win/loader/version.h"
#include "qellib/QelLog.h"

namespace {

// Read from FPGA section 0 by Yat_Man_GetSpartanTimeDate.
constexpr std::uint32_t kRegFirmwareDate = 0x10018;
// Firmware dated before this uses the older buffer-word layout: a busy bit at 24, and no counter.
constexpr std::uint32_t kNewBufferWords = 0x42010000;
// Bit 31 of the active firmware header's option bits.
constexpr std::uint32_t kGutentagOption = 0x80000000;
// Compared with major * 100 + minor; for example 6.20 gives 620.
constexpr std::uint32_t kMultiDmaVersion = 620;

}  // namespace

PARDOW_API QelHwStatus Yat_Man_GetVirtex2Info(std::uint32_t board, std::uint8_t* record) {
  const YatBoardEntry* entry = Yat_GetBoardEntry(board);
  if (entry == nullptr || record == nullptr) return QELHW_ERROR_ARG_INVALID;
  // The caller's buffer must hold the full record size.
  std::memcpy(record, entry->flashFirmwareRecord, sizeof entry->flashFirmwareRecord);
  return QELHW_OK;
}

PARDOW_API QelHwStatus Yat_Man_GetSpartanTimeDate(std::uint32_t board, std::uint32_t* value) {
  if (value == nullptr) return QELHW_ERROR_ARG_INVALID;
  return Yat_FPGA_ReadDataReg(board, 0, kRegFirmwareDate, value);
}

PARDOW_API QelHwStatus Yat_Man_Get_HwState(std::uint32_t board, std::uint32_t* state, std::uint32_t level) {
  std::uint32_t date = 0;
  // The read comes before the null check. If it fails, date stays 0, so the older layout's value
  // is chosen and the read's status is returned with it.
  const QelHwStatus status = Yat_Man_GetSpartanTimeDate(board, &date);
  if (state == nullptr) return QELHW_ERROR_ARG_INVALID;
  *state = date < kNewBufferWords ? 0xC0000018 : 0xE0001F1F;
  // Any level above 2 replaces both date-based values.
  if (level > 2) *state = 0xB0001F1F;
  return status;
}

PARDOW_API QelHwStatus Yat_Man_Get_HwBufferFree(std::uint32_t board, std::uint32_t word, std::uint8_t* isFree,
                                                std::uint32_t options) {
  if (isFree == nullptr) return QELHW_ERROR_ARG_INVALID;
  std::uint32_t date = 0;
  const QelHwStatus status = Yat_Man_GetSpartanTimeDate(board, &date);
  // Example: for a date at or after the threshold, word 0x80000000 has bit 31 set, so it is busy
  // and *isFree is 0. Setting options bit 30 turns that into 1.
  const std::uint32_t busyBit = date < kNewBufferWords ? 1u << 24 : 1u << 31;
  bool answer = (word & busyBit) == 0;
  // The read's status is returned, but the answer is written even when the read failed and date
  // stayed 0.
  if ((options & (1u << 30)) != 0) answer = !answer;
  *isFree = answer ? 1 : 0;
  return status;
}

PARDOW_API QelHwStatus Yat_Man_Get_HwBufferCounter(std::uint32_t board, std::uint32_t word, std::uint32_t* counter,
                                                   std::uint32_t options) {
  if (counter == nullptr) return QELHW_ERROR_ARG_INVALID;
  std::uint32_t date = 0;
  const QelHwStatus status = Yat_Man_GetSpartanTimeDate(board, &date);
  if (status != QELHW_OK) return status;
  if (date < kNewBufferWords) return QELHW_ERROR_NOT_IMPLEMENTED;
  // Masking drops bit 31, the newer layout's busy bit. Without options bit 29, *counter is left
  // untouched and QELHW_OK is still returned.
  if ((options & (1u << 29)) != 0) *counter = word & 0x7FFFFFFF;
  return QELHW_OK;
}

// Returns 0 converted to QelHwStatus, for any board.
PARDOW_API QelHwStatus Yat_Man_GetHostDmaType(std::uint32_t) { return 0; }

PARDOW_API QelHwStatus Yat_Man_IsGutentagNeeded(std::uint32_t board, std::uint32_t* needed) {
  const YatBoardEntry* entry = Yat_GetBoardEntry(board);
  if (entry == nullptr || needed == nullptr) return QELHW_ERROR_ARG_INVALID;
  std::uint32_t options = 0;
  // The option bits are copied out of the byte buffer at the header field's offset, in host byte
  // order.
  std::memcpy(&options, entry->activeFirmwareHeader + offsetof(CbhHeader, optionBits), sizeof options);
  *needed = (options & kGutentagOption) != 0 ? 1 : 0;
  return QELHW_OK;
}

PARDOW_API std::uint32_t Yat_Man_isMultiDmaSupported(std::uint32_t verbose) {
  const std::string directory = plat::system_dir();
  if (directory.empty()) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: VkmInit: Could not get system directory.", kPardowLabel);
    return 0;
  }
  plat::VersionRecord version{};
  // Reads the file version of QelAPI.DLL in the system directory; an unreadable version gives 0.
  if (!plat::read_file_version((directory + "/QelAPI.DLL").c_str(), &version)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: Could not get Velisk Version", kPardowLabel);
    return 0;
  }
  const unsigned short major = version.file_version[0], minor = version.file_version[1];
  const unsigned short third = version.file_version[2], fourth = version.file_version[3];
  // Example: 6.19 gives 619, which is refused; 6.20 gives 620 and 7.0 gives 700, which pass.
  if (major * 100u + minor < kMultiDmaVersion) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: Velisk version detected too old: %hu.%02hu.%02hu.%04hu",
              kPardowLabel, major, minor, third, fourth);
    return 0;
  }
  // verbose only controls this trace; the result is the same either way.
  if (verbose != 0)
    LogPutLog(kQelLogTrace, __FILE__, __LINE__, "%s: Velisk version detected: %hu.%02hu.%02hu.%04hu", kPardowLabel,
              major, minor, third, fourth);
  return 1;
}

// These entries ignore their arguments, change nothing and return QELHW_ERROR_NOT_IMPLEMENTED.
PARDOW_API QelHwStatus QelHw_Pnp_RegisterCallback(void*, void*) { return QELHW_ERROR_NOT_IMPLEMENTED; }
PARDOW_API QelHwStatus QelHw_Pnp_UnregisterCallback(void*) { return QELHW_ERROR_NOT_IMPLEMENTED; }
PARDOW_API QelHwStatus Yat_Man_CreateSerialPorts(std::uint32_t) { return QELHW_ERROR_NOT_IMPLEMENTED; }
PARDOW_API QelHwStatus Yat_Man_DestroySerialPorts(std::uint32_t) { return QELHW_ERROR_NOT_IMPLEMENTED; }
PARDOW_API QelHwStatus Yat_Man_OpenSerialPortInterface(std::uint32_t) { return QELHW_ERROR_NOT_IMPLEMENTED; }
PARDOW_API QelHwStatus Yat_Man_CloseSerialPortInterface(std::uint32_t) { return QELHW_ERROR_NOT_IMPLEMENTED; }
