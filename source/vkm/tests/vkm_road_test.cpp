// The device-control module on the road of the SDK's users, with real
// processes on a fresh machine with a "Full" and a "Dual" board: the open
// through the SDK and the relay to the server driver, the shared open counter
// over processes that die, the open at load for an SDK that cannot open
// modules, the open's refusals, the SDK's control table, and the requests in
// flight when the server's SDK closes.
#include <array>
#include <filesystem>
#include <sstream>

#include "platform/testing/board_control.h"
#include "source/firmware/tests/road_test_support.h"
#include "source/vkm/tests/vkm_test_files.h"

namespace {

using namespace road_test;
namespace fs = std::filesystem;

constexpr char kClient[] = "vkm-helper-client";
constexpr char kSlots[] = "0,3,12,34,37";

class ModuleRoad : public Road {
 protected:
  ChildProcess& Client() { return Start(kClient); }

  // One manager-control request (1006): "<status> <output hex>".
  static std::string Control(ChildProcess& client, const std::string& server, std::uint32_t code,
                             std::uint32_t outputSize) {
    const std::string line = Ask(client, "call " + server + " 1006 " + Word(code) + Word(0) + Word(outputSize));
    return line.substr(std::string("answer 0 ").size());
  }

  std::string SystemSdk() const { return machine_.path("system/QelApi.dll"); }

