// The numbered custom commands of an acquisition device: each checks its
// firmware option first, then its input and output, then its ranges, and
// touches no register before every check passed.
#include "source/QelAcq/board/YatAcqCustomCmd.h"

#include <vector>

#include "qellib/QelLog.h"
#include "source/QelAcq/board/AcqCmdArgs.h"
#include "source/QelAcq/board/AcqFpgaRegs.h"

namespace {

// Leads each trace message of the named settings.
constexpr char kModuleName[] = "Quillet.DLL";
// The register bank has ten registers 4 bytes apart, so bank index 9 is at 0x12A4.
constexpr std::uint32_t kBankFirst = 0x1280;
constexpr std::uint32_t kBankSize = 10;
// These are upper bounds on client counts, checked before anything is copied; 1u << 20 words is 4
// MiB.
constexpr std::uint32_t kMaxBankPairs = 1024;
constexpr std::uint32_t kMaxIndexPairs = 1024;
constexpr std::uint32_t kMaxProcessingWords = 1u << 20;
constexpr std::uint32_t kPoclFirst = 0x10028;
// Bit numbers in the firmware option word: bit 5 gates 264 and 265, and bit 15 gates 272.
constexpr unsigned kOptionBank = 5;
constexpr unsigned kOptionBankBlock = 15;

// A failed firmware query returns its own status instead of 70. For example, options 0x0020 pass
// bit 5 and refuse bit 15.
QelStatus NeedOption(const AcqCmdArgs& args, unsigned bit) {
  std::uint16_t options = 0;
  const QelStatus status = AcqFirmwareOptions(args.board, &options);
  if (status != 0) return status;
  return ((options >> bit) & 1u) != 0 ? 0 : kAcqCmdNotSupported;
}

QelStatus ReadBank(const AcqCmdArgs& args) {
  QelStatus status = NeedOption(args, kOptionBank);
  if (status == 0) status = AcqCmdNeedInput(args, 8);
  if (status == 0) status = AcqCmdNeedOutput(args, 8);
  if (status != 0) return status;
  const std::uint32_t n = args.field<std::uint32_t>(0);
  // The index is echoed at byte 0 before its range check, so a refused index still comes back. The
  // value at byte 4 is written whatever status the read returns.
  args.put<std::uint32_t>(0, n);
  if (n >= kBankSize) return kAcqCmdIndexRange;
  std::uint32_t value = 0;
  status = FpgaReadReg(args.board, kBankFirst + 4 * n, &value);
  args.put<std::uint32_t>(4, value);
  return status;
}

QelStatus WriteBank(const AcqCmdArgs& args) {
  QelStatus status = NeedOption(args, kOptionBank);
  if (status == 0) status = AcqCmdNeedInput(args, 8);
  if (status != 0) return status;
  const std::uint32_t n = args.field<std::uint32_t>(0);
  if (n >= kBankSize) return kAcqCmdIndexRange;
  // Input: the bank index at byte 0 and the value at byte 4.
  return FpgaWriteReg(args.board, kBankFirst + 4 * n, args.field<std::uint32_t>(4));
}

QelStatus WriteBankBlock(const AcqCmdArgs& args) {
  QelStatus status = NeedOption(args, kOptionBankBlock);
  if (status == 0) status = AcqCmdNeedInput(args, 16);
  if (status != 0) return status;
  std::vector<YatRegisterPairs> pairs;
  // Input: the pair count at byte 0 and the client address at byte 4. Bank indexes in `reg` are
  // then turned into register addresses in place, so 3 becomes 0x128C.
  status = AcqReadClientPairs(args.field<std::uint64_t>(4), args.field<std::uint32_t>(0), kMaxBankPairs, &pairs);
  if (status != 0) return status;
  for (YatRegisterPairs& pair : pairs) {
    if (pair.reg >= kBankSize) return kAcqCmdIndexRange;
    pair.reg = kBankFirst + 4 * pair.reg;
  }
  return FpgaWriteBlock(args.board, pairs);
}

// 532 reads into the caller's block through the driver's checked copy; 533
// hands the board library a copy taken once.
QelStatus IndexBlock(const AcqCmdArgs& args, bool write) {
  // Unlike the bank commands, 532 and 533 check no firmware option.
  QelStatus status = AcqCmdNeedInput(args, 16);
  if (status == 0) status = AcqCmdNeedOutput(args, 16);
  if (status != 0) return status;
  // Input record: the count at byte 0, the client address at byte 4 and the block index at byte
  // 12.
  const std::uint32_t count = args.field<std::uint32_t>(0);
  const std::uint64_t address = args.field<std::uint64_t>(4);
  const std::uint32_t index = args.field<std::uint32_t>(12);
  std::vector<YatRegisterPairs> pairs;
  // For a read, the copy only checks the count and that the block is readable. The library then
  // reads through the client address itself.
  status = AcqReadClientPairs(address, count, kMaxIndexPairs, &pairs);
  if (status != 0) return status;
  const QelHwStatus hw = write ? Yat_FPGA_WriteBlockIndexReg(args.board, index, pairs.data(), count)
                               : Yat_FPGA_ReadBlockIndexReg(args.board, index,
                                                            reinterpret_cast<YatRegisterPairs*>(address), count);
  // The 16-byte input record is echoed to the output whatever the library returned.
  std::memcpy(args.out, args.in, 16);
  return TranslateStatus(hw);
}

QelStatus ReadProcessingMemory(const AcqCmdArgs& args) {
  QelStatus status = AcqCmdNeedInput(args, 8);
  if (status != 0) return status;
  const std::uint32_t offset = args.field<std::uint32_t>(0);
  const std::uint32_t count = args.field<std::uint32_t>(4);
  // The output must be exactly four bytes per word; 256 words need 1024 bytes. The 64-bit product
  // keeps a large count from wrapping.
  status = AcqCmdNeedOutput(args, 4ull * count);
  if (status != 0) return status;
  return TranslateStatus(Yat_Processing_Memory_Read(args.board, args.connector, offset,
                                                    reinterpret_cast<std::uint32_t*>(args.out), count));
}

QelStatus WriteProcessingMemory(const AcqCmdArgs& args) {
  QelStatus status = AcqCmdNeedInput(args, 16);
  if (status != 0) return status;
  const std::uint32_t offset = args.field<std::uint32_t>(0);
  const std::uint32_t count = args.field<std::uint32_t>(4);
  const std::uint64_t address = args.field<std::uint64_t>(8);
  // The count is bounded before the block check and the allocation, so at most 4 MiB is copied.
  if (count > kMaxProcessingWords) return kAcqCmdInputMissing;
  status = AcqCheckClientBlock(address, 4ull * count);
  if (status != 0) return status;
  std::vector<std::uint32_t> words(count);
  // The words are copied once into this process's vector before the library sees them.
  std::memcpy(words.data(), reinterpret_cast<const void*>(address), 4ull * count);
  return TranslateStatus(Yat_Processing_Memory_Write(args.board, args.connector, offset, words.data(), count));
}

QelStatus FrontEndParameter(const AcqCmdArgs& args) {
  const QelStatus status = AcqCmdNeedInput(args, 8);
  if (status != 0) return status;
  // Input: two 16-bit fields at bytes 0 and 2 and a 32-bit value at byte 4, sent with the device's
  // connector.
  return TranslateStatus(Yat_FPGA_Custom_Cmi_SetPrm(args.board, args.connector, args.field<std::uint16_t>(0),
                                                    args.field<std::uint16_t>(2), args.field<std::uint32_t>(4)));
}

const char* TrueFalse(bool value) { return value ? "True" : "False"; }

QelStatus NamedSetting(const AcqCmdArgs& args) {
  QelStatus status = AcqCmdNeedInput(args, 8);
  if (status != 0) return status;
  const std::uint32_t value = args.field<std::uint32_t>(4);
  // The setting number is at byte 0 and its value at byte 4. An unknown setting answers 0 and does
  // nothing.
  switch (args.field<std::uint32_t>(0)) {
    case 2:
      // Setting 2 normalises the value to 0 or 1 and writes command 2 on the device's connector.
      status = TranslateStatus(Yat_WriteCmd(args.board, args.connector, 2, value != 0 ? 1 : 0));
      LogPutLog(kQelLogTrace, __FILE__, __LINE__,
                "%s: YatAcqCustomCmd[YATLVDS_CUSTOM_ACQ_PARAM_PIXEL_CLOCK_INTERRUPT_DISABLE] = %s, %x", kModuleName,
                TrueFalse(value != 0), status);
      return status;
    case 3:
      // Setting 3 sets or clears bit 0 of the connector's own register; connector 1 uses 0x1002C.
      status = FpgaSetBitReg(args.board, kPoclFirst + 4 * args.connector, value != 0 ? 1 : 0, 1);
      LogPutLog(kQelLogTrace, __FILE__, __LINE__,
                "%s: YatAcqCustomCmd[YAT_ACQ_CUSTOM_CMD_PARAM_POCL_12V_ON_ENABLE] = %s, %x", kModuleName,
                TrueFalse(value != 0), status);
      return status;
    case 4:
      // Setting 4 passes the value unchanged and always uses connector 0, not the device's.
      status = TranslateStatus(Yat_WriteCmd(args.board, 0, 4, value));
      LogPutLog(kQelLogTrace, __FILE__, __LINE__, "%s: YatAcqCustomCmd[YAT_ACQ_CUSTOM_CMD_XFER_ABORT_DELAY] = %d, %x",
                kModuleName, static_cast<int>(value), status);
      return status;
    default: return 0;
  }
}

QelStatus Dispatch(const AcqCmdArgs& args, std::uint32_t command) {
  switch (command) {
    case 264: return ReadBank(args);
    case 265: return WriteBank(args);
    case 272: return WriteBankBlock(args);
    // The four kernel commands share one entry, which picks by number.
    case 528: case 529: case 530: case 531: return AcqKernelCommand(args, command);
    case 532: return IndexBlock(args, false);
    case 533: return IndexBlock(args, true);
    case 534: return ReadProcessingMemory(args);
    case 535: return WriteProcessingMemory(args);
    case 768: return FrontEndParameter(args);
    case 4096: return NamedSetting(args);
    default: return kAcqCmdNotSupported;
  }
}

}  // namespace

QelStatus YatAcqCustomCmd(QelHandle* handle, std::uint32_t command, const void* in, std::uint32_t inSize, void* out,
                          std::uint32_t outSize) {
  AcqCmdArgs args;
  const QelStatus status = AcqCmdArgsOf(handle, in, inSize, out, outSize, &args);
  // The handle is resolved before the command number is looked at, so a bad handle answers its
  // lookup status even for an unknown command.
  return status != 0 ? status : Dispatch(args, command);
}
