// Pipe handles of a process: each names one end of one instance, the server's
// or the client's (pipe_folder.h says how instances are found, pipe_socket.h
// how messages travel).
#include "platform/win/pipes/pipes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/objects/access.h"
#include "platform/win/machine/errors.h"
#include "platform/win/objects/handle_table.h"
#include "platform/win/pipes/pipe_folder.h"
#include "platform/win/pipes/pipe_socket.h"

namespace plat {
namespace {

using pipe_folder::Folder;
using pipe_socket::Socket;
using SocketRef = std::shared_ptr<Socket>;

enum class EndState { kListening, kConnected, kDisconnected };

struct PipeEnd {
  bool server = false;
  bool may_read = false;
  bool may_write = false;
  std::string key;
  bool open_to_all = false;
  std::uint32_t slot = 0;
  std::atomic<int> slot_hold{-1};  // server: keeps the instance's slot taken

  std::mutex guard;  // the fields below
  EndState state = EndState::kConnected;
  SocketRef listener;
  ino_t listener_inode = 0;
  SocketRef connection;
  PipePeer peer{};  // who is at the other end: a server's client, a client's server
  std::uint32_t read_mode = kPipeReadModeByte;
  std::vector<std::byte> rest;  // of a message read in part
  std::size_t rest_taken = 0;

  ~PipeEnd();
};

HandleTable<std::shared_ptr<PipeEnd>>& pipes() {
  static HandleTable<std::shared_ptr<PipeEnd>> table(HandleClass::kPipe);
  return table;
}

bool close_pipe(Handle handle);
[[maybe_unused]] const bool g_closer_installed = (set_handle_closer(HandleClass::kPipe, close_pipe), true);

bool fail(std::uint32_t error) {
  set_last_error(error);
  return false;
}

Handle fail_handle(std::uint32_t error) {
  set_last_error(error);
  return kNullHandle;
}

std::shared_ptr<PipeEnd> find_end(Handle handle) { return pipes().find(handle).value_or(nullptr); }

// Removes the instance's socket file unless a client already took it away.
void retire_listener(PipeEnd& end, const SocketRef& listener, ino_t inode) {
  if (!listener) return;
  Folder folder;
  if (folder.open(end.key, false, false) == kErrorSuccess) pipe_folder::remove_socket(folder, end.slot, inode);
}

void give_back_slot(PipeEnd& end) {
  if (const int hold = end.slot_hold.exchange(-1); hold >= 0) ::close(hold);
}

// The server ends of this process, for its exit. A process that ends with
// instances open (a service whose clients did not go within its stop's
// wait), or while a thread still gives one back, would leave their files
// behind: locks free, so its own account's next server clears them, but in
// a folder no other account may put aside, which would keep the name from
// every other account until then. At the exit the instances being given
// back are waited for (a few file operations under the folder's lock) and
// the files of those still open go, as they would on their handles' close;
// their sockets stay open, so a thread blocked on one is not woken into a
// process being torn down. A killed process still leaves them.
struct LiveServers {
  std::mutex guard;
  std::vector<std::weak_ptr<PipeEnd>> ends;
  int retiring = 0;  // ends whose files are being removed
  std::condition_variable retired;
};

// Never destroyed: ends destroyed with the handle table at the exit still count in it.
LiveServers& live_servers() {
  static LiveServers& servers = *new LiveServers;
  return servers;
}

// Longer than the folder lock's wait that a retiring end may have to sit out.
constexpr auto kRetiringWait = pipe_folder::kFolderLockWaitMs + std::chrono::seconds(2);

class Retiring {
 public:
  Retiring() {
    std::lock_guard lock(servers_.guard);
    ++servers_.retiring;
  }
  ~Retiring() {
    std::lock_guard lock(servers_.guard);
    if (--servers_.retiring == 0) servers_.retired.notify_all();
  }
  Retiring(const Retiring&) = delete;
  Retiring& operator=(const Retiring&) = delete;

