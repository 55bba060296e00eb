// The service side: the control dispatcher of a service process, its
// control handler and its status reports.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/machine/errors.h"
#include "platform/win/services/service_access.h"
#include "platform/win/services/service_channel.h"
#include "platform/win/services/service_readiness.h"
#include "platform/win/services/service_start.h"
#include "platform/win/services/service_state.h"
#include "platform/win/services/services.h"

namespace plat {
namespace {

using object_table::Lock;
using object_table::Slot;
using object_table::Table;
using service_state::ServiceRecord;

// How long a connected controller may take to say what it wants.
constexpr std::chrono::milliseconds kRequestTimeout{5000};
// Connections of one account that wait to say what they want; the account's
// oldest goes when one more comes, so no account holds off another's.
constexpr std::size_t kWaitingPerAccount = 4;

struct Dispatcher {
  std::mutex mutex;
  bool running = false;
  std::string name;
  Handle slot = kNullHandle;
  int stop_fd = -1;  // an eventfd, written once the service reports stopped
  std::atomic<ServiceControlHandler> handler{nullptr};
  // The main's arguments, alive as long as the process.
  std::vector<std::string> argument_texts;
  std::vector<char*> arguments;
};

Dispatcher& dispatcher() {
  static Dispatcher instance;
  return instance;
}

bool fail(std::uint32_t error) {
  set_last_error(error);
  return false;
}

// Who sent the control whose handler runs on this thread (the dispatcher's).
thread_local ServiceControlSender t_sender{kUnknownControlSender, false};

// Root and the service's own account: a peer the system names neither is no owner.
bool owner_account(long peer) { return peer == 0 || peer == static_cast<long>(::getuid()); }

// Runs the handler with the control's sender told.
void handle_from(ServiceControlHandler handler, std::uint32_t control, long peer) {
  t_sender = ServiceControlSender{peer < 0 ? kUnknownControlSender : static_cast<std::uint32_t>(peer),
                                  owner_account(peer)};
  handler(control);
  t_sender = ServiceControlSender{kUnknownControlSender, false};
}

// Finds the service object that names this process and gives it the control
// channel's number; false (with the last error) when the manager did not
// start us.
bool claim_service(Table& table, const std::string& name, std::uint64_t channel, Handle* slot_out) {
  Lock lock(table);
  Slot* slot = service_state::find(table, name);
  if (slot == nullptr) return fail(kErrorFailedServiceControllerConnect);
  ServiceRecord& record = service_state::record_of(*slot);
  const ProcessIdentity self = current_process();
  if (record.process.pid != self.pid || record.process.start_time != self.start_time)
    return fail(kErrorFailedServiceControllerConnect);
  record.flags |= service_state::kDispatcherReady;
  record.channel = channel;
  *slot_out = object_table::handle_of(table, *slot);
  return true;
}

ServiceStatus current_status(Table& table, Handle slot) {
  Lock lock(table);
  Slot* found = object_table::resolve(table, slot);
  return found != nullptr ? service_state::record_of(*found).status : ServiceStatus{};
}

void take_arguments(Dispatcher& state) {
  state.argument_texts = {state.name};
  if (const char* line = std::getenv(service_start::kArgumentsVariable)) {
    for (std::string& argument : split_command_line(line)) state.argument_texts.push_back(std::move(argument));
  }
  ::unsetenv(service_start::kArgumentsVariable);
  ::unsetenv(service_start::kNameVariable);
  for (std::string& text : state.argument_texts) state.arguments.push_back(text.data());
  state.arguments.push_back(nullptr);
}

// One controller's request, already come: the handler runs, the status
// after it is the answer.
void serve_connection(Table& table, Dispatcher& state, int connection, long peer) {
  service_channel::ControlRequest request{};
  if (!service_channel::receive(connection, 0, &request)) return;
  service_channel::ControlAnswer answer{sizeof answer, kErrorSuccess, {}};
  const ServiceControlHandler handler = state.handler.load();
  if (request.control == 0 || (request.control > kServiceControlInterrogate && request.control < kServiceControlFirstUser) ||
      request.control > kServiceControlLastUser)
    answer.error = kErrorInvalidParameter;
  else if (service_access::needs_owner(request.control) && !owner_account(peer))
    answer.error = kErrorAccessDenied;
  else if (handler == nullptr)
    answer.error = kErrorServiceCannotAcceptControl;
  else
    handle_from(handler, request.control, peer);
  answer.status = current_status(table, state.slot);
  service_channel::answer(connection, answer);
}

using Clock = std::chrono::steady_clock;

// A controller connected that has not yet said what it wants.
struct Waiting {
  int fd;
  long user;
  Clock::time_point deadline;
};

// The controllers of the channel: every connection is taken as it comes and
// waited for side by side, each for kRequestTimeout at most, and a request
// is served as soon as it is there, whoever else stays silent.
class Controllers {
 public:
  ~Controllers() {
    for (const Waiting& entry : waiting_) ::close(entry.fd);
  }
  // Takes every connection that came.
  void accept_all(int listener) {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      add(fd, service_channel::peer_user(fd));
    }
  }
  // Waits for a request, a connection, the stop or a deadline; true once
  // the service has reported stopped.
  bool wait(int listener, int stop_fd) {
    std::vector<pollfd> entries{{listener, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (const Waiting& entry : waiting_) entries.push_back({entry.fd, POLLIN, 0});
    int ready;
    do {
      ready = ::poll(entries.data(), entries.size(), timeout_ms());
    } while (ready < 0 && errno == EINTR);
    if (ready < 0 || (entries[1].revents & POLLIN) != 0) return true;
    for (std::size_t i = 0; i < waiting_.size(); ++i) ready_[i] = entries[i + 2].revents != 0;
    return false;
  }
  // Serves the connections whose request came, drops those out of time.
  template <typename Serve>
  void serve(Serve&& serve_one) {
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < waiting_.size();) {
      const bool came = ready_[i];
      if (!came && waiting_[i].deadline > now) {
        ++i;
        continue;
      }
      if (came) serve_one(waiting_[i].fd, waiting_[i].user);
      drop(i);
    }
  }

 private:
  void add(int fd, long user) {
    std::size_t held = 0, oldest = waiting_.size();
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
      if (waiting_[i].user != user) continue;
      if (held++ == 0) oldest = i;
    }
    if (held >= kWaitingPerAccount) drop(oldest);
    waiting_.push_back({fd, user, Clock::now() + kRequestTimeout});
    ready_.push_back(false);
  }
  void drop(std::size_t i) {
    ::close(waiting_[i].fd);
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
    ready_.erase(ready_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  int timeout_ms() const {
    if (waiting_.empty()) return -1;
    Clock::time_point first = waiting_.front().deadline;
    for (const Waiting& entry : waiting_) first = std::min(first, entry.deadline);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
  }

  std::vector<Waiting> waiting_;  // in the order they came
  std::vector<bool> ready_;       // whether each one's request came
};

}  // namespace

bool start_service_ctrl_dispatcher(const ServiceTableEntry* table_entries) {
  if (table_entries == nullptr || table_entries[0].name == nullptr || table_entries[0].main == nullptr)
    return fail(kErrorInvalidParameter);
  Dispatcher& state = dispatcher();
  const char* name = std::getenv(service_start::kNameVariable);
  if (name == nullptr || *name == '\0') return fail(kErrorFailedServiceControllerConnect);
  Table* table = object_table::kernel();
  if (table == nullptr) return false;
  {
    std::lock_guard guard(state.mutex);
    if (state.running) return fail(kErrorServiceAlreadyRunning);
    state.running = true;
    state.name = name;
  }
  std::uint64_t channel = 0;
  const int listener = service_channel::listen_new(&channel);
  state.stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (listener < 0 || state.stop_fd < 0 || !claim_service(*table, state.name, channel, &state.slot)) {
    const std::uint32_t error = listener < 0 || state.stop_fd < 0 ? kErrorFailedServiceControllerConnect : last_error();
    if (listener >= 0) ::close(listener);
    service_readiness::report(false);
    return fail(error);
  }
  take_arguments(state);
  service_readiness::report(true);
  const ServiceMain main = table_entries[0].main;
  std::thread([main, &state] {
    main(static_cast<std::uint32_t>(state.arguments.size() - 1), state.arguments.data());
  }).detach();
  ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
  Controllers controllers;
  while (!controllers.wait(listener, state.stop_fd)) {
    controllers.serve([&](int connection, long peer) { serve_connection(*table, state, connection, peer); });
    controllers.accept_all(listener);
  }
  ::close(listener);
  set_last_error(kErrorSuccess);
  return true;
}

ServiceStatusHandle register_service_ctrl_handler(const char* name, ServiceControlHandler handler) {
  Dispatcher& state = dispatcher();
  if (handler == nullptr) return (set_last_error(kErrorInvalidParameter), 0);
  std::lock_guard guard(state.mutex);
  if (!state.running || name == nullptr || strcasecmp(name, state.name.c_str()) != 0)
    return (set_last_error(kErrorServiceDoesNotExist), 0);
  state.handler.store(handler);
  set_last_error(kErrorSuccess);
  return state.slot;
}

ServiceControlSender service_control_sender() { return t_sender; }

bool set_service_status(ServiceStatusHandle handle, const ServiceStatus* status) {
  Dispatcher& state = dispatcher();
  if (handle == 0 || handle != state.slot) return fail(kErrorInvalidHandle);
  if (status == nullptr || (status->service_type & ~kServiceWin32) != 0 || (status->service_type & kServiceWin32) == 0 ||
      status->current_state < kServiceStopped || status->current_state > kServicePaused)
    return fail(kErrorInvalidParameter);
  Table* table = object_table::kernel();
  if (table == nullptr) return false;
  {
    Lock lock(*table);
    Slot* slot = object_table::resolve(*table, handle);
    if (slot == nullptr) return fail(kErrorInvalidHandle);
    ServiceRecord& record = service_state::record_of(*slot);
    record.status = *status;
    if (status->current_state == kServiceStopped) {
      record.status.controls_accepted = 0;
      record.flags = (record.flags | service_state::kReportedStopped) & ~service_state::kDispatcherReady;
    }
  }
  if (status->current_state == kServiceStopped) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(state.stop_fd, &one, sizeof one);
  }
  return true;
}

}  // namespace plat
