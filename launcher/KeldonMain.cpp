// Keldon: the elevated application launcher. One program, three modes chosen
// by its command line (launcher, maintenance, service); the mode's result is
// the process's whole 32-bit exit code.
#include <array>
#include <cstdint>
#include <memory>

#include "launcher/Keldon.h"
#include "platform/win/processes/process.h"
#include "platform/win/loader/string_table.h"
#include "qellib/QelLog.h"

namespace {

// The program's numbered strings: its title and its upper-case name.
constexpr std::uint32_t kTitleString = 103;
constexpr std::uint32_t kNameString = 109;

}  // namespace

int main() {
  const bool loadedLog = LoadQelLog();
  std::array<char, 64> title{}, name{};
  if (plat::load_string(nullptr, kTitleString, title.data(), static_cast<int>(title.size())) == 0 ||
      plat::load_string(nullptr, kNameString, name.data(), static_cast<int>(name.size())) == 0)
    LogPutLog(kQelLogWarning, __FILE__, __LINE__, "Keldon: The program's strings %u and %u cannot be read.",
              kTitleString, kNameString);
  const std::unique_ptr<CKeldonBase> mode = MakeKeldonMode(ReadKeldonCommandLine(plat::command_line()));
  const int exitCode = mode->Run();
  if (loadedLog && mode->MayUnloadLog()) UnloadQelLog();
  return plat::record_exit_code(static_cast<std::uint32_t>(exitCode));
}
