// The kernel host end to end: a real kernel-host process with the test
// driver and simulated boards, and client processes talking to the driver.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/support/machine_log.h"
#include "platform/testing/board_control.h"
#include "platform/testing/child_process.h"
#include "platform/testing/kernel_host.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/machine/machine_records.h"
#include "platform/win/machine/processor.h"
#include "platform/win/registry/registry.h"
#include "platform/win/machine/system_info.h"

namespace {

using plat::testing::ChildProcess;
using plat::testing::KernelHostProcess;
using plat::testing::machine_log_shows;
using namespace std::chrono_literals;

class KernelHost : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& boards) {
    host_ = std::make_unique<KernelHostProcess>(boards, "TestDrv.SYS");
    ASSERT_TRUE(host_->ready());
  }

  void TearDown() override {
    if (host_) {
      EXPECT_EQ(host_->stop(), 0);
    }
  }

  std::unique_ptr<ChildProcess> client() {
    auto c = std::make_unique<ChildProcess>("plat-helper-kernel-client", std::vector<std::string>{});
    EXPECT_EQ(c->read_line(), "ready");
    return c;
  }

  static std::string ask(ChildProcess& c, const std::string& command) {
    c.write_line(command);
    return c.read_line(30s);
  }

  plat::testing::ScopedMachine machine_;
  std::unique_ptr<KernelHostProcess> host_;
};

TEST_F(KernelHost, DeviceControlOutputIsZeroFilledAndCopiedWithItsCount) {
  start({"FolvantX4Full"});
  auto wide = client();
  ASSERT_EQ(ask(*wide, "open"), "opened");
  EXPECT_EQ(ask(*wide, "whoami 40"),
            "whoami returned=40 pid_ok=1 start_ok=1 width=0 opener_ok=1 opener_width=0 zero_tail=1 untouched=1");
  auto narrow = client();
  ASSERT_EQ(ask(*narrow, "width32"), "ok");
  ASSERT_EQ(ask(*narrow, "open"), "opened");
  EXPECT_EQ(ask(*narrow, "whoami 64"),
            "whoami returned=64 pid_ok=1 start_ok=1 width=1 opener_ok=1 opener_width=1 zero_tail=1 untouched=1");
}

TEST_F(KernelHost, BoardInterruptReachesTheClientsEventThroughIsrAndDpc) {
  start({"FolvantX4Full"});
  auto c = client();
  ASSERT_EQ(ask(*c, "open"), "opened");
  ASSERT_EQ(ask(*c, "event"), "event-registered");
  // A pending status does not interrupt while the master enable is off.
  ASSERT_EQ(plat::testing::board_control_raise_status(0, 0x408, 0x1), plat::board::kControlOk);
  EXPECT_EQ(ask(*c, "wait-event 100"), "event-timeout");
  // The driver's write of the master enable lets the board raise its line.
  ASSERT_EQ(ask(*c, "write-reg 0 42c 1"), "ok");
  EXPECT_EQ(ask(*c, "wait-event 30000"), "event-signalled");
  std::string counters = ask(*c, "counters");
  EXPECT_EQ(counters.rfind("counters claimed=1 under_lock=1 dpc=1", 0), 0u) << counters;
  bool asserted = true;
  ASSERT_EQ(plat::testing::board_control_interrupt_asserted(0, &asserted), plat::board::kControlOk);
  EXPECT_FALSE(asserted);
}

TEST_F(KernelHost, KilledClientGetsACloseForEachOpenAndOthersGoOn) {
  start({"FolvantX4Full"});
  auto doomed = client();
  ASSERT_EQ(ask(*doomed, "open"), "opened");
  ASSERT_EQ(ask(*doomed, "open"), "opened");
  std::string pid = ask(*doomed, "pid").substr(4);
  doomed->kill_hard();
  std::string closed = "TestDrv close pid " + pid;
  EXPECT_TRUE(machine_log_shows({closed, closed}));
  auto other = client();
  ASSERT_EQ(ask(*other, "open"), "opened");
  EXPECT_EQ(ask(*other, "whoami 24").rfind("whoami returned=24 pid_ok=1", 0), 0u);
}

