// The service's pipe with raw clients, the client side against pipes of the
// test's own, and the service's stop.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "launcher/KeldonMessages.h"
#include "launcher/KeldonPipeClient.h"
#include "launcher/tests/keldon_machine.h"
#include "platform/support/machine_log.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/objects/access.h"
#include "platform/win/machine/errors.h"
#include "platform/win/pipes/pipes.h"
#include "platform/win/services/services.h"
#include "platform/win/accounts/sessions.h"
#include "qellib/QelLog.h"

namespace {

using keldon_test::KeldonMachine;
using Bytes = std::vector<std::uint8_t>;

// The record's memory is copied as it lies, padding included, which is exactly what goes through
// the pipe.
template <typename T>
Bytes BytesOf(const T& record) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
  return Bytes(p, p + sizeof record);
}

// The header is 28 bytes: three 4-byte fields, then the 8-byte context at offset 12, which ends at
// byte 20, then sizeOrStatus and answerPayloadSize. sizeOrStatus is set to the header's own size,
// and callers overwrite it when they send more.
KeldonMessageHeader Header(std::uint32_t type, std::uint64_t context) {
  return KeldonMessageHeader{sizeof(KeldonMessageHeader), type, 0, context, sizeof(KeldonMessageHeader),
                             kKeldonAnswerPayloadSize};
}

// The request is zero-initialized and each copy stops one byte short of the field's end, so the
// path and the arguments always end in a zero; longer strings are cut off.
KeldonServiceRequest Launch(const std::string& path, const std::string& arguments, std::uint64_t context) {
  KeldonServiceRequest request{};
  request.header = Header(kKeldonMessageLaunch, context);
  request.header.sizeOrStatus = sizeof request;
  request.recordSize = sizeof request;
  path.copy(request.programPath, sizeof request.programPath - 1);
  arguments.copy(request.arguments, sizeof request.arguments - 1);
  return request;
}

