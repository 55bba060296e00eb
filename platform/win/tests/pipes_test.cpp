/*
 * Exercises the emulated Windows named pipes end to end: name and mode checks, instance limits,
 * message framing, flush, disconnect and handle closing, then behaviour across processes and
 * accounts. make_instance builds a server instance, open_client attaches a client, and send and
 * receive move whole messages, with receive reporting the last error beside any bytes read.
 * Connected closes both ends when it leaves scope. Each test runs in its own ScopedMachine, under
 * whose pipes folder each pipe keeps its files, and tests that cross processes drive the
 * plat-helper-pipes program and read its output lines.
 */
#include "platform/win/pipes/pipes.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/objects/access.h"
#include "platform/win/machine/errors.h"

namespace plat {
namespace {

using testing::ChildProcess;
using namespace std::chrono_literals;

constexpr const char* kName = "\\\\.\\pipe\\PlatTest";
// Message type, message read mode and blocking waits, used by every instance the helpers make.
constexpr std::uint32_t kModes = kPipeTypeMessage | kPipeReadModeMessage | kPipeWait;

Handle make_instance(std::uint32_t limit = kPipeUnlimitedInstances, const char* name = kName,
                     const SecurityAttributes* attributes = nullptr) {
  // Duplex instances with 4096-byte buffers; a null attributes pointer gives the default security,
  // which ANullDaclOpensThePipe... shows keeps other accounts out.
  return create_named_pipe(name, kPipeAccessDuplex, kModes, limit, 4096, 4096, 0, attributes);
}

// A server's connect that a client beat to the instance still has its client.
bool take_client(Handle server) {
  // The call blocks while no client has come, which is why tests run it on another thread before a
  // client opens.
  return connect_named_pipe(server) || last_error() == kErrorPipeConnected;
}

Handle open_client(const char* name = kName) {
  Handle client = open_named_pipe(name, kGenericRead | kGenericWrite);
  // Message read mode is set here so that client reads keep message boundaries just as the
  // server's do.
  if (client != kNullHandle) set_named_pipe_read_mode(client, kPipeReadModeMessage);
  return client;
}

bool send(Handle pipe, const std::string& text) {
  std::uint32_t written = 0;
  // A partial write counts as failure, since messages must cross whole.
  return write_pipe(pipe, text.data(), static_cast<std::uint32_t>(text.size()), &written) &&
         written == text.size();
}

// One read: the bytes, and the last error when it answered false.
struct Read {
  bool ok;
  std::uint32_t error;
  std::string bytes;
};

Read receive(Handle pipe, std::uint32_t size = 4096) {
  // The buffer is sized to the request and cut to the count read, so a failed read still keeps the
  // bytes it delivered, as reading a long message in pieces needs.
  std::string bytes(size, '\0');
  std::uint32_t count = 0;
  const bool ok = read_pipe(pipe, bytes.data(), size, &count);
  bytes.resize(count);
  return {ok, ok ? 0u : last_error(), bytes};
}

// A server instance with a client of this process on it.
struct Connected {
  Handle server = kNullHandle;
  Handle client = kNullHandle;
  ~Connected() {
    if (client != kNullHandle) close_handle(client);
    if (server != kNullHandle) close_handle(server);
  }
};

// The client opens before any connect call, so connect_named_pipe must report that the client is
// already present; a failed ASSERT returns only from this function, leaving the caller's test to
// go on with whatever handles were set.
void connect_pair(Connected* pair, std::uint32_t limit = kPipeUnlimitedInstances) {
  pair->server = make_instance(limit);
  ASSERT_NE(pair->server, kNullHandle) << last_error();
  pair->client = open_client();
  ASSERT_NE(pair->client, kNullHandle) << last_error();
  EXPECT_FALSE(connect_named_pipe(pair->server));  // the client came first
  EXPECT_EQ(last_error(), kErrorPipeConnected);
}

TEST(PipeTest, NamesArePipeNamesOfBoundedLengthWithoutRegardToCase) {
  testing::ScopedMachine machine;
  // longest has kMaxPipeNameLength - 9 bytes after the prefix, and too_long has one byte more,
  // which create and open must both refuse.
  const std::string longest = std::string(kPipeNamePrefix) + std::string(kMaxPipeNameLength - 9, 'x');
  const std::string too_long = longest + "x";
  for (const char* name : {static_cast<const char*>(nullptr), "", "Keldon", "\\\\.\\pipe\\", "\\\\.\\pipes\\a",
                           "\\\\server\\pipe\\a", too_long.c_str()}) {
    // Null, empty, unprefixed, prefix alone, a wrong folder, a remote server and one byte too long
    // are each refused by create and by open alike.
    EXPECT_EQ(make_instance(1, name), kNullHandle) << (name ? name : "null");
    EXPECT_EQ(last_error(), kErrorInvalidName);
    EXPECT_EQ(open_named_pipe(name, kGenericRead), kNullHandle);
    EXPECT_EQ(last_error(), kErrorInvalidName);
  }
  // Names compare without regard to case, and '/', '\\', '.' and spaces after the prefix are
  // ordinary name bytes.
  Handle server = make_instance(1, "\\\\.\\PIPE\\Mixed.Case/and\\odd name");
  ASSERT_NE(server, kNullHandle) << last_error();
  Handle client = open_client("\\\\.\\pipe\\mixed.case/AND\\ODD NAME");
  EXPECT_NE(client, kNullHandle) << last_error();
  close_handle(client);
  close_handle(server);
  // Names of the longest kind, plain or of odd bytes, stay apart to the last byte.
  std::string odd = std::string(kPipeNamePrefix) + std::string(kMaxPipeNameLength - 10, ' ');
  for (const std::string& name : {longest, odd + "A", odd + "B"}) {
    Handle longest_server = make_instance(1, name.c_str());
    EXPECT_NE(longest_server, kNullHandle) << last_error();
    Handle other_case = open_client((name.substr(0, name.size() - 1) + "b").c_str());
    // The client swaps the last byte for 'b': longest ends in 'x' and odd + "A" ends in 'A',
    // neither equal to 'b' even ignoring case, so only odd + "B" opens.
    EXPECT_EQ(other_case != kNullHandle, name.back() == 'B');
    if (other_case != kNullHandle) close_handle(other_case);
    close_handle(longest_server);
  }
}

TEST(PipeTest, ModesAndLimitsAreChecked) {
  testing::ScopedMachine machine;
  struct Case {
    std::uint32_t open_mode, pipe_mode, limit;
  };
  // Refused in turn: no access mode, an extra open-mode bit, message reads on a byte pipe, an
  // extra pipe-mode bit, and limits of 0 and 256.
  for (const Case& c : {Case{0, kModes, 1}, Case{0x80000 | kPipeAccessDuplex, kModes, 1},
                        Case{kPipeAccessDuplex, kPipeReadModeMessage, 1}, Case{kPipeAccessDuplex, kModes | 1, 1},
                        Case{kPipeAccessDuplex, kModes, 0}, Case{kPipeAccessDuplex, kModes, 256}}) {
    EXPECT_EQ(create_named_pipe(kName, c.open_mode, c.pipe_mode, c.limit, 0, 0, 0, nullptr), kNullHandle);
    EXPECT_EQ(last_error(), kErrorInvalidParameter);
  }
  Handle first = make_instance(2);
  Handle second = make_instance(2);
  ASSERT_NE(first, kNullHandle);
  ASSERT_NE(second, kNullHandle);
  // The first instance fixed the limit at 2, and two instances already exist.
  EXPECT_EQ(make_instance(2), kNullHandle);
  EXPECT_EQ(last_error(), kErrorPipeBusy);
  EXPECT_EQ(make_instance(3), kNullHandle);  // another limit than the first instance's
  EXPECT_EQ(last_error(), kErrorAccessDenied);
  close_handle(second);
  Handle again = make_instance(2);  // the slot came free
  EXPECT_NE(again, kNullHandle);
  close_handle(again);
  close_handle(first);
  Handle fresh = make_instance(5);  // a new pipe of the same name sets its own limit
  EXPECT_NE(fresh, kNullHandle);
  close_handle(fresh);
}

// Neither opening nor waiting on a name no server has created finds anything.
TEST(PipeTest, AbsentPipesAreNotFoundAndLeaveNothingBehind) {
  testing::ScopedMachine machine;
  EXPECT_EQ(open_named_pipe(kName, kGenericRead), kNullHandle);
  EXPECT_EQ(last_error(), kErrorFileNotFound);
  EXPECT_FALSE(wait_named_pipe(kName, 1000));
  EXPECT_EQ(last_error(), kErrorFileNotFound);
  {
    Connected pair;
    connect_pair(&pair);
  }
  // The pipe's files sit under pipes/ with the name lowercased ("PlatTest" becomes "plattest"),
  // and closing its last handles, here in Connected's destructor, removes them.
  EXPECT_FALSE(std::filesystem::exists(machine.path("pipes/plattest")));
  EXPECT_EQ(open_named_pipe(kName, kGenericRead), kNullHandle);
  EXPECT_EQ(last_error(), kErrorFileNotFound);
}

TEST(PipeTest, MessagesKeepTheirBoundariesAndALongOneReportsMoreData) {
  testing::ScopedMachine machine;
  Connected pair;
  connect_pair(&pair);
  const std::string long_message(100, 'L');
  // The empty message is sent too, to show that it still arrives as a message of its own.
  for (const std::string& text : {std::string("one"), std::string(), std::string("three"), long_message})
    ASSERT_TRUE(send(pair.client, text));
  const Read one = receive(pair.server);
  EXPECT_TRUE(one.ok);
  EXPECT_EQ(one.bytes, "one");
  const Read empty = receive(pair.server);
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.bytes, "");
  EXPECT_EQ(receive(pair.server).bytes, "three");
  // The 100-byte message read 40 bytes at a time gives 40 with kErrorMoreData, 40 more, then the
  // final 20 as a success.
  for (std::uint32_t part = 0; part < 2; ++part) {
    const Read piece = receive(pair.server, 40);
    EXPECT_FALSE(piece.ok);
    EXPECT_EQ(piece.error, kErrorMoreData);
    EXPECT_EQ(piece.bytes, std::string(40, 'L'));
  }
  const Read last = receive(pair.server, 40);
  EXPECT_TRUE(last.ok);
  EXPECT_EQ(last.bytes, std::string(20, 'L'));

