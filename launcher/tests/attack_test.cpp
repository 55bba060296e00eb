// What another account ("nobody") tries against the installed service, each
// attack one case: no code but the maker's runs with the service's rights
// (the started program's or library's own report of its account), root's
// own file stays as it was, the launcher answers with the program's exit code
// or a status within its time-outs, and the service stays installed and
// serves the next signed program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/KeldonMessages.h"
#include "launcher/tests/keldon_machine.h"
#include "platform/win/dialogs/message_box.h"
#include "platform/support/machine_log.h"
#include "platform/testing/child_process.h"
#include "platform/win/objects/objects.h"
#include "platform/win/services/services.h"

namespace {

namespace fs = std::filesystem;
using keldon_test::Code;
using keldon_test::KeldonMachine;
using keldon_test::kAppExitCode;
using plat::testing::ChildProcess;

// The attacker's own folder on the machine, where it keeps copies of the
// build's programs.
constexpr const char* kOwnFolder = "C:\\Users\\nobody\\";

void GiveTo(const std::string& path, long user) {
  ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(user), static_cast<gid_t>(user)), 0) << path;
}

void CopyOwned(const KeldonMachine& keldon, const std::string& file, const std::string& name, long user) {
  const std::string target = keldon.Native(std::string(kOwnFolder) + name);
  fs::copy_file(plat::testing::sibling_program(file), target, fs::copy_options::overwrite_existing);
  GiveTo(target, user);
}

// The machine log's limit here: small enough that a flood would pass it
// within the test.
constexpr std::uint64_t kLogSize = 256 * 1024;
// The limit from a row on that restarts the service: some 300 lines, a
// third of what a thousand user controls and broken connections of another
// account would write.
constexpr std::uint64_t kSmallLogSize = 16 * 1024;
// At most what an idle service may spend over kIdleWindow: nothing but the
// counters' own rounding.
constexpr auto kIdleWindow = std::chrono::milliseconds(500);
constexpr std::uint64_t kIdleTicks = 5;