TEST_F(KernelHost, DriverCopiesClientMemoryAndABadAddressFailsThatRequestOnly) {
  start({"FolvantX4Full"});
  auto c = client();
  ASSERT_EQ(ask(*c, "open"), "opened");
  EXPECT_EQ(ask(*c, "copy"), "copy good=1 bad_source_failed=1 bad_destination_failed=1");
  EXPECT_EQ(ask(*c, "whoami 24").rfind("whoami returned=24 pid_ok=1", 0), 0u);
}

TEST_F(KernelHost, ContiguousMemoryOfTheDriverIsVisibleInTheClient) {
  start({"FolvantX4Full"});
  auto c = client();
  ASSERT_EQ(ask(*c, "open"), "opened");
  EXPECT_EQ(ask(*c, "contig 65536"), "contig same=1 below4g=1");
}

TEST_F(KernelHost, BufferLockedThroughQelmemReceivesBoardDma) {
  start({"FolvantX4Full"});
  auto c = client();
  ASSERT_EQ(ask(*c, "open"), "opened");
  std::string locked = ask(*c, "lock 10000 100");
  ASSERT_EQ(locked.rfind("locked pages=3 total=10000 bus0=0x", 0), 0u) << locked;
  std::uint64_t bus0 = std::strtoull(locked.substr(locked.find("0x")).c_str(), nullptr, 16);
  const std::string text = "hello-dma";
  auto bytes = std::as_bytes(std::span(text.data(), text.size()));
  // Across the first page boundary of the buffer.
  ASSERT_EQ(plat::testing::board_control_dma_write(0, bus0 + 3990, bytes), plat::board::kControlOk);
  EXPECT_EQ(ask(*c, "check-locked 4090 hello-dma"), "buffer-matches");
  EXPECT_EQ(ask(*c, "unlock"), "unlocked");
  EXPECT_NE(plat::testing::board_control_dma_write(0, bus0, bytes), plat::board::kControlOk);
}

// The mappings of locked client pages in a process.
int locked_page_maps(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) count += line.find("qel-locked-pages") != std::string::npos;
  return count;
}