  // A client whose end the leak checker does not judge: the server driver
  // keeps the objects its instance's close retires for as long as it is
  // loaded, and the module's close unloads it.
  ChildProcess& ClientEndingUnchecked() {
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string saved = options != nullptr ? options : "";
    ::setenv("ASAN_OPTIONS", (saved + ":detect_leaks=0").c_str(), 1);
    ChildProcess& client = Client();
    if (options != nullptr) ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else ::unsetenv("ASAN_OPTIONS");
    return client;
  }
};

TEST_F(ModuleRoad, AClientOfTheSdkReachesBothBoardsThroughTheModuleAndTheServerDriver) {
  ChildProcess& client = Client();
  EXPECT_EQ(Ask(client, "counter"), "counter -1");
  ASSERT_EQ(Ask(client, "open"), "open 0");
  EXPECT_EQ(Ask(client, "counter"), "counter 0");
  EXPECT_EQ(Ask(client, "servers"), "servers Tramond-CL_RZ6_1 Tramond-CL_RZ6_2");
  // Manager control: the board count (the server driver asks the module's
  // board management, open already in this process) and the board information.
  EXPECT_EQ(Control(client, "Tramond-CL_RZ6_1", 0x80000070, 4), "0 " + Word(2));
  plat::board::EepromImage image{};
  ASSERT_EQ(plat::testing::board_control_eeprom_peek(1, 0xA0, &image), 0);
  EXPECT_EQ(Control(client, "Tramond-CL_RZ6_2", 0x80000015, 31), "0 " + helper::Hex(image.data(), 31));
  EXPECT_EQ(Ask(client, "call Tramond-CL_RZ6_1 1018 " + Word(32)), "answer 0 0 " + Word(1));
  EXPECT_EQ(Ask(client, "blocks"), "blocks 0");
  EXPECT_EQ(Ask(client, "close"), "close 0");
  EXPECT_EQ(Ask(client, "counter"), "counter -1");
  EXPECT_EQ(Ask(client, "servers"), "servers");
  EXPECT_TRUE(LogShows({"L3 Ormel.VKM", "Ormel.VKM: Velisk version detected: 5.20.00.0001"}));
}

TEST_F(ModuleRoad, TheOpenCounterCountsOnlyLivingHoldersAndAResetIsRefusedWhileAnotherHolds) {
  ChildProcess& first = Client();
  ChildProcess& second = Client();
  ASSERT_EQ(Ask(first, "open"), "open 0");
  EXPECT_EQ(Ask(first, "counter"), "counter 0");
  ASSERT_EQ(Ask(first, "control 320"), std::string("control 0 0 ") + kSlots + " 0");
  const std::string alone = Ask(first, "ctrl reset 1");
  EXPECT_EQ(alone, "reset 0");
  ASSERT_EQ(Ask(second, "open"), "open 0");
  EXPECT_EQ(Ask(second, "counter"), "counter 1");
  EXPECT_EQ(Ask(first, "ctrl reset 1"), "reset 84");
  // The second dies open: the first's reset goes by the living at once, with
  // no other process opening; the next open counts the first and itself only.
  second.kill_hard();
  EXPECT_EQ(Ask(first, "ctrl reset 1"), alone);
  ChildProcess& third = Client();
  ASSERT_EQ(Ask(third, "open"), "open 0");
  EXPECT_EQ(Ask(third, "counter"), "counter 1");
  ASSERT_EQ(Ask(third, "close"), "close 0");
  EXPECT_EQ(Ask(first, "counter"), "counter 0");
  EXPECT_EQ(Ask(first, "ctrl reset 1"), alone);
  // Every holder dies: the next process starts at 0.
  first.kill_hard();
  third.kill_hard();
  ChildProcess& fourth = Client();
  ASSERT_EQ(Ask(fourth, "open"), "open 0");
  EXPECT_EQ(Ask(fourth, "counter"), "counter 0");
  EXPECT_EQ(Ask(fourth, "call Tramond-CL_RZ6_2 1018 " + Word(32)), "answer 0 0 " + Word(1));
}

// The section keeps 64 holders. While 64 living processes hold the module
// (one helper stands for them all), a further open is refused with 86 and
// counts nothing, since a holder the section cannot keep could never be taken
// out of the count; once they are gone the next open starts at 0.
TEST_F(ModuleRoad, AnOpenBeyondTheHoldersTheSectionKeepsIsRefused) {
  ChildProcess& holders = Client();
  ASSERT_EQ(Ask(holders, "holders 64"), "holders 64");
  ChildProcess& client = Client();
  EXPECT_EQ(Ask(client, "counter"), "counter 63");
  EXPECT_EQ(Ask(client, "open"), "open 0");
  EXPECT_TRUE(LogShows({"Ormel.VKM: VkmOpen: 64 processes have the module open, no other can open it.",
                        "QELAPI: QelManOpen => module \"Ormel.VKM\" open failed (86)"}));
  EXPECT_EQ(Ask(client, "counter"), "counter 63");
  EXPECT_EQ(Ask(client, "servers"), "servers");
  EXPECT_EQ(Ask(client, "close"), "close 0");
  holders.kill_hard();
  ChildProcess& next = Client();
  ASSERT_EQ(Ask(next, "open"), "open 0");
  EXPECT_EQ(Ask(next, "counter"), "counter 0");
  EXPECT_EQ(Ask(next, "servers"), "servers Tramond-CL_RZ6_1 Tramond-CL_RZ6_2");
}

// The device manager's open binds the server driver and opens its instance
// only: it counts as a holder, but sets up no messaging and publishes no
// server, and its close gives the count back.
TEST_F(ModuleRoad, TheDeviceManagersOpenPublishesNoServer) {
  ChildProcess& manager = Start("vkm-devman-client");
  ASSERT_EQ(Ask(manager, "table 184"), "table 0 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22 0");
  ASSERT_EQ(Ask(manager, "init"), "init 0 2");
  ChildProcess& client = Client();
  EXPECT_EQ(Ask(client, "counter"), "counter 0");
  EXPECT_EQ(Ask(client, "servers"), "servers");
  EXPECT_EQ(Ask(client, "calladdr 0x01DE0100 1018 " + Word(32)).substr(0, 9), "answer 95");
  EXPECT_FALSE(Logged("Velisk version detected"));
  EXPECT_EQ(Ask(manager, "close"), "close 0");
  EXPECT_EQ(Ask(client, "counter"), "counter -1");
}

// An SDK library that lacks one of the entries the module binds by name: the
// messaging set-up fails, and the open with it, leaving nothing counted or
// published.
TEST_F(ModuleRoad, AnSdkLibraryWithoutAnEntryTheModuleBindsFailsTheOpen) {
  const std::string client_program = Isolated(kClient, "QelApi.dll");
  vkm_test::Replace(SystemSdk(), vkm_test::WithoutName(vkm_test::BuildFile("QelApi.dll"), "QelManGetPortAddress"));
  ChildProcess& client = Start(client_program);
  EXPECT_EQ(Ask(client, "open"), "open 0");
  EXPECT_TRUE(LogShows({"Ormel.VKM: Function QelManGetPortAddress not found in QelApi.dll",
                        "Ormel.VKM: INITADDRESS => Cannot get port's address. Check host's address",
                        "QELAPI: QelManOpen => module \"Ormel.VKM\" open failed (86)"}));
  EXPECT_EQ(Ask(client, "counter"), "counter -1");
  EXPECT_EQ(Ask(client, "servers"), "servers");
}

TEST_F(ModuleRoad, AnSdkLibraryWithoutItsOpenEntryHasTheModuleOpenItselfAtLoad) {
  vkm_test::Replace(SystemSdk(), vkm_test::WithoutName(vkm_test::BuildFile("QelApi.dll"), "QelManOpen"));
  ChildProcess& server = ClientEndingUnchecked();
  ChildProcess& client = Client();
  EXPECT_EQ(Ask(client, "counter"), "counter -1");
  ASSERT_EQ(Ask(server, "loadvkm"), "loadvkm 1");
  EXPECT_EQ(Ask(client, "counter"), "counter 0");
  EXPECT_EQ(Ask(client, "servers"), "servers Tramond-CL_RZ6_1 Tramond-CL_RZ6_2");
  EXPECT_EQ(Ask(client, "call Tramond-CL_RZ6_2 1018 " + Word(32)), "answer 0 0 " + Word(1));
  // Opened at load, the module closes when the process ends.
  server.write_line("exit");
  EXPECT_EQ(server.wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(Ask(client, "counter"), "counter -1");
  EXPECT_EQ(Ask(client, "call Tramond-CL_RZ6_2 1018 " + Word(32)), "answer 95 - -");
}

TEST_F(ModuleRoad, AnSdkLibraryOlderThan520FailsTheOpenWithItsVersionLines) {
  vkm_test::Replace(SystemSdk(), vkm_test::WithVersion(vkm_test::BuildFile("QelApi.dll"), 5, 19));
  ChildProcess& client = Client();
  EXPECT_EQ(Ask(client, "open"), "open 0");
  EXPECT_TRUE(LogShows({"Ormel.VKM: VkmInit: Velisk version detected too old: 5.19.00.0001",
                        "Ormel.VKM: VkmInit: Velisk version minimum required: 5.20.00.0000",
                        "QELAPI: QelManOpen => module \"Ormel.VKM\" open failed (86)"}));
  EXPECT_EQ(Ask(client, "counter"), "counter -1");
  EXPECT_EQ(Ask(client, "servers"), "servers");
}

TEST_F(ModuleRoad, WithoutTheServerDriverOrWithOneOfAnotherAbiTheOpenFailsWith86) {
  struct Case {
    const char* driver;  // in place of "Quillet.DLL", none when empty
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {"Ormel.VKM: VkmInit: QelBrdCtrlGetManagerInterface Failed"}},
      {"OtherAbi.DLL",
       {"Pardow.DLL, Incompatible Driver ABI Version: Velisk Driver = 99, VKM Driver = 100",
        "Ormel.VKM: INITINSTANCE => Cannot initialize board"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = c.lines;
    lines.push_back("QELAPI: QelManOpen => module \"Ormel.VKM\" open failed (86)");  // the first case's line too
    ChildProcess& client = Start(Isolated(kClient, "Quillet.DLL", c.driver));
    EXPECT_EQ(Ask(client, "open"), "open 0");
    EXPECT_TRUE(LogShows(lines)) << c.driver;
    EXPECT_EQ(Ask(client, "counter"), "counter -1");
    EXPECT_EQ(Ask(client, "servers"), "servers");
    processes_.clear();
    fs::remove_all(machine_.path("isolated"));
  }
}

TEST_F(ModuleRoad, AMessageForABoardNotPublishedIsAnsweredWith104) {
  ChildProcess& client = Client();
  ASSERT_EQ(Ask(client, "open"), "open 0");
  // Board 3 has no server; board number 0 and 17 name no board.
  for (const char* address : {"0x01DE0300", "0x01DE0000", "0x01DE1100"})
    EXPECT_EQ(Ask(client, std::string("calladdr ") + address + " 1018 " + Word(32)), "answer 0 104 ") << address;
  EXPECT_TRUE(LogShows({"Ormel.VKM: SENDMSG => Board is not available"}));
  EXPECT_EQ(Ask(client, "calladdr 0x01DE0200 1018 " + Word(32)), "answer 0 0 " + Word(1));
  EXPECT_EQ(Ask(client, "blocks"), "blocks 0");
}

TEST_F(ModuleRoad, TheControlBlockIsOneBlockOfTheFirstSizeWithFiveSlots) {
  ChildProcess& client = Client();
  ASSERT_EQ(Ask(client, "open"), "open 0");
  EXPECT_EQ(Ask(client, "control 320"), std::string("control 0 0 ") + kSlots + " 0");
  EXPECT_EQ(Ask(client, "control 320"), std::string("control 0 1 ") + kSlots + " 0");
  EXPECT_EQ(Ask(client, "control 160"), "control 76");
  EXPECT_EQ(Ask(client, "ctrl version 1"), "version 70 0");
  EXPECT_EQ(Ask(client, "ctrl version 2"), "version 0 " + std::to_string((1u << 22) | 100u));
  EXPECT_EQ(Ask(client, "ctrl port"), "port 0 222");
  EXPECT_EQ(Ask(client, "ctrl boards"), "boards 2");
  plat::board::EepromImage image{};
  ASSERT_EQ(plat::testing::board_control_eeprom_peek(1, 0xA0, &image), 0);
  EXPECT_EQ(Ask(client, "ctrl eeprom 2 0 0 16"), "eeprom 0 " + helper::Hex(image.data(), 16));
  // A fresh process gets the size it asks for: the table and zeros behind it.
  ChildProcess& fresh = Client();
  ASSERT_EQ(Ask(fresh, "loadvkm"), "loadvkm 1");
  EXPECT_EQ(Ask(fresh, "control 400"), std::string("control 0 0 ") + kSlots + " 80");
  EXPECT_EQ(Ask(fresh, "ctrl boards"), "boards 0");
}

// Clients in two processes, twelve threads each, send requests to the first
// board's server one after the other while the server's process opens and
// closes the SDK, round after round (the module closed by the SDK's close, or
// before it while the SDK still delivers): each request in flight at a close
// is answered (its answer or a refusal), and none waits out its 5 s, more
// than a close takes to let the relay route what it holds. Two threads of the
// server's own process send to it too: a request of theirs sent while the
// close stops delivery (answering the clients' requests that it still held)
// is refused at once, never left in a queue that no thread serves. The next open would take such a
// request up, so each round keeps the SDK closed until each of these threads
// finished two more requests (one left queued by the close holds that up
// until its time-out of 3 s).
TEST_F(ModuleRoad, EachRequestInFlightWhenTheServerClosesIsAnswered) {
  // Board management held open elsewhere spares each open of the server the
  // boards' initialisation.
  ChildProcess& manager = Start("vkm-devman-client");
  ASSERT_EQ(Ask(manager, "table 184").substr(0, 8), "table 0 ");
  ASSERT_EQ(Ask(manager, "init"), "init 0 2");
  ChildProcess& server = ClientEndingUnchecked();
  ChildProcess* clients[] = {&Client(), &Client()};
  for (ChildProcess* client : clients) ASSERT_EQ(Ask(*client, "storm 0x01DE0100 12 5000"), "storm 12");
  ASSERT_EQ(Ask(server, "storm 0x01DE0100 2 3000"), "storm 2");
  // "<word> <answered> <refused> <timed out> <fewest finished by one thread>"
  const auto counts = [](const std::string& line) {
    std::istringstream in(line);
    std::string word;
    std::array<std::uint64_t, 4> numbers{};
    in >> word >> numbers[0] >> numbers[1] >> numbers[2] >> numbers[3];
    return numbers;
  };
  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(Ask(server, "open"), "open 0");
    // The close comes once the open server answers the storm, its own threads' too.
    for (ChildProcess* sender : {clients[0], &server}) {
      for (const std::uint64_t start = counts(Ask(*sender, "storm"))[0]; counts(Ask(*sender, "storm"))[0] == start;) {
      }
    }
    // Every other round the module closes while the SDK still delivers.
    if (round % 2 == 1) {
      ASSERT_EQ(Ask(server, "vkmclose"), "vkm 0");
    }
    ASSERT_EQ(Ask(server, "close"), "close 0");
    for (const std::uint64_t fewest = counts(Ask(server, "storm"))[3]; counts(Ask(server, "storm"))[3] < fewest + 2;) {
    }
  }
  for (ChildProcess* client : {clients[0], clients[1], &server}) {
    const std::string line = Ask(*client, "calm");
    EXPECT_GT(counts(line)[0], 0u) << line;
    EXPECT_EQ(counts(line)[2], 0u) << line;
  }
}

}  // namespace
