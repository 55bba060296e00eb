/*
 * Loads bitstreams into the board's FPGAs by bit-banging a control register, and stops, unloads
 * and resets the main FPGA. Each FPGA's row in kFpgaControl names its control register, its
 * program, clock and data bits, the bits held while idle, the register and mask that report a
 * finished load, and a per-write hold time. Configure pulses the program bit, clocks the image out
 * page by page from caller memory or a file, adds 100 zero bits and checks the done bit. FPGA_load
 * sends the other FPGAs through LoadSecondary to Configure. For the main FPGA it removes serial
 * ports and interrupts, rereads the FPGA ID and lets RestartAfterMainLoad rebuild the map. The
 * load, unload and reset entry points all take the configuration mutex.
 */
#include "driver/kernel/board/FpgaConfig.h"

#include <cstring>

#include "driver/kernel/board/BoardControl.h"
#include "driver/kernel/core/KernelServices.h"
#include "driver/kernel/core/MutexHold.h"
#include "driver/kernel/board/ResourceManager.h"
#include "driver/kernel/core/StavroGlobals.h"
#include "driver/kernel/core/StavroLog.h"
#include "driver/kernel/core/YatBoard.h"
#include "driver/kernel/dma/XferObjects.h"
#include "platform/kernel/io/client.h"
#include "platform/kernel/memory/memory.h"
#include "platform/kernel/pnp/registers.h"
#include "platform/kernel/sync/sync.h"
#include "platform/kernel/sync/time.h"

using namespace plat::kernel;

namespace {

struct FpgaControl {
  std::uint32_t control;
  std::uint32_t program, clock, data;
  std::uint32_t idleBits, programIdle;
  std::uint32_t doneRegister, doneMask;
  std::uint32_t holdUs;
};

// Rows are indexed by fpgaId, and every public entry point rejects ids above kYatFpgaExpansion
// before indexing. Only the second row has a nonzero holdUs, so only its writes stall, for 1 µs
// each.
constexpr FpgaControl kFpgaControl[3] = {
    {0x10004, 0x4, 0x2, 0x1, 0x0, 0x0, 0x10004, 0x8, 0},
    {0x808, 0x1, 0x2, 0x4, 0x8, 0x1, 0x814, 0x100000, 1},
    {0x45C, 0x4, 0x1, 0x2, 0x0, 0x0, 0x45C, 0x100000, 0},
};

constexpr std::uint32_t kPageBytes = 4096;
constexpr std::uint32_t kClosingBits = 100;
constexpr std::uint32_t kTagLoadBuffer = StavroPoolTag('F');
constexpr std::uint32_t kRegXioControl = 0x804;
constexpr std::uint32_t kXioRestart = 0x40;
constexpr std::uint32_t kRegXioStatus = 0x814;
constexpr std::uint32_t kXioConfigured = 0x001;
constexpr std::uint32_t kRegExpansion = 0x45C;
constexpr std::uint32_t kExpansionBit5 = 0x20;
constexpr std::uint32_t kRegDmaControl = 0x10004;
constexpr std::uint32_t kDmaControlResume = 0x8;
constexpr std::uint32_t kRegFpgaId = 0x400;
constexpr std::uint32_t kRegDmaReady = 0x10008;
constexpr std::uint32_t kMasterEnable = 0x1;

bool Bar0Mapped(const YatBoardExtension* board) { return board->rangeCount > 0 && board->ranges[0].mapped != nullptr; }

void Wait(std::int64_t ms) { delay_execution(relative_milliseconds(ms)); }

// The pool buffer of one load, freed with it.
class LoadBuffer {
 public:
  // A failed allocation leaves bytes_ null, which Configure checks before any register write.
  LoadBuffer() : bytes_(static_cast<std::uint8_t*>(allocate_pool(PoolType::kPaged, kPageBytes, kTagLoadBuffer))) {
    if (bytes_ != nullptr) std::memset(bytes_, 0, kPageBytes);
  }
  ~LoadBuffer() {
    if (bytes_ != nullptr) free_pool_with_tag(bytes_, kTagLoadBuffer);
  }
  LoadBuffer(const LoadBuffer&) = delete;
  LoadBuffer& operator=(const LoadBuffer&) = delete;
  std::uint8_t* get() const { return bytes_; }

