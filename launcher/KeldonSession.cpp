/*
 * Starts a program in the active console session under a primary duplicate of that session's
 * winlogon.exe token, and waits for its exit code. LaunchInUserSession finds the logon process
 * with FindLogonProcess and takes its token with the debug privilege through TakeSessionToken. It
 * then builds an environment block and a quoted command line, and creates the process on the
 * interactive desktop. A system error left on the way by the privilege adjustment or the
 * environment block is carried in `recorded`, which turns a later 0 exit into -1. OwnedHandle and
 * EnvironmentBlock release what they hold on every return path.
 */
#include "launcher/KeldonSession.h"

#include <strings.h>

#include <string>

#include "platform/win/objects/access.h"
#include "platform/win/machine/errors.h"
#include "platform/win/accounts/privileges.h"
#include "platform/win/processes/process.h"
#include "platform/win/accounts/sessions.h"
#include "platform/win/accounts/tokens.h"
#include "qellib/QelLog.h"

namespace {

constexpr std::int32_t kLaunchFailed = -1;
constexpr const char* kLogonProcessName = "winlogon.exe";

// Closes its handle on destruction unless it is the null handle. It cannot be copied, so no second
// copy closes the same handle. out() hands the slot to platform calls that fill it.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(plat::Handle handle) : m_handle(handle) {}
  ~OwnedHandle() {
    if (m_handle != plat::kNullHandle) plat::close_handle(m_handle);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  plat::Handle get() const { return m_handle; }
  plat::Handle* out() { return &m_handle; }
  explicit operator bool() const { return m_handle != plat::kNullHandle; }

 private:
  plat::Handle m_handle = plat::kNullHandle;
};

// Destroys the block that out() let create_environment_block fill, once it leaves scope; after a
// failed create the block stays null, and get() then yields null.
class EnvironmentBlock {
 public:
  ~EnvironmentBlock() {
    if (m_block != nullptr) plat::destroy_environment_block(m_block);
  }
  void** out() { return &m_block; }
  const void* get() const { return m_block; }

 private:
  void* m_block = nullptr;
};

unsigned LastError() { return plat::last_error(); }

// The id of the session's logon process; 0 (logged) when there is none.
std::uint32_t FindLogonProcess(std::uint32_t session) {
  // The snapshot closes on each return below.
  const OwnedHandle snapshot(plat::create_process_snapshot());
  if (!snapshot) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: CreateToolhelp32Snapshot failed.");
    return 0;
  }
  plat::ProcessEntry entry{};
  if (!plat::process_first(snapshot.get(), &entry)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Process32First failed.");
    return 0;
  }
  do {
    // Compares names without regard to case. The first winlogon.exe in the given session wins, so
    // the logon processes of other sessions are skipped.
    if (::strcasecmp(entry.exe_file, kLogonProcessName) == 0 && entry.session_id == session) return entry.process_id;
  } while (plat::process_next(snapshot.get(), &entry));
  LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Could not find process to impersonate.");
  return 0;
}

// The logon process's token as a primary token with the debug privilege
// enabled; false (logged) on failure. *recorded: the system error the
// adjustment left (1300 when the token does not hold the privilege).
bool TakeSessionToken(std::uint32_t logonProcess, OwnedHandle* primary, std::uint32_t* recorded) {
  const OwnedHandle process(plat::open_process(logonProcess));
  OwnedHandle token;
  // A failed open_process leaves the handle null, and this check then logs it like a failed token
  // open, with the last error.
  if (!process || !plat::open_process_token(process.get(), plat::kMaximumAllowed, token.out())) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Process token open Error: %u", LastError());
    return false;
  }
  plat::Luid debug{};
  if (!plat::lookup_privilege_value(nullptr, plat::kSeDebugPrivilege, &debug)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: LookupPrivilegeValue Error: %u", LastError());
    return false;
  }
  // The privilege is enabled on the duplicate, so the logon process's own token stays as it was.
  if (!plat::duplicate_token(token.get(), plat::kMaximumAllowed, plat::TokenKind::kPrimary, primary->out())) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Adjust Privilege value Error: %u", LastError());
    return false;
  }
  const plat::LuidAndAttributes enable[] = {{debug, plat::kSePrivilegeEnabled}};
  if (!plat::adjust_token_privileges(primary->get(), false, enable)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Adjust Privilege value Error: %u", LastError());
    return false;
  }
  *recorded = LastError();
  // adjust_token_privileges can succeed without assigning the privilege; only the last error, read
  // right after it, tells. The caller keeps that error to judge a later 0 exit.
  if (*recorded == plat::kErrorNotAllAssigned)
    LogPutLog(kQelLogNotice, __FILE__, __LINE__, "Keldon: not all privileges were not assigned: %u", *recorded);
  return true;
}

