/*
 * Fills AcqBoardInputs from board queries and reads and writes a validation context's capability
 * and parameter words by index. Each reader fills one field and returns the query's status. The
 * cap accessors pick a block by index: the level block for the kAcqLevelCapCount indices from
 * kAcqLevelFirst on, otherwise the CAM block, otherwise the VIC block. An index no block claims is
 * dropped on write and read back as 0.
 */
#include "source/QelAcq/devices/AcqBoardInputs.h"

#include "driver/user/library/Pardow.h"
#include "firmware/win32/QelExtInterface.h"
#include "source/QelAcq/AcqBlocks.h"
#include "source/QelAcq/devices/AcqDetect.h"
#include "source/QelAcq/devices/AcqDeviceOps.h"

std::uint32_t AcqBoardOf(const AcqValidationContext* context) {
  // kAcqMaxBoards lies outside the board range, so a missing context or record yields no valid
  // board index.
  return context == nullptr || context->record == nullptr ? kAcqMaxBoards : context->record->boardIndex;
}

std::uint32_t AcqConnectorOf(const AcqValidationContext* context) { return AcqGetConnectorIndexOfContext(context); }

QelStatus AcqReadEepromPage0(std::uint32_t board, AcqBoardInputs* inputs) {
  // Fills the whole 256-byte array; options() reads byte 38 and byte() reads any offset of it.
  return ExtEepromGetInfo(board, 0, inputs->eeprom.data(), static_cast<std::uint32_t>(inputs->eeprom.size()));
}

QelStatus AcqReadFirmwareRecord(std::uint32_t board, AcqBoardInputs* inputs) {
  // firmwareOptions() later reads its bits from byte 72 of this record.
  return TranslateStatus(Yat_Man_GetVirtex2Info(board, inputs->firmware.data()));
}

QelStatus AcqReadLutType(std::uint32_t board, AcqBoardInputs* inputs) {
  std::uint32_t maximum = 0;
  // Only the LUT type is kept, which lut10 and lut12 test; the maximum the query reports is
  // discarded.
  return TranslateStatus(Yat_FPGA_GetLutType(board, 0, &inputs->lutType, &maximum));
}

QelStatus AcqReadWindowCaps(const AcqValidationContext* context, AcqBoardInputs* inputs) {
  return AcqGetAcqWindowCaps(context, inputs->window.data());
}

void AcqSetCap(AcqValidationContext* context, std::uint32_t index, std::uint32_t value) {
  std::uint32_t* word = nullptr;
  // The level range is tested first, so an index inside it never reaches the CAM or VIC tests.
  if (index >= kAcqLevelFirst && index < kAcqLevelFirst + kAcqLevelCapCount)
    word = &context->levelCaps->caps[index - kAcqLevelFirst];
  else if (AcqIsCamCap(index))
    word = AcqCapWords(context->camCaps, index);
  else if (AcqIsVicCap(index))
    word = AcqCapWords(context->vicCaps, index);
  if (word != nullptr) *word = value;
}

std::uint32_t AcqGetCap(const AcqValidationContext* context, std::uint32_t index) {
  const std::uint32_t* word = nullptr;
  if (index >= kAcqLevelFirst && index < kAcqLevelFirst + kAcqLevelCapCount)
    word = &context->levelCaps->caps[index - kAcqLevelFirst];
  else if (AcqIsCamCap(index))
    word = AcqCapWords(static_cast<const AcqCamCapBlock*>(context->camCaps), index);
  else if (AcqIsVicCap(index))
    word = AcqCapWords(static_cast<const AcqVicCapBlock*>(context->vicCaps), index);
  // An index no block claims reads as 0, which cannot be told apart from a stored 0.
  return word == nullptr ? 0 : *word;
}

void AcqSetPrm(AcqValidationContext* context, std::uint32_t index, std::uint32_t value) {
  // Any index that is not a CAM parameter goes to the VIC new block; a null word from AcqPrmWords
  // means nothing is written.
  std::uint32_t* word = AcqIsCamPrm(index) ? AcqPrmWords(context->camNew, index) : AcqPrmWords(context->vicNew, index);
  if (word != nullptr) *word = value;
}