  // Byte read mode takes the same pieces without the warning.
  ASSERT_TRUE(set_named_pipe_read_mode(pair.server, kPipeReadModeByte));
  ASSERT_TRUE(send(pair.client, long_message));
  // In byte mode a 60-byte read and then the remaining 40 both succeed.
  EXPECT_TRUE(receive(pair.server, 60).ok);
  const Read tail = receive(pair.server, 60);
  EXPECT_TRUE(tail.ok);
  EXPECT_EQ(tail.bytes.size(), 40u);
  EXPECT_FALSE(set_named_pipe_read_mode(pair.server, 0x10));
  EXPECT_EQ(last_error(), kErrorInvalidParameter);

  // The largest message crosses whole; a larger one is refused.
  std::string largest(kMaxPipeMessage, 'x');
  // Distinct first and last bytes show that the message arrives whole and in order.
  largest.front() = 'a';
  largest.back() = 'z';
  ASSERT_TRUE(send(pair.server, largest));
  EXPECT_EQ(receive(pair.client, kMaxPipeMessage).bytes, largest);
  largest += "!";
  EXPECT_FALSE(send(pair.server, largest));
  EXPECT_EQ(last_error(), kErrorInvalidParameter);
}

// A peer that is no pipe end, connected to the listening socket of the
// machine's only instance of kName itself; -1 when it cannot be.
int raw_peer(const testing::ScopedMachine& machine) {
  // The socket is of the packet kind, so each send is one message on the wire.
  const int peer = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = machine.path("pipes/plattest/0.sock");
  // sun_path must hold the path and its terminating null.
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return peer;
  ::close(peer);
  return -1;
}

TEST(PipeTest, WhatNoPipeEndWritesIsDroppedAndTheNextMessageComes) {
  testing::ScopedMachine machine;
  Handle server = make_instance(1);
  ASSERT_NE(server, kNullHandle);
  const int peer = raw_peer(machine);
  ASSERT_GE(peer, 0);
  EXPECT_FALSE(connect_named_pipe(server));
  EXPECT_EQ(last_error(), kErrorPipeConnected);
  const std::string untagged = "no tag";
  std::string oversized(kMaxPipeMessage + 2, 'M');
  // On the wire a message carries a leading 'M' ("Mfine" reads as "fine"): "no tag" lacks it, and
  // the oversized packet is the tag plus kMaxPipeMessage + 1 bytes, one more than a message may
  // hold; each failed read drops one packet.
  for (const std::string& packet : {untagged, oversized, std::string("Mfine")})
    ASSERT_EQ(::send(peer, packet.data(), packet.size(), 0), static_cast<ssize_t>(packet.size()));
  EXPECT_EQ(receive(server).error, kErrorInvalidData);
  EXPECT_EQ(receive(server).error, kErrorInvalidData);
  EXPECT_EQ(receive(server).bytes, "fine");
  ::close(peer);
  // Closing the peer's socket reads as the client having gone.
  EXPECT_EQ(receive(server).error, kErrorBrokenPipe);
  close_handle(server);
}

TEST(PipeTest, DisconnectEndsTheClientAndTheInstanceListensAgain) {
  testing::ScopedMachine machine;
  Connected pair;
  connect_pair(&pair, 1);
  ASSERT_TRUE(send(pair.server, "bye"));
  // The flush waits for the client to take the message, which it does no
  // sooner than 100 ms after `start`, however late its thread runs.
  const auto start = std::chrono::steady_clock::now();
  auto late_reader = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(100ms);
    return receive(pair.client);
  });
  ASSERT_TRUE(flush_pipe(pair.server));
  // The flush could only have ended once the client read the message, at least 100 ms after start.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(late_reader.get().bytes, "bye");
  ASSERT_TRUE(disconnect_named_pipe(pair.server));
  // After a disconnect, the client's reads see a broken pipe and its writes see no data, while the
  // server end reads as not connected.
  EXPECT_EQ(receive(pair.client).error, kErrorBrokenPipe);
  EXPECT_FALSE(send(pair.client, "late"));
  EXPECT_EQ(last_error(), kErrorNoData);
  EXPECT_EQ(receive(pair.server).error, kErrorPipeNotConnected);
  EXPECT_EQ(open_named_pipe(kName, kGenericRead), kNullHandle);  // not listening yet
  EXPECT_EQ(last_error(), kErrorPipeBusy);
  close_handle(pair.client);
  pair.client = kNullHandle;

  // Connecting runs on another thread because wait_named_pipe succeeds only once an instance
  // listens, which it does while connect_named_pipe waits.
  auto connected = std::async(std::launch::async, [&] { return take_client(pair.server); });
  ASSERT_TRUE(wait_named_pipe(kName, 5000)) << last_error();
  pair.client = open_client();
  ASSERT_NE(pair.client, kNullHandle) << last_error();
  EXPECT_TRUE(connected.get());
  ASSERT_TRUE(send(pair.client, "again"));
  EXPECT_EQ(receive(pair.server).bytes, "again");

  Handle listening = make_instance(1, "\\\\.\\pipe\\other");
  // An instance that has never had a client reports that it is still listening, and it cannot be
  // disconnected.
  EXPECT_EQ(receive(listening).error, kErrorPipeListening);
  EXPECT_FALSE(disconnect_named_pipe(listening));
  // Pipe server calls on a client end are refused with kErrorBadPipe.
  EXPECT_FALSE(connect_named_pipe(pair.client));
  EXPECT_EQ(last_error(), kErrorBadPipe);
  close_handle(listening);
}