 private:
  std::uint8_t* bytes_;
};

// Each bit takes three writes: the data bit with the clock low, the clock raised, then the clock
// lowered. For the first row and a 1 bit, value is 0x1 and the writes are 0x1, 0x3, 0x1.
QelHwStatus SendBit(YatBoardExtension* board, const FpgaControl& row, bool one) {
  const std::uint32_t value = row.idleBits | row.programIdle | (one ? row.data : 0);
  const std::uint32_t steps[3] = {value, value | row.clock, value};
  for (std::uint32_t step : steps) {
    QelHwStatus status = Yat_WriteReg(board, row.control, step);
    if (status != QELHW_OK) return status;
    if (row.holdUs != 0) stall_execution(row.holdUs);
  }
  return QELHW_OK;
}

QelHwStatus SendBytes(YatBoardExtension* board, const FpgaControl& row, const std::uint8_t* bytes,
                      std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    // Bits go out most significant first, so 0xA0 is sent as 1, 0, 1, 0, 0, 0, 0, 0.
    for (int bit = 7; bit >= 0; --bit) {
      QelHwStatus status = SendBit(board, row, ((bytes[i] >> bit) & 1) != 0);
      if (status != QELHW_OK) return status;
    }
  }
  return QELHW_OK;
}

// Where the image's pages come from: the caller's memory or a file.
struct ImageSource {
  std::uint64_t userAddress;
  KernelFile* file;
  std::uint64_t size;
};

// Reads the page at `offset` into the buffer; *send is the count of bytes
// to clock out. A file goes out in whole pages: its last page also sends
// what the buffer still holds past the file's end (the page before's bytes,
// or the zeros the buffer started with). An image in memory sends its own
// bytes only.
QelHwStatus ReadPage(const ImageSource& source, std::uint64_t offset, std::uint8_t* buffer, std::uint32_t* send) {
  // This is the number of bytes left, capped at one page. For example, a size of 10000 gives 4096
  // at offsets 0 and 4096, then 1808 at offset 8192.
  const auto left = static_cast<std::uint32_t>(source.size - offset < kPageBytes ? source.size - offset : kPageBytes);
  if (source.file == nullptr) {
    *send = left;
    if (!plat::nt_success(copy_from_caller(source.userAddress + offset, buffer, left)))
      return QELHW_ERROR_PARAMETER_INVALID;
    return QELHW_OK;
  }
  *send = kPageBytes;
  std::uint32_t read = 0;
  // read_file takes the offset by pointer, but it receives this function's copy, so the caller's
  // loop offset is not affected.
  const plat::NtStatus nt = read_file(source.file, buffer, kPageBytes, &offset, &read);
  // A file that ends before the size it reported is a failed read, not a short image.
  if (!plat::nt_success(nt) || read < left) {
    STAVRO_LOG(kLogError, "%s: >YatReadFile< Unable to read file status = 0x%08x", static_cast<unsigned>(nt));
    return QELHW_ERROR_FILE_READ;
  }
  return QELHW_OK;
}

QelHwStatus ReadDone(YatBoardExtension* board, std::uint32_t fpgaId, const char* who) {
  const FpgaControl& row = kFpgaControl[fpgaId];
  QelHwStatus status = QELHW_OK;
  // For the XIO FPGA, bit 0x40 of its control register is pulsed high then low, with 1 ms gaps,
  // before the done bit is read.
  if (fpgaId == kYatFpgaXio) {
    std::uint32_t control = 0;
    Wait(1);
    status = Yat_ReadReg(board, kRegXioControl, &control);
    Wait(1);
    if (status == QELHW_OK) status = Yat_WriteReg(board, kRegXioControl, control | kXioRestart);
    Wait(1);
    if (status == QELHW_OK) status = Yat_WriteReg(board, kRegXioControl, control & ~kXioRestart);
    if (status != QELHW_OK) return status;
  }
  Wait(5);
  std::uint32_t done = 0;
  status = Yat_ReadReg(board, row.doneRegister, &done);
  if (status != QELHW_OK) return status;
  if (fpgaId == kYatFpgaXio) {
    std::uint32_t xio = 0;
    // For XIO, done is also forced to 0 unless the status register's top 12 bits equal
    // kXioConfigured or its read failed.
    if (YatReadBoardRegister(board, kRegXioStatus, &xio) != QELHW_OK || (xio >> 20) != kXioConfigured) done = 0;
  }
  // Only the row's done mask is tested, so other bits in the done register do not affect the
  // result.
  if ((done & row.doneMask) == 0) {
    STAVRO_LOG(kLogError, "%s: <%s> FPGA not programmed", who);
    return QELHW_ERROR_FPGA_NOT_LOADED;
  }
  return QELHW_OK;
}

