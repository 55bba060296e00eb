// Launcher mode: the program named by "-f" is checked (signed, by the maker)
// and started with the arguments of "-a", by the service when it runs and
// the caller is entitled to it, else in the caller's own context.
#include <cstdio>
#include <string>

#include "launcher/Keldon.h"
#include "launcher/KeldonPaths.h"
#include "launcher/KeldonPipeClient.h"
#include "launcher/KeldonServiceControl.h"
#include "launcher/KeldonSignature.h"
#include "launcher/KeldonTerminal.h"
#include "platform/win/machine/errors.h"
#include "platform/win/dialogs/message_box.h"
#include "platform/win/processes/process.h"
#include "platform/win/loader/program_file.h"
#include "platform/win/processes/shell.h"
#include "qellib/QelLog.h"

namespace {

// The program file, open for as long as it is checked and started.
class ProgramFile {
 public:
  explicit ProgramFile(const std::string& path) : m_handle(plat::open_program_file(path.c_str())) {}
  ~ProgramFile() {
    if (m_handle != plat::kNullHandle) plat::close_handle(m_handle);
  }
  ProgramFile(const ProgramFile&) = delete;
  ProgramFile& operator=(const ProgramFile&) = delete;
  plat::Handle get() const { return m_handle; }

 private:
  plat::Handle m_handle;
};

void ShowLaunchError(const std::string& path, const std::string& arguments, QelHwStatus status) {
  const std::string text = "Error executing application '" + path + " " + arguments +
                           "'.\nErrorCode = " + QelHw_GetErrorName(status);
  ShowErrorBox(text.c_str(), "Keldon ERROR", plat::kMbOk);
}

// The signature of the open program, or -6006 when it could not be opened.
QelHwStatus CheckProgram(const std::string& path, const ProgramFile& file) {
  if (file.get() == plat::kNullHandle) return QELHW_ERROR_FILE_INVALID;
  return CheckProgramSignature(path.c_str(), file.get());
}

std::string LastErrorText() {
  const std::uint32_t error = plat::last_error();
  return error != plat::kErrorSuccess ? plat::error_text(error) : std::string("Unknown sys error");
}

// Starts the program with the shell's "open" in the caller's context and
// waits for it: its exit code, or -2001 when it could not be started or its
// exit code read.
QelHwStatus RunInUserMode(const std::string& path, const std::string& arguments, const ProgramFile& file,
                          std::uint32_t* exitCode) {
  plat::ShellExecuteInfo info{};
  info.mask = plat::kSeeMaskNoCloseProcess;
  info.verb = "open";
  info.file = path.c_str();
  info.parameters = arguments.c_str();
  info.show = plat::kSwShow;
  info.program_file = file.get();
  plat::set_last_error(plat::kErrorSuccess);
  bool ran = plat::shell_execute(&info) && info.process != plat::kNullHandle;
  if (ran) {
    plat::wait_for_object(info.process, plat::kInfinite);
    ran = plat::get_exit_code_process(info.process, exitCode);
    if (!ran) LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: GetExitCodeProcess failed.");
  }
  if (info.process != plat::kNullHandle) plat::close_handle(info.process);
  if (ran) return QELHW_OK;
  LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Launch App error. (%d %s)", QELHW_ERROR_SYSTEM_RESOURCE,
            LastErrorText().c_str());
  return QELHW_ERROR_SYSTEM_RESOURCE;
}

}  // namespace

CKeldon::CKeldon(KeldonCommandLine commandLine)
    : CKeldonBase(std::move(commandLine)), m_ownFolder(KeldonOwnFolder()) {}

int CKeldon::Run() {
  const bool forced = FindOption(m_commandLine, kKeldonOptionForceService) == QELHW_OK;
  const bool direct = FindOption(m_commandLine, kKeldonOptionDirect) == QELHW_OK;
  std::string value, arguments;
  if (GetOptionValue(m_commandLine, kKeldonOptionFile, false, &value) != QELHW_OK) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: No application given (-f).");
    TellReason("Keldon: No application given (-f).");
    TellUsage();
    return QELHW_ERROR_DATA_NOT_AVAILABLE;
  }
  GetOptionValue(m_commandLine, kKeldonOptionArguments, true, &arguments);
  const bool administrator = IsUserAdmin();
  const bool adminOrForced = forced || administrator;
  const std::string path = ResolveProgramPath(value, m_ownFolder);

  const ProgramFile file(path);
  if (const QelHwStatus status = CheckProgram(path, file); status != QELHW_OK) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Signature is not valid %s '%s' ", QelHw_GetErrorName(status),
              path.c_str());
    ShowLaunchError(path, arguments, status);
    return status;
  }
  // A launcher with the administrators' rights (the service starts it with
  // the system account's) holds what it starts to the service's rule.
  if (const QelHwStatus status = administrator ? CheckProgramClosedToOthers(path.c_str(), file.get()) : QELHW_OK;
      status != QELHW_OK) {
    ShowLaunchError(path, arguments, status);
    return status;
  }

  bool running = false;
  QelHwStatus status = IsServiceRunning(&running);
  if (status == QELHW_OK && running && adminOrForced && !direct) {
    std::uint32_t exitCode = 0;
    bool requestSent = false;
    // The service finds a relative name where this process found it.
    status = RequestLaunchFromService(FullProgramPath(path), arguments, &exitCode, &requestSent);
    if (status == QELHW_OK) return static_cast<int>(exitCode);
    // The service may have started it: it is not started a second time.
    if (requestSent) {
      LogPutLog(kQelLogError, __FILE__, __LINE__,
                "Keldon: The service took the request and gave no answer; the application is not started again.");
      return status;
    }
  }

  LogPutLog(kQelLogNotice, __FILE__, __LINE__, "Keldon: Running Application in user mode. (status=%d)", status);
  std::uint32_t exitCode = 0;
  if (const QelHwStatus started = RunInUserMode(path, arguments, file, &exitCode); started != QELHW_OK)
    return started;
  if (exitCode == 0) return status;
  LogPutLog(kQelLogTrace, __FILE__, __LINE__, "Keldon: App Exit Code = 0x%x", exitCode);
  return static_cast<int>(exitCode);
}
