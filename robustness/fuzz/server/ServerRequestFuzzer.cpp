// Drives the server driver's request dispatch in this process: the server
// driver's instance opened in server mode for the two simulated boards of a
// kernel host ("FolvantX4Full", "FolvantX4Dual"), as the device-control module
// opens it, and each request of a program (ServerProgram.h) handed to the
// manager interface's delivery slot, which makes its board's server current
// and runs the handler the command's range names. Answers leave through the
// answer callback; the fuzzer takes its own there and keeps the handles they
// carry. The objects a program made are freed when it ends, so that every
// input starts from a server that is used but whole.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "robustness/fuzz/FuzzSupport.h"
#include "robustness/fuzz/server/ServerProgram.h"
#include "robustness/fuzz/server/ServerRequestSeeds.h"
#include "source/QelHost/QelHost.h"
#include "source/firmware/ManServer.h"
#include "source/firmware/tests/sdk_client.h"

namespace {

using namespace server_fuzz;
using Handle = std::array<std::uint8_t, kHandleBytes>;

struct Harness {
  plat::testing::ScopedMachine* machine = nullptr;
  pid_t kernelHost = 0;
  std::array<Handle, kBoards> servers{};
  std::array<std::uint32_t, kBoards> addresses{};
  HarmlessFunctions harmless{};
  // The answer awaited and what it brought; a request answered apart
  // answers from another thread.
  std::mutex answerGuard;
  std::condition_variable answerCame;
  std::uint32_t awaited = 0, nextTransaction = 1;
  bool answered = false;
  std::uint32_t status = 0;
  Handle answerHandle{};
  std::uint32_t answerBytes = 0;
  // This program's objects: the newest first for tokens, all for the end.
  std::vector<Handle> kept;
  std::vector<std::pair<std::uint32_t, Handle>> made;  // board, handle
  std::uint64_t requests = 0, skipped = 0;
  bool trace = std::getenv("QEL_FUZZ_TRACE") != nullptr;  // each request and its answer's status
};

Harness* g_harness = nullptr;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "server request fuzzer: %s\n", what);
  std::abort();
}

// What clients name as their functions: each does nothing.
std::uint32_t PrivateCallback(std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t) { return 0; }
std::uint32_t ClientCallback(std::uint64_t, std::uint32_t, std::uint32_t) { return 0; }
std::uint32_t ClientFunction(std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t, std::uint64_t) {
  return 0;
}
std::uint32_t EventFunction(std::uint64_t, QelHandle*) { return 0; }

template <typename Fn>
std::uint64_t AddressOf(Fn function) {
  return reinterpret_cast<std::uint64_t>(function);
}

// The fuzzer's own answers are taken here; everything else the server sends
// (client callbacks, events) goes out through the SDK as usual.
std::uint32_t TakeAnswer(void* message) {
  auto* m = static_cast<QelMessageHeader*>(message);
  Harness& h = *g_harness;
  {
    std::lock_guard guard(h.answerGuard);
    if ((m->flags & kQelMsgAnswer) != 0 && m->transaction == h.awaited && h.awaited != 0 && !h.answered) {
      h.answered = true;
      h.status = m->command;
      h.answerBytes = m->size > kHeaderBytes ? m->size - kHeaderBytes : 0;
      h.answerHandle = {};
      std::memcpy(h.answerHandle.data(), m + 1, std::min<std::uint32_t>(h.answerBytes, kHandleBytes));
      HOSTFREEMSG(m);
      h.answerCame.notify_all();
      return 0;
    }
  }
  return sdk_client::SendOut(message);
}

