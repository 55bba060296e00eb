// The client side: opening the SDK in a process (with its modules), requests
// and their answers, connect, internal commands, settings, the process id.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/sdk/sdk_internal.h"
#include "platform/win/machine/errors.h"
#include "platform/win/loader/library.h"
#include "platform/win/machine/machine.h"
#include "platform/win/registry/registry.h"

namespace qelapi::sdk {

namespace {

constexpr std::uint32_t kSettingDefaults[kSettingCount] = {0, 128, 4, 15, 1024, 15};
constexpr const char* kSettingNames[kSettingCount] = {
    "Memory Top Down Allocation", "Messaging Fifo Size",  "Messaging Number Of Threads",
    "Messaging Thread Priority",  "Callback Fifo Size",   "Callback Thread Priority"};
constexpr std::uint32_t kCommTimeoutMs = 10000;

std::vector<std::string> configured_modules() {
  std::vector<std::string> names;
  plat::RegistryKey* key = nullptr;
  if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, kModulesKey, &key) != plat::kErrorSuccess) return names;
  for (std::uint32_t i = 0;; ++i) {
    char name[256];
    char data[512];
    std::uint32_t name_size = sizeof name, data_size = sizeof data, type = 0;
    std::uint32_t r = plat::reg_enum_value(key, i, name, &name_size, &type, data, &data_size);
    if (r == plat::kErrorNoMoreItems) break;
    if (r == plat::kErrorSuccess && type == plat::kRegSz && data_size > 1) names.emplace_back(data);
  }
  plat::reg_close_key(key);
  return names;
}

void open_module(const std::string& name) {
  std::string path = plat::system_dir() + "/" + name;
  plat::ModuleHandle handle = plat::load_library(path.c_str());
  auto get_control = handle ? reinterpret_cast<QelVkmGetControlFn>(plat::get_proc_address(handle, "QelVkmGetControl"))
                            : nullptr;
  QelVkmControl control{};
  if (get_control == nullptr || get_control(&control, sizeof control) != 0 || control.open == nullptr ||
      control.close == nullptr) {
    log_line(0, __LINE__, "QelManOpen => module \"" + name + "\" has no control table");
    if (handle) plat::free_library(handle);
    return;
  }
  std::uint32_t status = control.open();
  if (status != 0) {
    log_line(0, __LINE__, "QelManOpen => module \"" + name + "\" open failed (" + std::to_string(status) + ")");
    plat::free_library(handle);
    return;
  }
  process().modules.push_back(LoadedModule{handle, control, name});
}

void close_modules() {
  auto& list = process().modules;
  while (!list.empty()) {
    LoadedModule m = list.back();
    list.pop_back();
    m.control.close();
    plat::free_library(m.handle);
  }
}

void remove_own_servers() {
  TableGuard guard;
  if (!guard.held()) return;
  ProcessShare* share = own_share_locked(*tables(), false);
  if (share == nullptr) return;
  std::memset(share->servers, 0, sizeof share->servers);
  share->servers_in_use = 0;
  give_back_if_empty(*share);
}

}  // namespace

std::uint32_t read_setting(std::uint32_t id) {
  if (id >= kSettingCount) return 0;
  std::uint32_t value = kSettingDefaults[id];
  plat::RegistryKey* key = nullptr;
  if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, kSettingsKey, &key) == plat::kErrorSuccess) {
    std::uint32_t stored = 0, type = 0, size = sizeof stored;
    if (plat::reg_query_value(key, kSettingNames[id], &type, &stored, &size) == plat::kErrorSuccess &&
        type == plat::kRegDword && size == sizeof stored)
      value = stored;
    plat::reg_close_key(key);
  }
  return value;
}

}  // namespace qelapi::sdk

using namespace qelapi;
using namespace qelapi::sdk;

namespace {

// Whether the calling thread is the one that opens or closes the SDK here, or
// one of the SDK threads that thread started or stops: it cannot wait for
// that open or close to end.
bool inside_phase(const Process& p) { return p.actor == std::this_thread::get_id() || on_sdk_thread(); }

// Waits, the manager lock let go meanwhile, until no other thread opens or
// closes the SDK here.
void wait_for_phase(Process& p, std::unique_lock<std::mutex>& guard) {
  guard.unlock();
  const std::uint32_t depth = QelManUnlockThread(1);
  guard.lock();
  p.phase_changed.wait(guard, [&p] { return p.phase == Phase::kOpen || p.phase == Phase::kClosed; });
  guard.unlock();
  QelManRelockThread(depth);
  guard.lock();
}

void end_phase(Process& p, Phase phase) {
  std::lock_guard guard(p.mutex);
  p.phase = phase;
  p.actor = {};
  p.phase_changed.notify_all();
}

bool open_here() {
  if (!bind_memory_library() || ensure_delivery() != kSdkOk) return false;
  for (const std::string& name : configured_modules()) open_module(name);
  // A client may end without closing: its SDK threads are stopped at exit.
  // Registered again once the modules are open, the stop also runs before the
  // destructors of the modules' statics, which the threads' handlers use.
  [[maybe_unused]] static const bool stopped_at_exit = std::atexit(stop_delivery_at_exit) == 0;
  return true;
}

}  // namespace

