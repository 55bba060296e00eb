/*
 * Turns one pipe message into a status. The size and type are checked first. A launch request is
 * then copied and its strings checked to end within their fields. The program file is opened and
 * kept open through three checks: the signature, whether others may change it, and whether a
 * non-administrator is asking for maintenance. Only then is it handed to the road's launch.
 * AnswerServiceMessage wraps this, building a fixed-size answer around the status, and refusals
 * are logged within the sender's share.
 */
#include "launcher/KeldonRequests.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "driver/user/requests/QelHwStatus.h"
#include "launcher/Keldon.h"
#include "launcher/KeldonRefusalLog.h"
#include "launcher/KeldonSession.h"
#include "launcher/KeldonSignature.h"
#include "platform/win/loader/program_file.h"
#include "platform/win/loader/version.h"
#include "qellib/QelLog.h"

namespace {

bool EndsWithin(const char (&field)[kKeldonPathSize]) {
  // Without a terminator inside the field, the later string calls on it would run past its bytes.
  return std::memchr(field, '\0', sizeof field) != nullptr;
}

// The launch request the bytes hold, when they are one whole.
bool ReadLaunchRequest(const void* bytes, std::uint32_t size, KeldonServiceRequest* request) {
  // Exactly the record's size is required; a shorter or longer message is refused, not padded or
  // cut.
  if (size != sizeof *request) return false;
  // The fields are checked on this copy, which is also the copy that is launched.
  std::memcpy(request, bytes, sizeof *request);
  return request->header.headerSize == sizeof(KeldonMessageHeader) && request->recordSize == sizeof *request &&
         EndsWithin(request->programPath) && EndsWithin(request->arguments);
}

// The launcher's own program, whatever its file is called: its version
// record lies in the bytes its signature covers.
bool IsLauncher(plat::Handle file) {
  plat::VersionRecord record{};
  // Matches the record's original file name case-insensitively, so a renamed copy of the launcher
  // is still recognised.
  return plat::read_program_file_version(file, &record) &&
         ::strcasecmp(record.original_file_name, kKeldonProgramName) == 0;
}

// Whether the arguments hold the option of the launcher's maintenance, in
// any case and wherever it stands.
bool MaintainsService(const char* arguments) {
  // A substring match, so the option is also found inside a longer argument.
  return ::strcasestr(arguments, kKeldonOptionMaintenance) != nullptr;
}

// A program's bytes stay the ones checked, and the libraries it finds beside
// it the administrators' own, only when no other account may change them.
std::int32_t CheckProgram(const KeldonSender& sender, const KeldonServiceRequest& request, plat::Handle file) {
  const std::int32_t status = CheckProgramSignature(request.programPath, file);
  if (status != QELHW_OK) {
    LogRefusal(sender, __FILE__, __LINE__, "Keldon: Signature is not valid %s '%s' ", QelHw_GetErrorName(status),
               request.programPath);
    return status;
  }
  // Told the sender's share of refusal lines, as the signature's refusal is.
  if (!plat::program_file_closed_to_others(file)) {
    LogRefusal(sender, __FILE__, __LINE__, kKeldonOpenToOthersFormat, request.programPath);
    return QELHW_ERROR_CRYPT_E_SECURITY_SETTINGS;
  }
  return QELHW_OK;
}

std::int32_t Launch(const KeldonLaunchRoad& road, KeldonSender sender, const KeldonServiceRequest& request) {
  // The file stays open from the checks through the launch, and is closed on every path after this
  // point.
  const plat::Handle file = plat::open_program_file(request.programPath);
  if (file == plat::kNullHandle) {
    LogRefusal(sender, __FILE__, __LINE__, "Keldon: file does not exist '%s' ", request.programPath);
    return QELHW_ERROR_FILE_INVALID;
  }
  std::int32_t result = CheckProgram(sender, request, file);
  // Maintenance is the administrators' alone, by whatever road it is asked.
  if (result == QELHW_OK && !sender.administrator && (IsLauncher(file) || MaintainsService(request.arguments))) {
    LogRefusal(sender, __FILE__, __LINE__,
               "Keldon: '%s %s' asked by no administrator would run the launcher or maintain the service; refused.",
               request.programPath, request.arguments);
    result = QELHW_ERROR_SERVICE_ACCESS;
  }
  // Each step runs only when the earlier ones passed, so result carries the first failure's status
  // through to the close.
  if (result == QELHW_OK) result = road.launch(request.programPath, file, request.arguments);
  plat::close_handle(file);
  return result;
}

std::int32_t HandleMessage(const KeldonLaunchRoad& road, KeldonSender sender, std::uint32_t type, const void* request,
                           std::uint32_t size) {
  // Checked before the type, so even a stop needs a full header's bytes.
  if (request == nullptr || size < sizeof(KeldonMessageHeader)) {
    LogRefusal(sender, __FILE__, __LINE__, "Keldon: HandleServiceMessage message of %u bytes refused.", size);
    return QELHW_ERROR_ARG_INVALID;
  }
  if (type == kKeldonMessageStop) return QELHW_OK;
  if (type != kKeldonMessageLaunch) {
    LogRefusal(sender, __FILE__, __LINE__, "Keldon: HandleServiceMessage unkown message = 0x%x. ", type);
    return QELHW_ERROR_NOT_IMPLEMENTED;
  }
  KeldonServiceRequest launch{};
  if (!ReadLaunchRequest(request, size, &launch)) {
    LogRefusal(sender, __FILE__, __LINE__, "Keldon: HandleServiceMessage malformed launch request of %u bytes.",
               size);
    return QELHW_ERROR_ARG_INVALID;
  }
  return Launch(road, sender, launch);
}

}  // namespace

const KeldonLaunchRoad kKeldonUserSessionRoad = {LaunchInUserSession};

std::int32_t HandleServiceMessageVia(const KeldonLaunchRoad& road, KeldonSender sender, std::uint32_t type,
                                     const void* request, std::uint32_t size, KeldonMessageHeader* answer) {
  const std::int32_t status = HandleMessage(road, sender, type, request, size);
  // The status's bits go unchanged into the unsigned word: -3 is stored as 0xFFFFFFFD.
  if (answer != nullptr) answer->sizeOrStatus = static_cast<std::uint32_t>(status);
  return status;
}

std::int32_t HandleServiceMessage(std::uint32_t type, const void* request, std::uint32_t size,
                                  KeldonMessageHeader* answer) {
  // The sender is no administrator with the unknown account, so every refusal through here draws
  // on that one shared budget.
  return HandleServiceMessageVia(kKeldonUserSessionRoad, KeldonSender{false}, type, request, size, answer);
}

std::uint32_t AnswerServiceMessage(const KeldonLaunchRoad& road, KeldonSender sender,
                                   std::span<const std::uint8_t> request, KeldonServiceAnswer* answer) {
  KeldonMessageHeader header{};
  // A request shorter than a header fills only its own bytes and leaves type and context zero.
  // HandleMessage then refuses it by its size with -3.
  if (!request.empty()) std::memcpy(&header, request.data(), std::min(request.size(), sizeof header));
  *answer = KeldonServiceAnswer{};
  answer->header.headerSize = sizeof(KeldonMessageHeader);
  // The request's context is echoed even when the message is refused.
  answer->header.context = header.context;
  answer->header.answerPayloadSize = kKeldonAnswerPayloadSize;
  HandleServiceMessageVia(road, sender, header.messageType, request.data(),
                          static_cast<std::uint32_t>(request.size()), &answer->header);
  // The same size is returned whatever the status.
  return sizeof *answer;
}
