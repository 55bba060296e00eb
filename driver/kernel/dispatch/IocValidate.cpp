/*
 * Validates a device-control request and fills in its board and manager. The code gets the width
 * bit and must lie within the section's range, and any non-empty buffer needs a pointer. A board
 * extension supplies its own manager, while a manager extension may name a board by index in the
 * request header. Each board that is found is pinned for the request, and a board in the failed
 * state turns its stored error into the status. YatIocEnter builds the context and runs this
 * check, and YatIocAnswer writes the status word when the output can hold one.
 */
#include <cstring>

#include "driver/kernel/core/BoardPins.h"
#include "driver/kernel/dispatch/IocSections.h"
#include "driver/kernel/core/StavroLog.h"

namespace {

// A request with a board target names a slot of the manager's table.
YatBoardExtension* BoardNamedByHeader(const YatIocContext* context, YatManagerExtension* manager) {
  // Returns no board when the input is too short to hold the header or is null.
  if (context->inputLength < sizeof(YatIocHeader) || context->input == nullptr) return nullptr;
  YatIocHeader header{};
  std::memcpy(&header, context->input, sizeof header);
  if (header.target != YAT_IOC_TARGET_BOARD) return nullptr;
  if (header.boardIndex >= YAT_MAX_BOARDS) return nullptr;
  YatBoardExtension* board = YatPinBoardAt(manager, header.boardIndex);
  if (board == nullptr) return nullptr;
  // The request keeps the board until it is answered; the lookup's own pin goes.
  const bool kept = YatPinForRequest(manager, board);
  YatUnpinBoard(board);
  return kept ? board : nullptr;
}

// Kept apart from BoardNamedByHeader so that a request that names no board leaves board null with
// QELHW_OK, while a named board that cannot be pinned yields QELHW_ERROR_NO_BOARD_FOUND.
bool NamesABoard(const YatIocContext* context) {
  if (context->inputLength < sizeof(YatIocHeader) || context->input == nullptr) return false;
  YatIocHeader header{};
  std::memcpy(&header, context->input, sizeof header);
  return header.target == YAT_IOC_TARGET_BOARD;
}

}  // namespace

QelHwStatus YatIocAnswer(void* output, std::uint32_t outputLength, QelHwStatus status) {
  if (output != nullptr && outputLength >= sizeof(YatIocStatus)) {
    YatIocStatus word{status};
    std::memcpy(output, &word, sizeof word);
  }
  return status;
}

QelHwStatus Yat_Man_Validate_Ioc(YatIocContext* context) {
  // ORing is idempotent, so a code that already went through YatIocEnter is unchanged; the range
  // check therefore sees the width-bit form of the code.
  context->code |= YAT_IOCTRL_WIDTH_BIT;
  if (context->code < context->lowest || context->code > context->highest) {
    STAVRO_LOG(kLogWarning, "%s:Yat_Man_Validate_Ioc: Invalid IOC Index = 0x%x, Range:(0x%x :0x%x)", context->code,
               context->lowest, context->highest);
    return QELHW_ERROR_IOC_FUNCTION;
  }
  if ((context->inputLength != 0 && context->input == nullptr) ||
      (context->outputLength != 0 && context->output == nullptr)) {
    return QELHW_ERROR_IOC_BUFFER;
  }
  QelHwStatus status = QELHW_OK;
  if (context->deviceExtension == nullptr) {
    STAVRO_LOG(kLogWarning, "%s:Yat_Man_Validate_Ioc: pDeviceExt = NULL");
    status = QELHW_ERROR_RESOURCE_RANGE;
  } else if (ExtensionKind(context->deviceExtension) == kYatBoardKind) {
    context->board = static_cast<YatBoardExtension*>(context->deviceExtension);
    context->manager = ManagerOf(context->board->managerDevice);
    if (context->manager == nullptr) {
      STAVRO_LOG(kLogWarning, "%s:Yat_Man_Validate_Ioc, pManExt = NULL");
      status = QELHW_ERROR_RESOURCE_RANGE;
    } else if (!YatPinForRequest(context->manager, context->board)) {
      context->board = nullptr;
      status = QELHW_ERROR_NO_BOARD_FOUND;
    }
  } else {
    context->manager = static_cast<YatManagerExtension*>(context->deviceExtension);
    if (NamesABoard(context)) {
      context->board = BoardNamedByHeader(context, context->manager);
      if (context->board == nullptr) {
        STAVRO_LOG(kLogWarning, "%s:Yat_Man_Validate_Ioc: pBoardExt = NULL");
        status = QELHW_ERROR_NO_BOARD_FOUND;
      }
    }
  }
  // A failed board overrides whatever status came before, including QELHW_OK.
  if (context->board != nullptr && context->board->state == kYatBoardFailed) status = context->board->storedError;
  // On failure the status word is written here already, and the section handlers write it again
  // through YatIocAnswer.
  if (status != QELHW_OK) YatIocAnswer(context->output, context->outputLength, status);
  return status;
}

QelHwStatus YatIocEnter(YatIocContext* context, YatManagerExtension* manager, std::uint32_t section,
                        std::uint32_t code, void* input, std::uint32_t inputLength, void* output,
                        std::uint32_t outputLength) {
  *context = {manager, code | YAT_IOCTRL_WIDTH_BIT, input, inputLength, output, outputLength,
              YAT_IOC_SECTION_RANGES[section].lowest, YAT_IOC_SECTION_RANGES[section].highest, nullptr, nullptr};
  return Yat_Man_Validate_Ioc(context);
}