 private:
  LiveServers& servers_ = live_servers();
};

PipeEnd::~PipeEnd() {
  if (!server) return;
  const Retiring retiring;
  retire_listener(*this, listener, listener_inode);
  listener.reset();
  connection.reset();
  give_back_slot(*this);
  pipe_folder::remove_if_unused(key);
}

void retire_servers_at_exit() {
  std::vector<std::shared_ptr<PipeEnd>> ends;
  {
    LiveServers& servers = live_servers();
    std::unique_lock lock(servers.guard);
    servers.retired.wait_for(lock, kRetiringWait, [&] { return servers.retiring == 0; });
    for (const std::weak_ptr<PipeEnd>& live : servers.ends)
      if (std::shared_ptr<PipeEnd> end = live.lock()) ends.push_back(std::move(end));
    servers.ends.clear();
  }
  for (const std::shared_ptr<PipeEnd>& end : ends) {
    {
      std::lock_guard lock(end->guard);
      retire_listener(*end, end->listener, end->listener_inode);
    }
    give_back_slot(*end);
  }
  for (const std::shared_ptr<PipeEnd>& end : ends) pipe_folder::remove_if_unused(end->key);
}

void remember_server(const std::shared_ptr<PipeEnd>& end) {
  LiveServers& servers = live_servers();
  // Registered after the list is made, so it runs before the list goes.
  [[maybe_unused]] static const bool retired_at_exit = std::atexit(retire_servers_at_exit) == 0;
  std::lock_guard lock(servers.guard);
  std::erase_if(servers.ends, [](const std::weak_ptr<PipeEnd>& live) { return live.expired(); });
  servers.ends.push_back(end);
}

bool close_pipe(Handle handle) {
  const std::shared_ptr<PipeEnd> end = pipes().take(handle).value_or(nullptr);
  if (!end) return false;
  // A thread still blocked on the end wakes up and lets it go.
  std::lock_guard lock(end->guard);
  if (end->listener) end->listener->shut_down();
  if (end->connection) end->connection->shut_down();
  return true;
}

// Makes the instance's listening socket; with the folder locked.
std::uint32_t start_listening(PipeEnd& end, const Folder& folder) {
  ino_t inode = 0;
  const int fd = pipe_folder::listen_for_slot(folder, end.slot, end.open_to_all, &inode);
  if (fd < 0) return errno == EACCES ? kErrorAccessDenied : kErrorNotEnoughMemory;
  end.listener = std::make_shared<Socket>(fd);
  end.listener_inode = inode;
  end.state = EndState::kListening;
  return kErrorSuccess;
}

bool valid_pipe_mode(std::uint32_t pipe_mode) {
  // Message type and blocking: the read mode alone may be chosen.
  return (pipe_mode & ~kPipeReadModeMessage) == kPipeTypeMessage;
}

// The settings of the pipe, made by its first instance; kErrorSuccess or why
// no further instance may be made.
std::uint32_t settle_settings(const Folder& folder, std::uint32_t max_instances, std::uint32_t default_timeout_ms,
                              bool open_to_all) {
  std::uint32_t alive = 0;
  for (std::uint32_t slot : pipe_folder::listed_slots(folder)) alive += pipe_folder::slot_alive(folder, slot) ? 1 : 0;
  pipe_folder::PipeSettings settings{};
  if (alive == 0 || !pipe_folder::read_settings(folder, &settings)) {
    pipe_folder::clear_stale(folder);
    settings = {pipe_folder::kSettingsMagic, max_instances,
                default_timeout_ms != 0 ? default_timeout_ms : kPipeDefaultTimeoutMs, open_to_all ? 1u : 0u};
    return pipe_folder::write_settings(folder, settings) ? kErrorSuccess : kErrorAccessDenied;
  }
  if (settings.max_instances != max_instances) return kErrorAccessDenied;
  return alive < settings.max_instances ? kErrorSuccess : kErrorPipeBusy;
}

// What a scan of the instances found for a client.
struct Availability {
  bool any_alive = false;
  bool any_free = false;
};

Availability scan(const Folder& folder) {
  Availability found;
  for (std::uint32_t slot : pipe_folder::listed_slots(folder)) {
    if (!pipe_folder::slot_alive(folder, slot)) continue;
    found.any_alive = true;
    found.any_free = found.any_free || pipe_folder::socket_free(folder, slot);
  }
  return found;
}

// Reads from what is left of a message read in part; with the guard held.
bool read_rest(PipeEnd& end, void* buffer, std::uint32_t size, std::uint32_t* bytes_read) {
  const std::size_t left = end.rest.size() - end.rest_taken;
  const std::size_t count = left < size ? left : size;
  std::memcpy(buffer, end.rest.data() + end.rest_taken, count);
  end.rest_taken += count;
  *bytes_read = static_cast<std::uint32_t>(count);
  if (end.rest_taken < end.rest.size())
    return end.read_mode == kPipeReadModeMessage ? fail(kErrorMoreData) : true;
  end.rest.clear();
  end.rest_taken = 0;
  return true;
}

// Who is at the other end of a connection, as the system tells it; an
// unknown peer is pid 0 of an account no one has (0xFFFFFFFF).
PipePeer peer_at(int fd) {
  PipePeer peer{};
  peer.user_id = peer.group_id = 0xFFFFFFFFu;
  if (pipe_socket::peer_of(fd, &peer.process.pid, &peer.user_id, &peer.group_id))
    peer.process.start_time = process_start_time(peer.process.pid);
  return peer;
}

// The end's connection for a read or write, or null with the reason.
SocketRef connection_of(PipeEnd& end) {
  if (end.state == EndState::kListening) set_last_error(kErrorPipeListening);
  if (end.state == EndState::kDisconnected) set_last_error(kErrorPipeNotConnected);
  return end.state == EndState::kConnected ? end.connection : nullptr;
}

}  // namespace

Handle create_named_pipe(const char* name, std::uint32_t open_mode, std::uint32_t pipe_mode,
                         std::uint32_t max_instances, std::uint32_t out_buffer_size, std::uint32_t in_buffer_size,
                         std::uint32_t default_timeout_ms, const SecurityAttributes* attributes) {
  (void)out_buffer_size;  // advisory: every connection takes messages up to kMaxPipeMessage
  (void)in_buffer_size;
  const std::string key = pipe_folder::key_of(name);
  if (key.empty()) return fail_handle(kErrorInvalidName);
  if (open_mode == 0 || (open_mode & ~kPipeAccessDuplex) != 0 || !valid_pipe_mode(pipe_mode) || max_instances == 0 ||
      max_instances > kPipeUnlimitedInstances)
    return fail_handle(kErrorInvalidParameter);
  auto end = std::make_shared<PipeEnd>();
  end->key = key;
  end->open_to_all = opens_to_everyone(attributes);
  end->may_read = (open_mode & kPipeAccessInbound) != 0;
  end->may_write = (open_mode & kPipeAccessOutbound) != 0;
  end->read_mode = pipe_mode & kPipeReadModeMessage;
  Folder folder;
  if (std::uint32_t error = folder.open(key, true, end->open_to_all); error != kErrorSuccess)
    return fail_handle(error);
  if (std::uint32_t error = settle_settings(folder, max_instances, default_timeout_ms, end->open_to_all);
      error != kErrorSuccess)
    return fail_handle(error);
  end->slot_hold = pipe_folder::claim_slot(folder, end->open_to_all, &end->slot);
  if (end->slot_hold < 0) return fail_handle(errno == EACCES ? kErrorAccessDenied : kErrorPipeBusy);
  end->server = true;  // from here on the end gives its slot back when it goes
  if (std::uint32_t error = start_listening(*end, folder); error != kErrorSuccess) return fail_handle(error);
  remember_server(end);
  const Handle handle = pipes().add(std::move(end));
  set_last_error(kErrorSuccess);
  return handle;
}

bool connect_named_pipe(Handle pipe) {
  std::shared_ptr<PipeEnd> end = find_end(pipe);
  if (!end) return false;
  if (!end->server) return fail(kErrorBadPipe);
  SocketRef listener;
  // A client that came while the instance listened before the call counts as
  // connected; a disconnected instance only listens from now on.
  bool came_before = true;
  {
    std::lock_guard lock(end->guard);
    if (end->state == EndState::kConnected) return fail(kErrorPipeConnected);
    if (end->state == EndState::kDisconnected) {
      came_before = false;
      Folder folder;
      std::uint32_t error = folder.open(end->key, false, end->open_to_all);
      if (error == kErrorSuccess) error = start_listening(*end, folder);
      if (error != kErrorSuccess) return fail(error);
    }
    listener = end->listener;
  }
  int fd = came_before ? pipe_socket::accept_client(listener->fd, false) : -1;
  if (fd < 0) {
    came_before = false;
    fd = pipe_socket::accept_client(listener->fd, true);
  }
  if (fd < 0) return fail(kErrorBrokenPipe);  // the handle was closed meanwhile
  const PipePeer client = peer_at(fd);
  ino_t inode;
  {
    std::lock_guard lock(end->guard);
    end->peer = client;
    end->connection = std::make_shared<Socket>(fd);
    end->state = EndState::kConnected;
    end->listener.reset();
    inode = end->listener_inode;
  }
  retire_listener(*end, listener, inode);
  return came_before ? fail(kErrorPipeConnected) : true;
}

bool disconnect_named_pipe(Handle pipe) {
  std::shared_ptr<PipeEnd> end = find_end(pipe);
  if (!end) return false;
  if (!end->server) return fail(kErrorBadPipe);
  std::lock_guard lock(end->guard);
  if (end->state == EndState::kListening) return fail(kErrorPipeListening);
  if (end->connection) end->connection->shut_down();
  end->connection.reset();
  end->rest.clear();
  end->rest_taken = 0;
  end->state = EndState::kDisconnected;
  return true;
}

bool named_pipe_client(Handle pipe, PipeClient* client) {
  std::shared_ptr<PipeEnd> end = find_end(pipe);
  if (!end) return false;
  if (!end->server) return fail(kErrorBadPipe);
  if (client == nullptr) return fail(kErrorInvalidParameter);
  std::lock_guard lock(end->guard);
  if (end->state != EndState::kConnected) return fail(kErrorPipeNotConnected);
  *client = end->peer;
  return true;
}

bool named_pipe_server(Handle pipe, PipeServer* server) {
  std::shared_ptr<PipeEnd> end = find_end(pipe);
  if (!end) return false;
  if (end->server) return fail(kErrorBadPipe);
  if (server == nullptr) return fail(kErrorInvalidParameter);
  std::lock_guard lock(end->guard);
  *server = end->peer;
  return true;
}

Handle open_named_pipe(const char* name, std::uint32_t access) {
  const std::string key = pipe_folder::key_of(name);
  if (key.empty()) return fail_handle(kErrorInvalidName);
  Folder folder;
  if (std::uint32_t error = folder.look(key); error != kErrorSuccess) return fail_handle(error);
  bool any_alive = false;
  bool denied = false;
  for (std::uint32_t slot : pipe_folder::listed_slots(folder)) {
    if (!pipe_folder::slot_alive(folder, slot)) continue;
    any_alive = true;
    if (!pipe_folder::has_socket(folder, slot)) continue;  // the instance has its client
    // A listening instance takes one client; the next finds it refusing
    // (its server took the one) or full (not yet), and looks further.
    const int fd = pipe_socket::connect_to(pipe_folder::socket_path(folder, slot));
    if (fd < 0) {
      denied = denied || errno == EACCES || errno == EPERM;
      continue;
    }
    auto end = std::make_shared<PipeEnd>();
    end->key = key;
    end->slot = slot;
    end->may_read = (access & (kGenericRead | kGenericAll)) != 0;
    end->may_write = (access & (kGenericWrite | kGenericAll)) != 0;
    end->peer = peer_at(fd);
    end->connection = std::make_shared<Socket>(fd);
    const Handle handle = pipes().add(std::move(end));
    set_last_error(kErrorSuccess);
    return handle;
  }
  if (denied) return fail_handle(kErrorAccessDenied);
  return fail_handle(any_alive ? kErrorPipeBusy : kErrorFileNotFound);
}

bool wait_named_pipe(const char* name, std::uint32_t timeout_ms) {
  const std::string key = pipe_folder::key_of(name);
  if (key.empty()) return fail(kErrorInvalidName);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point deadline = Clock::time_point::max();
  for (bool first = true;; first = false) {
    Availability found;
    {
      Folder folder;
      if (std::uint32_t error = folder.look(key); error != kErrorSuccess) return fail(error);
      found = scan(folder);
      pipe_folder::PipeSettings settings{};
      if (first && timeout_ms != kPipeWaitForever) {
        const std::uint32_t wait = timeout_ms != kPipeWaitUseDefault                 ? timeout_ms
                                   : pipe_folder::read_settings(folder, &settings) ? settings.default_timeout_ms
                                                                                   : kPipeDefaultTimeoutMs;
        deadline = start + std::chrono::milliseconds(wait);
      }
    }
    if (!found.any_alive) return fail(kErrorFileNotFound);
    if (found.any_free) return true;
    if (Clock::now() >= deadline) return fail(kErrorSemTimeout);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool set_named_pipe_read_mode(Handle pipe, std::uint32_t mode) {
  std::shared_ptr<PipeEnd> end = find_end(pipe);
  if (!end) return false;
  if ((mode & ~kPipeReadModeMessage) != kPipeWait) return fail(kErrorInvalidParameter);
  std::lock_guard lock(end->guard);
  end->read_mode = mode & kPipeReadModeMessage;
  return true;
}

bool read_pipe(Handle pipe, void* buffer, std::uint32_t size, std::uint32_t* bytes_read) {
  std::shared_ptr<PipeEnd> end = find_end(pipe);
  if (!end) return false;
  if (bytes_read == nullptr || (buffer == nullptr && size != 0)) return fail(kErrorInvalidParameter);
  *bytes_read = 0;
  if (!end->may_read) return fail(kErrorAccessDenied);
  std::unique_lock lock(end->guard);
  if (!end->rest.empty()) return read_rest(*end, buffer, size, bytes_read);
  SocketRef connection = connection_of(*end);
  if (!connection) return false;
  lock.unlock();
  std::vector<std::byte> rest;
  std::uint32_t length = 0;
  const std::uint32_t error =
      pipe_socket::receive_message(connection->fd, {static_cast<std::byte*>(buffer), size}, &rest, &length);
  if (error != kErrorSuccess) return fail(error);
  *bytes_read = length < size ? length : size;
  if (rest.empty()) return true;
  lock.lock();
  end->rest = std::move(rest);
  end->rest_taken = 0;
  return end->read_mode == kPipeReadModeMessage ? fail(kErrorMoreData) : true;
}

bool write_pipe(Handle pipe, const void* buffer, std::uint32_t size, std::uint32_t* bytes_written) {
  std::shared_ptr<PipeEnd> end = find_end(pipe);
  if (!end) return false;
  if (bytes_written == nullptr || (buffer == nullptr && size != 0)) return fail(kErrorInvalidParameter);
  *bytes_written = 0;
  if (!end->may_write) return fail(kErrorAccessDenied);
  SocketRef connection;
  {
    std::lock_guard lock(end->guard);
    connection = connection_of(*end);
  }
  if (!connection) return false;
  const std::uint32_t error =
      pipe_socket::send_message(connection->fd, {static_cast<const std::byte*>(buffer), size});
  if (error != kErrorSuccess) return fail(error);
  *bytes_written = size;
  return true;
}

bool flush_pipe(Handle pipe) {
  std::shared_ptr<PipeEnd> end = find_end(pipe);
  if (!end) return false;
  SocketRef connection;
  {
    std::lock_guard lock(end->guard);
    connection = connection_of(*end);
  }
  if (!connection) return false;
  switch (pipe_socket::wait_until_taken(connection->fd, std::chrono::milliseconds(kPipeFlushTimeoutMs))) {
    case pipe_socket::Taken::kAll:
      return true;
    case pipe_socket::Taken::kEnded: {
      // The other end went (nothing of it is left to wait for), or this end
      // was disconnected or closed meanwhile.
      std::lock_guard lock(end->guard);
      return end->state == EndState::kConnected && end->connection == connection ? true
                                                                                  : fail(kErrorPipeNotConnected);
    }
    case pipe_socket::Taken::kPeerDone:
      return fail(kErrorNoData);
    case pipe_socket::Taken::kTimedOut:
      break;
  }
  return fail(kErrorSemTimeout);
}

}  // namespace plat
