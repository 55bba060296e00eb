// The two ends of a named pipe as processes of their own, for the pipe tests.
//
//   plat-helper-pipes server <name> <instances> <limit> <open|private> [<user id>]
//     (as that user when one is given) makes the instances and serves each
//     on its own thread: a message "sync"
//     is answered "go" once every instance has sent one (so the clients are
//     known to be connected at once), any other message comes back behind
//     "re:". A client that leaves is disconnected and the instance listens
//     again. Prints "ready" once every instance listens.
//   plat-helper-pipes leave <name> <instances>
//     makes the instances, open to every user, each waited on by a thread,
//     prints "ready", and on a line "exit" ends with every instance open.
//   plat-helper-pipes client <name> <id> <rounds> [sync]
//     opens the pipe (waiting while every instance is busy), sends "sync"
//     when asked, then messages of many sizes and checks each answer; prints
//     "client <id> ok" or what went wrong, and exits 0 or 1.
//   plat-helper-pipes open <name> [<wait ms> [<user id>]]
//     opens the pipe (as that user when one is given), waiting for a free
//     instance when every one is busy (run_open says what it prints).
//   plat-helper-pipes hold <name> <user id>
//     as that user, takes every lock it can on every file of the pipe's
//     folder (an exclusive flock, a read lock of the open description),
//     prints "held <n>" and keeps them until its standard input ends.
//   plat-helper-pipes connect <name> <count> <user id>
//     as that user, opens that many connections to the pipe (waiting for
//     free instances), prints "connected <n>" and keeps them until its
//     standard input ends.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/objects/access.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/machine.h"
#include "platform/win/objects/objects.h"
#include "platform/win/pipes/pipe_folder.h"
#include "platform/win/pipes/pipes.h"
#include "platform/win/objects/security.h"