// The kernel host ends with this process, however it ends.
void StartKernelHost(Harness& h) {
  const std::string program = plat::testing::sibling_program("kernel-host");
  int out[2];
  if (::pipe(out) != 0) Fail("no pipe to the kernel host");
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) Fail("the kernel host cannot be started");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    const std::string machine = h.machine->dir();
    ::execl(program.c_str(), program.c_str(), "--machine", machine.c_str(), "--driver", "Stavro.SYS", "--board",
            "FolvantX4Full", "--board", "FolvantX4Dual", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string seen;
  char c = 0;
  while (seen.find("kernel-host ready") == std::string::npos && ::read(out[0], &c, 1) == 1) seen += c;
  ::close(out[0]);
  if (seen.find("kernel-host ready") == std::string::npos) Fail("the kernel host did not start");
  h.kernelHost = pid;
}

void StopKernelHost() {
  if (g_harness == nullptr || g_harness->kernelHost <= 0) return;
  ::kill(g_harness->kernelHost, SIGKILL);
  g_harness->kernelHost = 0;
}

struct Answer {
  bool came = false;
  std::uint32_t status = 0;
  std::uint32_t bytes = 0;
  Handle handle{};
};

// One request of another process to board `board`'s server, in a block of
// exactly its size, handed to the manager interface's delivery.
Answer Deliver(Harness& h, std::uint32_t board, std::uint32_t command, std::span<const std::uint8_t> payload) {
  QelMessageHeader* message = nullptr;
  const auto size = static_cast<std::uint32_t>(kHeaderBytes + payload.size());
  // The pool is shared with the server's own messages: a request it cannot
  // hold now is not sent.
  if (HOSTALLOCMSG(size, &message) != QEL_OK || message == nullptr) {
    ++h.skipped;
    return {};
  }
  if (!payload.empty()) std::memcpy(message + 1, payload.data(), payload.size());
  {
    std::lock_guard guard(h.answerGuard);
    h.awaited = 0x40000000 | (h.nextTransaction++ & 0xFFFFFF);
    h.answered = false;
  }
  message->size = size;
  message->transaction = h.awaited;
  message->flags = kQelMsgFromOtherProcess;
  message->source = qelapi::kClientAddress;
  message->destination = h.addresses[board];
  message->command = command;
  const std::uint32_t delivered = sdk_client::Relay(message);
  ++h.requests;
  // Every request delivered is answered, its answer or a refusal, before its client
  // would stop waiting: the waits a request may ask for are cut to 100 ms.
  std::unique_lock guard(h.answerGuard);
  if (delivered == 0 && !h.answerCame.wait_for(guard, std::chrono::milliseconds(kQelCommTimeoutMs), [&] { return h.answered; })) {
    std::fprintf(stderr, "server request fuzzer: command %u to board %u, %zu bytes, left unanswered\n", command, board,
                 payload.size());
    Fail("a request was left unanswered");
  }
  Answer answer{h.answered, h.status, h.answerBytes, h.answerHandle};
  h.awaited = 0;
  return answer;
}

std::uint32_t TagOf(const Handle& handle) {
  std::uint32_t tag = 0;
  std::memcpy(&tag, handle.data() + offsetof(QelHandle, tag), 4);
  return tag;
}

bool IsMadeObject(const Answer& answer) {
  if (!answer.came || answer.status != 0 || answer.bytes < kHandleBytes) return false;
  const std::uint32_t tag = TagOf(answer.handle);
  return (tag & 0xFFFF0000) == 0xcccc0000 && tag != kQelTagServer && tag != kQelTagEventInfo;
}

void RunRequest(Harness& h, ProgramReader& in) {
  ProgramRequest request = ReadRequest(in);
  ResolveTokens(request.payload, h.kept, h.servers);
  if (!SanitizeRequest(request.command, request.payload, h.harmless)) {
    ++h.skipped;
    return;
  }
  const Answer answer = Deliver(h, request.board, request.command, request.payload);
  if (h.trace)
    std::fprintf(stderr, "server request fuzzer: board %u command %u, %zu bytes: %s 0x%x\n", request.board,
                 request.command, request.payload.size(), answer.came ? "answered" : "no answer", answer.status);
  if (!IsMadeObject(answer)) return;
  h.kept.insert(h.kept.begin(), answer.handle);
  if (h.kept.size() > kKeptHandles) h.kept.pop_back();
  h.made.emplace_back(request.board, answer.handle);
}