// A client of the service's pipe in message read mode.
class RawClient {
 public:
  // If opening the pipe or switching to message read mode fails, only an EXPECT records it and the
  // object is still built.
  RawClient() : m_pipe(plat::open_named_pipe(kKeldonPipeName, plat::kGenericRead | plat::kGenericWrite)) {
    EXPECT_NE(m_pipe, plat::kNullHandle) << plat::last_error();
    EXPECT_TRUE(plat::set_named_pipe_read_mode(m_pipe, plat::kPipeReadModeMessage));
  }
  ~RawClient() { plat::close_handle(m_pipe); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // The answer's bytes; empty when the exchange failed.
  Bytes Exchange(const Bytes& message) const {
    std::uint32_t count = 0;
    if (!plat::write_pipe(m_pipe, message.data(), static_cast<std::uint32_t>(message.size()), &count)) return {};
    Bytes answer(kKeldonPipeBufferSize);
    if (!plat::read_pipe(m_pipe, answer.data(), static_cast<std::uint32_t>(answer.size()), &count)) return {};
    answer.resize(count);
    return answer;
  }
  // The one-byte read waits while the server keeps its end open and nothing arrives; it fails once
  // that end is gone, and only then does Broken answer true.
  bool Broken() const {
    std::uint8_t byte = 0;
    std::uint32_t count = 0;
    return !plat::read_pipe(m_pipe, &byte, 1, &count);
  }

 private:
  plat::Handle m_pipe;
};

// The copy is limited to the bytes received, so a short answer leaves the rest of the record zero
// and never reads past the buffer.
std::int32_t StatusOf(const Bytes& answer) {
  KeldonServiceAnswer record{};
  EXPECT_EQ(answer.size(), sizeof record);
  std::memcpy(&record, answer.data(), std::min(answer.size(), sizeof record));
  return static_cast<std::int32_t>(record.header.sizeOrStatus);
}

TEST(KeldonService, RawClientsAreAnsweredWithFiftySixBytesAndNothingOddIsStarted) {
  KeldonMachine keldon;
  keldon.CopyProgram("KeldonForeignApp.exe", "C:\\Tools\\foreign.exe");
  ASSERT_TRUE(keldon.InstallService());
  const KeldonServiceRequest good = Launch(keldon_test::kApp, "x", 0);
  // Each variant differs from the valid request in exactly one field, so each case isolates one
  // check.
  KeldonServiceRequest unendedPath = good, unendedArguments = good, wrongRecord = good, wrongHeader = good;
  // Filling the whole array leaves no terminating zero anywhere in the field.
  std::memset(unendedPath.programPath, 'A', sizeof unendedPath.programPath);
  std::memset(unendedArguments.arguments, 'B', sizeof unendedArguments.arguments);
  wrongRecord.recordSize = 551;
  wrongHeader.header.headerSize = 24;
  KeldonMessageHeader huge = Header(3, 12);
  // Type 3 with an answer payload size of all ones gets the same -10 answer as plain type 3, in
  // the usual 56 bytes.
  huge.answerPayloadSize = 0xFFFFFFFF;
  const Bytes whole = BytesOf(good);
  Bytes longer = whole;
  // Eight bytes beyond the record's size are refused with -3, just as a record that is too short
  // is.
  longer.resize(longer.size() + 8);
  struct Case {
    const char* name;
    Bytes message;
    std::int32_t status;
  };
  // The stop case is answered with 0, and the later cases are still answered on the same
  // connection.
  const Case cases[] = {
      {"type 3", BytesOf(Header(3, 1)), -10},
      {"stop", BytesOf(Header(kKeldonMessageStop, 2)), 0},
      {"missing file", BytesOf(Launch("C:\\Tools\\missing.exe", "x", 3)), -6006},
      {"foreign signer", BytesOf(Launch("C:\\Tools\\foreign.exe", "x", 4)), -13009},
      {"short", Bytes(whole.begin(), whole.begin() + 100), -3},
      {"longer", longer, -3},
      {"path without its end", BytesOf(unendedPath), -3},
      {"arguments without their end", BytesOf(unendedArguments), -3},
      {"record size 551", BytesOf(wrongRecord), -3},
      {"header size 24", BytesOf(wrongHeader), -3},
      {"less than a header", Bytes(whole.begin(), whole.begin() + 10), -3},
      {"huge payload size", BytesOf(huge), -10},
  };
  // A single connection carries every case, so each refusal must leave the pipe ready for the next
  // message.
  RawClient client;
  for (const Case& c : cases) {
    const Bytes answer = client.Exchange(c.message);
    // Every answer is 56 bytes: a 28-byte header followed by a 28-byte payload that is all zeros.
    ASSERT_EQ(answer.size(), sizeof(KeldonServiceAnswer)) << c.name;
    KeldonServiceAnswer record{};
    std::memcpy(&record, answer.data(), sizeof record);
    KeldonMessageHeader sent{};
    std::memcpy(&sent, c.message.data(), std::min(c.message.size(), sizeof sent));
    EXPECT_EQ(record.header.headerSize, 28u) << c.name;
    EXPECT_EQ(record.header.messageType, 0u) << c.name;
    // The context is echoed only when the message holds all 20 bytes up to the end of that field;
    // the 10-byte case gets 0.
    EXPECT_EQ(std::uint64_t{record.header.context}, c.message.size() >= 20 ? sent.context : 0u) << c.name;
    EXPECT_EQ(static_cast<std::int32_t>(record.header.sizeOrStatus), c.status) << c.name;
    EXPECT_EQ(record.header.answerPayloadSize, 28u) << c.name;
    EXPECT_EQ(Bytes(std::begin(record.payload), std::end(record.payload)), Bytes(28, 0)) << c.name;
  }
  EXPECT_TRUE(keldon.TakeReports().empty());
  const std::string log = keldon.Log();
  for (const char* line : {"Keldon: HandleServiceMessage unkown message = 0x3.",
                           "Keldon: file does not exist 'C:\\Tools\\missing.exe'",
                           "Keldon: Signature is not valid QELHW_ERROR_TRUST_E_SUBJECT_FORM_UNKNOWN 'C:\\Tools\\foreign.exe'",
                           "Keldon: HandleServiceMessage malformed launch request of 100 bytes."})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(KeldonService, ASecondClientIsServedWhileTheFirstProgramRuns) {
  KeldonMachine keldon;
  ASSERT_TRUE(keldon.InstallService());
  // The named manual-reset event holds the first program after it writes its report, until
  // set_event releases it.
  const plat::Handle hold = plat::create_event(nullptr, true, false, "keldon-test-hold");
  ASSERT_NE(hold, plat::kNullHandle);
  Bytes first;
  std::thread firstClient([&first] {
    RawClient client;
    first = client.Exchange(BytesOf(Launch(keldon_test::kApp, "hold=keldon-test-hold exit=7", 1)));
  });
  std::vector<std::string> started;
  // The loop polls up to 2000 times at 10 ms, about 20 s, for the first program's report.
  for (int i = 0; i < 2000 && started.empty(); ++i) {
    started = keldon.TakeReports();
    if (started.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].rfind("arg hold=keldon-test-hold\narg exit=7\nsession 4\n", 0), 0u) << started[0];
  {
    // The second client sits in its own scope, so its pipe closes before the first program is
    // released.
    RawClient second;
    EXPECT_EQ(StatusOf(second.Exchange(BytesOf(Launch(keldon_test::kApp, "exit=9", 2)))), 9);
  }
  // No answer has come yet, because the service answers only after the program ends.
  EXPECT_TRUE(first.empty());
  plat::set_event(hold);
  firstClient.join();
  // Once the event is set, the held program exits with 7 and the first client gets that 7 back as
  // its status.
  EXPECT_EQ(StatusOf(first), 7);
  plat::close_handle(hold);
}

TEST(KeldonService, AStopWhileTheServiceWaitsForAClientEndsItWithinItsWait) {
  KeldonMachine keldon;
  ASSERT_TRUE(keldon.InstallService());
  // The client is connected and never sends anything, so the service is left waiting on it when
  // the stop arrives.
  RawClient idle;  // connected, with nothing to say
  const plat::Handle manager = plat::open_sc_manager(nullptr, nullptr, plat::kScManagerAllAccess);
  const plat::Handle service = plat::open_service(manager, "Keldon", plat::kServiceAllAccess);
  plat::ServiceStatus status{};
  // The status returned for this control shows the service running, accepting stop only, as a
  // Win32 service.
  EXPECT_TRUE(plat::control_service(service, 133, &status));
  EXPECT_EQ(status.current_state, plat::kServiceRunning);
  EXPECT_EQ(status.controls_accepted, plat::kServiceAcceptStop);
  EXPECT_EQ(status.service_type, plat::kServiceWin32);
  // Pause is refused with kErrorInvalidServiceControl, because stop is the only control the
  // service accepts.
  EXPECT_FALSE(plat::control_service(service, plat::kServiceControlPause, &status));
  EXPECT_EQ(plat::last_error(), plat::kErrorInvalidServiceControl);
  ASSERT_TRUE(plat::control_service(service, plat::kServiceControlStop, &status));
  EXPECT_EQ(status.current_state, plat::kServiceStopped);
  // After the stop the idle client's pipe is broken, so the wait on it ended.
  EXPECT_TRUE(idle.Broken());
  plat::close_service_handle(service);
  plat::close_service_handle(manager);
  const std::string log = keldon.Log();
  EXPECT_NE(log.find("Keldon: Control 133 received; no application is started."), std::string::npos) << log;
  EXPECT_NE(log.find("Keldon Service Stopped"), std::string::npos) << log;
  EXPECT_EQ(log.find("could not stop thread"), std::string::npos) << log;
  EXPECT_TRUE(keldon.TakeReports().empty());
}

// Whether a process of the machine runs the program of that file name.
bool ProgramRuns(const char* name) {
  // found is or-ed in, so after the first match the comparisons are skipped but the walk still
  // runs to the end of the snapshot.
  const plat::Handle snapshot = plat::create_process_snapshot();
  plat::ProcessEntry entry{};
  bool found = false;
  for (bool more = plat::process_first(snapshot, &entry); more; more = plat::process_next(snapshot, &entry))
    found = found || std::string(entry.exe_file) == name;
  plat::close_handle(snapshot);
  return found;
}

TEST(KeldonService, AStopWhileAProgramRunsEndsTheServiceAndTheLauncherDoesNotStartItAgain) {
  KeldonMachine keldon;
  ASSERT_TRUE(keldon.InstallService());
  const plat::Handle hold = plat::create_event(nullptr, true, false, "keldon-test-hold");
  std::uint32_t launcherExit = 0;
  // RunKeldon blocks until the launcher exits, so it runs on its own thread while the test stops
  // the service.
  std::thread launcher([&keldon, &launcherExit] {
    launcherExit = keldon.RunKeldon(std::string("-qellaunch -f\"") + keldon_test::kApp + "\" -a hold=keldon-test-hold");
  });
  std::vector<std::string> started;
  for (int i = 0; i < 2000 && started.empty(); ++i) {
    started = keldon.TakeReports();
    if (started.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(started.size(), 1u);
  EXPECT_NE(started[0].find("session 4\n"), std::string::npos) << started[0];
  const plat::Handle manager = plat::open_sc_manager(nullptr, nullptr, plat::kScManagerAllAccess);
  const plat::Handle service = plat::open_service(manager, "Keldon", plat::kServiceAllAccess);
  plat::ServiceStatus status{};
  ASSERT_TRUE(plat::control_service(service, plat::kServiceControlStop, &status));
  EXPECT_EQ(status.current_state, plat::kServiceStopped);
  plat::close_service_handle(service);
  plat::close_service_handle(manager);
  // The service's process ends, its launcher hears no answer and starts
  // nothing in its own context, and the program runs on.
  launcher.join();
  EXPECT_EQ(launcherExit, static_cast<std::uint32_t>(QELHW_ERROR_RESOURCE_UNAVAILABLE));
  // The loop waits up to about 20 s for every Keldon.exe process to end.
  for (int i = 0; i < 2000 && ProgramRuns("Keldon.exe"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(ProgramRuns("Keldon.exe"));
  EXPECT_TRUE(ProgramRuns("KeldonTestApp.exe"));
  // Releasing the held program and waiting for it to end keeps it from outliving the test.
  plat::set_event(hold);
  for (int i = 0; i < 2000 && ProgramRuns("KeldonTestApp.exe"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  plat::close_handle(hold);
  // The start report was already taken above, so an empty result shows the program was not started
  // a second time.
  EXPECT_TRUE(keldon.TakeReports().empty());
  EXPECT_NE(keldon.Log().find("the application is not started again"), std::string::npos) << keldon.Log();
  // The service's process ended without a word on its error output.
  EXPECT_EQ(plat::testing::read_file(keldon.machine().path("services.err")), "");
}

// The client side against an instance of the test's own.
class KeldonClient : public ::testing::Test {
 protected:
  // The client code logs through the log library, so each test first loads that library and
  // unloads it afterward.
  void SetUp() override { ASSERT_TRUE(LoadQelLog()); }
  void TearDown() override { UnloadQelLog(); }
  std::int32_t SendOneMessage() {
    KeldonMessageHeader message{};
    std::uint32_t code = 0;
    // A bare header of type 3 is sent with no answer buffer, and 0 is passed where the launch
    // context goes.
    return SendServiceMessage(3, &message, sizeof message, nullptr, 0, &code);
  }
  plat::Handle MakeInstance() {
    // A single-instance message pipe under the service's name lets the test play the server; once
    // one client holds that instance, every other client finds it busy.
    const plat::Handle pipe = plat::create_named_pipe(kKeldonPipeName, plat::kPipeAccessDuplex,
                                                      plat::kPipeTypeMessage | plat::kPipeReadModeMessage, 1,
                                                      kKeldonPipeBufferSize, kKeldonPipeBufferSize, 0, nullptr);
    EXPECT_NE(pipe, plat::kNullHandle) << plat::last_error();
    return pipe;
  }
  plat::testing::ScopedMachine m_machine;
};

TEST_F(KeldonClient, EveryInstanceBusyIsWaitedForThreeSecondsAndNoPipeAtAllFailsAtOnce) {
  // The occupant takes the only instance, so the client waits at least kKeldonPipeBusyWaitMs and
  // then answers "in use".
  const plat::Handle instance = MakeInstance();
  const plat::Handle occupant = plat::open_named_pipe(kKeldonPipeName, plat::kGenericRead | plat::kGenericWrite);
  ASSERT_NE(occupant, plat::kNullHandle);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SendOneMessage(), QELHW_ERROR_RESOURCE_IN_USE);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kKeldonPipeBusyWaitMs));
  plat::close_handle(occupant);
  plat::close_handle(instance);
  // With both handles closed, no pipe of that name exists and the client answers "not allocated".
  EXPECT_EQ(SendOneMessage(), QELHW_ERROR_RESOURCE_NOT_ALLOCATED);
  const std::string log = plat::support::read_machine_log();
  EXPECT_NE(log.find("Keldon: Pipe is busy. (status=121)"), std::string::npos) << log;
  EXPECT_NE(log.find("Keldon: Could not open pipe. (status=2)"), std::string::npos) << log;
}

TEST_F(KeldonClient, AnAnswerShorterThanItsHeaderIsNoAnswer) {
  struct Case {
    std::uint32_t length;
    QelHwStatus status;
    std::uint32_t exitCode;
  };
  // The server writes only the first c.length bytes of a 56-byte answer. Both 56 and the 28-byte
  // header alone are accepted, while 24 bytes, shorter than the header, count as no answer.
  for (const Case c : {Case{56, QELHW_OK, 0xC0DE0001}, Case{28, QELHW_OK, 0xC0DE0001},
                       Case{24, QELHW_ERROR_RESOURCE_UNAVAILABLE, 0}}) {
    const plat::Handle instance = MakeInstance();
    KeldonMessageHeader received{};
    std::thread server([instance, c, &received] {
      // connect_named_pipe blocks until the client under test opens the pipe.
      plat::connect_named_pipe(instance);
      Bytes request(kKeldonPipeBufferSize);
      std::uint32_t count = 0;
      plat::read_pipe(instance, request.data(), static_cast<std::uint32_t>(request.size()), &count);
      std::memcpy(&received, request.data(), sizeof received);
      KeldonServiceAnswer answer{};
      answer.header = Header(0, 77);
      answer.header.sizeOrStatus = 0xC0DE0001;
      plat::write_pipe(instance, &answer, c.length, &count);
      // The flush waits until the client has read the answer, so closing the instance afterward
      // does not throw it away.
      plat::flush_pipe(instance);
    });
    KeldonServiceRequest request{};
    KeldonMessageHeader answer{};
    std::uint32_t exitCode = 0;
    // The fifth argument, 5, is the context that the client writes into the header it sends.
    EXPECT_EQ(SendServiceMessage(kKeldonMessageLaunch, &request, sizeof request, &answer, 5, &exitCode), c.status)
        << c.length;
    EXPECT_EQ(exitCode, c.exitCode) << c.length;
    // The answer's context of 77 is copied only when the exchange succeeds; otherwise it stays 0.
    EXPECT_EQ(std::uint64_t{answer.context}, c.status == QELHW_OK ? 77u : 0u) << c.length;
    server.join();
    // What went out: the header the client filled in.
    EXPECT_EQ(received.headerSize, 28u);
    EXPECT_EQ(received.messageType, kKeldonMessageLaunch);
    EXPECT_EQ(std::uint64_t{received.context}, 5u);
    EXPECT_EQ(received.sizeOrStatus, sizeof request);
    EXPECT_EQ(received.answerPayloadSize, 28u);
    plat::close_handle(instance);
  }
  EXPECT_NE(plat::support::read_machine_log().find("Keldon: Getting answer from pipe failed.."), std::string::npos);
}

// Another account that serves the pipe's name (the service away) is sent
// nothing: the launcher takes its own road instead.
TEST_F(KeldonClient, AServerOfAnotherAccountIsSentNothing) {
  const long other = keldon_test::OtherUserId();
  if (other < 0) GTEST_SKIP() << "needs root and a second account";
  ::chmod(m_machine.dir().c_str(), 0755);
  // The machine's pipes folder, as every account finds it once a pipe was made.
  std::filesystem::create_directories(m_machine.path("pipes"));
  ::chmod(m_machine.path("pipes").c_str(), 01777);
  // The child process serves the pipe name as the other account and prints "listening" once it is
  // ready.
  plat::testing::ChildProcess squatter("keldon-intruder", {"squat", std::to_string(other)});
  ASSERT_EQ(squatter.read_line(), "listening");
  std::uint32_t exitCode = 0;
  bool requestSent = true;
  EXPECT_EQ(RequestLaunchFromService("C:\\Tools\\app.exe", "secret", &exitCode, &requestSent),
            QELHW_ERROR_RESOURCE_NOT_ALLOCATED);
  EXPECT_FALSE(requestSent);
  // Within 200 ms the squatter reports nothing received, so no request bytes reached it.
  EXPECT_EQ(squatter.read_line(std::chrono::milliseconds(200)), "");
  const std::string log = plat::support::read_machine_log();
  EXPECT_NE(log.find("account " + std::to_string(other) + ") is not the service's; nothing sent."), std::string::npos)
      << log;
}

}  // namespace
