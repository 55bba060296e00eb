#include "launcher/KeldonPipeServer.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <map>
#include <span>
#include <system_error>
#include <thread>

#include "launcher/Keldon.h"
#include "launcher/KeldonMessages.h"
#include "launcher/KeldonRefusalLog.h"
#include "launcher/KeldonRequests.h"
#include "launcher/KeldonServiceControl.h"
#include "platform/win/machine/errors.h"
#include "platform/win/pipes/pipes.h"
#include "platform/win/accounts/tokens.h"
#include "qellib/QelLog.h"
#include "qellib/QelSharedMutex.h"

namespace {

std::atomic<bool> g_running{false};

// The connected instances, each held by its message thread until it ends,
// and whether that thread is answering a message (a launch holds it until
// its program ends).
class PipeClients {
 public:
  void Add(plat::Handle pipe) {
    std::lock_guard lock(m_mutex);
    m_pipes[pipe] = false;
  }
  void SetAnswering(plat::Handle pipe, bool answering) {
    std::lock_guard lock(m_mutex);
    m_pipes[pipe] = answering;
    m_changed.notify_all();
  }
  // The thread is done with the instance; the caller closes it.
  void Remove(plat::Handle pipe) {
    std::lock_guard lock(m_mutex);
    m_pipes.erase(pipe);
    m_changed.notify_all();
  }
  void DisconnectIdle() {
    std::lock_guard lock(m_mutex);
    for (const auto& [pipe, answering] : m_pipes)
      if (!answering) plat::disconnect_named_pipe(pipe);
  }
  // Waits until every thread left is answering (all = false) or until none
  // is left (all = true); false at the deadline.
  bool WaitUntilGone(std::chrono::steady_clock::time_point deadline, bool all) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_until(lock, deadline, [this, all] {
      for (const auto& [pipe, answering] : m_pipes)
        if (all || !answering) return false;
      return true;
    });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<plat::Handle, bool> m_pipes;
};

// Never destroyed: a thread still waiting for its program when the process
// ends may come back to it.
PipeClients& Clients() {
  static PipeClients& clients = *new PipeClients;
  return clients;
}

using RequestBuffer = std::array<std::uint8_t, kKeldonPipeBufferSize>;

bool ClientWentAway(std::uint32_t error) {
  return error == plat::kErrorBrokenPipe || error == plat::kErrorPipeNotConnected || error == plat::kErrorSuccess;
}

// Whether the client connected as an administrator, and its account; a
// client whose token cannot be read is no administrator.
KeldonSender SenderOf(plat::Handle pipe) {
  plat::PipeClient client{};
  const std::uint32_t account = plat::named_pipe_client(pipe, &client) ? client.user_id : 0xFFFFFFFFu;
  plat::Handle token = plat::kNullHandle;
  if (!plat::open_pipe_client_token(pipe, plat::kTokenQuery, &token)) {
    const KeldonSender unknown{false, account};
    LogForSender(unknown, kQelLogError, __FILE__, __LINE__, "Keldon: The client's token cannot be read (%u).",
                 plat::last_error());
    return unknown;
  }
  const KeldonSender sender{IsTokenAdmin(token), account};
  plat::close_handle(token);
  return sender;
}

// Answers the client's messages until it goes, a read fails, it does not
// take an answer within the pipe's flush time (false: it was waited for
// already) or the service stops. Every line a client's doing causes goes
// within its account's share of the log.
bool AnswerClient(plat::Handle pipe, RequestBuffer& request) {
  const KeldonSender sender = SenderOf(pipe);
  while (KeldonServiceRunning()) {
    // Nothing of an earlier, longer message may pass for part of this one.
    request.fill(0);
    std::uint32_t got = 0;
    plat::set_last_error(plat::kErrorSuccess);
    if (!plat::read_pipe(pipe, request.data(), static_cast<std::uint32_t>(request.size()), &got) || got == 0) {
      if (!ClientWentAway(plat::last_error()))
        LogForSender(sender, kQelLogError, __FILE__, __LINE__, "Keldon: Read from pipe error status = 0x%x",
                     plat::last_error());
      return true;
    }
    KeldonServiceAnswer answer{};
    Clients().SetAnswering(pipe, true);
    const std::uint32_t length =
        AnswerServiceMessage(kKeldonUserSessionRoad, sender, std::span(request.data(), got), &answer);
    Clients().SetAnswering(pipe, false);
    std::uint32_t written = 0;
    const bool sent = plat::write_pipe(pipe, &answer, length, &written);
    if (!sent || written != length)
      LogForSender(sender, kQelLogError, __FILE__, __LINE__,
                   "Keldon: Error sending answer: status = 0x%x. (success=%d, requestBytes=%d, actual=%d) ",
                   plat::last_error(), sent ? 1 : 0, static_cast<int>(length), static_cast<int>(written));
    // A client that does not take its answer is done with: its answer stays
    // on its way to it, but no thread waits on it, nor do its further
    // requests pile up answers no one reads.
    else if (!plat::flush_pipe(pipe))
      return false;
  }
  return true;
}

int ServiceMsgThread(plat::Handle pipe) {
  if (pipe == plat::kNullHandle) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: ServiceMsgThread: lpvParam is NULL.");
    return -1;
  }
  const std::unique_ptr<RequestBuffer> request(new (std::nothrow) RequestBuffer);
  bool answersTaken = true;
  if (request == nullptr)
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: ServiceMsgThread: pMsgHeader could not be allocated.");
  else
    answersTaken = AnswerClient(pipe, *request);
  // A short time at most: a client that does not read is dropped.
  if (answersTaken) plat::flush_pipe(pipe);
  plat::disconnect_named_pipe(pipe);
  Clients().Remove(pipe);
  plat::close_handle(pipe);
  return request == nullptr ? -1 : 1;
}

}  // namespace