// The command that frees an object of that tag; 0 for none.
std::uint32_t FreeCommandOf(std::uint32_t tag) {
  switch (tag) {
    case kQelTagBuffer: return 9000;
    case kQelTagAcqDevice: return 4002;
    case kQelTagTransfer: return 16001;
    case kQelTagLut: return 13000;
    case kQelTagPixelProcessor: return 19001;
    case kQelTagGeneralIo: return 21001;
    case kQelTagSerialPort: return 27005;
    default: return 0;
  }
}

// Transfers before the buffers and devices they join, children before their
// parents: newest first, twice over for what the first round could not free.
void FreeMade(Harness& h) {
  for (int round = 0; round < 2; ++round)
    for (auto it = h.made.rbegin(); it != h.made.rend(); ++it)
      if (const std::uint32_t command = FreeCommandOf(TagOf(it->second)); command != 0)
        Deliver(h, it->first, command, it->second);
  h.made.clear();
  h.kept.clear();
}

void ServeBoards(Harness& h) {
  if (!sdk_client::Load()) Fail("no SDK library");
  if (const std::uint32_t status = sdk_client::Host(); status != 0)
    Fail(("the server driver's instance does not open: " + std::to_string(status)).c_str());
  sdk_client::Slot<ManSetAnswerCallbackFn>(kManSetAnswerCallback)(TakeAnswer);
  for (std::uint32_t board = 0; board < kBoards; ++board) {
    qelapi::QelServerHandle server{};
    const std::string name = qelapi::kBoardServerPrefix + std::to_string(board + 1);
    if (sdk_client::Sdk<qelapi::QelManGetServerByNameFn>("QelManGetServerByName")(name.c_str(), &server) != 0)
      Fail("a board's server is not published");
    QelHandle handle{server.address, 0, 0, 0, kQelTagServer, 0};
    std::memcpy(h.servers[board].data(), &handle, kHandleBytes);
    h.addresses[board] = server.address;
  }
  h.harmless = {AddressOf(&PrivateCallback), AddressOf(&ClientCallback), AddressOf(&ClientFunction),
                AddressOf(&EventFunction)};
}

// The files that file names become, on the machine's drive D: a buffer's
// native file and BMP file and a LUT's file, made by the server itself.
void MakeFiles(Harness& h) {
  std::filesystem::create_directories(h.machine->path("drives/d"));
  for (const std::vector<std::uint8_t>& program : FileMakingPrograms()) {
    ProgramReader in(program);
    while (!in.AtEnd()) RunRequest(h, in);
    FreeMade(h);
  }
}

void RemoveMachine() {
  delete g_harness->machine;
  g_harness->machine = nullptr;
}

void PrintFigures() {
  const Harness& h = *g_harness;
  std::fprintf(stderr, "server request fuzzer: %llu requests, %llu not sent\n",
               static_cast<unsigned long long>(h.requests), static_cast<unsigned long long>(h.skipped));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::WriteSeedsIfAsked(ServerRequestSeeds);
  g_harness = new Harness;
  g_harness->machine = new plat::testing::ScopedMachine;
  std::atexit(RemoveMachine);
  plat::testing::make_driver_directory(*g_harness->machine);
  StartKernelHost(*g_harness);
  std::atexit(StopKernelHost);
  ServeBoards(*g_harness);
  MakeFiles(*g_harness);
  std::atexit(PrintFigures);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = *g_harness;
  ProgramReader in(std::span(data, size));
  for (std::size_t n = 0; n < kMaxRequests && !in.AtEnd(); ++n) RunRequest(h, in);
  FreeMade(h);
  return 0;
}
