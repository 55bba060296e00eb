// plat-selfcheck: exercises each user-mode service of the platform once on the
// machine named by PLAT_MACHINE and prints what it saw. It runs through the
// common library where the system's own code would, so a failure here points
// at the layer the system stands on.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/support/machine_log.h"
#include "platform/tool_usage.h"
#include "platform/win/objects/access.h"
#include "platform/win/machine/errors.h"
#include "platform/win/loader/library.h"
#include "platform/win/machine/machine.h"
#include "platform/win/dialogs/message_box.h"
#include "platform/win/objects/objects.h"
#include "platform/win/machine/paths.h"
#include "platform/win/pipes/pipes.h"
#include "platform/win/processes/process.h"
#include "platform/win/registry/profile.h"
#include "platform/win/registry/registry.h"
#include "platform/win/objects/sections.h"
#include "platform/win/services/services.h"
#include "platform/win/accounts/sessions.h"
#include "platform/win/processes/shell.h"
#include "platform/win/trust/signatures.h"
#include "platform/win/loader/string_table.h"
#include "platform/win/accounts/tokens.h"
#include "platform/win/loader/version.h"
#include "qellib/QelLog.h"
#include "qellib/QelSharedMutex.h"

namespace {

int failures = 0;

// Prints one aligned line per check: the name padded to 28 columns, then "ok" or "FAILED", then
// the detail after two spaces if there is one. For example, report("registry", false) prints the
// padded name and "FAILED", and raises failures by one.
void report(const char* what, bool ok, const std::string& detail = {}) {
  std::printf("%-28s %s%s%s\n", what, ok ? "ok" : "FAILED", detail.empty() ? "" : "  ",
              detail.c_str());
  if (!ok) ++failures;
}

void check_events() {
  plat::Handle event = plat::create_event(nullptr, false, false, "selfcheck-event");
  std::thread setter([] {
    plat::Handle same = plat::open_event("selfcheck-event");
    plat::set_event(same);
    plat::close_handle(same);
  });
  // Waits at most 5000 ms, and only kWaitObject0 counts as woken. The setter is joined before the
  // event is closed, so the thread has finished with its own handle whatever the wait returned.
  bool woke = plat::wait_for_object(event, 5000) == plat::kWaitObject0;
  setter.join();
  plat::close_handle(event);
  report("event across threads", woke);
}

void check_mutex() {
  // SharedMutexLock comes from the common library, and a non-null handle is taken to mean the
  // mutex is held. It is released before its handle is closed.
  plat::Handle mutex = SharedMutexLock("SELFCHECK_MUTEX", "plat-selfcheck");
  report("shared named mutex", mutex != plat::kNullHandle);
  if (mutex != plat::kNullHandle) {
    plat::release_mutex(mutex);
    plat::close_handle(mutex);
  }
}

void check_section() {
  // The section has no backing file. The check reads only its first byte, which must be zero in a
  // fresh section; a failed mapping also counts as a failure.
  plat::Handle section = plat::create_file_mapping(nullptr, 4096, "selfcheck-section");
  auto* bytes = static_cast<unsigned char*>(plat::map_view_of_file(section, 0));
  bool fresh = bytes != nullptr && bytes[0] == 0;
  if (bytes != nullptr) plat::unmap_view_of_file(bytes);
  plat::close_handle(section);
  report("shared section", fresh);
}

void check_registry() {
  plat::RegistryKey* key = nullptr;
  // size starts at the capacity of read_back so the query knows how much it may write. The round
  // trip passes only if the type comes back as kRegDword and the value as 0x1234.
  std::uint32_t value = 0x1234, read_back = 0, size = sizeof read_back, type = 0;
  // The && chain stops at the first call that does not answer kErrorSuccess. key stays nullptr
  // until creation sets it, which is why the close below tests it.
  bool ok = plat::reg_create_key(plat::RegistryRoot::kLocalMachine, "Software\\SelfCheck", &key) ==
                plat::kErrorSuccess &&
            plat::reg_set_value(key, "Value", plat::kRegDword, &value, sizeof value) ==
                plat::kErrorSuccess &&
            plat::reg_query_value(key, "Value", &type, &read_back, &size) == plat::kErrorSuccess &&
            type == plat::kRegDword && read_back == value;
  if (key != nullptr) plat::reg_close_key(key);
  report("registry", ok);
}

void check_profile() {
  const char* file = "selfcheck.ini";  // in the Windows folder, as the platform does
  plat::write_private_profile_string("Section", "Key", "0x10", file);
  // The value is read back under "section" and "KEY", not the case it was written with. So the
  // check passes only if the lookup ignores case and the text "0x10" is read as 16.
  report("profile file", plat::get_private_profile_int("section", "KEY", 0, file) == 16);
}

// The log library is one of the build's deliverables: signed by the maker.
void check_signature(plat::ModuleHandle module) {
  // The file name is asked for only when the library was found. An empty name is never used,
  // because ok short-circuits on the null module first.
  const std::string file = module != nullptr ? plat::module_file_name(module) : std::string();
  std::string signer;
  // Trust is checked with revocation over the whole chain before the signer name is read. That
  // name must contain a fixed text, and it is printed as the detail even when the check fails.
  const bool ok = module != nullptr &&
                  plat::verify_file_trust({file.c_str(), plat::kNullHandle, plat::RevocationCheck::kWholeChain}) ==
                      plat::kTrustValid &&
                  plat::read_file_signer_name(file.c_str(), plat::kNullHandle, &signer) == plat::kTrustValid &&
                  signer.find("Brenk") != std::string::npos;
  report("code signature", ok, signer);
}

void check_log() {
  // The version and signature are read while the library is loaded, and the log line is written
  // before UnloadQelLog. The machine log is searched only after the unload.
  bool bound = LoadQelLog();
  plat::ModuleHandle log = plat::find_loaded_library("QELLOG.DLL");
  plat::VersionRecord version{};
  bool versioned = log != nullptr &&
                   plat::read_file_version(plat::module_file_name(log).c_str(), &version);
  check_signature(log);
  // The search below looks for the marker text "selfcheck => log line", so change both together.
  LogPutLog(kQelLogNotice, __FILE__, __LINE__, "%s: selfcheck => log line", "plat-selfcheck");
  UnloadQelLog();
  bool logged = plat::support::read_machine_log().find("selfcheck => log line") != std::string::npos;
  std::string detail;
  if (versioned) {
    // The longest result is "QelLog.dll " plus four 10-digit numbers and three dots, which is 54
    // characters and fits in 64 bytes.
    char text[64];
    std::snprintf(text, sizeof text, "QelLog.dll %u.%u.%u.%u", version.file_version[0],
                  version.file_version[1], version.file_version[2], version.file_version[3]);
    detail = text;
  }
  // The version detail is empty when the version could not be read, but the check still needs all
  // three results.
  report("log library", bound && versioned && logged, detail);
}

void check_pipe() {
  const char* name = "\\\\.\\pipe\\selfcheck";
  // The pipe is message-typed, has a single instance and 4096-byte buffers each way.
  plat::Handle server = plat::create_named_pipe(name, plat::kPipeAccessDuplex,
                                                plat::kPipeTypeMessage | plat::kPipeReadModeMessage, 1, 4096,
                                                4096, 0, nullptr);
  plat::Handle client = plat::open_named_pipe(name, plat::kGenericRead | plat::kGenericWrite);
  // The client is already attached when the server connects. The check therefore requires
  // connect_named_pipe to fail with kErrorPipeConnected, not to succeed.
  bool ok = server != plat::kNullHandle && client != plat::kNullHandle &&
            plat::set_named_pipe_read_mode(client, plat::kPipeReadModeMessage) &&
            !plat::connect_named_pipe(server) && plat::last_error() == plat::kErrorPipeConnected;
  // A message longer than the reader's buffer comes in two reads.
  std::uint32_t count = 0;
  // The buffer is zero-filled and has room for the 9-byte message with space to spare.
  char bytes[16] = {};
  // The trace: the client writes 9 bytes. The server's 4-byte read fails with kErrorMoreData after
  // placing "ping". The second read, at bytes+4 with room for 12, returns the remaining 5 bytes
  // "-pong", so count is 5 and the first 9 bytes spell "ping-pong".
  ok = ok && plat::write_pipe(client, "ping-pong", 9, &count) && !plat::read_pipe(server, bytes, 4, &count) &&
       plat::last_error() == plat::kErrorMoreData && plat::read_pipe(server, bytes + 4, 12, &count) &&
       count == 5 && std::string(bytes, 9) == "ping-pong";
  // The client is closed before the next server read. That order is what makes the read fail with
  // kErrorBrokenPipe, which is what the check expects.
  if (client != plat::kNullHandle) plat::close_handle(client);
  ok = ok && !plat::read_pipe(server, bytes, sizeof bytes, &count) && plat::last_error() == plat::kErrorBrokenPipe;
  if (server != plat::kNullHandle) plat::close_handle(server);
  report("named pipe", ok);
}

// The console session's logon process is among the machine's processes, and
// this process's token names its user and groups.
void check_session_and_token() {
  // The console session id is read once and compared with every entry in the snapshot.
  const std::uint32_t console = plat::active_console_session_id();
  bool logon_found = false;
  const plat::Handle snapshot = plat::create_process_snapshot();
  plat::ProcessEntry entry{};
  // The whole snapshot is walked, and logon_found stays true once any winlogon.exe in the console
  // session has been seen.
  for (bool more = plat::process_first(snapshot, &entry); more; more = plat::process_next(snapshot, &entry))
    logon_found = logon_found || (std::string(entry.exe_file) == "winlogon.exe" && entry.session_id == console);
  plat::close_handle(snapshot);
  plat::Handle token = plat::kNullHandle;
  plat::Sid user;
  std::vector<plat::Sid> groups;
  std::string name, domain;
  // At least one group must come back. The name and domain are printed as "domain\name" in any
  // case, so they are empty when the lookup failed.
  const bool read = plat::open_process_token(plat::kCurrentProcessPseudoHandle, plat::kTokenQuery, &token) &&
                    plat::token_user(token, &user) && plat::token_groups(token, &groups) &&
                    plat::lookup_account_sid(user, &name, &domain);
  if (token != plat::kNullHandle) plat::close_handle(token);
  report("session and token", logon_found && read && !groups.empty(),
         "console session " + std::to_string(console) + ", " + domain + "\\" + name +
             (plat::process_is_administrator() ? ", administrator" : ""));
}

// This variable carries the report path to the child. main tests for it before any check runs, so
// that copy of the program only runs report_own_token.
constexpr const char* kReportVariable = "PLAT_SELFCHECK_TOKEN_REPORT";

// The program started by check_process_as_user: this one again, which finds
// the report file named in its environment and writes its token there.
int report_own_token(const char* path) {
  plat::Handle token = plat::kNullHandle;
  plat::Sid user;
  std::uint32_t session = 0;
  std::string name, domain;
  const bool read = plat::open_process_token(plat::kCurrentProcessPseudoHandle, plat::kTokenQuery, &token) &&
                    plat::token_user(token, &user) && plat::token_session_id(token, &session) &&
                    plat::lookup_account_sid(user, &name, &domain);
  if (token != plat::kNullHandle) plat::close_handle(token);
  // The file is created even when the token could not be read. It is then left empty, and the
  // parent reads an empty first line as a failure.
  std::FILE* report = std::fopen(path, "w");
  if (report == nullptr) return 1;
  // The text "session N, domain\name" has no newline, and the parent prints it as its detail
  // exactly as written.
  if (read) std::fprintf(report, "session %u, %s\\%s", session, domain.c_str(), name.c_str());
  // The result is 0 only when the token was read and the file closed without error.
  return std::fclose(report) == 0 && read ? 0 : 1;
}

// Starts this program as another token's user: an administrator with the
// console session's system token, as the launcher's service does, anyone
// else with a duplicate of its own. The program reports the token it got.
void check_process_as_user() {
  const bool administrator = plat::process_is_administrator();
  // process defaults to this process's pseudo handle, so a non-administrator duplicates its own
  // token. The cleanup loop never closes that pseudo handle.
  plat::Handle source = plat::kNullHandle, token = plat::kNullHandle, process = plat::kCurrentProcessPseudoHandle;
  if (administrator) {
    const plat::Handle snapshot = plat::create_process_snapshot();
    plat::ProcessEntry entry{};
    for (bool more = plat::process_first(snapshot, &entry); more; more = plat::process_next(snapshot, &entry)) {
      // A match needs both the process name and the console session as it is at that moment.
      if (std::string(entry.exe_file) == "winlogon.exe" && entry.session_id == plat::active_console_session_id())
        process = plat::open_process(entry.process_id);
    }
    plat::close_handle(snapshot);
  }
  const std::string report_path = plat::machine_path("selfcheck-token.txt");
  const std::string self = plat::module_file_name(nullptr);
  // The token is duplicated as a primary token because create_process_as_user takes it for the new
  // process.
  bool ok = plat::open_process_token(process, plat::kMaximumAllowed, &source) &&
            plat::duplicate_token(source, plat::kMaximumAllowed, plat::TokenKind::kPrimary, &token);
  void* environment = nullptr;
  ::setenv(kReportVariable, report_path.c_str(), 1);
  // The report path is set in this process's environment only while the environment block is
  // built, and removed right after. It therefore reaches the child through the block, not through
  // this process.
  ok = ok && plat::create_environment_block(&environment, token, true);
  ::unsetenv(kReportVariable);
  plat::ProcessStart start;
  start.application = self.c_str();
  start.environment = environment;
  start.creation_flags = plat::kCreateUnicodeEnvironment;
  plat::ProcessInformation started{};
  // code starts at 1, so a failed start or a wait that times out can never look like success.
  std::uint32_t code = 1;
  // The wait lasts at most 20 s, and the child exits with 0 only when it both read its token and
  // wrote the report.
  ok = ok && plat::create_process_as_user(token, start, plat::kInteractiveDesktop, &started) &&
       plat::wait_for_object(started.process, 20000) == plat::kWaitObject0 &&
       plat::get_exit_code_process(started.process, &code) && code == 0;
  if (started.process != plat::kNullHandle) plat::close_handle(started.process);
  if (started.thread != plat::kNullHandle) plat::close_handle(started.thread);
  plat::destroy_environment_block(environment);
  // Every handle actually opened is closed; kNullHandle and the pseudo handle are skipped.
  for (plat::Handle handle : {token, source, process})
    if (handle != plat::kNullHandle && handle != plat::kCurrentProcessPseudoHandle) plat::close_handle(handle);
  std::string seen;
  // The report is read after the child has ended, then deleted so a later run cannot read this
  // run's result.
  if (std::FILE* report = std::fopen(report_path.c_str(), "r")) {
    char line[256] = {};
    if (std::fgets(line, sizeof line, report) != nullptr) seen = line;
    std::fclose(report);
    std::remove(report_path.c_str());
  }
  report("program as a token's user", ok && !seen.empty(), seen);
}

// --- Programs: the Windows folders, the shell's "open", whole exit codes, the command line ---

// A copy of this program in the Windows folder, "C:\Windows" on the
// machine's drive C, which the shell and the service control manager start.
constexpr const char* kWindowsCopy = "C:\\Windows\\plat-selfcheck.exe";
// The service is given this path as its image. The service check therefore needs %SystemRoot% to
// expand to the folder that holds kWindowsCopy.
constexpr const char* kWindowsCopyFromRoot = "%SystemRoot%\\plat-selfcheck.exe";
// This variable carries the report path to the copy started by the shell, and main tests for it
// first of all.
constexpr const char* kStartVariable = "PLAT_SELFCHECK_START_REPORT";
constexpr std::uint32_t kWholeExitCode = 0xFFFFCD2F;  // -13009, beyond a shell's 8 bits
// There are two parameters, a quoted one with a space and a plain one. Split back, they must give
// "two words" and "plain".
constexpr const char* kParameters = "\"two words\" plain";

// The program started by check_shell_open: writes the name it reads of its
// own file and its command line, and ends with a code of 32 bits.
int report_own_start(const char* path) {
  if (std::FILE* report = std::fopen(path, "w")) {
    // The report holds two lines: the program's own file name as it reads it, then its raw command
    // line.
    std::fprintf(report, "%s\n%s\n", plat::module_file_name(nullptr).c_str(), plat::command_line());
    std::fclose(report);
  }
  // The program exits here with kWholeExitCode, without returning to main. The parent compares all
  // 32 bits of this code.
  plat::exit_process(kWholeExitCode);
}

// "C:\Windows\System32" is the machine's system directory, and a file there
// reads back in that form; this program is placed in "C:\Windows" (a link,
// or a copy across file systems) for the checks that start it from there.
void check_windows_folders() {
  // Two mappings must agree: the system directory translated to a native path must equal
  // system_dir(), and a native path under it must map back to its Windows form.
  const std::string system = plat::native_path(plat::kSystemDirectory);
  const bool mapped = system == plat::system_dir() &&
                      plat::windows_path(plat::system_dir() + "/QelLog.dll") == "C:\\Windows\\System32\\QelLog.dll";
  std::error_code error;
  const std::filesystem::path self = plat::native_path(plat::module_file_name(nullptr));
  const std::filesystem::path copy = plat::native_path(kWindowsCopy);
  // The parent folders are made and any old copy is removed first, because create_hard_link fails
  // when the target already exists.
  std::filesystem::create_directories(copy.parent_path(), error);
  std::filesystem::remove(copy, error);
  std::filesystem::create_hard_link(self, copy, error);
  // If linking fails, the file is copied instead. error then holds only the copy's result, since
  // the call with an error_code clears it on success.
  if (error) std::filesystem::copy_file(self, copy, error);
  report("Windows folders", mapped && !error, std::string(plat::kSystemDirectory) + " is " + system);
}

// main calls this after check_service, which is the last check that starts the copy.
void remove_windows_copy() {
  std::error_code error;
  std::filesystem::remove(plat::native_path(kWindowsCopy), error);
}

// The shell's "open" starts the copy in the Windows folder with parameters
// and hands its process back; the program reads its own name Windows-style
// and its command line as one string, and its 32-bit exit code comes whole.
void check_shell_open() {
  const std::string report_path = plat::machine_path("selfcheck-start.txt");
  // An old report is removed first so it cannot satisfy this run's checks.
  std::remove(report_path.c_str());
  // kSeeMaskNoCloseProcess asks for the started process to come back in info.process. That handle
  // is waited on and closed here; without it, ended stays false.
  plat::ShellExecuteInfo info{plat::kSeeMaskNoCloseProcess, nullptr, "open", kWindowsCopy, kParameters, nullptr,
                              plat::kSwShowNormal, plat::kNullHandle};
  ::setenv(kStartVariable, report_path.c_str(), 1);
  // The variable is set only around the start, so the copy sees it and later checks do not.
  const bool started = plat::shell_execute(&info);
  ::unsetenv(kStartVariable);
  std::uint32_t code = 0;
  const bool ended = started && info.process != plat::kNullHandle &&
                     plat::wait_for_object(info.process, 20000) == plat::kWaitObject0 &&
                     plat::get_exit_code_process(info.process, &code);
  if (info.process != plat::kNullHandle) plat::close_handle(info.process);
  std::string name, line;
  if (std::FILE* report = std::fopen(report_path.c_str(), "r")) {
    char text[512] = {};
    // strcspn cuts each line at its first newline, so name and line are stored without the
    // trailing "\n".
    if (std::fgets(text, sizeof text, report) != nullptr) name = std::string(text, std::strcspn(text, "\n"));
    if (std::fgets(text, sizeof text, report) != nullptr) line = std::string(text, std::strcspn(text, "\n"));
    std::fclose(report);
    std::remove(report_path.c_str());
  }
  report("shell open", ended && name == kWindowsCopy, "started " + name);
  char hex[16];
  // The code is printed as eight hex digits, for example 0xffffcd2f when it came back whole.
  std::snprintf(hex, sizeof hex, "0x%08x", code);
  report("whole exit code", ended && code == kWholeExitCode, hex);
  // The first word of the split command line must be the copy's own Windows path, followed by the
  // two parameters.
  const std::vector<std::string> expected = {kWindowsCopy, "two words", "plain"};
  report("command line", ended && plat::split_command_line(line) == expected, line);
}

// --- The service control manager: this program as a service ---

constexpr const char* kServiceVariable = "PLAT_SELFCHECK_SERVICE_REPORT";
// The same name is used to create the service, in the dispatcher table and when the control
// handler is registered, so all three must agree.
constexpr const char* kServiceName = "QelSelfCheck";
// run_as_service sets this before the dispatcher starts, and on_service_control appends to it.
std::string service_report;
// service_main sets this handle, and every status report goes through it.
plat::ServiceStatusHandle service_status = 0;

void report_service_state(std::uint32_t state) {
  // Every status says a Win32 service that accepts stop, with only the state changing; the other
  // fields are zero.
  const plat::ServiceStatus status{plat::kServiceWin32, state, plat::kServiceAcceptStop, 0, 0, 0, 0};
  plat::set_service_status(service_status, &status);
}

// Each control is appended as its own line, so the parent sees the order in which they came. A
// stop also reports kServiceStopped, which is what service_reaches waits for.
void on_service_control(std::uint32_t control) {
  if (std::FILE* report = std::fopen(service_report.c_str(), "a")) {
    std::fprintf(report, "control %u\n", control);
    std::fclose(report);
  }
  if (control == plat::kServiceControlStop) report_service_state(plat::kServiceStopped);
}

// The handler is registered before the state is reported as running; after that, all the work
// happens in on_service_control.
void service_main(std::uint32_t, char**) {
  service_status = plat::register_service_ctrl_handler(kServiceName, on_service_control);
  report_service_state(plat::kServiceRunning);
}

int run_as_service(const char* report_path) {
  service_report = report_path;
  // The table ends with a null entry, and kServiceName must match the name the service was created
  // under.
  static const plat::ServiceTableEntry table[] = {{kServiceName, service_main}, {nullptr, nullptr}};
  return plat::start_service_ctrl_dispatcher(table) ? 0 : 1;
}

// The status is polled every 10 ms, up to 2000 times, so about 20 s. A failed query just counts as
// one more miss.
bool service_reaches(plat::Handle service, std::uint32_t state) {
  plat::ServiceStatus status{};
  for (int i = 0; i < 2000; ++i) {
    if (plat::query_service_status(service, &status) && status.current_state == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// An administrator installs this program as a service (its copy in the
// Windows folder, named through %SystemRoot%), starts it, sends it a user
// control and stop, and deletes it; anyone else is refused.
void check_service() {
  // Failing to open the manager passes only as an access refusal to a non-administrator.
  plat::Handle manager = plat::open_sc_manager(nullptr, nullptr, plat::kScManagerAllAccess);
  if (manager == plat::kNullHandle) {
    const bool refused = !plat::process_is_administrator() && plat::last_error() == plat::kErrorAccessDenied;
    report("service control manager", refused, "refused to a non-administrator");
    return;
  }
  const std::string image = kWindowsCopyFromRoot;
  const std::string report_path = plat::machine_path("selfcheck-service.txt");
  std::remove(report_path.c_str());
  // The service is demand-started, runs in its own process and has the %SystemRoot% form of the
  // copy as its image.
  plat::Handle service = plat::create_service(manager, kServiceName, "Platform self-check", plat::kServiceAllAccess,
                                              plat::kServiceWin32OwnProcess, plat::kServiceDemandStart,
                                              plat::kServiceErrorNormal, image.c_str(), nullptr);
  ::setenv(kServiceVariable, report_path.c_str(), 1);
  plat::ServiceStatus status{};
  // The steps are: start, wait for running, send control 133, send stop, then wait for stopped.
  // The handler logs both controls, which gives the expected report text below.
  bool ok = service != plat::kNullHandle && plat::start_service(service, 0, nullptr) &&
            service_reaches(service, plat::kServiceRunning) && plat::control_service(service, 133, &status) &&
            plat::control_service(service, plat::kServiceControlStop, &status) &&
            service_reaches(service, plat::kServiceStopped);
  ::unsetenv(kServiceVariable);
  // After a successful run, the service is deleted and its handle closed here. If any step failed,
  // the block below stops, deletes and closes it as best it can.
  ok = ok && plat::delete_service(service) && plat::close_service_handle(service);
  if (!ok && service != plat::kNullHandle) {
    plat::control_service(service, plat::kServiceControlStop, &status);
    plat::delete_service(service);
    plat::close_service_handle(service);
  }
  // Once deleted, the service must no longer open by name, and the error must be
  // kErrorServiceDoesNotExist.
  ok = ok && plat::open_service(manager, kServiceName, plat::kServiceQueryStatus) == plat::kNullHandle &&
       plat::last_error() == plat::kErrorServiceDoesNotExist;
  plat::close_service_handle(manager);
  std::string seen;
  if (std::FILE* report = std::fopen(report_path.c_str(), "r")) {
    // Each "control N" line fits in 64 bytes, and all lines are joined so the order can be
    // compared in one test.
    char line[64] = {};
    while (std::fgets(line, sizeof line, report) != nullptr) seen += line;
    std::fclose(report);
    std::remove(report_path.c_str());
  }
  report("service control manager", ok && seen == "control 133\ncontrol 1\n",
         std::string("user control 133 and stop, started from ") + kWindowsCopyFromRoot);
}

// This program carries its own numbered strings.
void check_strings() {
  char text[64] = {};
  // String number 1 of this program's own table must read "plat-selfcheck", and the result must
  // have a positive length.
  const int length = plat::load_string(nullptr, 1, text, sizeof text);
  report("string table", length > 0 && std::string(text) == "plat-selfcheck", text);
}

void check_message_box() {
  // The box has Yes and No buttons, with the second one, No, as the default. With no window to
  // show it in, the check expects the default answer and a log line ending in "-> No".
  const int answer = plat::message_box(nullptr, "The platform's message boxes answer without a window.",
                                       "plat-selfcheck", plat::kMbYesNo | plat::kMbDefButton2);
  // The search text is the end of the message above followed by the answer, so change both
  // together.
  const bool logged = plat::support::read_machine_log().find("answer without a window. -> No") != std::string::npos;
  report("message box", answer == plat::kIdNo && logged, "answered No, its default");
}

}  // namespace

constexpr const char* kUsage =
    "usage: plat-selfcheck\n"
    "Exercises each user-mode service of the platform once (events, named mutex, shared\n"
    "section, registry, profile file, log library and its signature, named pipe, session\n"
    "and token, this program started again as a token's user, the Windows folders, the\n"
    "shell's \"open\" of this program's copy in C:\\Windows with its whole exit code and\n"
    "its command line, the copy as a service from %SystemRoot%, its string table, a\n"
    "message box) on the machine directory that PLAT_MACHINE names, and prints what it\n"
    "saw. No kernel host is needed.\n"
    "Exit code 0 when every check passed, 1 when one failed, 2 without a machine.\n";

int main(int argc, char** argv) {
  // Started by check_shell_open, with the parameters it reports.
  if (const char* report_path = std::getenv(kStartVariable)) return report_own_start(report_path);
  // A non-negative result means the command line was answered with that exit code; a negative one
  // means go on.
  if (const int answered = plat::answer_tool_usage(argc, argv, "plat-selfcheck", kUsage); answered >= 0) return answered;
  if (const char* report_path = std::getenv(kReportVariable)) return report_own_token(report_path);
  if (const char* report_path = std::getenv(kServiceVariable)) return run_as_service(report_path);
  // Without a machine directory, exit with 2 before any check runs.
  if (plat::machine_dir().empty()) {
    std::fprintf(stderr, "plat-selfcheck: PLAT_MACHINE names no machine directory\n");
    return 2;
  }
  std::printf("machine %s\n", plat::machine_dir().c_str());
  // The order matters. check_windows_folders places the copy that check_shell_open and
  // check_service start, and remove_windows_copy follows the last of them.
  check_events();
  check_mutex();
  check_section();
  check_registry();
  check_profile();
  check_log();
  check_pipe();
  check_session_and_token();
  check_process_as_user();
  check_windows_folders();
  check_shell_open();
  check_service();
  remove_windows_copy();
  check_strings();
  check_message_box();
  std::printf("%s\n", failures == 0 ? "platform self-check passed" : "platform self-check FAILED");
  return failures == 0 ? 0 : 1;
}
