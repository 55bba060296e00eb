#include "launcher/tests/keldon_machine.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "launcher/KeldonMessages.h"
#include "platform/support/machine_log.h"
#include "platform/testing/child_process.h"
#include "platform/win/accounts/administrator.h"
#include "platform/win/loader/elf_file.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/machine.h"
#include "platform/win/machine/paths.h"
#include "platform/win/objects/object_table.h"
#include "platform/win/pipes/pipes.h"
#include "platform/win/processes/process.h"
#include "platform/win/services/service_state.h"
#include "platform/win/services/services.h"
#include "platform/win/accounts/sessions.h"
#include "platform/win/loader/version_record.h"

namespace keldon_test {

namespace fs = std::filesystem;
using plat::testing::sibling_program;

KeldonMachine::KeldonMachine() : m_reports(m_machine.path("reports")) {
  // Readable by every account, as a real machine's files are.
  ::chmod(m_machine.dir().c_str(), 0755);
  fs::create_directories(m_reports);
  ::chmod(m_reports.c_str(), 01777);
  ::setenv("KELDON_APP_REPORTS", m_reports.c_str(), 1);
  // A test run by another account than root administers the machine by the
  // machine's setting, as root does by its account.
  if (::geteuid() != 0) {
    EXPECT_TRUE(plat::set_administrators_group(std::to_string(::getegid()).c_str()));
  }
  fs::create_directories(plat::system_dir());
  fs::create_symlink(sibling_program("QelLog.dll"), plat::system_dir() + "/QelLog.dll");
  CopyProgram("Keldon.exe", kKeldon);
  CopyProgram("KeldonTestApp.exe", kApp);
  EXPECT_TRUE(plat::set_console_session(kConsoleSession, nullptr));
}

KeldonMachine::~KeldonMachine() {
  // No service process outlives its machine.
  const plat::Handle manager = plat::open_sc_manager(nullptr, nullptr, plat::kScManagerAllAccess);
  if (const plat::Handle service = plat::open_service(manager, "Keldon", plat::kServiceAllAccess)) {
    plat::ServiceStatus status{};
    plat::control_service(service, plat::kServiceControlStop, &status);
    plat::delete_service(service);
    plat::close_service_handle(service);
  }
  plat::close_service_handle(manager);
  ::unsetenv("KELDON_APP_REPORTS");
}

std::string KeldonMachine::Native(const std::string& windowsPath) const { return plat::native_path(windowsPath); }

void KeldonMachine::CopyProgram(const std::string& program, const std::string& windowsPath) const {
  const fs::path target = Native(windowsPath);
  fs::create_directories(target.parent_path());
  fs::copy_file(sibling_program(program), target, fs::copy_options::overwrite_existing);
}

void KeldonMachine::SetProductVersionText(const std::string& windowsPath, const std::string& text) const {
  const std::string path = Native(windowsPath);
  plat::elf_file::SectionRange section{};
  {
    const plat::elf_file::ReadOnlyFile file(path);
    ASSERT_EQ(plat::elf_file::find_section(file, plat::kVersionSectionName, &section), plat::elf_file::Lookup::kFound);
  }
  char field[sizeof plat::VersionRecord::product_version_text] = {};
  text.copy(field, sizeof field - 1);
  std::string bytes = plat::testing::read_file(path);
  bytes.replace(section.offset + offsetof(plat::VersionRecord, product_version_text), sizeof field, field,
                sizeof field);
  plat::testing::write_file(path, bytes);
}

std::uint32_t KeldonMachine::RunKeldon(const std::string& options, long uid, const char* currentFolder) const {
  const std::string program = Native(kKeldon);
  const std::string line = std::string("\"") + kKeldon + "\" " + options;
  plat::ProcessStart start;
  start.application = program.c_str();
  start.command_line = line.c_str();
  start.current_directory = currentFolder;
  if (uid >= 0) {
    const passwd* account = ::getpwuid(static_cast<uid_t>(uid));
    start.user_id = uid;
    start.group_id = account != nullptr ? account->pw_gid : uid;
  }
  plat::ProcessInformation started{};
  if (!plat::create_process(start, &started)) {
    ADD_FAILURE() << line << ": " << plat::last_error();
    return plat::kExitCodeUnknown;
  }
  std::uint32_t code = plat::kExitCodeUnknown;
  // A launcher that hangs is ended, so that the test goes on.
  const bool ended = plat::wait_for_object(started.process, 60000) == plat::kWaitObject0;
  EXPECT_TRUE(ended) << line << ": no answer within 60 s";
  if (!ended) {
    ::kill(static_cast<pid_t>(started.process_id), SIGKILL);
    plat::wait_for_object(started.process, 60000);
  }
  EXPECT_TRUE(plat::get_exit_code_process(started.process, &code));
  plat::close_handle(started.process);
  plat::close_handle(started.thread);
  return code;
}

bool KeldonMachine::InstallService() const {
  return RunKeldon("-qelmaint -i") == 0 && ServiceReaches(plat::kServiceRunning) && ServiceListens();
}

bool KeldonMachine::ServiceListens() const {
  for (int i = 0; i < 2000; ++i) {
    if (plat::wait_named_pipe(kKeldonPipeName, 1)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool KeldonMachine::ServiceReaches(std::uint32_t state) const {
  const plat::Handle manager = plat::open_sc_manager(nullptr, nullptr, plat::kScManagerConnect);
  const plat::Handle service = plat::open_service(manager, "Keldon", plat::kServiceQueryStatus);
  plat::ServiceStatus status{};
  bool reached = false;
  for (int i = 0; i < 2000 && !reached; ++i) {
    reached = plat::query_service_status(service, &status) && status.current_state == state;
    if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  plat::close_service_handle(service);
  plat::close_service_handle(manager);
  return reached;
}

int KeldonMachine::ServiceProcessId() const {
  plat::object_table::Table* table = plat::object_table::kernel();
  plat::object_table::Slot* slot = table != nullptr ? plat::service_state::find(*table, "Keldon") : nullptr;
  return slot != nullptr ? plat::service_state::record_of(*slot).process.pid : -1;
}

bool KeldonMachine::ServiceExists() const {
  const plat::Handle manager = plat::open_sc_manager(nullptr, nullptr, plat::kScManagerConnect);
  const plat::Handle service = plat::open_service(manager, "Keldon", plat::kServiceQueryStatus);
  const bool exists = service != plat::kNullHandle;
  plat::close_service_handle(service);
  plat::close_service_handle(manager);
  return exists;
}

std::vector<std::string> KeldonMachine::TakeReports() const {
  std::vector<std::string> reports;
  for (const fs::directory_entry& entry : fs::directory_iterator(m_reports)) {
    if (entry.path().extension() != ".txt") continue;
    reports.push_back(plat::testing::read_file(entry.path().string()));
    fs::remove(entry.path());
  }
  return reports;
}

std::string KeldonMachine::Log() const { return plat::support::read_machine_log(); }

int ThreadCount(int pid) {
  std::error_code error;
  int count = 0;
  for (fs::directory_iterator entry("/proc/" + std::to_string(pid) + "/task", error), end; !error && entry != end;
       entry.increment(error))
    ++count;
  return count;
}

std::uint64_t ProcessorTicks(int pid) {
  // Fields 14 and 15 of its stat line (user and system time); the command
  // name before them may hold blanks.
  const std::string text = plat::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 1));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;
  std::uint64_t user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}

long OtherUserId() {
  const passwd* nobody = ::getpwnam("nobody");
  return ::geteuid() == 0 && nobody != nullptr ? static_cast<long>(nobody->pw_uid) : -1;
}

std::string ServiceReport(const std::string& arguments) {
  return arguments + "session 4\nuser NT AUTHORITY\\SYSTEM S-1-5-18\nuid " + std::to_string(::geteuid()) + "\n";
}

}  // namespace keldon_test