// Opens and closes take turns: an open while another thread opens answers
// what that open answers, an open while another closes opens afresh once the
// close has ended, so an open that answers 0 has the SDK serving its caller.
QELAPI_EXPORT std::uint32_t QelManOpen() {
  Process& p = process();
  std::unique_lock guard(p.mutex);
  while (p.phase == Phase::kOpening || p.phase == Phase::kClosing) {
    // Inside the open its threads serve already; inside a close they end.
    if (inside_phase(p)) {
      if (p.phase == Phase::kClosing) return kSdkFailed;
      ++p.open_count;
      return kSdkOk;
    }
    wait_for_phase(p, guard);
  }
  if (p.phase == Phase::kOpen) {
    ++p.open_count;
    return kSdkOk;
  }
  p.phase = Phase::kOpening;
  p.actor = std::this_thread::get_id();
  p.open_count = 0;  // opens nested in this one count from here
  guard.unlock();
  const bool opened = open_here();
  guard.lock();
  p.open_count = opened ? p.open_count + 1 : 0;
  guard.unlock();
  end_phase(p, opened ? Phase::kOpen : Phase::kClosed);
  return opened ? kSdkOk : kSdkFailed;
}

QELAPI_EXPORT std::uint32_t QelManClose() {
  Process& p = process();
  std::unique_lock guard(p.mutex);
  while (p.phase == Phase::kOpening || p.phase == Phase::kClosing) {
    if (inside_phase(p)) {
      if (p.open_count == 0) return kSdkNotOpen;
      --p.open_count;
      return kSdkOk;
    }
    wait_for_phase(p, guard);
  }
  if (p.phase == Phase::kClosed) return kSdkNotOpen;
  if (--p.open_count > 0) return kSdkOk;
  p.phase = Phase::kClosing;
  p.actor = std::this_thread::get_id();
  guard.unlock();
  // No SDK thread may be inside a module while it closes and unloads; until
  // the close ends, a message for this process is refused at once (95).
  stop_delivery();
  close_modules();
  remove_own_servers();
  allow_delivery_again();
  end_phase(p, Phase::kClosed);
  return kSdkOk;
}

QELAPI_EXPORT std::uint32_t QelManGetSetting(std::uint32_t id, void* value, std::uint32_t size) {
  if (value == nullptr || size != 4) return kSdkBadArgument;
  if (id >= kSettingCount) return kSdkOutOfRange;
  std::uint32_t v = read_setting(id);
  std::memcpy(value, &v, sizeof v);
  return kSdkOk;
}

QELAPI_EXPORT std::uint32_t QelManGetProcessID() { return static_cast<std::uint32_t>(plat::current_process().pid); }

QELAPI_EXPORT std::uint32_t QelManGetRequestClient(const void* request, std::int32_t* process_id,
                                                   std::uint64_t* start_time) {
  if (request == nullptr || process_id == nullptr || start_time == nullptr) return kSdkFailed;
  const auto* h = static_cast<const QelSdkMessageHeader*>(request);
  plat::ProcessIdentity client = plat::current_process();
  if ((h->flags & kMessageFromOtherProcess) != 0 && !transaction_owner(h->transaction, &client))
    return kSdkServerNotFound;
  *process_id = client.pid;
  *start_time = client.start_time;
  return kSdkOk;
}

QELAPI_EXPORT std::uint32_t QelManAllocRequest(const QelServerHandle* server, std::uint32_t command,
                                               std::uint32_t payload_size, void** request) {
  if (server == nullptr || request == nullptr || server->tag != kServerTag || payload_size < sizeof *server ||
      payload_size > 0x7FFFFFFF - sizeof(QelSdkMessageHeader))
    return kSdkBadArgument;
  void* message = alloc_message(static_cast<std::uint32_t>(sizeof(QelSdkMessageHeader) + payload_size));
  if (message == nullptr) return kSdkNoMemory;
  QelSdkMessageHeader* h = header(message);
  h->source = kClientAddress;
  h->destination = server->address;
  h->command = command;
  std::memcpy(static_cast<std::byte*>(message) + sizeof *h, server, sizeof *server);
  *request = message;
  return kSdkOk;
}