// The program's path (quoted when it holds a blank, so that the program reads
// its arguments as they were given), one blank and the arguments.
std::string CommandLineOf(const char* programPath, const char* arguments) {
  std::string path = programPath;
  // For example, path C:\Program Files\x.exe with arguments -v gives "C:\Program Files\x.exe" -v.
  // A path without blank or tab stays bare, and empty arguments still leave the trailing blank.
  if (path.find_first_of(" \t") != std::string::npos) path = "\"" + path + "\"";
  return path + " " + arguments;
}

}  // namespace

std::int32_t LaunchInUserSession(const char* programPath, plat::Handle programFile, const char* arguments) {
  if (programPath == nullptr || arguments == nullptr) return kLaunchFailed;
  const std::uint32_t session = plat::active_console_session_id();
  const std::uint32_t logonProcess = FindLogonProcess(session);
  if (logonProcess == 0) return kLaunchFailed;
  {
    // Asked for as the service always did; the program gets the logon
    // process's token, not this one.
    OwnedHandle user;
    // The token closes at the brace; its result is not used.
    plat::query_session_user_token(session, user.out());
  }
  OwnedHandle token;
  std::uint32_t recorded = 0;
  if (!TakeSessionToken(logonProcess, &token, &recorded)) return kLaunchFailed;

  EnvironmentBlock environment;
  std::uint32_t flags = plat::kCreateNewConsole | plat::kNormalPriorityClass;
  // The Unicode flag goes only with a block that was made. When the block fails, the launch goes
  // on without it, and the error is recorded so that a 0 exit answers -1.
  if (plat::create_environment_block(environment.out(), token.get(), true))
    flags |= plat::kCreateUnicodeEnvironment;
  else
    recorded = LastError();
  const std::string commandLine = CommandLineOf(programPath, arguments);
  // Checked on the built line, so the quotes and the blank count toward the 1284 limit.
  if (commandLine.size() > kKeldonMaxCommandLine) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Command line of %zu characters is too long.",
              commandLine.size());
    return kLaunchFailed;
  }

  plat::ProcessStart start;
  start.application = programPath;
  start.command_line = commandLine.c_str();
  start.environment = environment.get();
  start.creation_flags = flags;
  start.program_file = programFile;
  plat::ProcessInformation started{};
  if (!plat::create_process_as_user(token.get(), start, plat::kInteractiveDesktop, &started)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: CreateProcessAsUser failed: %u", LastError());
    return kLaunchFailed;
  }
  const OwnedHandle process(started.process), thread(started.thread);
  // Waits without limit, so the call returns only once the program ends.
  plat::wait_for_object(process.get(), plat::kInfinite);
  std::uint32_t exitCode = 0;
  if (!plat::get_exit_code_process(process.get(), &exitCode)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: GetExitCodeProcess failed: %u", LastError());
    return kLaunchFailed;
  }
  // Nonzero codes pass through as they are. A code above 0x7fffffff comes out negative, and
  // 0xFFFFFFFF reads as -1, the same as a failed launch.
  if (exitCode != 0) {
    LogPutLog(kQelLogTrace, __FILE__, __LINE__, "Keldon: App Exit Code = 0x%x", exitCode);
    return static_cast<std::int32_t>(exitCode);
  }
  // A 0 says nothing of a start that went wrong on the way (the program ran
  // without the debug privilege, or without its user's environment).
  if (recorded != 0) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: App ended with 0 after system error %u; -1 answered.",
              recorded);
    return kLaunchFailed;
  }
  return 0;
}