namespace {

constexpr std::uint32_t kBuffer = 4096;

struct SyncPoint {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint32_t arrived = 0;
  std::uint32_t expected = 0;
};

bool answer(plat::Handle pipe, const std::string& text) {
  std::uint32_t written = 0;
  return plat::write_pipe(pipe, text.data(), static_cast<std::uint32_t>(text.size()), &written);
}

// One instance's life: clients one after the other until the process ends.
void serve_instance(plat::Handle pipe, SyncPoint* sync) {
  std::vector<char> message(plat::kMaxPipeMessage);
  for (;;) {
    if (!plat::connect_named_pipe(pipe) && plat::last_error() != plat::kErrorPipeConnected) return;
    for (std::uint32_t length = 0;
         plat::read_pipe(pipe, message.data(), static_cast<std::uint32_t>(message.size()), &length);) {
      const std::string text(message.data(), length);
      if (text == "sync") {
        std::unique_lock lock(sync->mutex);
        ++sync->arrived;
        sync->changed.notify_all();
        sync->changed.wait(lock, [&] { return sync->arrived >= sync->expected; });
        answer(pipe, "go");
      } else {
        answer(pipe, "re:" + text);
      }
    }
    plat::flush_pipe(pipe);
    plat::disconnect_named_pipe(pipe);
  }
}

bool become_user(const char* user);

int run_server(const std::string& name, std::uint32_t instances, std::uint32_t limit, bool open, const char* user) {
  if (user != nullptr && !become_user(user)) return 1;
  plat::SecurityDescriptor descriptor{};
  plat::initialize_security_descriptor(&descriptor, plat::kSecurityDescriptorRevision);
  plat::set_security_descriptor_dacl(&descriptor, true, nullptr, false);
  plat::SecurityAttributes attributes{sizeof attributes, &descriptor, 0};
  SyncPoint sync;
  sync.expected = instances;
  std::vector<std::thread> threads;
  for (std::uint32_t i = 0; i < instances; ++i) {
    plat::Handle pipe = plat::create_named_pipe(
        name.c_str(), plat::kPipeAccessDuplex, plat::kPipeTypeMessage | plat::kPipeReadModeMessage, limit, kBuffer,
        kBuffer, 0, open ? &attributes : nullptr);
    if (pipe == plat::kNullHandle) {
      std::printf("create failed %u\n", plat::last_error());
      return 1;
    }
    threads.emplace_back(serve_instance, pipe, &sync);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (std::thread& thread : threads) thread.join();
  return 0;
}

// Instances waited on by threads of their own, left open when the program ends.
int run_leave(const std::string& name, std::uint32_t instances) {
  plat::SecurityDescriptor descriptor{};
  plat::initialize_security_descriptor(&descriptor, plat::kSecurityDescriptorRevision);
  plat::set_security_descriptor_dacl(&descriptor, true, nullptr, false);
  plat::SecurityAttributes attributes{sizeof attributes, &descriptor, 0};
  std::vector<plat::Handle> pipes;
  for (std::uint32_t i = 0; i < instances; ++i) {
    pipes.push_back(plat::create_named_pipe(name.c_str(), plat::kPipeAccessDuplex,
                                            plat::kPipeTypeMessage | plat::kPipeReadModeMessage, instances, kBuffer,
                                            kBuffer, 0, &attributes));
    if (pipes.back() == plat::kNullHandle) {
      std::printf("create failed %u\n", plat::last_error());
      return 1;
    }
  }
  // Each waits for a client and so keeps its instance until the process is gone.
  for (const plat::Handle pipe : pipes) std::thread([pipe] { plat::connect_named_pipe(pipe); }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::printf("ready\n");
  for (std::string line; std::getline(std::cin, line) && line != "exit";) {
  }
  return 0;
}

// Sizes that cross the usual boundaries: empty, small, the buffer, beyond it.
std::string message_of(std::uint32_t id, std::uint32_t round) {
  static const std::uint32_t kSizes[] = {0, 1, 17, 4092, 4093, 9000, 60000};
  const std::uint32_t size = kSizes[round % std::size(kSizes)];
  std::string text = std::to_string(id) + "/" + std::to_string(round) + ":";
  text.resize(size > text.size() ? size : text.size(), static_cast<char>('a' + (id + round) % 26));
  return round % std::size(kSizes) == 0 ? std::string() : text;
}

int fail(std::uint32_t id, const char* what) {
  std::printf("client %u %s %u\n", id, what, plat::last_error());
  return 1;
}

int run_client(const std::string& name, std::uint32_t id, std::uint32_t rounds, bool sync) {
  plat::Handle pipe = plat::kNullHandle;
  for (int attempt = 0; attempt < 100 && pipe == plat::kNullHandle; ++attempt) {
    pipe = plat::open_named_pipe(name.c_str(), plat::kGenericRead | plat::kGenericWrite);
    if (pipe == plat::kNullHandle && plat::last_error() == plat::kErrorPipeBusy) plat::wait_named_pipe(name.c_str(), 5000);
  }
  if (pipe == plat::kNullHandle) return fail(id, "open");
  if (!plat::set_named_pipe_read_mode(pipe, plat::kPipeReadModeMessage)) return fail(id, "mode");
  std::vector<char> reply(plat::kMaxPipeMessage);
  std::uint32_t length = 0;
  if (sync && (!answer(pipe, "sync") || !plat::read_pipe(pipe, reply.data(), kBuffer, &length) ||
               std::string(reply.data(), length) != "go"))
    return fail(id, "sync");
  for (std::uint32_t round = 0; round < rounds; ++round) {
    const std::string text = message_of(id, round);
    if (!answer(pipe, text)) return fail(id, "write");
    if (!plat::read_pipe(pipe, reply.data(), static_cast<std::uint32_t>(reply.size()), &length))
      return fail(id, "read");
    if (std::string(reply.data(), length) != "re:" + text) return fail(id, "mismatch");
  }
  plat::close_handle(pipe);
  std::printf("client %u ok\n", id);
  return 0;
}

bool become_user(const char* user) {
  const auto uid = static_cast<uid_t>(std::strtoul(user, nullptr, 10));
  const gid_t gid = uid;
  if (::setgroups(1, &gid) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) return true;
  std::printf("setuid failed\n");
  return false;
}

void wait_for_input_end() {
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
}

// Opens the pipe once; when every instance is busy, waits for one as long as
// asked and opens again. Prints "open <error>" for each try and "wait <error>
// <milliseconds>" for the wait.
int run_open(const std::string& name, std::uint32_t wait_ms, const char* user) {
  if (user != nullptr && !become_user(user)) return 1;
  const auto open = [&] {
    plat::Handle pipe = plat::open_named_pipe(name.c_str(), plat::kGenericRead | plat::kGenericWrite);
    std::printf("open %u\n", pipe == plat::kNullHandle ? plat::last_error() : 0u);
    if (pipe != plat::kNullHandle) plat::close_handle(pipe);
    return pipe != plat::kNullHandle;
  };
  if (open() || wait_ms == 0 || plat::last_error() != plat::kErrorPipeBusy) return 0;
  const auto start = std::chrono::steady_clock::now();
  const bool waited = plat::wait_named_pipe(name.c_str(), wait_ms);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("wait %u %lld\n", waited ? 0u : plat::last_error(), static_cast<long long>(elapsed));
  if (waited) open();
  return 0;
}

int run_hold(const std::string& name, const char* user) {
  if (!become_user(user)) return 1;
  std::vector<int> held;
  std::error_code error;
  const std::string folder = plat::machine_path("pipes") + "/" + plat::pipe_folder::key_of(name.c_str());
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    const bool flocked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0 || flocked) held.push_back(fd);
    else ::close(fd);
  }
  std::printf("held %zu\n", held.size());
  wait_for_input_end();
  return 0;
}

int run_connect(const std::string& name, std::uint32_t count, const char* user) {
  if (!become_user(user)) return 1;
  std::vector<plat::Handle> connections;
  for (std::uint32_t attempt = 0; attempt < 100 * count && connections.size() < count; ++attempt) {
    const plat::Handle pipe = plat::open_named_pipe(name.c_str(), plat::kGenericRead | plat::kGenericWrite);
    if (pipe != plat::kNullHandle) connections.push_back(pipe);
    else if (plat::last_error() == plat::kErrorPipeBusy) plat::wait_named_pipe(name.c_str(), 1000);
    else break;
  }
  std::printf("connected %zu\n", connections.size());
  wait_for_input_end();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (mode == "server" && (argc == 6 || argc == 7))
    return run_server(argv[2], static_cast<std::uint32_t>(std::atoi(argv[3])),
                      static_cast<std::uint32_t>(std::atoi(argv[4])), std::string(argv[5]) == "open",
                      argc == 7 ? argv[6] : nullptr);
  if (mode == "client" && argc >= 5)
    return run_client(argv[2], static_cast<std::uint32_t>(std::atoi(argv[3])),
                      static_cast<std::uint32_t>(std::atoi(argv[4])), argc > 5 && std::string(argv[5]) == "sync");
  if (mode == "leave" && argc == 4) return run_leave(argv[2], static_cast<std::uint32_t>(std::atoi(argv[3])));
  if (mode == "hold" && argc == 4) return run_hold(argv[2], argv[3]);
  if (mode == "connect" && argc == 5)
    return run_connect(argv[2], static_cast<std::uint32_t>(std::atoi(argv[3])), argv[4]);
  if (mode == "open" && argc >= 3)
    return run_open(argv[2], argc > 3 ? static_cast<std::uint32_t>(std::atoi(argv[3])) : 0, argc > 4 ? argv[4] : nullptr);
  std::fprintf(stderr, "usage: plat-helper-pipes server|leave|client|open|hold|connect ...\n");
  return 2;
}
