// A fresh machine for the installation tools' tests: its records written as
// the kernel host writes them when it makes a machine (the load-order groups
// among them), the tests' service program in the system directory as
// "DroskTestService.exe", and "Drosk.dll" loaded by name as an installation
// program loads it.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "install/Drosk.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/loader/library.h"
#include "platform/win/processes/process_create.h"

namespace drosk_test {

inline constexpr const char* kServiceProgram = "DroskTestService.exe";

// The exports, as an installation program binds them.
using WaitForServiceToStopProcedure = decltype(&WaitForServiceToStop);
struct DroskExports {
  decltype(&Drosk_GetNbProcessors) GetNbProcessors;
  decltype(&Drosk_SetProcessEnvironmentVariable) SetProcessEnvironmentVariable;
  decltype(&Drosk_GetFileVersion) GetFileVersion;
  decltype(&Drosk_CreateService) CreateService;
  decltype(&Drosk_CreateServiceEx) CreateServiceEx;
  decltype(&Drosk_CreateUserService) CreateUserService;
  decltype(&Drosk_StartServiceEx) StartServiceEx;
  decltype(&Drosk_StopServiceEx) StopServiceEx;
  WaitForServiceToStopProcedure WaitForServiceToStop;
};

class InstallMachine {
 public:
  InstallMachine();
  // Lets every service a test started go, and unloads the library.
  ~InstallMachine();
  InstallMachine(const InstallMachine&) = delete;
  InstallMachine& operator=(const InstallMachine&) = delete;

  const plat::testing::ScopedMachine& machine() const { return m_machine; }
  const DroskExports& drosk() const { return m_drosk; }
  // Drops the test's reference to the library, as an installation program
  // does once it is done with it.
  void UnloadDrosk();
  // The machine log and the registry file as they stand.
  std::string Log() const;
  std::string RegistryText() const;

 private:
  plat::testing::ScopedMachine m_machine;
  plat::ModuleHandle m_library = nullptr;
  DroskExports m_drosk{};
};

struct RegistryValue {
  std::uint32_t type;
  std::string data;
  bool operator==(const RegistryValue&) const = default;
};
void PrintTo(const RegistryValue& value, std::ostream* out);
// A value of HKLM; nullopt when the key or the value is missing.
std::optional<RegistryValue> ReadValue(const std::string& keyPath, const char* name);
void WriteValue(const std::string& keyPath, const char* name, std::uint32_t type, const std::string& data);
bool KeyExists(const std::string& keyPath);
std::string Text(const char* text);  // a REG_SZ's bytes, terminator included
std::string Dword(std::uint32_t value);

// The service's state (0 when it cannot be read).
std::uint32_t ServiceState(const char* name);
// Whether the service comes to the state within 20 s (its main reports
// running after the start has answered).
bool ServiceReaches(const char* name, std::uint32_t state);

struct ProgramRun {
  std::uint32_t exitCode;
  std::string output;
};
// Runs a program beside the tests as a process of the machine, with the
// command line given, and answers its whole exit code and what it printed.
// `beforeRun`, when given, acts on the new process before its program runs.
ProgramRun RunProgram(const std::string& program, const std::string& arguments,
                      const plat::process_create::BeforeRun& beforeRun = {});

struct ShellRun {
  int exitCode;
  std::string output;  // both streams
};
// Runs a program beside the tests from a shell, `arguments` as the shell
// reads them, as a user types it: its exit code and what it wrote.
ShellRun RunFromAShell(const std::string& program, const std::string& arguments);

}  // namespace drosk_test