QELAPI_EXPORT std::uint32_t QelManSendRequest(void* request, std::uint32_t timeout_ms, void** answer) {
  if (answer == nullptr || !valid_message(request)) return kSdkBadArgument;
  *answer = nullptr;
  if (std::uint32_t status = ensure_delivery(); status != kSdkOk) {
    free_message(request);
    return status;
  }
  QelSdkMessageHeader* h = header(request);
  h->flags &= ~(kMessageIsAnswer | kMessageNoAnswer);
  if (h->source == 0) h->source = kClientAddress;
  std::uint32_t id = 0;
  if (const std::uint32_t status = new_transaction(&id); status != kSdkOk) {
    free_message(request);
    return status;
  }
  h->transaction = id;
  Process& p = process();
  // The answer is taken from the process the request goes to, and only from it.
  const Destination destination = destination_of(*h);
  Waiter waiter;
  waiter.remote = destination.kind == Destination::Kind::kProcess;
  waiter.peer = destination.process;
  bool waiting = false;
  {
    std::lock_guard guard(p.mutex);
    // Once a close began, nothing here would serve the request or take its answer in.
    waiting = p.delivering();
    if (waiting) p.waiters[id] = &waiter;
  }
  if (!waiting) {
    free_transaction(id);
    free_message(request);
    return kSdkServerNotFound;
  }
  // Nobody waits holding the manager lock: the answer's road may need it.
  std::uint32_t depth = QelManUnlockThread(1);
  std::uint32_t status = send_to(destination, request);
  {
    std::unique_lock guard(p.mutex);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (status == kSdkOk && waiter.answer == nullptr) {
      if (waiter.cut_off) {
        status = kSdkServerNotFound;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        status = kSdkTimeout;
        break;
      }
      auto next = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
      waiter.ready.wait_until(guard, next);
      // A server whose process died will never answer.
      if (waiter.answer == nullptr && waiter.remote && !plat::is_process_alive(waiter.peer)) status = kSdkTimeout;
    }
    p.waiters.erase(id);
    *answer = waiter.answer;
  }
  free_transaction(id);
  QelManRelockThread(depth);
  if (status != kSdkOk && *answer != nullptr) {
    free_message(*answer);
    *answer = nullptr;
  }
  return status;
}

namespace {

// Sends a request of the handle, a command and the payload after the handle;
// answers the transport's failure or the answer's status, with its payload copied.
std::uint32_t exchange(const QelServerHandle* server, std::uint32_t command, const void* payload,
                       std::uint32_t payload_size, void* out, std::uint32_t out_size) {
  void* request = nullptr;
  std::uint32_t status = QelManAllocRequest(server, command, sizeof *server + payload_size, &request);
  if (status != kSdkOk) return status;
  if (payload_size != 0)
    std::memcpy(static_cast<std::byte*>(request) + sizeof(QelSdkMessageHeader) + sizeof *server, payload, payload_size);
  void* answer = nullptr;
  status = QelManSendRequest(request, kCommTimeoutMs, &answer);
  if (status != kSdkOk) return status;
  const QelSdkMessageHeader* a = header(answer);
  status = a->command;
  if (status == kSdkOk && out != nullptr && a->size > sizeof *a)
    std::memcpy(out, static_cast<std::byte*>(answer) + sizeof *a, std::min<std::uint32_t>(out_size, a->size - sizeof *a));
  free_message(answer);
  return status;
}

}  // namespace

QELAPI_EXPORT std::uint32_t QelManConnect(const QelServerHandle* server) {
  return exchange(server, kCommandConnect, nullptr, 0, nullptr, 0);
}

QELAPI_EXPORT std::uint32_t QelManDisconnect(const QelServerHandle* server) {
  return exchange(server, kCommandDisconnect, nullptr, 0, nullptr, 0);
}

QELAPI_EXPORT std::uint32_t QelAcqDeviceGetHandle(const QelServerHandle* server, std::uint32_t device, void* handle) {
  if (server == nullptr || handle == nullptr) return kSdkBadArgument;
  return exchange(server, kCommandAcquisitionOpen, &device, sizeof device, handle, kObjectHandleSize);
}

// The handle names its server in its first word; the request carries the
// handle itself where other requests carry the server's.
QELAPI_EXPORT std::uint32_t QelAcqDeviceRelease(const void* handle) {
  if (handle == nullptr) return kSdkBadArgument;
  QelServerHandle server{};
  std::memcpy(&server.address, handle, sizeof server.address);
  server.tag = kServerTag;
  void* request = nullptr;
  std::uint32_t status = QelManAllocRequest(&server, kCommandAcquisitionRelease, kObjectHandleSize, &request);
  if (status != kSdkOk) return status;
  std::memcpy(static_cast<std::byte*>(request) + sizeof(QelSdkMessageHeader), handle, kObjectHandleSize);
  void* answer = nullptr;
  status = QelManSendRequest(request, kCommTimeoutMs, &answer);
  if (status != kSdkOk) return status;
  status = header(answer)->command;
  free_message(answer);
  return status;
}

QELAPI_EXPORT std::uint32_t QelManInternalCmd(const QelServerHandle* server, std::uint32_t code, const void* input,
                                              std::uint32_t input_size, void* output, std::uint32_t output_size) {
  if ((input == nullptr && input_size != 0) || (output == nullptr && output_size != 0) || input_size > (1u << 24))
    return kSdkBadArgument;
  std::vector<std::byte> payload(12 + input_size);
  std::uint32_t words[3] = {code, input_size, output_size};
  std::memcpy(payload.data(), words, sizeof words);
  if (input_size != 0) std::memcpy(payload.data() + 12, input, input_size);
  return exchange(server, kCommandControl, payload.data(), static_cast<std::uint32_t>(payload.size()), output,
                  output_size);
}