// Bytes `from` .. `from + count` of the alphabet the helper fills its buffer with.
std::string alphabet_at(std::size_t from, std::size_t count) {
  std::string text;
  for (std::size_t i = from; i < from + count; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// A lock maps the buffer's whole pages into the host once, for as long as it
// lasts: DMA lands in the client through that map (and in the pages the
// buffer shares with other memory through the client), the bytes the buffer
// held stay, and the map goes with the unlock and with the client's death.
TEST_F(KernelHost, ALockedBuffersPagesAreMappedInTheHostWhileTheLockLasts) {
  start({"FolvantX4Full"});
  auto c = client();
  ASSERT_EQ(ask(*c, "open"), "opened");
  EXPECT_EQ(locked_page_maps(host_->pid()), 0);
  std::string locked = ask(*c, "lock 40000 100");
  ASSERT_EQ(locked.rfind("locked pages=10 total=40000 bus0=0x", 0), 0u) << locked;
  const std::uint64_t bus0 = std::strtoull(locked.substr(locked.find("0x")).c_str(), nullptr, 16);
  EXPECT_EQ(locked_page_maps(host_->pid()), 1);
  EXPECT_EQ(ask(*c, "check-locked 100 " + alphabet_at(100, 40000)), "buffer-matches");
  const std::string text = "through-the-map";
  // Across the edge of the first whole page, and across the last one's.
  for (const std::uint64_t at : {std::uint64_t{3990}, std::uint64_t{36864 - 100 - 3}}) {
    ASSERT_EQ(plat::testing::board_control_dma_write(0, bus0 + at, std::as_bytes(std::span(text.data(), text.size()))),
              plat::board::kControlOk);
    EXPECT_EQ(ask(*c, "check-locked " + std::to_string(100 + at) + " " + text), "buffer-matches") << at;
  }
  EXPECT_EQ(ask(*c, "unlock"), "unlocked");
  EXPECT_EQ(locked_page_maps(host_->pid()), 0);
  ASSERT_EQ(ask(*c, "lock 40000 100").rfind("locked pages=10", 0), 0u);
  EXPECT_EQ(locked_page_maps(host_->pid()), 1);
  c->kill_hard();
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (locked_page_maps(host_->pid()) != 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(locked_page_maps(host_->pid()), 0);
}

// A client's buffer is made and locked by the memory library, a module with a
// copy of the platform of its own, before the driver locks it for a transfer
// through another module's connection: that lock maps the same shared pages
// into the host too, so DMA through either lock is a copy with no system call.
TEST_F(KernelHost, PagesSharedThroughOneModuleAreMappedForTheLockOfAnother) {
  start({"FolvantX4Full"});
  auto c = client();
  ASSERT_EQ(ask(*c, "open"), "opened");
  std::string locked = ask(*c, "lock-after-library 40960");
  ASSERT_EQ(locked.rfind("locked pages=10 total=40960 bus0=0x", 0), 0u) << locked;
  EXPECT_EQ(locked_page_maps(host_->pid()), 2);
  const std::uint64_t bus0 = std::strtoull(locked.substr(locked.find("0x")).c_str(), nullptr, 16);
  const std::string text = "through-the-driver's-lock";
  ASSERT_EQ(plat::testing::board_control_dma_write(0, bus0 + 5000, std::as_bytes(std::span(text.data(), text.size()))),
            plat::board::kControlOk);
  EXPECT_EQ(ask(*c, "check-locked 5000 " + text), "buffer-matches");
  EXPECT_EQ(ask(*c, "check-locked 0 " + alphabet_at(0, 5000)), "buffer-matches");
}

// The bus address a lock's answer names after `name`.
std::uint64_t bus_address_in(const std::string& locked, const std::string& name) {
  const std::size_t at = locked.find(" " + name + "=0x");
  return at == std::string::npos ? 0 : std::strtoull(locked.c_str() + at + name.size() + 2, nullptr, 16);
}

// Pages shared for locks, freed and shared again: DMA through every lock
// lands in the buffer the client has then, and the client keeps no file of
// its pages (their memory goes with the buffer and the host's last map of
// them). A lock left over a buffer freed under it (the driver's, as a
// transfer may leave one) keeps its map of the old pages, and the buffer made
// again at that address is shared anew, never mapped from them.
TEST_F(KernelHost, PagesSharedFreedAndSharedAgainAreTheClientsBufferThroughEveryLock) {
  start({"FolvantX4Full"});
  auto c = client();
  ASSERT_EQ(ask(*c, "open"), "opened");
  const auto dma_lands = [&](const std::string& locked, const std::string& round) {
    SCOPED_TRACE(locked);
    const std::pair<const char*, std::uint64_t> locks[] = {{"library0", 5000}, {"bus0", 20000}};
    for (const auto& [lock, offset] : locks) {
      const std::uint64_t bus = bus_address_in(locked, lock);
      ASSERT_NE(bus, 0u) << lock;
      const std::string text = round + "-through-" + lock;
      ASSERT_EQ(plat::testing::board_control_dma_write(0, bus + offset, std::as_bytes(std::span(text.data(), text.size()))),
                plat::board::kControlOk);
      EXPECT_EQ(ask(*c, "check-locked " + std::to_string(offset) + " " + text), "buffer-matches") << lock;
    }
    EXPECT_EQ(ask(*c, "check-locked 0 " + alphabet_at(0, 5000)), "buffer-matches");
    EXPECT_EQ(ask(*c, "shared-descriptors"), "shared-descriptors 0");
  };
  std::string locked = ask(*c, "lock-after-library 40960");
  ASSERT_EQ(locked.rfind("locked pages=10 total=40960 bus0=0x", 0), 0u) << locked;
  dma_lands(locked, "first");
  EXPECT_EQ(locked_page_maps(host_->pid()), 2);
  ASSERT_EQ(ask(*c, "unlock-library"), "library-unlocked");
  ASSERT_EQ(ask(*c, "remake"), "remade");
  locked = ask(*c, "relock-after-library");
  ASSERT_EQ(locked.rfind("locked pages=10 total=40960 bus0=0x", 0), 0u) << locked;
  dma_lands(locked, "second");
  EXPECT_EQ(locked_page_maps(host_->pid()), 3);  // the old pages' for the lock left, the new ones' twice
  ASSERT_EQ(ask(*c, "unlock-all"), "unlocked");
  EXPECT_EQ(locked_page_maps(host_->pid()), 0);
  ASSERT_EQ(ask(*c, "remake"), "remade");
  locked = ask(*c, "relock-after-library");
  ASSERT_EQ(locked.rfind("locked pages=10 total=40960 bus0=0x", 0), 0u) << locked;
  dma_lands(locked, "third");
  EXPECT_EQ(locked_page_maps(host_->pid()), 2);
  ASSERT_EQ(ask(*c, "unlock-all"), "unlocked");
  EXPECT_EQ(locked_page_maps(host_->pid()), 0);
}

// The memory the host maps of which a client may hold a descriptor: the arena
// every client is handed, and the pages a client hands over for a lock. A
// client that cuts either short kills no host: the arena cannot be shortened,
// and pages whose file the client could shorten are not mapped but reached
// through the client (where a page it cut fails that copy only).
TEST_F(KernelHost, AClientCuttingShortTheMemoryItHandsTheHostKillsNoHost) {
  struct Cut {
    const char* name;
    std::vector<std::pair<std::string, std::string>> steps;  // commands, and how their answers begin
  };
  const Cut cuts[] = {
      {"the arena", {{"cut-arena", "cut-arena refused"}, {"contig 8192", "contig same=1 below4g=1"}}},
      {"a locked buffer's own pages",
       {{"lock-own-pages 40960", "locked pages=10 total=40960 bus0=0x"}, {"cut-own-pages", "cut-own-pages done"}}},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    start({"FolvantX4Full"});
    auto c = client();
    ASSERT_EQ(ask(*c, "open"), "opened");
    std::uint64_t bus0 = 0;
    for (const auto& [command, answer] : cut.steps) {
      const std::string got = ask(*c, command);
      // Only root reaches the arena's file through a mapping of it.
      if (got == "cut-arena unreachable") continue;
      EXPECT_EQ(got.rfind(answer, 0), 0u) << command << ": " << got;
      if (got.rfind("locked ", 0) == 0) bus0 = std::strtoull(got.substr(got.find("0x")).c_str(), nullptr, 16);
    }
    if (bus0 != 0) {
      EXPECT_EQ(locked_page_maps(host_->pid()), 0);
      const std::string text = "into-a-cut-page";
      plat::testing::board_control_dma_write(0, bus0 + 5000, std::as_bytes(std::span(text.data(), text.size())));
    }
    auto next = client();
    EXPECT_EQ(ask(*next, "open"), "opened");
    EXPECT_EQ(ask(*next, "whoami 40"),
              "whoami returned=40 pid_ok=1 start_ok=1 width=0 opener_ok=1 opener_width=0 zero_tail=1 untouched=1");
    EXPECT_EQ(host_->stop(), 0);
    host_.reset();
  }
}

TEST_F(KernelHost, DriverLogLinesReachTheMachineLog) {
  start({"FolvantX4Full"});
  auto c = client();
  ASSERT_EQ(ask(*c, "open"), "opened");
  ASSERT_EQ(ask(*c, "log hello from a test"), "logged");
  EXPECT_TRUE(machine_log_shows({"TestDrv.SYS", "TestDrv says: hello from a test"}));
}

TEST_F(KernelHost, BoardRemovedThroughControlGetsSurpriseRemovalThenRemove) {
  start({"FolvantX4Full", "FolvantX4Dual"});
  EXPECT_TRUE(machine_log_shows({"TestDrv start board 0", "TestDrv start board 1"}));
  ASSERT_EQ(plat::testing::board_control_remove(1), plat::board::kControlOk);
  EXPECT_TRUE(machine_log_shows({"TestDrv surprise removal board 1", "TestDrv remove board 1"}));
  auto c = client();
  ASSERT_EQ(ask(*c, "open"), "opened");
  ASSERT_EQ(ask(*c, "write-reg 0 42c 0"), "ok");
  EXPECT_EQ(ask(*c, "write-reg 1 42c 0"), "failed");
}

TEST_F(KernelHost, PoolADriverLeavesBehindIsReportedAtUnload) {
  start({"FolvantX4Full"});
  auto c = client();
  ASSERT_EQ(ask(*c, "open"), "opened");
  ASSERT_EQ(ask(*c, "leak"), "leaked");
  EXPECT_EQ(host_->stop(), 0);
  host_.reset();
  EXPECT_TRUE(machine_log_shows({"driver TestDrv.SYS leaked pool: tag 'TstX', 4000 bytes"}));
}

TEST(KernelHostStart, AFreshMachineGetsItsRecordsAndKeepsThoseSetBefore) {
  plat::testing::ScopedMachine machine;
  const std::string first = std::string(plat::kCentralProcessorKey) + "\\0";
  plat::RegistryKey* key = nullptr;
  ASSERT_EQ(plat::reg_create_key(plat::RegistryRoot::kLocalMachine, first.c_str(), &key), 0u);
  const std::string identifier = "Test Family 1";
  plat::reg_set_value(key, "Identifier", plat::kRegSz, identifier.c_str(), static_cast<std::uint32_t>(identifier.size() + 1));
  plat::reg_close_key(key);
  {
    KernelHostProcess host({"FolvantX4Full"}, "TestDrv.SYS");
    ASSERT_TRUE(host.ready());
    EXPECT_EQ(host.stop(), 0);
  }
  EXPECT_EQ(plat::system_processor_count(), 1u);
  const plat::OsVersionInfo version = plat::os_version_info();
  EXPECT_EQ(version.build, 7601u);
  ASSERT_EQ(plat::reg_open_key(plat::RegistryRoot::kLocalMachine, plat::kCurrentVersionKey, &key), 0u);
  char text[32] = {};
  std::uint32_t type = 0, size = sizeof text;
  EXPECT_EQ(plat::reg_query_value(key, "CurrentBuildNumber", &type, text, &size), 0u);
  plat::reg_close_key(key);
  EXPECT_STREQ(text, "7601");
}

TEST(KernelHostStart, DriverThatIsMissingEndsTheHostWithCode1) {
  plat::testing::ScopedMachine machine;
  ChildProcess host("kernel-host", {"--machine", machine.dir(), "--board", "FolvantX4Full", "--driver", "Nothing.SYS"});
  EXPECT_EQ(host.wait(60s), 1);
}

// The exit status of `pid`, a child of this process by now or soon; -1 when
// it has not ended in time (it is then killed).
int wait_for_orphan(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  return status;
}

// While it lives, a process left behind by a child of this process becomes
// this process's child, whose end is seen.
struct Subreaper {
  Subreaper() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

TEST(KernelHostStart, AHostEndsWithTheProgramThatStartedItForItselfAndTakesItsMachineFolder) {
  const Subreaper subreaper;
  for (const int signal : {SIGKILL, SIGABRT, SIGPIPE}) {
    SCOPED_TRACE(::strsignal(signal));
    ChildProcess starter("plat-helper-kernel-starter", {});
    std::istringstream said(starter.read_line(60s));
    std::string word, folder;
    pid_t host = 0;
    said >> word >> host >> folder;
    ASSERT_EQ(word, "host");
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    ::kill(starter.pid(), signal);
    EXPECT_EQ(starter.wait(60s), 128 + signal);
    const int status = wait_for_orphan(host, 60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::exists(folder));
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
