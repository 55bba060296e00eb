/*
 * Builds the test machine and takes it down, and offers the registry, service and process helpers
 * that the installer tests call. The constructor writes the machine records and links the helper
 * program into the system directory under the service program's name. It then loads the library
 * and binds its exports by name. The destructor walks every subkey of HKLM's Services key, asks
 * each non-driver service that is not stopped to leave, and frees the library only after that.
 * ServiceReaches polls ServiceState, RunProgram captures a child's standard output through a pipe,
 * and RunFromAShell captures output through a file.
 */
#include "install/tests/install_machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "install/tests/helper_protocol.h"
#include "platform/support/machine_log.h"
#include "platform/testing/child_process.h"
#include "platform/win/accounts/administrator.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/machine.h"
#include "platform/win/machine/machine_records.h"
#include "platform/win/processes/process.h"
#include "platform/win/registry/registry.h"
#include "platform/win/services/services.h"

namespace drosk_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// Looks up an export by name and casts it to the field's pointer type. A missing export leaves the
// field null and records a non-fatal failure that names the export, so the test keeps running.
template <typename Entry>
void Bind(plat::ModuleHandle library, const char* name, Entry* entry) {
  *entry = reinterpret_cast<Entry>(plat::get_proc_address(library, name));
  EXPECT_NE(*entry, nullptr) << name;
}

// WaitForServiceToStop is looked up under its bare name, without the Drosk_ prefix that every
// other export carries.
DroskExports BindExports(plat::ModuleHandle library) {
  DroskExports exports{};
  Bind(library, "Drosk_GetNbProcessors", &exports.GetNbProcessors);
  Bind(library, "Drosk_SetProcessEnvironmentVariable", &exports.SetProcessEnvironmentVariable);
  Bind(library, "Drosk_GetFileVersion", &exports.GetFileVersion);
  Bind(library, "Drosk_CreateService", &exports.CreateService);
  Bind(library, "Drosk_CreateServiceEx", &exports.CreateServiceEx);
  Bind(library, "Drosk_CreateUserService", &exports.CreateUserService);
  Bind(library, "Drosk_StartServiceEx", &exports.StartServiceEx);
  Bind(library, "Drosk_StopServiceEx", &exports.StopServiceEx);
  Bind(library, "WaitForServiceToStop", &exports.WaitForServiceToStop);
  return exports;
}

// Answers the subkey names in enumeration order, or an empty list when the Services key cannot be
// opened.
std::vector<std::string> ServiceNames() {
  std::vector<std::string> names;
  plat::RegistryKey* services = nullptr;
  if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, kServicesKey, &services) != plat::kErrorSuccess)
    return names;
  char name[plat::kMaxRegistryName + 1];
  // size is reset to the full buffer before each call because reg_enum_key writes back the length
  // of the name it returned. Enumeration ends at the first index that does not answer success.
  for (std::uint32_t i = 0, size = sizeof name; plat::reg_enum_key(services, i, name, &size) == plat::kErrorSuccess;
       ++i, size = sizeof name) {
    names.emplace_back(name);
  }
  plat::reg_close_key(services);
  return names;
}

// A test service still running is asked to leave, whatever its kind, so
// that no service process outlives its machine.
void LetServiceGo(plat::Handle manager, const std::string& name) {
  const plat::Handle service = plat::open_service(manager, name.c_str(), plat::kServiceAllAccess);
  // A subkey that opens no service is skipped.
  if (service == plat::kNullHandle) return;
  plat::ServiceStatus status{};
  // Stopped services and kernel drivers are left alone. A running service gets kLeaveControl,
  // which the helper honours even when its name starts with "Deaf" and it ignores the stop
  // control.
  if (plat::query_service_status(service, &status) && status.current_state != plat::kServiceStopped &&
      status.service_type != plat::kServiceKernelDriver) {
    plat::control_service(service, kLeaveControl, &status);
    // Blocks for up to 2000 polls of 10 ms each while waiting for the stop, before the service
    // handle is closed.
    ServiceReaches(name.c_str(), plat::kServiceStopped);
  }
  plat::close_service_handle(service);
}

}  // namespace

InstallMachine::InstallMachine() {
  // A test run by another account than root administers the machine by the
  // machine's setting, as root does by its account.
  if (::geteuid() != 0) {
    // Passes the effective group id as a decimal string, so gid 1000 becomes "1000".
    EXPECT_TRUE(plat::set_administrators_group(std::to_string(::getegid()).c_str()));
  }
  EXPECT_TRUE(plat::write_machine_records());
  fs::create_directories(plat::system_dir());
  // The service program is a symlink to drosk-test-helper, so any service created with that image
  // runs the helper.
  fs::create_symlink(plat::testing::sibling_program("drosk-test-helper"),
                     fs::path(plat::system_dir()) / kServiceProgram);
  m_library = plat::load_library("Drosk.dll");
  EXPECT_NE(m_library, nullptr) << plat::last_error();
  // Exports are bound only when the load succeeded; otherwise every pointer in m_drosk stays null.
  if (m_library != nullptr) m_drosk = BindExports(m_library);
}

InstallMachine::~InstallMachine() {
  const plat::Handle manager = plat::open_sc_manager(nullptr, nullptr, plat::kScManagerAllAccess);
  for (const std::string& name : ServiceNames()) LetServiceGo(manager, name);
  plat::close_service_handle(manager);
  if (m_library != nullptr) plat::free_library(m_library);
}

// Clears both the handle and the bound pointers, so the destructor does not free the library a
// second time and a stale export is not called.
void InstallMachine::UnloadDrosk() {
  if (m_library != nullptr) {
    EXPECT_TRUE(plat::free_library(m_library));
  }
  m_library = nullptr;
  m_drosk = {};
}

