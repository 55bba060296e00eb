// The general-purpose I/O modules' shared pieces.
#include "driver/user/gpio/YatGpioRegisters.h"
#include "driver/user/library/YatLibrary.h"
#include "qellib/QelLog.h"

namespace {

// The connector and output-type values that select inversion in the two tests below: connector 1
// inverts inputs, and connector 1 with output type 2 also inverts outputs.
constexpr std::uint32_t kConnectorOne = 1;
constexpr std::uint32_t kOutputTypeTwo = 2;

}  // namespace

// The result is null exactly when Yat_GetBoardEntry finds no entry; otherwise it points into that
// entry.
YatIoBoardState* YatGpioState(std::uint32_t board) {
  YatBoardEntry* entry = Yat_GetBoardEntry(board);
  return entry == nullptr ? nullptr : &entry->ioBoard;
}

bool YatGpioInputsInverted(const YatIoBoardState& state) { return state.connector == kConnectorOne; }

bool YatGpioOutputsInverted(const YatIoBoardState& state) {
  return state.connector == kConnectorOne && state.outputType == kOutputTypeTwo;
}

QelHwStatus YatGpioArgumentInvalid(const char* name) {
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: %s ARGUMENT INVALID", kPardowLabel, name);
  return QELHW_ERROR_ARG_INVALID;
}