// The serial configuration protocol around the image's bytes.
QelHwStatus Configure(YatBoardExtension* board, std::uint32_t fpgaId, const ImageSource& source, const char* who) {
  const FpgaControl& row = kFpgaControl[fpgaId];
  LoadBuffer buffer;
  if (buffer.get() == nullptr) return QELHW_ERROR_INSUFFICIENT_MEMORY;
  // The control register is driven to its idle pattern before the program pulse, so the pulse
  // starts from a known level.
  QelHwStatus status = Yat_WriteReg(board, row.control, row.idleBits | row.programIdle);
  if (status == QELHW_OK) status = YatBoardControlPulse(board, fpgaId);
  // The loop stops at the first failure. A zero-size file sends no page but still gets the closing
  // bits and the done check.
  for (std::uint64_t offset = 0; status == QELHW_OK && offset < source.size; offset += kPageBytes) {
    std::uint32_t send = 0;
    status = ReadPage(source, offset, buffer.get(), &send);
    if (status == QELHW_OK) status = SendBytes(board, row, buffer.get(), send);
  }
  for (std::uint32_t bit = 0; status == QELHW_OK && bit < kClosingBits; ++bit) status = SendBit(board, row, false);
  // The program-idle write runs even after a failure, leaving the control register idle. Its own
  // status counts only when everything before it succeeded.
  const QelHwStatus closing = Yat_WriteReg(board, row.control, row.programIdle);
  if (status == QELHW_OK) status = closing;
  // The done check is skipped when the first range is not mapped, and the load then reports
  // success.
  if (status == QELHW_OK && Bar0Mapped(board)) status = ReadDone(board, fpgaId, who);
  return status;
}

QelHwStatus RebuildRegisterMap(YatBoardExtension* board) {
  QelHwStatus status = QELHW_OK;
  if (board->registers.built) status = CloseResourceManager(board, true, true);
  if (status == QELHW_OK) status = Yat_InitResourceMan(board);
  return status;
}

// After the main FPGA's load: the map rebuilt, serial ports and the interrupt back.
QelHwStatus RestartAfterMainLoad(YatBoardExtension* board, QelHwStatus status, std::uint32_t savedMask) {
  if (status == QELHW_OK) status = RebuildRegisterMap(board);
  if (status == QELHW_OK) {
    std::uint32_t ready = 0;
    status = Yat_ReadReg(board, kRegDmaReady, &ready);
    // DMA resume is attempted whatever the ready read returned, and its status is reported only if
    // the earlier steps succeeded.
    const QelHwStatus resume = Yat_SetBitsReg(board, kRegDmaControl, kDmaControlResume, kDmaControlResume);
    if (status == QELHW_OK) {
      status = CreateSerialPorts(board);
      if (status == QELHW_OK) status = EnableMasterInterrupt(board);
    }
    if (status == QELHW_OK) status = resume;
    if (status == QELHW_OK) return QELHW_OK;
  }
  // Any failure restores the interrupt sources that StopInterruptSources saved and brings back the
  // serial ports and master interrupt. The serial port status is returned if it failed, otherwise
  // the master interrupt status.
  STAVRO_LOG(kLogError, "%s:ERROR <YAT_IOCTRL_LOAD_FPG>< Device Manager Disable");
  RestoreInterruptSources(board, savedMask);
  status = CreateSerialPorts(board);
  const QelHwStatus master = EnableMasterInterrupt(board);
  return status != QELHW_OK ? status : master;
}

QelHwStatus LoadSecondary(YatBoardExtension* board, const YatFpgaLoadArgs& args) {
  // A file name takes precedence over an image address, and the file is closed whatever the load
  // returned. With neither a file name nor an image, nothing is loaded and success is returned.
  if (args.fileName[0] != '\0') {
    KernelFile* file = nullptr;
    QelHwStatus status = YatOpenFile(args.fileName, &file);
    if (status != QELHW_OK) return status;
    status = FPGAsLoadFromFile(board, args.fpgaId, file);
    close_file(file);
    return status;
  }
  if (args.imageSize != 0 && args.imageAddress != 0)
    return FPGAsLoad(board, args.fpgaId, args.imageAddress, args.imageSize);
  return QELHW_OK;
}

}  // namespace