// The flush of a server that answered a peer which does not read; its
// error, or 0 once it took the message. A flush still waiting after 20 s is
// let go by `unstick` and answers kErrorTimeout.
std::uint32_t flush_for(Handle server, const std::function<void()>& unstick) {
  // The flush runs on its own thread so that this thread can give up on it; kErrorTimeout then
  // marks a flush that never ended by itself, as neither expected error is that value.
  auto flushed = std::async(std::launch::async, [server] { return flush_pipe(server) ? 0u : last_error(); });
  if (flushed.wait_for(20s) == std::future_status::ready) return flushed.get();
  unstick();
  flushed.get();
  return kErrorTimeout;
}

// A peer that does not read holds a server's flush a short time at most, one
// that ended its side not at all; what it left unread stays on its way to it,
// also after the disconnect.
TEST(PipeTest, AFlushWaitsABoundedTimeForAPeerThatDoesNotRead) {
  testing::ScopedMachine machine;
  {
    Connected pair;
    connect_pair(&pair, 1);
    ASSERT_TRUE(send(pair.server, "unread"));
    EXPECT_EQ(flush_for(pair.server, [&] { close_handle(std::exchange(pair.client, kNullHandle)); }),
              kErrorSemTimeout);
    ASSERT_TRUE(disconnect_named_pipe(pair.server));
    EXPECT_EQ(receive(pair.client).bytes, "unread");
    EXPECT_EQ(receive(pair.client).error, kErrorBrokenPipe);
  }
  Handle server = make_instance(1);
  ASSERT_NE(server, kNullHandle);
  int peer = raw_peer(machine);
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(take_client(server));
  ASSERT_TRUE(send(server, "unread"));
  // Shutting down only its write side leaves the raw peer able to receive afterwards.
  ASSERT_EQ(::shutdown(peer, SHUT_WR), 0);
  EXPECT_EQ(flush_for(server, [&] { ::close(std::exchange(peer, -1)); }), kErrorNoData);
  ASSERT_TRUE(disconnect_named_pipe(server));
  char packet[16] = {};
  // Seven bytes: the 'M' tag followed by the six of "unread", still delivered after the
  // disconnect.
  EXPECT_EQ(::recv(peer, packet, sizeof packet, 0), 7);
  EXPECT_EQ(std::string(packet, 7), "Munread");
  ::close(peer);
  close_handle(server);
}

