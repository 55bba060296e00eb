/*
 * Sends one message to the service over its named pipe. SendServiceMessageEx writes the header
 * into the caller's buffer and opens the pipe, waiting once if it is busy. It then checks that the
 * pipe's server runs as the service's account or the caller's own, and writes the message in
 * message read mode. For any message but a stop, it reads one answer and passes it to
 * TakeServiceAnswer. RequestLaunchFromService builds the fixed-size launch record and reports
 * whether the write completed, so the launcher does not start the program twice.
 */
#include "launcher/KeldonPipeClient.h"

#include <unistd.h>

#include <array>
#include <cstring>

#include "platform/win/objects/access.h"
#include "platform/win/machine/errors.h"
#include "platform/win/pipes/pipes.h"
#include "platform/win/processes/process.h"
#include "qellib/QelLog.h"

namespace {

int LastError() { return static_cast<int>(plat::last_error()); }

// The pipe, opened for reading and writing; a busy pipe is waited for once.
QelHwStatus OpenServicePipe(plat::Handle* pipe) {
  *pipe = plat::open_named_pipe(kKeldonPipeName, plat::kGenericRead | plat::kGenericWrite);
  // Only a busy pipe is retried, and only once, after waiting up to kKeldonPipeBusyWaitMs for a
  // free instance.
  if (*pipe == plat::kNullHandle && plat::last_error() == plat::kErrorPipeBusy) {
    if (!plat::wait_named_pipe(kKeldonPipeName, kKeldonPipeBusyWaitMs)) {
      LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Pipe is busy. (status=%d)", LastError());
      return QELHW_ERROR_RESOURCE_IN_USE;
    }
    *pipe = plat::open_named_pipe(kKeldonPipeName, plat::kGenericRead | plat::kGenericWrite);
  }
  if (*pipe != plat::kNullHandle) return QELHW_OK;
  // The error left by the last open decides between "in use" and "not allocated".
  const bool busy = plat::last_error() == plat::kErrorPipeBusy;
  if (busy) LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Pipe is busy. (status=%d)", LastError());
  else LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Could not open pipe. (status=%d)", LastError());
  return busy ? QELHW_ERROR_RESOURCE_IN_USE : QELHW_ERROR_RESOURCE_NOT_ALLOCATED;
}

// Nothing is written to a pipe that another account than the service's
// serves (one that took the name while the service was away).
QelHwStatus CheckServer(plat::Handle pipe) {
  plat::PipeServer server{};
  const bool known = plat::named_pipe_server(pipe, &server);
  // The client's account is its effective user id.
  if (known && KeldonServiceAccount(server.user_id, static_cast<std::uint32_t>(::geteuid()))) return QELHW_OK;
  LogPutLog(kQelLogError, __FILE__, __LINE__,
            "Keldon: The pipe's server (process %d, account %u) is not the service's; nothing sent.",
            known ? server.process.pid : 0, known ? server.user_id : 0xFFFFFFFFu);
  return QELHW_ERROR_RESOURCE_NOT_ALLOCATED;
}

QelHwStatus Exchange(plat::Handle pipe, std::uint32_t type, const void* message, std::uint32_t size,
                     KeldonMessageHeader* answerHeader, std::uint32_t* exitCode, bool* messageSent) {
  // Message read mode makes one read return one whole answer.
  if (!plat::set_named_pipe_read_mode(pipe, plat::kPipeReadModeMessage)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: SetNamedPipeHandleState failed. (status=%d)", LastError());
    return QELHW_ERROR_RESOURCE_UNAVAILABLE;
  }
  std::uint32_t count = 0;
  // A short write counts as a failure, and messageSent stays false.
  if (!plat::write_pipe(pipe, message, size, &count) || count != size) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: WriteFile failed. (status=%d)", LastError());
    return QELHW_ERROR_RESOURCE_UNAVAILABLE;
  }
  *messageSent = true;
  if (type == kKeldonMessageStop) return QELHW_OK;
  std::array<std::uint8_t, kKeldonPipeBufferSize> answer{};
  // A failed read leaves count at 0, which TakeServiceAnswer rejects as too short.
  if (!plat::read_pipe(pipe, answer.data(), answer.size(), &count)) count = 0;
  return TakeServiceAnswer(std::span(answer.data(), count), answerHeader, exitCode);
}

}  // namespace

