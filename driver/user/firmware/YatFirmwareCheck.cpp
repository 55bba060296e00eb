// The check of the firmware the board runs against the configured firmware
// file, and the FPGAs of the daughter boards (the XIO module and the
// expansion IPU), loaded from their configured files. The main firmware is
// never written here: a mismatch is only reported.
#include <cstring>

#include "driver/user/firmware/Cbh.h"
#include "driver/user/firmware/EepromI2c.h"
#include "driver/user/library/Pardow.h"
#include "driver/user/library/YatBoardSetup.h"
#include "driver/user/firmware/YatFlash.h"
#include "driver/user/library/YatLibrary.h"
#include "driver/user/requests/YatManRequests.h"
#include "qellib/QelLog.h"

namespace {

constexpr std::uint32_t kBackupSection = 0;
constexpr std::uint32_t kMainSection = 1;
constexpr std::uint32_t kXioSection = 2;
constexpr std::uint32_t kIpuSection = 3;
constexpr std::uint32_t kFirmwareStatePrm = 1;
constexpr std::uint32_t kRunsBackup = 0x200;
constexpr std::uint32_t kRegFirmwareId = 1024;
constexpr std::uint32_t kFirmwareIdMask = 0xFFFFF;
constexpr std::uint32_t kRegXioControl = 2052;
constexpr std::uint32_t kXioProbe = 0x40;
constexpr std::uint32_t kRegXioStatus = 2068;
constexpr std::uint32_t kRegXioVersion = 2072;
constexpr std::uint32_t kXioConfigured = 0x100000;
constexpr std::uint32_t kRegXioUnload = 2056;
constexpr std::uint32_t kRegIpuStatus = 1116;
constexpr std::uint32_t kIpuConfigured = 1u << 20;
constexpr std::uint32_t kXioFileSize = 512;
constexpr std::uint32_t kIpuFileSize = 2048;
constexpr std::uint32_t kXioLoadOption = 1;
constexpr std::uint32_t kIpuLoadOption = 2;
constexpr std::uint32_t kRecordVersionOffset = 80;
constexpr std::uint32_t kExtensionOffset = 12;
constexpr std::uint8_t kXioNotSupported = 0x1;

// Prints the version as major.minor.third.build, with two digits for minor and third and four for
// build: 3, 2, 7 and 15 print as 3.02.07.0015, followed by suffix.
void LogVersion(int level, const char* section, const CbhHeader& header, const char* suffix) {
  LogPutLog(level, __FILE__, __LINE__, "%s: %s Version %d.%02d.%02d.%04d%s", kPardowLabel, section,
            header.productVersion.major, header.productVersion.minor, header.productVersion.third,
            header.productVersion.build, suffix);
}

// Reads the running section's record and header into the entry.
QelHwStatus TakeRunningFirmware(std::uint32_t board, bool backup) {
  YatBoardEntry* entry = Yat_GetBoardEntry(board);
  std::uint8_t record[YAT_FLASH_RECORD_SIZE] = {};
  CbhHeader header{};
  // The section number doubles as the slot number, so the backup firmware is read from slot 0 and
  // the main firmware from slot 1.
  const std::uint32_t slot = backup ? kBackupSection : kMainSection;
  QelHwStatus status = Yat_Flash_ReadCbhRecord(board, record, slot);
  if (status == QELHW_OK) status = Yat_Flash_ReadCbhHeader(board, &header, slot);
  // Running from the backup is logged at error level whatever the read status was. The main
  // version is logged only after both reads succeed.
  if (backup)
    LogVersion(kQelLogError, YatFlashSectionNames[kBackupSection], header, " Using Backup Version");
  else if (status == QELHW_OK)
    LogVersion(kQelLogTrace, YatFlashSectionNames[kMainSection], header, "");
  if (status != QELHW_OK) return status;
  // The entry is updated only when both reads succeeded, so a failure leaves its previous record
  // and header unchanged.
  std::memcpy(entry->flashFirmwareRecord, record, sizeof record);
  std::memcpy(entry->activeFirmwareHeader, &header, sizeof header);
  return QELHW_OK;
}

// Only logged: the board keeps running what it runs until it is reset.
void CompareWithConfiguredFile(std::uint32_t board) {
  char file[2048] = {};
  CbhHeader header{};
  std::uint32_t running = 0;
  // Any failed step ends the check with nothing logged. The function returns no status, so callers
  // can't see the failure.
  if (Yat_Man_GetFpgaFileName(board, kMainSection, file, sizeof file) != QELHW_OK) return;
  if (Cbh_ReadHeaderFromFile(file, &header) != QELHW_OK) return;
  if (Yat_FPGA_ReadDataReg(board, 0, kRegFirmwareId, &running) != QELHW_OK) return;
  // Only the low 20 bits of the register are compared with the file header's firmware id.
  running &= kFirmwareIdMask;
  // A zero id on either side counts as unknown, so the notice appears only for two nonzero ids
  // that differ.
  if (header.firmwareId != 0 && running != 0 && header.firmwareId != running)
    LogPutLog(kQelLogNotice, __FILE__, __LINE__, "%s: %s", kPardowLabel, "Firmware mismatch: the board must be reset");
}

// Describes one daughter board for UpdateDaughter. It holds the section whose file name is looked
// up, the buffer length passed for that name, the option handed to the loader, and the message
// logged when the name can't be read. The xio field picks the presence flag and load check: true
// for the XIO module, false for the expansion IPU.
struct DaughterBoard {
  std::uint32_t section;
  std::uint32_t fileSize;
  std::uint32_t loadOption;
  const char* nameError;
  bool xio;
};

constexpr DaughterBoard kXio{kXioSection, kXioFileSize, kXioLoadOption, "%s: Yat_Man_IoBoard_UpdateFpga Getfilename error",
                             true};
constexpr DaughterBoard kIpu{kIpuSection, kIpuFileSize, kIpuLoadOption,
                             "%s: Yat_Man_IpuBoard_UpdateFpga Getfilename error", false};

std::uint32_t IsLoaded(std::uint32_t board, const DaughterBoard& daughter) {
  return daughter.xio ? Yat_Man_isIoBoardFpgaLoaded(board) : Yat_Man_isIpuBoardFpgaLoaded(board);
}

QelHwStatus UpdateDaughter(std::uint32_t board, const DaughterBoard& daughter) {
  YatBoardEntry* entry = Yat_GetBoardEntry(board);
  if (entry == nullptr) return QELHW_ERROR_ARG_INVALID;
  // A daughter board that isn't fitted is not an error: the update succeeds without touching
  // anything.
  if ((daughter.xio ? entry->xioPresent : entry->ipuPresent) == 0) return QELHW_OK;
  std::uint8_t image[YAT_EEPROM_IMAGE_SIZE];
  QelHwStatus status = Yat_Eeprom_GetInfo(board, 0, image, sizeof image);
  if (status != QELHW_OK) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: GetInfo 0x%x", kPardowLabel, static_cast<unsigned>(status));
    return status;
  }
  // On a YAT_MODEL_FULL board whose EEPROM image has bit 0 set at byte kExtensionOffset, the XIO
  // module is skipped and the update still reports success.
  if (daughter.xio && Yat_Man_ModelWord(board) == YAT_MODEL_FULL && (image[kExtensionOffset] & kXioNotSupported) != 0) {
    LogPutLog(kQelLogNotice, __FILE__, __LINE__, "%s: XIO BOARD not supported on this board 0x%x", kPardowLabel,
              static_cast<unsigned>(Yat_Man_ModelWord(board)));
    return QELHW_OK;
  }
  // Sized for the larger of the two name lengths (2048 for the IPU, 512 for XIO), so either one
  // fits.
  char file[kIpuFileSize] = {};
  status = Yat_Man_GetFpgaFileName(board, daughter.section, file, daughter.fileSize);
  if (status != QELHW_OK) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, daughter.nameError, kPardowLabel);
    return status;
  }
  // The loader runs only when the FPGA doesn't already report as configured. The second check
  // below catches a load that returned QELHW_OK but left the FPGA unconfigured.
  if (IsLoaded(board, daughter) == 0) {
    status = Yat_FPGA_LoadFromCbnFile(board, file, daughter.loadOption);
    if (status != QELHW_OK) {
      LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: FPGA couldn't be loaded", kPardowLabel);
      return status;
    }
  }
  if (IsLoaded(board, daughter) == 0) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: FPGA couldn't be loaded", kPardowLabel);
    return QELHW_ERROR_FPGA_NOT_LOADED;
  }
  std::uint16_t version = 0;
  // The first trace shows the version already held in the entry's flash record, at byte
  // kRecordVersionOffset.
  std::memcpy(&version, entry->flashFirmwareRecord + kRecordVersionOffset, sizeof version);
  LogPutLog(kQelLogTrace, __FILE__, __LINE__, "%s: %s Version %04d ", kPardowLabel, file, version);
  std::uint8_t record[YAT_FLASH_RECORD_SIZE] = {};
  status = Yat_Flash_ReadCbhRecord(board, record, kMainSection);
  if (status != QELHW_OK) return status;
  // The fresh record goes into the daughter's own record field of the entry, and its version is
  // traced the same way.
  std::memcpy(daughter.xio ? entry->xioFirmwareRecord : entry->ipuFirmwareRecord, record, sizeof record);
  std::memcpy(&version, record + kRecordVersionOffset, sizeof version);
  LogPutLog(kQelLogTrace, __FILE__, __LINE__, "%s: %s Version %04d ", kPardowLabel, file, version);
  return QELHW_OK;
}