TEST(PipeTest, ClosedHandlesAreGone) {
  testing::ScopedMachine machine;
  Connected pair;
  connect_pair(&pair);
  auto reader = std::async(std::launch::async, [&] { return receive(pair.server); });
  // The pause gives the reader time to block before the close.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(close_handle(pair.server));  // wakes the blocked reader
  EXPECT_FALSE(reader.get().ok);
  EXPECT_FALSE(close_handle(pair.server));
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
  pair.server = kNullHandle;
  EXPECT_EQ(receive(pair.client).error, kErrorBrokenPipe);
  std::uint32_t count = 0;
  EXPECT_FALSE(read_pipe(pair.server, nullptr, 0, &count));
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
  // A close also ends a wait for a client.
  Handle listening = make_instance();
  auto waiting = std::async(std::launch::async, [&] { return take_client(listening); });
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(close_handle(listening));
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  // A pipe-class handle and a raw value that no call here returned are refused.
  EXPECT_FALSE(close_handle(handle_of_class(HandleClass::kPipe, 0x7777)));
  EXPECT_FALSE(close_handle(Handle{0x7F} << 40));
}

TEST(PipeTest, AServerAndSeveralClientProcessesTalkOverInstancesAtOnce) {
  testing::ScopedMachine machine;
  // The helper serves four instances, enough for the four clients started next to run at once.
  ChildProcess server("plat-helper-pipes", {"server", kName, "4", "4", "open"});
  ASSERT_TRUE(server.wait_for_line("ready"));
  std::vector<std::unique_ptr<ChildProcess>> clients;
  for (int id = 0; id < 4; ++id)
    clients.push_back(std::make_unique<ChildProcess>(
        "plat-helper-pipes", std::vector<std::string>{"client", kName, std::to_string(id), "40", "sync"}));
  for (int id = 0; id < 4; ++id) {
    EXPECT_EQ(clients[id]->read_line(), "client " + std::to_string(id) + " ok");
    EXPECT_EQ(clients[id]->wait(), 0);
  }
  // The instances serve the next clients, one after the other.
  for (int id = 4; id < 10; ++id) {
    ChildProcess client("plat-helper-pipes", {"client", kName, std::to_string(id), "8"});
    EXPECT_EQ(client.read_line(), "client " + std::to_string(id) + " ok");
  }
  // The server killed, every instance it held is free again.
  server.kill_hard();
  std::vector<Handle> instances;
  // Once its holder is gone, each of the four slots the killed server held opens again, and a
  // fifth is busy.
  for (int i = 0; i < 4; ++i) instances.push_back(make_instance(4));
  for (Handle instance : instances) EXPECT_NE(instance, kNullHandle) << last_error();
  EXPECT_EQ(make_instance(4), kNullHandle);
  EXPECT_EQ(last_error(), kErrorPipeBusy);
  for (Handle instance : instances) close_handle(instance);
  EXPECT_FALSE(std::filesystem::exists(machine.path("pipes/plattest")));
}

