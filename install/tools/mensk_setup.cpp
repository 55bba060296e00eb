// mensk-setup: runs one action of the INF installer "Mensk.dll" as an
// installation program does, and prints what it answered.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "install/Mensk.h"
#include "platform/tool_usage.h"
#include "platform/win/loader/library.h"
#include "platform/win/machine/machine.h"
#include "platform/win/machine/paths.h"

namespace {

constexpr const char* kUsage =
    "usage: mensk-setup INF ACTION\n"
    "Runs an action of the driver-package installer \"Mensk.dll\" on the machine PLAT_MACHINE\n"
    "names, as an installation program does: ACTION 2 installs the package of INF, 3 removes it,\n"
    "5 prints the ids of a board of the package that is present. INF is a Windows path of the\n"
    "machine (C:\\...\\Stavro.inf), a native path to a file on its drives (<machine>/drives/c/...,\n"
    "taken as its Windows path), or #ID for the library's string ID. Prints \"status N\", the\n"
    "library's last message and whether a restart is needed. Exit code 0 for the statuses 0\n"
    "and 256, 1 for any other, 2 for bad arguments.\n";

// A whole decimal number, or false.
bool ParseNumber(const std::string& text, long* value) {
  // At most nine digits keeps strtol's result within a 32-bit long (999,999,999 < 2^31). Signs,
  // spaces and the empty string are refused; "007" parses as 7.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::strtol(text.c_str(), nullptr, 10);
  return true;
}

bool IsDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A native path ("/..." or a name without "\" nor a drive) names a file of
// the machine by its Windows path, which is what the library reads (a path
// without "\" is missing information to it); empty when it lies outside the
// machine's drives. Windows paths and #ID stay as they are.
std::string InfForTheLibrary(const std::string& inf) {
  const bool drive = inf.size() >= 2 && IsDriveLetter(inf[0]) && inf[1] == ':';
  // inf is never empty here because main refuses that first. "#ID", "C:..." and anything
  // containing a backslash pass through unchanged.
  if (inf[0] == '#' || drive || inf.find('\\') != std::string::npos) return inf;
  std::error_code error;
  // The error_code overload keeps absolute from throwing. lexically_normal folds "." and ".."
  // parts, so "drives/c/x/../Stavro.inf" maps like its plain form.
  const std::string native = std::filesystem::absolute(inf, error).lexically_normal().string();
  const std::string windows = plat::windows_path(native);
  // If windows_path answers the native path unchanged, the file is taken to be off the machine's
  // drives, and the empty result makes main refuse it.
  return windows == native ? std::string() : windows;
}

}  // namespace

int main(int argc, char** argv) {
  if (plat::asks_for_help(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 3) return plat::refuse_arguments("mensk-setup", "it takes an INF and an action");
  const std::string inf = argv[1];
  long id = 0, action = 0;
  if (!ParseNumber(argv[2], &action)) return plat::refuse_arguments("mensk-setup", "the action must be a number");
  // "#0", "#65536" and "#abc" are refused. The empty check comes first so that inf[0] is valid.
  if (inf.empty() || (inf[0] == '#' && (!ParseNumber(inf.substr(1), &id) || id == 0 || id >= 0x10000)))
    return plat::refuse_arguments("mensk-setup", "the INF must be a path or #ID with ID from 1 to 65535");
  const std::string path = InfForTheLibrary(inf);
  if (path.empty())
    return plat::refuse_arguments("mensk-setup", "the INF '" + inf + "' lies outside the machine's drives (" +
                                                     plat::machine_path("drives") + ")");
  // The library is loaded only once the arguments have passed.
  const plat::ModuleHandle mensk = plat::load_library("Mensk.dll");
  if (mensk == nullptr) {
    std::fprintf(stderr, "mensk-setup: \"Mensk.dll\" cannot be loaded\n");
    return 1;
  }
  const auto start = reinterpret_cast<decltype(&qelStartSetupEx)>(plat::get_proc_address(mensk, "qelStartSetupEx"));
  const auto message = reinterpret_cast<decltype(&qelGetLastMessage)>(plat::get_proc_address(mensk, "qelGetLastMessage"));
  const auto reboot = reinterpret_cast<decltype(&MenskIsRebootNeeded)>(plat::get_proc_address(mensk, "MenskIsRebootNeeded"));
  // All three exports are required, since every run prints the status, the message and the restart
  // line.
  if (start == nullptr || message == nullptr || reboot == nullptr) {
    std::fprintf(stderr, "mensk-setup: \"Mensk.dll\" lacks an export\n");
    return 1;
  }
  // A string ID reaches the library as the pointer value itself, so "#12" passes address 12 and
  // not text.
  const char* argument = inf[0] == '#' ? reinterpret_cast<const char*>(static_cast<std::uintptr_t>(id)) : path.c_str();
  std::uint32_t vendor = 0, device = 0;
  const std::int32_t status = start(argument, static_cast<std::int32_t>(action), &vendor, &device);
  std::printf("status %d\n", status);
  // Ids are printed only for a successful query action; vendor and device would otherwise still
  // hold their 0 starting values.
  if (status == kMenskOk && (action == kMenskActionQueryIds || action == kMenskActionQueryIdsToo))
    std::printf("ids 0x%04X 0x%04X\n", vendor, device);
  // The message line sits between the status and ids lines and the restart line, which is the
  // order RunSetup parses.
  std::printf("message %s\n", message());
  std::printf("restart %s\n", reboot() != 0 ? "needed" : "not needed");
  plat::free_library(mensk);
  // Both kMenskOk and kMenskOkRebootNeeded count as success, so a requested restart still exits
  // with 0.
  return status == kMenskOk || status == kMenskOkRebootNeeded ? 0 : 1;
}