bool KeldonServiceRunning() { return g_running.load(); }
void SetKeldonServiceRunning(bool running) { g_running.store(running); }

QelHwStatus ServeOnePipeClient() {
  plat::SecurityDescriptor descriptor{};
  if (!InitSecurityDesc(&descriptor, kKeldonServiceName)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s,  InitSecurityDesc Failed", kKeldonServiceName);
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: CreateSecurityDescriptorFullAccess failed.");
    return QELHW_ERROR_RESOURCE_NOT_ALLOCATED;
  }
  // Any process may connect; the started program inherits no instance.
  plat::SecurityAttributes attributes{sizeof attributes, &descriptor, 0};
  const plat::Handle pipe =
      plat::create_named_pipe(kKeldonPipeName, plat::kPipeAccessDuplex,
                              plat::kPipeTypeMessage | plat::kPipeReadModeMessage | plat::kPipeWait,
                              kKeldonPipeInstances, kKeldonPipeBufferSize, kKeldonPipeBufferSize, 0, &attributes);
  if (pipe == plat::kNullHandle) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: CreatePipe failed.");
    return QELHW_ERROR_RESOURCE_NOT_ALLOCATED;
  }
  // A stop that came before the instance existed sent its message nowhere:
  // the instance is not waited on.
  const bool connected = KeldonServiceRunning() && (plat::connect_named_pipe(pipe) ||
                                                    plat::last_error() == plat::kErrorPipeConnected);
  if (!connected) {
    plat::close_handle(pipe);
    return QELHW_OK;
  }
  Clients().Add(pipe);
  try {
    std::thread(ServiceMsgThread, pipe).detach();
  } catch (const std::system_error&) {
    Clients().Remove(pipe);
    plat::close_handle(pipe);
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: CreateThread failed.");
    return QELHW_ERROR_RESOURCE_NOT_ALLOCATED;
  }
  return QELHW_OK;
}

void DisconnectIdlePipeClients() { Clients().DisconnectIdle(); }

bool WaitForIdlePipeClients(std::chrono::steady_clock::time_point deadline) {
  return Clients().WaitUntilGone(deadline, false);
}

bool NoPipeClientLeft() { return Clients().WaitUntilGone(std::chrono::steady_clock::now(), true); }