TEST(PipeTest, AClientFindingEveryInstanceBusyWaitsThenGetsItsError) {
  testing::ScopedMachine machine;
  Connected pair;
  connect_pair(&pair, 1);
  {
    // The helper prints the result of its first open and then of its wait, with a time after the
    // error.
    ChildProcess waiter("plat-helper-pipes", {"open", kName, "300"});
    EXPECT_EQ(waiter.read_line(), "open 231");
    const std::string waited = waiter.read_line();
    EXPECT_EQ(waited.rfind("wait 121 ", 0), 0u) << waited;
    // The time after the 9-byte prefix must be at least 290 of the 300 given, so the wait ran its
    // full course.
    EXPECT_GE(std::stoi(waited.substr(9)), 290);
  }
  // The instance comes free while the client waits: it gets it.
  ChildProcess waiter("plat-helper-pipes", {"open", kName, "10000"});
  EXPECT_EQ(waiter.read_line(), "open 231");
  std::this_thread::sleep_for(50ms);
  close_handle(pair.client);
  pair.client = kNullHandle;
  EXPECT_EQ(receive(pair.server).error, kErrorBrokenPipe);
  ASSERT_TRUE(disconnect_named_pipe(pair.server));
  auto connected = std::async(std::launch::async, [&] { return take_client(pair.server); });
  // The instance listens once the server disconnects and connects again, and the waiting client
  // then ends its wait without error and opens.
  EXPECT_EQ(waiter.read_line().rfind("wait 0 ", 0), 0u);
  EXPECT_EQ(waiter.read_line(), "open 0");
  EXPECT_TRUE(connected.get());
}

