/*
 * Tests that a program started with create_process_as_user gets the token's account, session and
 * environment. Each test builds a SharedMachine so other accounts can read the machine's files and
 * write reports, and sets up console session 4 with set_console_session. It then takes a token
 * either from that session's winlogon.exe process (session_system_token) or from
 * query_session_user_token. run_as starts plat-helper-token with that token and an environment
 * block derived from it, waits for it to exit with code 0 and returns the lines it wrote to its
 * report file. The last two tests check that a held program file is what runs, and which tokens,
 * desktops and file handles are refused.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/objects/access.h"
#include "platform/win/accounts/administrator.h"
#include "platform/win/machine/errors.h"
#include "platform/win/objects/objects.h"
#include "platform/win/accounts/privileges.h"
#include "platform/win/processes/process.h"
#include "platform/win/loader/program_file.h"
#include "platform/win/accounts/sessions.h"
#include "platform/win/accounts/tokens.h"

namespace plat {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::sibling_program;

// The console session most tests set up; the "session 4 4" lines in the expected reports depend on
// this value.
constexpr std::uint32_t kSession = 4;

// A machine whose files every account may read, as a real machine's are, with
// a folder where the started programs leave their reports.
struct SharedMachine {
  testing::ScopedMachine machine;
  // Initialised after machine because members are built in declaration order; the started helpers
  // write their report files here.
  std::string reports = machine.path("reports");
  SharedMachine() {
    ::chmod(machine.dir().c_str(), 0755);
    fs::create_directories(reports);
    ::chmod(reports.c_str(), 0777);
    // A test run by another account than root administers the machine by
    // the machine's setting, as root does by its account.
    if (::geteuid() != 0) set_administrators_group(std::to_string(::getegid()).c_str());
  }
};

// Gives "nobody" only when that account exists and is not the effective user running the test,
// otherwise an empty string; the root test skips on empty, while the first test passes the empty
// name on to set_console_session.
std::string second_account() {
  const passwd* nobody = ::getpwnam("nobody");
  return nobody != nullptr && nobody->pw_uid != ::geteuid() ? "nobody" : "";
}

// The session's logon process's token, duplicated as a primary token with
// the debug privilege enabled, as a service that starts programs in the
// console session does it.
Handle session_system_token(std::uint32_t session) {
  // Every process in the snapshot is checked; when several winlogon.exe processes share the
  // session the last one found wins, and logon stays 0 when none matches.
  const Handle snapshot = create_process_snapshot();
  ProcessEntry entry{};
  std::uint32_t logon = 0;
  for (bool more = process_first(snapshot, &entry); more; more = process_next(snapshot, &entry)) {
    std::uint32_t in_session = 0;
    if (std::string(entry.exe_file) == "winlogon.exe" && process_id_to_session_id(entry.process_id, &in_session) &&
        in_session == session)
      logon = entry.process_id;
  }
  close_handle(snapshot);
  const Handle process = open_process(logon);
  Handle token = kNullHandle, primary = kNullHandle;
  // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning void;
  // a failure is recorded and the function goes on.
  EXPECT_TRUE(open_process_token(process, kMaximumAllowed, &token)) << last_error();
  // Duplicated as a primary token because create_process_as_user refuses an impersonation token,
  // as the last test shows with kErrorBadTokenType.
  EXPECT_TRUE(duplicate_token(token, kMaximumAllowed, TokenKind::kPrimary, &primary));
  Luid debug{};
  EXPECT_TRUE(lookup_privilege_value(nullptr, kSeDebugPrivilege, &debug));
  const LuidAndAttributes enable[] = {{debug, kSePrivilegeEnabled}};
  EXPECT_TRUE(adjust_token_privileges(primary, false, enable));
  // Besides the return value, last_error must read success after the adjustment before the
  // privilege counts as enabled.
  EXPECT_EQ(last_error(), kErrorSuccess);
  // Only the duplicate leaves this function; the caller must close it.
  close_handle(token);
  close_handle(process);
  return primary;
}

// Starts the token helper as the token's user with the token's environment
// and waits for it; the lines of its report.
std::vector<std::string> run_as(Handle token, const std::string& report, const std::vector<std::string>& names,
                                Handle program_file = kNullHandle) {
  void* environment = nullptr;
  // The block is built from the token, with true asking for the caller's own environment to be
  // merged in; that is how PLAT_MACHINE reaches the program in the first test.
  EXPECT_TRUE(create_environment_block(&environment, token, true));
  const std::string program = sibling_program("plat-helper-token");
  // The program path is quoted as the first word so a path with spaces stays one argument; the
  // report path and the variable names follow, e.g. "\"/b/plat-helper-token\" /m/reports/system
  // USERNAME".
  std::string line = "\"" + program + "\" " + report;
  for (const std::string& name : names) line += " " + name;
  ProcessStart start;
  start.application = program.c_str();
  start.command_line = line.c_str();
  start.environment = environment;
  // kCreateUnicodeEnvironment matches the block create_environment_block produced, which is passed
  // through unchanged.
  start.creation_flags = kCreateNewConsole | kNormalPriorityClass | kCreateUnicodeEnvironment;
  // kNullHandle, the default, means the program is found by its path; a held file handle makes
  // that file the one started instead.
  start.program_file = program_file;
  ProcessInformation started{};
  const bool ran = create_process_as_user(token, start, kInteractiveDesktop, &started);
  // Freed before any check so the early return below cannot leave it allocated.
  destroy_environment_block(environment);
  EXPECT_TRUE(ran) << last_error();
  // No lines on failure, so the caller's comparison against its expected report fails as well.
  if (!ran) return {};
  EXPECT_EQ(wait_for_object(started.process, 20000), kWaitObject0);
  // Preset to kStillActive so a failed query cannot pass as exit code 0.
  std::uint32_t code = kStillActive;
  EXPECT_TRUE(get_exit_code_process(started.process, &code));
  EXPECT_EQ(code, 0u);
  close_handle(started.process);
  close_handle(started.thread);
  std::vector<std::string> lines;
  std::ifstream in(report);
  // Each report line becomes one element without its newline; a missing report file yields an
  // empty vector.
  for (std::string text; std::getline(in, text);) lines.push_back(text);
  return lines;
}

TEST(ProcessAsUserTest, AProgramStartedWithADuplicatedSessionTokenReportsItsSessionIdentityAndEnvironment) {
  SharedMachine shared;
  // The variable belongs to the session's user, so the system token's environment below shows it
  // as <unset>.
  const std::vector<std::string> variables = {"QEL_SESSION_NOTE=seat four"};
  ASSERT_TRUE(set_console_session(kSession, second_account().c_str(), variables));
  // Taken from the session's winlogon.exe, so this is the system account's token in session 4, not
  // the session user's.
  const Handle system = session_system_token(kSession);
  ASSERT_NE(system, kNullHandle);
  const std::vector<std::string> report =
      run_as(system, shared.reports + "/system", {"USERNAME", "USERPROFILE", "QEL_SESSION_NOTE", "PLAT_MACHINE"});
  // As root the program really runs as the system account; otherwise as the caller.
  const std::vector<std::string> expected = {
      "uid " + std::to_string(::getuid()) + " gid " + std::to_string(::getgid()),
      "user NT AUTHORITY\\SYSTEM S-1-5-18",
      "session 4 4",
      "admin 1",
      "user-token 0",
      "env USERNAME=SYSTEM",
      "env USERPROFILE=C:\\Windows\\system32\\config\\systemprofile",
      "env QEL_SESSION_NOTE=<unset>",
      "env PLAT_MACHINE=" + shared.machine.dir(),
  };
  // Compared as a whole, so the report must hold exactly these lines in this order.
  EXPECT_EQ(report, expected);
  close_handle(system);
}

TEST(ProcessAsUserTest, AsRootTheSessionUsersProgramRunsAsThatUser) {
  const std::string account = second_account();
  // Running a program as another uid needs root, and the second account must differ from the
  // effective user.
  if (::geteuid() != 0 || account.empty()) GTEST_SKIP() << "needs root and a second account";
  SharedMachine shared;
  const std::vector<std::string> variables = {"QEL_SESSION_NOTE=seat four"};
  ASSERT_TRUE(set_console_session(kSession, account.c_str(), variables));
  Handle user = kNullHandle, primary = kNullHandle;
  // This is the token of the user set_console_session put in the session; it is duplicated as
  // primary before use.
  ASSERT_TRUE(query_session_user_token(kSession, &user));
  ASSERT_TRUE(duplicate_token(user, kMaximumAllowed, TokenKind::kPrimary, &primary));
  const std::vector<std::string> report =
      run_as(primary, shared.reports + "/user", {"USERNAME", "QEL_SESSION_NOTE", "HOME"});
  const passwd* entry = ::getpwnam(account.c_str());
  const std::vector<std::string> expected = {
      "uid " + std::to_string(entry->pw_uid) + " gid " + std::to_string(entry->pw_gid),
      "user Unix User\\" + account + " S-1-22-1-" + std::to_string(entry->pw_uid),
      "session 4 4",
      "admin 0",
      "user-token 1314",  // a user's program may not ask for the console user's token
      "env USERNAME=" + account,
      "env QEL_SESSION_NOTE=seat four",
      std::string("env HOME=") + entry->pw_dir,
  };
  EXPECT_EQ(report, expected);
  for (Handle handle : {primary, user}) close_handle(handle);
}

TEST(ProcessAsUserTest, TheProgramStartedIsTheOpenFileAndItsTokenIsReadWhileItRuns) {
  SharedMachine shared;
  // No session user is set; only the system token is used here.
  ASSERT_TRUE(set_console_session(kSession, nullptr));
  const std::string path = shared.machine.path("drives/c/tools/app.exe");
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file(sibling_program("plat-helper-token"), path);
  // The Windows path maps onto drives/c/tools/app.exe under the machine, matched whatever the
  // letter case.
  const Handle file = open_program_file("C:\\Tools\\App.exe");
  ASSERT_NE(file, kNullHandle);
  // Another program takes the path: the one held open is still the one started.
  fs::copy_file(sibling_program("TestSigned.EXE"), path + ".new");
  // The rename replaces what the path names, while the handle held in file still refers to the
  // copied token helper.
  fs::rename(path + ".new", path);
  const Handle system = session_system_token(kSession);
  void* environment = nullptr;
  ASSERT_TRUE(create_environment_block(&environment, system, true));
  const std::string report = shared.reports + "/held";
  const std::string hold = shared.reports + "/go";
  // --hold makes the helper wait until the go file exists, so its token can be read while it is
  // still running.
  const std::string line = "app.exe " + report + " --hold " + hold;
  ProcessStart start;
  start.application = path.c_str();
  start.command_line = line.c_str();
  start.environment = environment;
  start.creation_flags = kCreateUnicodeEnvironment;
  start.program_file = file;
  ProcessInformation started{};
  // A null desktop is accepted here, unlike "winsta0\\winlogon" in the last test.
  ASSERT_TRUE(create_process_as_user(system, start, nullptr, &started)) << last_error();
  destroy_environment_block(environment);
  // The running program's own token, read through its process handle.
  Handle token = kNullHandle;
  // kTokenQuery access suffices for the session and user queries below.
  ASSERT_TRUE(open_process_token(started.process, kTokenQuery, &token)) << last_error();
  std::uint32_t session = 0;
  EXPECT_TRUE(token_session_id(token, &session));
  EXPECT_EQ(session, kSession);
  Sid user;
  EXPECT_TRUE(token_user(token, &user));
  EXPECT_EQ(sid_text(user), "S-1-5-18");
  close_handle(token);
  // Creating the hold file releases the helper so it can write its report and exit.
  testing::write_file(hold, "");
  ASSERT_EQ(wait_for_object(started.process, 20000), kWaitObject0);
  // Only the identity line is looked for, proving the held helper rather than TestSigned.EXE ran;
  // the whole report is printed on failure.
  EXPECT_NE(read_file(report).find("user NT AUTHORITY\\SYSTEM"), std::string::npos) << read_file(report);
  for (Handle handle : {started.process, started.thread, system, file}) close_handle(handle);
}

TEST(ProcessAsUserTest, OnlyAPrimaryTokenOnTheInteractiveDesktopStartsAProgram) {
  SharedMachine shared;
  const Handle system = session_system_token(1);
  Handle impersonation = kNullHandle, query_only = kNullHandle;
  ASSERT_TRUE(duplicate_token(system, kMaximumAllowed, TokenKind::kImpersonation, &impersonation));
  // Same primary type as system but with query access only, so its refusal below comes from access
  // rights, not token type.
  ASSERT_TRUE(duplicate_token(system, kTokenQuery, TokenKind::kPrimary, &query_only));
  const std::string program = sibling_program("plat-helper-token");
  ProcessStart start;
  start.application = program.c_str();
  ProcessInformation started{};
  // Each refusal comes from a different check in turn: token type, token access, desktop name,
  // then the program file handle.
  EXPECT_FALSE(create_process_as_user(impersonation, start, nullptr, &started));
  EXPECT_EQ(last_error(), kErrorBadTokenType);
  EXPECT_FALSE(create_process_as_user(query_only, start, nullptr, &started));
  EXPECT_EQ(last_error(), kErrorAccessDenied);
  // Only the interactive desktop is accepted; the next call's "WinSta0\\Default" passes this
  // check, so its failure comes from the file handle.
  EXPECT_FALSE(create_process_as_user(system, start, "winsta0\\winlogon", &started));
  EXPECT_EQ(last_error(), kErrorInvalidParameter);
  // A file-class handle this test never opened, so the start fails with kErrorInvalidHandle.
  start.program_file = handle_of_class(HandleClass::kFile, 4242);
  EXPECT_FALSE(create_process_as_user(system, start, "WinSta0\\Default", &started));
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
  for (Handle handle : {impersonation, query_only, system}) close_handle(handle);
}

}  // namespace
}  // namespace plat