std::string InstallMachine::Log() const { return plat::support::read_machine_log(); }

std::string InstallMachine::RegistryText() const { return plat::testing::read_file(m_machine.path("registry.reg")); }

std::optional<RegistryValue> ReadValue(const std::string& keyPath, const char* name) {
  plat::RegistryKey* key = nullptr;
  if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, keyPath.c_str(), &key) != plat::kErrorSuccess)
    return std::nullopt;
  // Reads into a 64 KiB buffer and on success cuts it to the byte count written back. A REG_SZ
  // therefore keeps its terminator, just as Text builds it.
  RegistryValue value{0, std::string(64 * 1024, '\0')};
  auto size = static_cast<std::uint32_t>(value.data.size());
  const std::uint32_t status = plat::reg_query_value(key, name, &value.type, value.data.data(), &size);
  // The key is closed before the status is checked, so it is closed on both paths.
  plat::reg_close_key(key);
  if (status != plat::kErrorSuccess) return std::nullopt;
  value.data.resize(size);
  return value;
}

void WriteValue(const std::string& keyPath, const char* name, std::uint32_t type, const std::string& data) {
  plat::RegistryKey* key = nullptr;
  // ASSERT_EQ returns from this void function on failure, so nothing is set and no key is left
  // open.
  ASSERT_EQ(plat::reg_create_key(plat::RegistryRoot::kLocalMachine, keyPath.c_str(), &key), plat::kErrorSuccess);
  EXPECT_EQ(plat::reg_set_value(key, name, type, data.data(), static_cast<std::uint32_t>(data.size())),
            plat::kErrorSuccess);
  plat::reg_close_key(key);
}

void PrintTo(const RegistryValue& value, std::ostream* out) {
  *out << "type " << value.type << " \"" << value.data << "\"";
}

bool KeyExists(const std::string& keyPath) {
  plat::RegistryKey* key = nullptr;
  if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, keyPath.c_str(), &key) != plat::kErrorSuccess)
    return false;
  plat::reg_close_key(key);
  return true;
}

// Keeps strlen + 1 bytes, so "ab" becomes the three bytes 'a', 'b', '\0'.
std::string Text(const char* text) { return std::string(text, std::strlen(text) + 1); }

std::string Dword(std::uint32_t value) {
  std::string bytes(4, '\0');
  // Copies the value in host byte order, so 3 on a little-endian host gives the bytes 03 00 00 00.
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

std::uint32_t ServiceState(const char* name) {
  const plat::Handle manager = plat::open_sc_manager(nullptr, nullptr, plat::kScManagerConnect);
  const plat::Handle service = plat::open_service(manager, name, plat::kServiceQueryStatus);
  plat::ServiceStatus status{};
  const bool read = service != plat::kNullHandle && plat::query_service_status(service, &status);
  plat::close_service_handle(service);
  plat::close_service_handle(manager);
  // Gives 0 when either the open or the query failed.
  return read ? status.current_state : 0;
}

bool ServiceReaches(const char* name, std::uint32_t state) {
  // 2000 polls 10 ms apart give the 20 s limit that the header states.
  for (int i = 0; i < 2000; ++i) {
    if (ServiceState(name) == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

ProgramRun RunProgram(const std::string& program, const std::string& arguments,
                      const plat::process_create::BeforeRun& beforeRun) {
  // exitCode starts as kExitCodeUnknown, which is what a failed pipe or a failed creation answers.
  ProgramRun run{plat::kExitCodeUnknown, {}};
  int output[2];
  // Both pipe ends are close-on-exec. The child receives the write end only through the descriptor
  // 1 copy made by dup2, which does not carry the flag.
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return run;
  }
  const std::string path = plat::testing::sibling_program(program);
  const std::string line = "\"" + path + "\"" + (arguments.empty() ? "" : " " + arguments);
  plat::ProcessStart start;
  start.application = path.c_str();
  start.command_line = line.c_str();
  plat::ProcessInformation started{};
  // The new process writes into the pipe through the standard output it
  // inherits.
  std::fflush(stdout);
  // The test's own standard output is saved and put back right after creation, so only the child
  // inherits the pipe. Flushing first keeps buffered test output out of it.
  const int savedOutput = ::dup(STDOUT_FILENO);
  ::dup2(output[1], STDOUT_FILENO);
  const bool created = plat::process_create::create_process_with(start, beforeRun, &started);
  ::dup2(savedOutput, STDOUT_FILENO);
  ::close(savedOutput);
  ::close(output[1]);
  char buffer[4096];
  // End of file comes only once every writer has closed, which is why the parent's write end is
  // closed first. Reading before waiting keeps a child that prints more than the pipe holds from
  // blocking forever.
  for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, got);
  ::close(output[0]);
  // A creation failure is reported only after the pipe is drained and closed, so neither
  // descriptor is left open.
  if (!created) {
    ADD_FAILURE() << line << ": " << plat::last_error();
    return run;
  }
  EXPECT_EQ(plat::wait_for_object(started.process, 60000), plat::kWaitObject0) << line;
  EXPECT_TRUE(plat::get_exit_code_process(started.process, &run.exitCode));
  plat::close_handle(started.process);
  plat::close_handle(started.thread);
  return run;
}

ShellRun RunFromAShell(const std::string& program, const std::string& arguments) {
  const std::string out = plat::machine_path("shell-output.txt");
  plat::testing::ChildProcess shell(
      "/bin/sh", {"-c", "exec '" + plat::testing::sibling_program(program) + "' " + arguments + " >'" + out + "' 2>&1"});
  ShellRun run{shell.wait(std::chrono::seconds(60)), {}};
  run.output = plat::testing::read_file(out);
  return run;
}

}  // namespace drosk_test