TEST(PipeTest, ADeadServerEndsItsClientsAtOnce) {
  testing::ScopedMachine machine;
  ChildProcess server("plat-helper-pipes", {"server", kName, "2", "2", "private"});
  ASSERT_TRUE(server.wait_for_line("ready"));
  Handle client = open_client();
  ASSERT_NE(client, kNullHandle) << last_error();
  auto reader = std::async(std::launch::async, [&] { return receive(client); });
  // The reader blocked on the killed server's instance must wake, and not hang.
  server.kill_hard();
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(reader.get().error, kErrorBrokenPipe);
  EXPECT_FALSE(send(client, "anyone?"));
  EXPECT_EQ(last_error(), kErrorNoData);
  close_handle(client);
  EXPECT_EQ(open_named_pipe(kName, kGenericRead), kNullHandle);
  EXPECT_EQ(last_error(), kErrorFileNotFound);
  // With no instance left, even an endless wait answers at once.
  EXPECT_FALSE(wait_named_pipe(kName, kPipeWaitForever));
  EXPECT_EQ(last_error(), kErrorFileNotFound);
  // What the dead server left does not stand in the way of the next one.
  Handle next = make_instance(1);
  EXPECT_NE(next, kNullHandle) << last_error();
  close_handle(next);
}

TEST(PipeTest, ADeadClientFreesItsInstance) {
  testing::ScopedMachine machine;
  Handle server = make_instance(1);
  ASSERT_NE(server, kNullHandle);
  auto connected = std::async(std::launch::async, [&] { return take_client(server); });
  {
    ChildProcess client("plat-helper-pipes", {"client", kName, "1", "1000000"});
    EXPECT_TRUE(connected.get());
    // The server must have read at least one message before the kill, so the client was running.
    EXPECT_TRUE(receive(server, kMaxPipeMessage).ok);  // its first message
    client.kill_hard();
  }
  Read read;
  // Messages the client sent before it died stay readable, so reading goes on until the first
  // failure, which must be the broken pipe.
  do {
    read = receive(server, kMaxPipeMessage);
  } while (read.ok);
  EXPECT_EQ(read.error, kErrorBrokenPipe);
  ASSERT_TRUE(disconnect_named_pipe(server));
  connected = std::async(std::launch::async, [&] { return take_client(server); });
  ASSERT_TRUE(wait_named_pipe(kName, 5000));
  Handle client = open_client();
  EXPECT_NE(client, kNullHandle);
  EXPECT_TRUE(connected.get());
  close_handle(client);
  close_handle(server);
}

