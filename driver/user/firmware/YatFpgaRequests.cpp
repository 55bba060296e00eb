/*
 * Sends one FPGA register request to a board's driver and turns the outcome into library status
 * codes. YatFpgaSend presets the output's first word with a status preset, sends the request, and
 * on a nonzero return with a nonzero byte count copies that first word out as the driver status.
 * YatFpgaRefusal then maps any nonzero driver status to the driver-status error, and
 * YatFpgaArgumentInvalid is the shared log-and-refuse path for bad arguments.
 */
#include "driver/user/firmware/YatFpgaRequests.h"

#include <cstdio>
#include <cstring>

#include "driver/user/requests/YatDeviceIoControl.h"
#include "driver/user/library/YatLibrary.h"
#include "qellib/QelLog.h"

bool YatFpgaSend(const char* name, std::uint32_t board, std::uint32_t code, void* input, std::uint32_t inputSize,
                 void* output, std::uint32_t outputSize, QelHwStatus* driver) {
  // The preset goes into the output before the call, so a reply that never rewrites the status
  // word still leaves a defined value there. This needs outputSize of at least four bytes.
  const std::int32_t preset = YAT_IOC_STATUS_PRESET;
  std::memcpy(output, &preset, sizeof preset);
  std::uint32_t bytes = 0;
  const int sent =
      YatDeviceIoControl(board, code, input, inputSize, output, outputSize, &bytes, nullptr, YAT_IOC_STAMP_BOARD);
  // A nonzero return with zero bytes moved counts as a failure too, since the status word would
  // then be only the preset.
  if (sent == 0 || bytes == 0) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: %s Failed %x %x", kPardowLabel, name,
              static_cast<unsigned>(sent), bytes);
    *driver = QELHW_ERROR_DRIVER_ACCESS;
    return false;
  }
  // The status word is read from the start of the output buffer, so every reply layout must begin
  // with it.
  std::memcpy(driver, output, sizeof *driver);
  return true;
}

QelHwStatus YatFpgaRefusal(const char* what, QelHwStatus driver) {
  if (driver == QELHW_OK) return QELHW_OK;
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: %s status %s ,%8x", kPardowLabel, what, "ERROR",
            static_cast<unsigned>(driver));
  return QELHW_ERROR_DRIVER_STATUS;
}

QelHwStatus YatFpgaArgumentInvalid(const char* name, std::uint32_t board) {
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Board %d, %s ARGUMENT INVALID", kPardowLabel,
            static_cast<int>(board), name);
  return QELHW_ERROR_ARG_INVALID;
}
