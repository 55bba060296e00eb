/*
 * Sends one manager request to the driver and turns what it answers into a library status.
 * YatSendRequest presets the answer's first word, calls YatDeviceIoControl and copies back the
 * status word the driver left there. YatTranslateStatus maps a nonzero status to the error its
 * caller reports, and YatArgumentInvalid logs a refused argument. A caller sends first and
 * translates the status it got second.
 */
#include "driver/user/requests/YatRequestForm.h"

#include <cstring>

#include "driver/user/library/YatLibrary.h"
#include "qellib/QelLog.h"

bool YatSendRequest(const YatRequest& request, void* input, std::uint32_t inputSize, void* output,
                    std::uint32_t outputSize, QelHwStatus* status) {
  const std::int32_t preset = YAT_IOC_STATUS_PRESET;
  // The preset fills the answer's first word before the call, so a driver that never writes it
  // reads back YAT_IOC_STATUS_PRESET, not old memory; output must hold at least that word.
  std::memcpy(output, &preset, sizeof preset);
  std::uint32_t bytes = 0;
  const int sent = YatDeviceIoControl(request.board, request.code, input, inputSize, output,
                                      outputSize, &bytes, nullptr, request.flags);
  if (sent == 0 || bytes == 0) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Board %d, %s Failed %x %x", kPardowLabel,
              static_cast<int>(request.board), request.name, static_cast<unsigned>(sent), bytes);
    *status = QELHW_ERROR_DRIVER_ACCESS;
    return false;
  }
  // True means only that the send worked: the status copied here may still be nonzero and needs
  // translating.
  std::memcpy(status, output, sizeof *status);
  return true;
}

QelHwStatus YatTranslateStatus(const char* name, QelHwStatus status, YatTranslate kind,
                               QelHwStatus named) {
  if (status == QELHW_OK) return QELHW_OK;
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, %s status %x", kPardowLabel, name,
            static_cast<unsigned>(status));
  switch (kind) {
    case YatTranslate::kGeneric: return QELHW_ERROR_DRIVER_STATUS;
    case YatTranslate::kMemory: return QELHW_ERROR_INSUFFICIENT_MEMORY;
    case YatTranslate::kPassThrough: return status;
    case YatTranslate::kNamed: return named;
  }
  return QELHW_ERROR_DRIVER_STATUS;
}

QelHwStatus YatArgumentInvalid(const char* name, std::uint32_t board) {
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Board %d, %s ARGUMENT INVALID", kPardowLabel,
            static_cast<int>(board), name);
  return QELHW_ERROR_ARG_INVALID;
}