TEST(PipeTest, ANullDaclOpensThePipeToEveryUserOthersOnlyToTheirOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing::ScopedMachine machine;
  ::chmod(machine.dir().c_str(), 0755);  // the machine's folder is everyone's, as a real machine's is
  SecurityDescriptor descriptor{};
  ASSERT_TRUE(initialize_security_descriptor(&descriptor, kSecurityDescriptorRevision));
  // A present but null DACL grants every account access, unlike the default used for private_pipe.
  ASSERT_TRUE(set_security_descriptor_dacl(&descriptor, true, nullptr, false));
  const SecurityAttributes attributes{sizeof attributes, &descriptor, 0};
  Handle open_pipe = make_instance(1, "\\\\.\\pipe\\open", &attributes);
  Handle private_pipe = make_instance(1, "\\\\.\\pipe\\private");
  ASSERT_NE(open_pipe, kNullHandle);
  ASSERT_NE(private_pipe, kNullHandle);
  // The helper opens as account 65534; it prints 0 for the null-DACL pipe and a nonzero error for
  // the private one.
  ChildProcess other_user("plat-helper-pipes", {"open", "\\\\.\\pipe\\open", "0", "65534"});
  EXPECT_EQ(other_user.read_line(), "open 0");
  ChildProcess refused("plat-helper-pipes", {"open", "\\\\.\\pipe\\private", "0", "65534"});
  EXPECT_EQ(refused.read_line(), "open 5");
  close_handle(open_pipe);
  close_handle(private_pipe);
}

