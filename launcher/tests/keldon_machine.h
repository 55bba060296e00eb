// A fresh machine with the launcher where a user installs it: "Keldon.exe"
// and the maker-signed test program "KeldonTestApp.exe" in
// "C:\Program Files\Marvanti Brenk\Keldon\", the log library in the system
// directory, console session 4, and a folder every account may write where
// started programs leave their reports (KELDON_APP_REPORTS; sticky, as a
// computer's temporary folder is).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/testing/machine_fixture.h"

namespace keldon_test {

inline constexpr const char* kKeldonFolder = "C:\\Program Files\\Marvanti Brenk\\Keldon\\";
inline constexpr const char* kKeldon = "C:\\Program Files\\Marvanti Brenk\\Keldon\\Keldon.exe";
inline constexpr const char* kApp = "C:\\Program Files\\Marvanti Brenk\\Keldon\\KeldonTestApp.exe";
inline constexpr std::uint32_t kConsoleSession = 4;
inline constexpr std::uint32_t kAppExitCode = 0x2BADC0DE;

class KeldonMachine {
 public:
  KeldonMachine();
  // Stops and deletes the service when it is still there.
  ~KeldonMachine();
  KeldonMachine(const KeldonMachine&) = delete;
  KeldonMachine& operator=(const KeldonMachine&) = delete;

  const plat::testing::ScopedMachine& machine() const { return m_machine; }
  // The native path of a Windows-style path of the machine.
  std::string Native(const std::string& windowsPath) const;
  // Copies a program built beside the tests to a Windows-style path.
  void CopyProgram(const std::string& program, const std::string& windowsPath) const;
  // Changes the product version text of a program's version record (its
  // version numbers stay).
  void SetProductVersionText(const std::string& windowsPath, const std::string& text) const;

  // Runs "Keldon.exe" (its quoted path, a blank, the options) as the account
  // `uid` names (-1: the caller's), in the current folder named (null: the
  // caller's), and answers its whole exit code; one that does not end within
  // 60 s fails the test and is killed.
  std::uint32_t RunKeldon(const std::string& options, long uid = -1, const char* currentFolder = nullptr) const;
  // "-qelmaint -i": true when it answered 0, the service came to run and its
  // pipe waits for a client.
  bool InstallService() const;
  // Whether the service's pipe waits for a client within 20 s.
  bool ServiceListens() const;
  bool ServiceExists() const;
  // Whether the service reaches the state within 20 s (its main reports
  // running on a thread of its own, after the start has answered).
  bool ServiceReaches(std::uint32_t state) const;
  // The service's process, as its record in the machine's kernel table names
  // it; -1 when it has none.
  int ServiceProcessId() const;

  // The reports of the programs started since the last call, in no order.
  std::vector<std::string> TakeReports() const;
  std::string Log() const;

 private:
  plat::testing::ScopedMachine m_machine;
  std::string m_reports;
};

// The account of another user than root, or -1 when there is none to use.
long OtherUserId();

// What the test program reports after its arguments' lines when the service
// started it: in the console session, with the session's system token.
std::string ServiceReport(const std::string& arguments);

// A living process's threads, and the processor time all of them spent so
// far in clock ticks (its /proc counters); 0 for a process that is gone.
int ThreadCount(int pid);
std::uint64_t ProcessorTicks(int pid);

constexpr std::uint32_t Code(int status) { return static_cast<std::uint32_t>(status); }

}  // namespace keldon_test