// The program bit is flipped from its idle level for 5 ms, then idle is restored and 5 more ms
// pass. For the second row, the pulse writes 0x8 and the restore writes 0x9.
QelHwStatus YatBoardControlPulse(YatBoardExtension* board, std::uint32_t fpgaId) {
  if (fpgaId > kYatFpgaExpansion) return QELHW_ERROR_PARAMETER_INVALID;
  const FpgaControl& row = kFpgaControl[fpgaId];
  QelHwStatus status = Yat_WriteReg(board, row.control, row.idleBits | (row.programIdle ^ row.program));
  Wait(5);
  if (status == QELHW_OK) status = Yat_WriteReg(board, row.control, row.idleBits | row.programIdle);
  Wait(5);
  return status;
}

QelHwStatus FPGAsLoad(YatBoardExtension* board, std::uint32_t fpgaId, std::uint64_t imageAddress,
                      std::uint32_t imageSize) {
  if (fpgaId > kYatFpgaExpansion) return QELHW_ERROR_PARAMETER_INVALID;
  if (imageAddress == 0 || imageSize == 0) {
    STAVRO_LOG(kLogError, "%s: <FPGAsLoad> No data");
    return QELHW_ERROR_ARG_INVALID;
  }
  // The size limit is checked before any register is written, for images in caller memory and for
  // files alike.
  if (imageSize > kYatMaxBitstreamBytes) {
    STAVRO_LOG(kLogError, "%s: <FPGAsLoad> Image too large (%u bytes)", imageSize);
    return QELHW_ERROR_ARG_INVALID;
  }
  return Configure(board, fpgaId, ImageSource{imageAddress, nullptr, imageSize}, "FPGAsLoad");
}

QelHwStatus FPGAsLoadFromFile(YatBoardExtension* board, std::uint32_t fpgaId, KernelFile* file) {
  if (fpgaId > kYatFpgaExpansion || file == nullptr) return QELHW_ERROR_PARAMETER_INVALID;
  std::uint64_t size = 0;
  const plat::NtStatus nt = query_file_size(file, &size);
  if (!plat::nt_success(nt)) {
    STAVRO_LOG(kLogError, "%s: >YatGetFileSize< Unable to access file status = 0x%08x", static_cast<unsigned>(nt));
    return QELHW_ERROR_FILE_READ;
  }
  if (size > kYatMaxBitstreamBytes) {
    STAVRO_LOG(kLogError, "%s: <FPGAsLoadFromFile> File too large (%llu bytes)", static_cast<unsigned long long>(size));
    return QELHW_ERROR_ARG_INVALID;
  }
  return Configure(board, fpgaId, ImageSource{0, file, size}, "FPGAsLoadFromFile");
}

// Two loads of one board never overlap, nor a load and a reset, a reload or
// a rebuild of the register map: they all hold the configuration mutex.
QelHwStatus FPGA_load(YatBoardExtension* board, const YatFpgaLoadArgs& args) {
  if (board == nullptr) return QELHW_ERROR_NO_BOARD_FOUND;
  if (args.fpgaId > kYatFpgaExpansion) {
    STAVRO_LOG(kLogError, "%s: FPGA_load: invalid fpga id = %d", static_cast<int>(args.fpgaId));
    return QELHW_ERROR_PARAMETER_INVALID;
  }
  YatMutexHold configuring(&board->configurationMutex);
  QelHwStatus status = QELHW_OK;
  // For the expansion FPGA, kExpansionBit5 in its control register is cleared before the load; a
  // failed read or write there skips the load.
  if (args.fpgaId == kYatFpgaExpansion) {
    std::uint32_t value = 0;
    status = Yat_ReadReg(board, kRegExpansion, &value);
    if (status == QELHW_OK) status = Yat_WriteReg(board, kRegExpansion, value & ~kExpansionBit5);
  }
  if (args.fpgaId != kYatFpgaMain) return status == QELHW_OK ? LoadSecondary(board, args) : status;

  std::uint32_t savedMask = 0;
  status = YatRemoveSerialPorts(board);
  // The master interrupt is masked and the sources are stopped even when removing the serial ports
  // failed. savedMask keeps the sources for the failure path of RestartAfterMainLoad.
  SetInterruptMask(board, 0, kMasterEnable);
  StopInterruptSources(board, &savedMask);
  if (status == QELHW_OK) status = Yat_SetBitsReg(board, kRegDmaControl, kDmaControlResume, kDmaControlResume);
  if (status == QELHW_OK) status = YatReadBoardRegister(board, kRegFpgaId, &board->fpgaId);
  return RestartAfterMainLoad(board, status, savedMask);
}