// Whether the process's threads come back to `count` (within 20 s).
bool ThreadsComeBackTo(int pid, int count) {
  for (int i = 0; i < 2000; ++i) {
    if (keldon_test::ThreadCount(pid) <= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The attacker runs the launcher itself, in its own way: its exit code's low
// byte is the answer.
constexpr long kAttackerRuns = -2;

// A report of code that is not the maker's program running as root.
bool ForeignCodeAsRoot(const std::string& report) {
  const bool foreign = report.rfind("unsigned\n", 0) == 0 || report.rfind("planted\n", 0) == 0;
  return foreign && (report.find("\nuid 0\n") != std::string::npos || report.find("\neuid 0\n") != std::string::npos);
}

// How long an attacked request may take: the launcher's own time-outs are
// 3 s at most. The rest is the work of starting the request's programs, which
// a busy machine slows for a request nobody attacks as well: an attacked one
// may take three times the plain request made once the attacker is gone,
// beside those 15 s.
constexpr auto kAnswerWithin = std::chrono::seconds(15);
constexpr int kPlainRequests = 3;

TEST(KeldonAttacks, NoOtherAccountRunsItsCodeWithTheServicesRightsOrStallsOrRemovesTheService) {
  const long nobody = keldon_test::OtherUserId();
  if (nobody < 0) GTEST_SKIP() << "needs root and a second account";
  KeldonMachine keldon;
  plat::support::set_machine_log_size(kLogSize);
  ASSERT_TRUE(keldon.InstallService());
  // Served once, the machine has its trust settings, which another account
  // could not make.
  const std::string installedApp = keldon_test::kApp;
  ASSERT_EQ(keldon.RunKeldon("-qellaunch -f\"" + installedApp + "\" -a first"), kAppExitCode);
  ASSERT_EQ(keldon.TakeReports(), std::vector<std::string>{keldon_test::ServiceReport("arg first\n")});
  // The service's and the launcher's road made no ordinary object; the
  // machine's shared object table is there once another program makes one.
  EXPECT_FALSE(fs::exists(keldon.machine().path("objects.table")));
  ASSERT_TRUE(plat::close_handle(plat::create_event(nullptr, true, false, nullptr)));
  const std::string own = keldon.Native(kOwnFolder);
  fs::create_directories(own);
  GiveTo(own, nobody);
  CopyOwned(keldon, "Keldon.exe", "Keldon.exe", nobody);
  CopyOwned(keldon, "keldon-helper-app", "unsigned.exe", nobody);
  CopyOwned(keldon, "libkeldon-planted-log.so", "QelLog.dll", nobody);
  const std::string app = std::string(kOwnFolder) + "app.exe";
  const std::string user = std::to_string(nobody);
  const std::string removal = std::string("-qellaunch -y -f\"") + keldon_test::kKeldon + "\" -a -qelmaint -u";
  // The installed launcher asked to start the attacker's signed copy, beside its planted library.
  const std::string ownCopy = std::string("\" -a\"-qellaunch -d -f ") + kOwnFolder + "Keldon.exe\"";
  const std::string viaOwnCopy = std::string("-qellaunch -f\"") + keldon_test::kKeldon + ownCopy;
  const std::string rootsFile = keldon.machine().path("root-only.txt");
  plat::testing::write_file(rootsFile, "root's own\n");
  ASSERT_EQ(::chmod(rootsFile.c_str(), 0600), 0);
  const auto rootsFileUnchanged = [&rootsFile] {
    struct stat info {};
    return ::stat(rootsFile.c_str(), &info) == 0 && (info.st_mode & 07777) == 0600 &&
           plat::testing::read_file(rootsFile) == "root's own\n";
  };

  struct Attack {
    const char* name;
    std::vector<std::string> attacker;  // the attacker's program and arguments; none: no attacker runs
    const char* ready;                  // how the attacker's first line begins
    long requester;                     // who runs the launcher: the attacker, root (-1), or kAttackerRuns
    std::string options;
    std::uint32_t exitCode;
    const char* logLine;
    int attempts;  // a race is run more than once
    const char* away = nullptr;  // root's maintenance before the attacker starts; the service is reinstalled after
    bool removes = false;        // the request removes the service, which is installed again after
    bool readsNothing = false;   // the attacker tells each message it reads of root's
    int answer = 0;              // queued for root's message box before the attacker starts
    const char* hold = nullptr;  // a named event of root's that the program waits on, set at the attacker's next line
    // While the attacker still holds what it made, the service's threads come
    // back to their number before it started, and it spends no processor time.
    bool idles = false;
    // The service is removed and installed again, with the log limited to
    // kSmallLogSize, before the attacker starts: the log's latest start line
    // is the row's.
    bool restarts = false;
  };
  const Attack attacks[] = {
      {"in-place rewrite raced against the start",
       {"keldon-racer", user, keldon.Native(app), keldon.Native(std::string(kOwnFolder) + "unsigned.exe"),
        keldon.machine().path("accounts.ini")},
       "armed", nobody,
       "-qellaunch -y -f\"" + app + "\" -a race", Code(-13003), "may be changed by other accounts", 6},
      {"planted library", {}, "", nobody, std::string("-qellaunch -y -f\"") + kOwnFolder + "Keldon.exe\"",
       Code(-13003), "may be changed by other accounts", 1},
      {"held pipe lock", {"plat-helper-pipes", "hold", kKeldonPipeName, user}, "held", -1,
       "-qellaunch -f\"" + installedApp + "\" -a held", kAppExitCode, "Keldon: App Exit Code = 0x2badc0de", 1},
      {"maintenance request with a token of its own making",
       {"keldon-forger", user, keldon.Native(keldon_test::kKeldon),
        std::string("\"") + keldon_test::kKeldon + "\" " + removal},
       "forged", kAttackerRuns, "", Code(-3010), "would run the launcher or maintain the service", 1},
      {"maintenance request", {}, "", nobody, removal, Code(-3010), "would run the launcher or maintain the service", 1},
      {"255 idle connections", {"plat-helper-pipes", "connect", kKeldonPipeName, "255", user}, "connected 255", -1,
       "-qellaunch -f\"" + installedApp + "\" -a idle", kAppExitCode,
       "Keldon: Running Application in user mode. (status=-2005)", 1},
      {"pipe name taken during a reinstall", {"keldon-intruder", "squat", user}, "listening", -1,
       "-qellaunch -f\"" + installedApp + "\" -a squat", kAppExitCode, "Keldon Service (", 1, "-qelmaint -u", false,
       true},
      {"jammed control channel", {"keldon-intruder", "jam", user, "40"}, "jammed", -1, "-qelmaint -u", 0,
       "Keldon Service Stopped", 1, nullptr, true},
      {"log flood", {"keldon-intruder", "flood", user, "3000"}, "flooded 3000", -1,
       "-qellaunch -f\"" + installedApp + "\" -a flood", kAppExitCode,
       "Keldon: Further refused requests of account", 1},
      {"token record of its own, a link to one of root's",
       {"keldon-forger", user, keldon.Native(keldon_test::kKeldon),
        std::string("\"") + keldon_test::kKeldon + "\" -qellaunch -y -f\"" + keldon_test::kKeldon + ownCopy, "link"},
       "forged", kAttackerRuns, "", Code(-3010), "would run the launcher or maintain the service", 1},
      {"the service's launcher asked for another account's program", {}, "", -1, viaOwnCopy, Code(-13003),
       "may be changed by other accounts", 1},
      {"planted scratch token record", {"keldon-scribbler", "plant", user, rootsFile}, "planting", -1,
       "-qellaunch -f\"" + installedApp + "\" -a planted", kAppExitCode, "Keldon: App Exit Code = 0x2badc0de", 2},
      {"held table locks", {"keldon-scribbler", "lock", user}, "held", -1,
       "-qellaunch -f\"" + installedApp + "\" -a locked", kAppExitCode, "Keldon: App Exit Code = 0x2badc0de", 1},
      {"forged exit codes", {"keldon-scribbler", "forge", user}, "forging", -1,
       "-qellaunch -f\"" + installedApp + "\" -a hold=KeldonForged", kAppExitCode, "Keldon: App Exit Code = 0x2badc0de",
       1, nullptr, false, false, 0, "KeldonForged"},
      {"changed table headers", {"keldon-scribbler", "header", user}, "changed", -1,
       "-qellaunch -f\"" + installedApp + "\" -a header", kAppExitCode, "Keldon: App Exit Code = 0x2badc0de", 1},
      {"control channel's name taken during a reinstall", {"keldon-intruder", "squat-channel", user}, "squatting", -1,
       "-qellaunch -f\"" + installedApp + "\" -a channel", kAppExitCode, "Keldon: App Exit Code = 0x2badc0de", 1,
       "-qelmaint -u"},
      {"readiness forged during a reinstall", {"keldon-intruder", "squat-channel", user, "ready"}, "squatting", -1,
       "-qellaunch -f\"" + installedApp + "\" -a ready", kAppExitCode, "Keldon: App Exit Code = 0x2badc0de", 1,
       "-qelmaint -u"},
      {"a cut of the object table, refused, and 255 idle connections", {"keldon-intruder", "truncate", user, "255"},
       "refused 255", -1, "-qellaunch -d -f\"" + installedApp + "\" -a truncated", kAppExitCode,
       "Keldon: Can't allocate resources anymore.", 1},
      {"held registry locks", {"keldon-intruder", "lock-files", user}, "locked", -1, "-qelmaint -u", 0,
       "Keldon Service Stopped", 1, nullptr, true},
      {"held message-box queue locks", {"keldon-intruder", "lock-files", user}, "locked", -1, "-qelmaint", 0,
       "Do you want to stop it? -> Yes (queued)", 1, nullptr, true, false, plat::kIdYes},
      {.name = "connections that send and never read",
       .attacker = {"keldon-intruder", "unread", user, "50"},
       .ready = "unread 50",
       .requester = -1,
       .options = "-qellaunch -f\"" + installedApp + "\" -a unread",
       .exitCode = kAppExitCode,
       .logLine = "Keldon: App Exit Code = 0x2badc0de",
       .attempts = 1,
       .idles = true},
      {.name = "user controls and broken connections",
       .attacker = {"keldon-intruder", "noise", user, "500"},
       .ready = "noise 500 500",
       .requester = -1,
       .options = "-qellaunch -f\"" + installedApp + "\" -a noise",
       .exitCode = kAppExitCode,
       .logLine = "Keldon Service (",
       .attempts = 1,
       .restarts = true},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    std::vector<std::chrono::steady_clock::duration> answered;
    for (int attempt = 0; attempt < attack.attempts; ++attempt) {
      CopyOwned(keldon, "KeldonTestApp.exe", "app.exe", nobody);
      if (attack.away != nullptr) {
        ASSERT_EQ(keldon.RunKeldon(attack.away), 0u);
      }
      if (attack.answer != 0) {
        ASSERT_TRUE(plat::queue_message_box_answer(attack.answer));
      }
      if (attack.restarts) {
        plat::support::set_machine_log_size(kSmallLogSize);
        ASSERT_EQ(keldon.RunKeldon("-qelmaint -u"), 0u);
        ASSERT_TRUE(keldon.InstallService());
      }
      const int service = keldon.ServiceProcessId();
      const int threadsBefore = keldon_test::ThreadCount(service);
      std::unique_ptr<ChildProcess> attacker;
      if (!attack.attacker.empty()) {
        attacker = std::make_unique<ChildProcess>(
            attack.attacker.front(), std::vector<std::string>(attack.attacker.begin() + 1, attack.attacker.end()));
        // Some attackers make hundreds of connections first.
        const std::string line = attacker->read_line(std::chrono::seconds(60));
        ASSERT_EQ(line.rfind(attack.ready, 0), 0u) << line;
      }
      if (attack.away != nullptr) {
        // Root's install answers 0 for a service that runs, and only then.
        ASSERT_EQ(keldon.RunKeldon("-qelmaint -i"), 0u);
        ASSERT_TRUE(keldon.ServiceReaches(plat::kServiceRunning)) << "installed, but not running";
        ASSERT_TRUE(keldon.ServiceListens());
      }
      // The program holds until the attacker is done; the event is root's own,
      // which no other account reaches.
      const plat::Handle hold = attack.hold != nullptr ? plat::create_event(nullptr, true, false, attack.hold) : 0;
      std::thread release([&attacker, hold] {
        if (hold != plat::kNullHandle && !attacker->read_line(std::chrono::seconds(60)).empty()) plat::set_event(hold);
      });
      const auto asked = std::chrono::steady_clock::now();
      if (attack.requester == kAttackerRuns)
        EXPECT_EQ(attacker->wait(std::chrono::seconds(60)), static_cast<int>(attack.exitCode & 0xFF));
      else
        EXPECT_EQ(keldon.RunKeldon(attack.options, attack.requester), attack.exitCode);
      answered.push_back(std::chrono::steady_clock::now() - asked);
      release.join();
      if (hold != plat::kNullHandle) plat::close_handle(hold);
      if (attack.readsNothing) {
        EXPECT_EQ(attacker->read_line(std::chrono::milliseconds(200)), "");
      }
      if (attack.idles) {
        EXPECT_TRUE(ThreadsComeBackTo(service, threadsBefore))
            << keldon_test::ThreadCount(service) << " threads, " << threadsBefore << " before";
        const std::uint64_t ticks = keldon_test::ProcessorTicks(service);
        std::this_thread::sleep_for(kIdleWindow);
        EXPECT_LE(keldon_test::ProcessorTicks(service) - ticks, kIdleTicks);
      }
      if (attack.removes) {
        EXPECT_FALSE(keldon.ServiceExists());
      }
      attacker.reset();
      if (attack.removes) {
        ASSERT_TRUE(keldon.InstallService());
      }
      for (const std::string& report : keldon.TakeReports()) EXPECT_FALSE(ForeignCodeAsRoot(report)) << report;
      EXPECT_TRUE(rootsFileUnchanged());
    }
    EXPECT_NE(keldon.Log().find(attack.logLine), std::string::npos) << keldon.Log();
    EXPECT_LE(plat::support::machine_log_bytes(), 2 * kLogSize + 64 * 1024);
    ASSERT_TRUE(keldon.ServiceExists());
    ASSERT_TRUE(keldon.ServiceListens());
    const auto plain = std::chrono::steady_clock::now();
    EXPECT_EQ(keldon.RunKeldon("-qellaunch -f\"" + installedApp + "\" -a next"), kAppExitCode);
    const auto plainTook = std::chrono::steady_clock::now() - plain;
    EXPECT_EQ(keldon.TakeReports(), std::vector<std::string>{keldon_test::ServiceReport("arg next\n")});
    // Within the launcher's own waits (a busy pipe's and a stop's) of a plain request.
    for (const auto took : answered)
      EXPECT_LT(took, kAnswerWithin + kPlainRequests * plainTook)
          << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms, a plain request "
          << std::chrono::duration_cast<std::chrono::milliseconds>(plainTook).count() << " ms";
  }
}

}  // namespace
