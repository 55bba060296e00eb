#include "source/QelAPI/QelRequestOrigin.h"

#include "platform/win/loader/library.h"

namespace {

using GetRequestClientFn = std::uint32_t (*)(const void* request, std::int32_t* processId, std::uint64_t* startTime);

thread_local bool t_fromOtherProcess = false;
thread_local plat::ProcessIdentity t_client{};  // pid 0: this process

// The process that waits for the request's answer, as the SDK in this
// process names it; a client that never lives when it cannot.
plat::ProcessIdentity ClientOf(const QelMessageHeader* request) {
  plat::ModuleHandle sdk = plat::find_loaded_library("QelApi.DLL");
  const auto ask =
      sdk != nullptr ? reinterpret_cast<GetRequestClientFn>(plat::get_proc_address(sdk, "QelManGetRequestClient")) : nullptr;
  plat::ProcessIdentity client{};
  if (ask == nullptr || ask(request, &client.pid, &client.start_time) != 0 || client.pid == 0) return kQelUnnamedClient;
  // The SDK names this process for a request it relayed for itself.
  return QelSameProcess(client, plat::current_process()) ? plat::ProcessIdentity{} : client;
}

}  // namespace

bool QelRequestAddressesAreOurs() { return !t_fromOtherProcess; }

plat::ProcessIdentity QelRequestClient() { return t_client.pid != 0 ? t_client : plat::current_process(); }

plat::ProcessIdentity QelClientOfRequest(const QelMessageHeader* request) {
  const plat::ProcessIdentity client = QelMessageFromOtherProcess(request) ? ClientOf(request) : t_client;
  return client.pid != 0 ? client : plat::current_process();
}

bool QelRequestFromClient() { return t_client.pid != 0; }

bool QelRequestReaches(const plat::ProcessIdentity& owner) {
  return t_client.pid == 0 || QelSameProcess(owner, t_client);
}

QelRequestOriginScope::QelRequestOriginScope(const QelMessageHeader* request)
    : previous_(t_fromOtherProcess), previousClient_(t_client) {
  t_fromOtherProcess = QelMessageFromOtherProcess(request);
  // A request this process makes while it serves a client's is made for that client.
  if (t_fromOtherProcess) t_client = ClientOf(request);
}

QelRequestOriginScope::QelRequestOriginScope(bool fromOtherProcess, const plat::ProcessIdentity& client)
    : previous_(t_fromOtherProcess), previousClient_(t_client) {
  t_fromOtherProcess = fromOtherProcess;
  t_client = QelSameProcess(client, plat::current_process()) ? plat::ProcessIdentity{} : client;
}

QelRequestOriginScope::~QelRequestOriginScope() {
  t_fromOtherProcess = previous_;
  t_client = previousClient_;
}