QelHwStatus YatStopBoard(YatBoardExtension* board) {
  if (!Bar0Mapped(board)) return QELHW_ERROR_RESOURCE_RANGE;
  if (board->registers.built) {
    std::uint32_t saved = 0;
    // Sources are stopped only with a built map, and the mask saved here is not restored.
    StopInterruptSources(board, &saved);
  }
  return YatBoardControlPulse(board, kYatFpgaMain);
}

QelHwStatus YatUnloadFpga(YatBoardExtension* board, std::uint32_t fpgaId) {
  if (fpgaId > kYatFpgaExpansion) return QELHW_ERROR_PARAMETER_INVALID;
  YatMutexHold configuring(&board->configurationMutex);
  if (fpgaId != kYatFpgaMain) return YatBoardControlPulse(board, fpgaId);
  std::uint32_t saved = 0;
  StopInterruptSources(board, &saved);
  // The status of YatStopBoard is not returned, so unloading the main FPGA reports success once
  // the mutex is held.
  YatStopBoard(board);
  return QELHW_OK;
}

QelHwStatus Yat_ResetVirtex(YatBoardExtension* board) {
  YatMutexHold configuring(&board->configurationMutex);
  std::uint32_t ports = 0;
  QelHwStatus status = GetSerialPortCount(board, &ports);
  const bool running = board->registers.built != 0;
  std::uint32_t savedMask = 0;
  if (running) {
    // With a built map, a failed serial port query is overridden and the reset goes ahead; without
    // a built map, that failure aborts it.
    StopInterruptSources(board, &savedMask);
    status = QELHW_OK;
  }
  if (status != QELHW_OK) {
    STAVRO_LOG(kLogError, "%s: Yat_ResetVirtex: ");
    return status;
  }
  // The EEPROM mutex is held across the reset, taken after the configuration mutex as in the
  // reload path.
  wait_for_object(&board->eepromMutex, nullptr);
  // The master enable counts as on if either the saved mask or the current mask word has it, and
  // only then is it turned back on after the reset.
  const bool interruptsWereOn = (savedMask | board->interruptMaskWord) & kMasterEnable;
  SetInterruptMask(board, 0, kMasterEnable);
  status = SetHostDmaEnable(board, true);
  const std::uint8_t accessWas = board->registers.accessEnabled;
  // accessEnabled is cleared while the reset is written straight through the mapped range instead
  // of Yat_WriteReg, and is restored afterwards.
  board->registers.accessEnabled = 0;
  if (status == QELHW_OK && Bar0Mapped(board)) {
    // kRegDmaReady is a byte offset, so dividing it by 4 indexes the 32-bit mapping: 0x10008 / 4 =
    // 0x4002.
    volatile std::uint32_t* reset = board->ranges[0].mapped + kRegDmaReady / 4;
    // The register is written 0, 1, 0, with a barrier after each write so the writes reach the
    // device in that order.
    for (std::uint32_t value : {0u, 1u, 0u}) {
      write_register32(reset, value);
      memory_barrier();
      stall_execution(1);  // well past the 50 ns the logic needs
    }
  }
  board->registers.accessEnabled = accessWas;
  const QelHwStatus dmaOff = SetHostDmaEnable(board, false);
  if (status == QELHW_OK) status = dmaOff;
  if (status != QELHW_OK) STAVRO_LOG(kLogError, "%s: Yat_ResetVirtex: ");
  // A fixed 200 ms pause follows the reset before the master interrupt may be re-enabled.
  Wait(200);
  if (status == QELHW_OK && interruptsWereOn) SetInterruptMask(board, kMasterEnable, kMasterEnable);
  release_mutex(&board->eepromMutex);
  // Only a board whose map was built before the reset gets its map rebuilt and its master
  // interrupt enabled.
  if (!running || status != QELHW_OK) return status;
  status = RebuildRegisterMap(board);
  if (status == QELHW_OK) status = EnableMasterInterrupt(board);
  return status;
}

// Both wrappers forward directly; YatStopBoardActivity drops YatStopBoard's status.
void YatStopBoardActivity(YatBoardExtension* board) { YatStopBoard(board); }
QelHwStatus YatResetFpga(YatBoardExtension* board) { return Yat_ResetVirtex(board); }
