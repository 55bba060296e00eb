#include "launcher/KeldonRequests.h"

#include <algorithm>
#include <cstring>

#include "driver/user/QelHwStatus.h"
#include "launcher/KeldonSession.h"
#include "launcher/KeldonSignature.h"
#include "platform/win/program_file.h"
#include "qellib/QelLog.h"

namespace {

bool EndsWithin(const char (&field)[kKeldonPathSize]) {
  return std::memchr(field, '\0', sizeof field) != nullptr;
}

// The launch request the bytes hold, when they are one whole.
bool ReadLaunchRequest(const void* bytes, std::uint32_t size, KeldonServiceRequest* request) {
  if (size != sizeof *request) return false;
  std::memcpy(request, bytes, sizeof *request);
  return request->header.headerSize == sizeof(KeldonMessageHeader) && request->recordSize == sizeof *request &&
         EndsWithin(request->programPath) && EndsWithin(request->arguments);
}

std::int32_t Launch(const KeldonLaunchRoad& road, const KeldonServiceRequest& request) {
  const plat::Handle file = plat::open_program_file(request.programPath);
  if (file == plat::kNullHandle) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: file does not exist '%s' ", request.programPath);
    return QELHW_ERROR_FILE_INVALID;
  }
  std::int32_t result = CheckProgramSignature(request.programPath, file);
  if (result != QELHW_OK)
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Signature is not valid %s '%s' ", QelHw_GetErrorName(result),
              request.programPath);
  else
    result = road.launch(request.programPath, file, request.arguments);
  plat::close_handle(file);
  return result;
}

std::int32_t HandleMessage(const KeldonLaunchRoad& road, std::uint32_t type, const void* request, std::uint32_t size) {
  if (request == nullptr || size < sizeof(KeldonMessageHeader)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: HandleServiceMessage message of %u bytes refused.", size);
    return QELHW_ERROR_ARG_INVALID;
  }
  if (type == kKeldonMessageStop) return QELHW_OK;
  if (type != kKeldonMessageLaunch) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: HandleServiceMessage unkown message = 0x%x. ", type);
    return QELHW_ERROR_NOT_IMPLEMENTED;
  }
  KeldonServiceRequest launch{};
  if (!ReadLaunchRequest(request, size, &launch)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: HandleServiceMessage malformed launch request of %u bytes.",
              size);
    return QELHW_ERROR_ARG_INVALID;
  }
  return Launch(road, launch);
}

}  // namespace

const KeldonLaunchRoad kKeldonUserSessionRoad = {LaunchInUserSession};

std::int32_t HandleServiceMessageVia(const KeldonLaunchRoad& road, std::uint32_t type, const void* request,
                                     std::uint32_t size, KeldonMessageHeader* answer) {
  const std::int32_t status = HandleMessage(road, type, request, size);
  if (answer != nullptr) answer->sizeOrStatus = static_cast<std::uint32_t>(status);
  return status;
}

std::int32_t HandleServiceMessage(std::uint32_t type, const void* request, std::uint32_t size,
                                  KeldonMessageHeader* answer) {
  return HandleServiceMessageVia(kKeldonUserSessionRoad, type, request, size, answer);
}

std::uint32_t AnswerServiceMessage(const KeldonLaunchRoad& road, std::span<const std::uint8_t> request,
                                   KeldonServiceAnswer* answer) {
  KeldonMessageHeader header{};
  if (!request.empty()) std::memcpy(&header, request.data(), std::min(request.size(), sizeof header));
  *answer = KeldonServiceAnswer{};
  answer->header.headerSize = sizeof(KeldonMessageHeader);
  answer->header.context = header.context;
  answer->header.answerPayloadSize = kKeldonAnswerPayloadSize;
  HandleServiceMessageVia(road, header.messageType, request.data(), static_cast<std::uint32_t>(request.size()),
                          &answer->header);
  return sizeof *answer;
}