// The pipe's folder and files are its server's account's: another account
// that left a folder under the name finds it put aside, and what it may open
// there (to list the instances and read the settings) it may lock as it
// likes, while every server and client of the pipe goes on at once.
TEST(PipeTest, NoOtherAccountHoldsWhatThePipesServersAndClientsWaitOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing::ScopedMachine machine;
  ::chmod(machine.dir().c_str(), 0755);
  const char* name = "\\\\.\\pipe\\open";
  const std::string folder = machine.path("pipes/open");
  std::filesystem::create_directories(folder);
  testing::write_file(folder + "/pipe.lock", "");
  // Another account's folder and lock file, open to all, are placed where the pipe's files go
  // before the server starts.
  for (const std::string& path : {machine.path("pipes"), folder, folder + "/pipe.lock"}) {
    ::chmod(path.c_str(), 0777);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  ChildProcess server("plat-helper-pipes", {"server", name, "1", "2", "open"});
  ASSERT_TRUE(server.wait_for_line("ready"));
  struct Expected {
    std::string path;
    mode_t mode;
  };
  // After root's server starts, each of these is root's with these modes, the shared pipes folder
  // among them sticky and open to all.
  for (const Expected& e : {Expected{machine.path("pipes"), 01777}, Expected{folder, 0755},
                            Expected{folder + "/pipe.lock", 0600}, Expected{folder + "/0.inst", 0644}}) {
    struct stat status {};
    ASSERT_EQ(::stat(e.path.c_str(), &status), 0) << e.path;
    EXPECT_EQ(status.st_uid, 0u) << e.path;
    EXPECT_EQ(status.st_mode & 07777, e.mode) << e.path;
  }
  // As account 65534 the holder takes hold of what it may open there and reports "held".
  ChildProcess holder("plat-helper-pipes", {"hold", name, "65534"});
  EXPECT_EQ(holder.read_line().rfind("held ", 0), 0u);
  ChildProcess second_server("plat-helper-pipes", {"server", name, "1", "2", "open"});
  EXPECT_TRUE(second_server.wait_for_line("ready"));
  // Both a root client and a 65534 client still open while the holder keeps its hold.
  for (const char* user : {"0", "65534"}) {
    ChildProcess client("plat-helper-pipes", {"open", name, "0", user});
    EXPECT_EQ(client.read_line(), "open 0") << user;
  }
}

// A client learns who serves the instance it reached before it writes
// anything; root's server takes a name another account serves, whose
// instances no new client reaches from then on.
TEST(PipeTest, AClientLearnsItsServersAccountAndRootTakesTheNameFromAnother) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing::ScopedMachine machine;
  ::chmod(machine.dir().c_str(), 0755);
  const char* name = "\\\\.\\pipe\\taken";
  std::filesystem::create_directories(machine.path("pipes"));  // as every account finds it, root's and sticky
  ::chmod(machine.path("pipes").c_str(), 01777);
  // The squatter serves the name as account 65534 with two instances.
  ChildProcess squatter("plat-helper-pipes", {"server", name, "2", "2", "open", "65534"});
  ASSERT_TRUE(squatter.wait_for_line("ready"));
  const auto served_by = [&](std::uint32_t user, pid_t pid) {
    const Handle client = open_client(name);
    ASSERT_NE(client, kNullHandle) << last_error();
    PipeServer server{};
    ASSERT_TRUE(named_pipe_server(client, &server)) << last_error();
    EXPECT_EQ(server.user_id, user);
    EXPECT_EQ(server.process.pid, pid);
    // The start time sits beside the pid, so a later process that reuses the pid does not match.
    EXPECT_EQ(server.process.start_time, process_start_time(pid));
    close_handle(client);
  };
  served_by(65534, squatter.pid());
  SecurityDescriptor descriptor{};
  ASSERT_TRUE(initialize_security_descriptor(&descriptor, kSecurityDescriptorRevision));
  ASSERT_TRUE(set_security_descriptor_dacl(&descriptor, true, nullptr, false));
  const SecurityAttributes attributes{sizeof attributes, &descriptor, 0};
  // Root's instance takes the name, so the next client reaches it and not the squatter's.
  const Handle own = make_instance(1, name, &attributes);
  ASSERT_NE(own, kNullHandle) << last_error();
  served_by(0, ::getpid());
  PipeServer unused{};
  // named_pipe_server answers only on a client end, and fails on the server's own.
  EXPECT_FALSE(named_pipe_server(own, &unused));
  EXPECT_EQ(last_error(), kErrorBadPipe);
  close_handle(own);
}

TEST(PipeTest, AServerThatEndsWithItsInstancesOpenLeavesTheirNameToEveryAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing::ScopedMachine machine;
  ::chmod(machine.dir().c_str(), 0755);
  const char* name = "\\\\.\\pipe\\left";
  std::filesystem::create_directories(machine.path("pipes"));  // as every account finds it, root's and sticky
  ::chmod(machine.path("pipes").c_str(), 01777);
  // The helper exits with its two instances still open.
  ChildProcess server("plat-helper-pipes", {"leave", name, "2"});
  ASSERT_TRUE(server.wait_for_line("ready"));
  server.write_line("exit");
  ASSERT_EQ(server.wait(), 0);
  // Account 65534 can serve the name afterwards.
  ChildProcess other("plat-helper-pipes", {"server", name, "1", "1", "open", "65534"});
  EXPECT_EQ(other.read_line(), "ready");
}

}  // namespace
}  // namespace plat