bool KeldonServiceAccount(std::uint32_t serverAccount, std::uint32_t ownAccount) {
  return serverAccount == kKeldonServiceAccount || serverAccount == ownAccount;
}

QelHwStatus TakeServiceAnswer(std::span<const std::uint8_t> answer, KeldonMessageHeader* answerHeader,
                              std::uint32_t* exitCode) {
  // An answer too short to hold its status word is no answer of the service.
  if (answer.size() < sizeof(KeldonMessageHeader)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Getting answer from pipe failed.. (status=%d)", LastError());
    return QELHW_ERROR_RESOURCE_UNAVAILABLE;
  }
  KeldonMessageHeader header{};
  // The header is copied out because the byte buffer need not be aligned for it.
  std::memcpy(&header, answer.data(), sizeof header);
  if (answerHeader != nullptr) *answerHeader = header;
  *exitCode = header.sizeOrStatus;
  return QELHW_OK;
}

QelHwStatus SendServiceMessage(std::uint32_t type, void* message, std::uint32_t size,
                               KeldonMessageHeader* answerHeader, std::uint64_t context, std::uint32_t* exitCode) {
  bool messageSent = false;
  return SendServiceMessageEx(type, message, size, answerHeader, context, exitCode, &messageSent);
}

QelHwStatus SendServiceMessageEx(std::uint32_t type, void* message, std::uint32_t size,
                                 KeldonMessageHeader* answerHeader, std::uint64_t context, std::uint32_t* exitCode,
                                 bool* messageSent) {
  *messageSent = false;
  // The size must cover at least the header, because the header is written into the start of the
  // message.
  if (message == nullptr || exitCode == nullptr || size < sizeof(KeldonMessageHeader)) return QELHW_ERROR_ARG_INVALID;
  // For a launch request this is {28, 1, 0, the process id, 552, 28}.
  const KeldonMessageHeader header{sizeof(KeldonMessageHeader), type, 0, context, size, kKeldonAnswerPayloadSize};
  std::memcpy(message, &header, sizeof header);
  *exitCode = 0;
  plat::Handle pipe = plat::kNullHandle;
  if (const QelHwStatus status = OpenServicePipe(&pipe); status != QELHW_OK) return status;
  QelHwStatus status = CheckServer(pipe);
  if (status == QELHW_OK) status = Exchange(pipe, type, message, size, answerHeader, exitCode, messageSent);
  // Once the open has succeeded, the pipe is closed whether the check or the exchange fails.
  plat::close_handle(pipe);
  return status;
}

QelHwStatus RequestLaunchFromService(const std::string& programPath, const std::string& arguments,
                                     std::uint32_t* exitCode, bool* requestSent) {
  *requestSent = false;
  // The limit is ">=" because the terminating zero also needs a byte, allowing at most 259
  // characters per field.
  if (programPath.size() >= kKeldonPathSize || arguments.size() >= kKeldonPathSize) {
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "Keldon: The program's path (%zu) or arguments (%zu) do not fit a request of %u characters.",
              programPath.size(), arguments.size(), kKeldonPathSize - 1);
    return QELHW_ERROR_ARG_INVALID;
  }
  // Zero-initialising keeps every byte after the strings zero.
  KeldonServiceRequest request{};
  request.recordSize = sizeof request;
  std::memcpy(request.programPath, programPath.c_str(), programPath.size() + 1);
  std::memcpy(request.arguments, arguments.c_str(), arguments.size() + 1);
  KeldonMessageHeader answer{};
  // The context is this process's id, which the service copies into its answer.
  const auto context = static_cast<std::uint64_t>(plat::current_process().pid);
  return SendServiceMessageEx(kKeldonMessageLaunch, &request, sizeof request, &answer, context, exitCode,
                              requestSent);
}