QelHwStatus ReadFirmwareState(std::uint32_t board, std::uint32_t* state) {
  // Reads parameter kFirmwareStatePrm for section 0. Its kRunsBackup bit tells whether the backup
  // firmware is running.
  return Yat_Man_GetDevicePrm(board, kBackupSection, kFirmwareStatePrm, sizeof *state, state);
}

}  // namespace

std::uint32_t Yat_Man_RunningFirmwareSection(std::uint32_t board) {
  std::uint32_t state = 0;
  // A failed read counts as running the main section, so the result is always 0 or 1.
  return ReadFirmwareState(board, &state) == QELHW_OK && (state & kRunsBackup) != 0 ? kBackupSection : kMainSection;
}

PARDOW_API QelHwStatus Yat_Man_UpdateFpga(std::uint32_t board) {
  std::uint8_t image[YAT_EEPROM_IMAGE_SIZE];
  if (Yat_GetBoardEntry(board) == nullptr) return QELHW_ERROR_ARG_INVALID;
  Yat_Eeprom_GetInfo(board, 0, image, sizeof image);
  // The steps run in a set order. The resource manager is set up before the firmware state
  // parameter is read. The running firmware is then copied into the entry, and only after that is
  // it compared with the configured file, which only logs.
  QelHwStatus status = Yat_Man_InitResourceManager(board);
  if (status != QELHW_OK) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: FPGA couldn't be loaded", kPardowLabel);
    return status;
  }
  std::uint32_t state = 0;
  status = ReadFirmwareState(board, &state);
  if (status == QELHW_OK) status = TakeRunningFirmware(board, (state & kRunsBackup) != 0);
  if (status == QELHW_OK) CompareWithConfiguredFile(board);
  return status;
}

PARDOW_API QelHwStatus Yat_FPGA_Initialize(std::uint32_t board) {
  // With no FPGA present, nothing is done and QELHW_OK is returned. Otherwise the main firmware is
  // handled first, and the XIO module is updated only if that succeeded.
  if (Yat_FPGA_IsPresent(board) == 0) return QELHW_OK;
  QelHwStatus status = Yat_Man_UpdateFpga(board);
  if (status == QELHW_OK) status = Yat_Man_IoBoard_UpdateFpga(board);
  return status;
}

PARDOW_API QelHwStatus Yat_Man_IoBoard_UpdateFpga(std::uint32_t board) { return UpdateDaughter(board, kXio); }
PARDOW_API QelHwStatus Yat_Man_IpuBoard_UpdateFpga(std::uint32_t board) { return UpdateDaughter(board, kIpu); }

PARDOW_API std::uint32_t Yat_Man_isIoBoardFpgaLoaded(std::uint32_t board) {
  const YatBoardEntry* entry = Yat_GetBoardEntry(board);
  if (entry == nullptr || entry->xioPresent == 0) return 0;
  std::uint32_t status = 0;
  std::uint32_t version = 0;
  // The probe bit is set and then cleared before the status and version registers are read. If any
  // of the four accesses fails, the result is not loaded.
  if (Yat_SetBitReg(board, kRegXioControl, kXioProbe, kXioProbe) != QELHW_OK ||
      Yat_SetBitReg(board, kRegXioControl, 0, kXioProbe) != QELHW_OK ||
      Yat_ReadDataReg(board, kRegXioStatus, &status) != QELHW_OK ||
      Yat_ReadDataReg(board, kRegXioVersion, &version) != QELHW_OK)
    return 0;
  // Loaded means the status is at least kXioConfigured (some bit at or above bit 20 is set) and
  // the version is nonzero. For example, status 0x180000 with version 3 gives 1.
  return status >= kXioConfigured && version != 0 ? 1 : 0;
}

PARDOW_API std::uint32_t Yat_Man_isIpuBoardFpgaLoaded(std::uint32_t board) {
  const YatBoardEntry* entry = Yat_GetBoardEntry(board);
  if (entry == nullptr || entry->ipuPresent == 0) return 0;
  std::uint32_t value = 0;
  if (Yat_ReadDataReg(board, kRegIpuStatus, &value) != QELHW_OK) return 0;
  // Only bit 20 of the status register decides; no version is checked for the IPU.
  return (value & kIpuConfigured) != 0 ? 1 : 0;
}

PARDOW_API QelHwStatus Yat_Man_IoBoard_Unload(std::uint32_t board) {
  const YatBoardEntry* entry = Yat_GetBoardEntry(board);
  // There is nothing to unload when the XIO module is absent or Yat_FPGA_IsLoaded reports 0; both
  // cases return QELHW_OK.
  if (entry == nullptr || entry->xioPresent == 0 || Yat_FPGA_IsLoaded(board) == 0) return QELHW_OK;
  QelHwStatus status = Yat_WriteDataReg(board, kRegXioUnload, 8);
  // 8 is written first, and 1 only if that write succeeded. The first failing status is returned.
  if (status == QELHW_OK) status = Yat_WriteDataReg(board, kRegXioUnload, 1);
  return status;
}

PARDOW_API QelHwStatus Yat_Man_IpuBoard_Unload(std::uint32_t board) {
  const YatBoardEntry* entry = Yat_GetBoardEntry(board);
  if (entry == nullptr || entry->ipuPresent == 0) return QELHW_OK;
  // Passes 2, the same value UpdateDaughter gives the loader for the IPU.
  return Yat_FPGA_Unload(board, 2);
}
