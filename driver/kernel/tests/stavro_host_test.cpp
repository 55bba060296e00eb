// The driver through the real path: a kernel-host process loads "Stavro.SYS"
// with two simulated boards; this process and helper processes are its clients.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/kernel/records/YatIoctl.h"
#include "driver/user/requests/QelHwStatus.h"
#include "platform/support/machine_log.h"
#include "platform/testing/board_control.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/devices/device.h"
#include "platform/win/machine/errors.h"

namespace {

using plat::testing::ChildProcess;
using namespace std::chrono_literals;

// Escaped form of the control device path; tests open it through Open, and helper clients get it
// appended to their open command.
constexpr char kControl[] = "\\\\.\\STAVRO";

// Ask fills ok and error from the call itself. It fills status and value from the first two 32-bit
// output words, and only when returned covers them, so a failed or short answer leaves them at
// zero.
struct Answer {
  bool ok = false;
  std::uint32_t error = 0;
  std::uint32_t returned = 0;
  std::int32_t status = 0;
  std::uint32_t value = 0;
};

// machine_ is declared before host_, so the scoped machine is built before the host process object
// and outlives it. opened_ lists every handle this process opened through Open, so TearDown can
// close them even after an early assertion return.
class StavroHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two boards are loaded, so board indexes 0 and 1 are present and index 2 is an empty slot,
    // which the validation cases depend on.
    host_ = std::make_unique<ChildProcess>(
        "kernel-host", std::vector<std::string>{"--machine", machine_.dir(), "--driver", "Stavro.SYS", "--board",
                                                "FolvantX4Full", "--board", "FolvantX4Dual"});
    // No request may be sent before the host prints its ready line. A fatal failure here skips the
    // test body, but TearDown still runs.
    ASSERT_TRUE(host_->wait_for_line("kernel-host ready", 60s));
  }

  // Handles are closed before the host is signalled. The caller width is set back to false because
  // AnswersAbiVersionToBothWidths leaves it set for 32-bit callers. The host must then exit with
  // status 0 within 60 seconds.
  void TearDown() override {
    for (plat::Handle device : opened_) plat::close_device(device);
    plat::set_device_caller_width(false);
    ::kill(host_->pid(), SIGTERM);
    EXPECT_EQ(host_->wait(60s), 0);
  }

  // A failed open returns kNullHandle and is not recorded, so TearDown never closes a null handle.
  plat::Handle Open(const char* name) {
    plat::Handle device = plat::open_device(name);
    if (device != plat::kNullHandle) opened_.push_back(device);
    return device;
  }

  // The handle leaves opened_ before it is closed, so TearDown does not close it a second time.
  void Close(plat::Handle device) {
    std::erase(opened_, device);
    plat::close_device(device);
  }

  // The vector has 8 spare bytes, but only outputSize is offered to the driver. With outputSize 4
  // the driver returns 4, status is copied and value stays 0.
  static Answer Ask(plat::Handle device, std::uint32_t code, const void* input, std::uint32_t inputSize,
                    std::uint32_t outputSize) {
    std::vector<std::uint8_t> out(outputSize + 8, 0xEE);
    Answer answer;
    answer.ok = plat::device_io_control(device, code, input, inputSize, out.data(), outputSize, &answer.returned);
    // last_error is read right after the failing call, before another platform call can replace
    // it.
    if (!answer.ok) answer.error = plat::last_error();
    if (answer.returned >= 4) std::memcpy(&answer.status, out.data(), 4);
    if (answer.returned >= 8) std::memcpy(&answer.value, out.data() + 4, 4);
    return answer;
  }

  // Polls the machine log every 50 ms for up to 30 seconds, so a line written after the request
  // returned is still found. The do-while checks at least once.
  static bool LogShows(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    do {
      if (plat::support::read_machine_log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // Uses EXPECT rather than ASSERT because a fatal assertion cannot be used in a function that
  // returns a value.
  static std::unique_ptr<ChildProcess> Client() {
    auto client = std::make_unique<ChildProcess>("stavro-helper-client", std::vector<std::string>{});
    EXPECT_EQ(client->read_line(30s), "ready");
    return client;
  }

  // One command line out, one reply line back, with a 30-second limit on the reply.
  static std::string Tell(ChildProcess& client, const std::string& command) {
    client.write_line(command);
    return client.read_line(30s);
  }

  plat::testing::ScopedMachine machine_;
  std::unique_ptr<ChildProcess> host_;
  std::vector<plat::Handle> opened_;
};

TEST_F(StavroHost, AnswersAbiVersionToBothWidths) {
  // Each pass sets the caller width, then opens a fresh handle that stays open until TearDown. The
  // 8 bytes are the status word followed by the ABI version.
  for (bool is32bit : {false, true}) {
    SCOPED_TRACE(is32bit ? "32-bit" : "64-bit");
    plat::set_device_caller_width(is32bit);
    plat::Handle device = Open(kControl);
    ASSERT_NE(device, plat::kNullHandle);
    Answer answer = Ask(device, YAT_IOCTRL_GET_ABI_VERSION, nullptr, 0, 8);
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.returned, 8u);
    EXPECT_EQ(answer.status, QELHW_OK);
    EXPECT_EQ(answer.value, YAT_DRIVER_ABI_VERSION);
  }
}

TEST_F(StavroHost, ValidationAnswersTravelInTheStatusWord) {
  plat::Handle device = Open(kControl);
  ASSERT_NE(device, plat::kNullHandle);

  // Below 4 bytes the call itself fails with invalid-parameter and returns nothing. At exactly 4
  // the call succeeds, but the status reports a buffer error, since the version does not fit.
  Answer tooShort = Ask(device, YAT_IOCTRL_GET_ABI_VERSION, nullptr, 0, 3);
  EXPECT_FALSE(tooShort.ok);
  EXPECT_EQ(tooShort.error, plat::kErrorInvalidParameter);
  EXPECT_EQ(tooShort.returned, 0u);

  Answer statusOnly = Ask(device, YAT_IOCTRL_GET_ABI_VERSION, nullptr, 0, 4);
  EXPECT_TRUE(statusOnly.ok);
  EXPECT_EQ(statusOnly.returned, 4u);
  EXPECT_EQ(statusOnly.status, QELHW_ERROR_IOC_BUFFER);

  const YatIocHeader index16{YAT_IOC_TARGET_BOARD, 16};
  const YatIocHeader emptySlot{YAT_IOC_TARGET_BOARD, 2};
  const YatIocHeader firstBoard{YAT_IOC_TARGET_BOARD, 0};
  // A header whose target is 0 names no board, so index 9 is never checked and the request is
  // answered OK.
  const YatIocHeader noTarget{0, 9};
  struct Case {
    const char* what;
    std::uint32_t code;
    const YatIocHeader* header;
    std::int32_t status;
  } cases[] = {
      {"inside section 0 without a case", 0x222040, nullptr, QELHW_ERROR_IOC_FUNCTION},
      {"outside section 0's range", 0x222044, nullptr, QELHW_ERROR_IOC_FUNCTION},
      {"section 8", 0x223000, nullptr, QELHW_ERROR_DRIVER_ACCESS},
      {"section 9", 0x223200, nullptr, QELHW_ERROR_DRIVER_ACCESS},
      {"board index 16", YAT_IOCTRL_GET_ABI_VERSION, &index16, QELHW_ERROR_NO_BOARD_FOUND},
      {"empty board slot", YAT_IOCTRL_GET_ABI_VERSION, &emptySlot, QELHW_ERROR_NO_BOARD_FOUND},
      {"present board", YAT_IOCTRL_GET_ABI_VERSION, &firstBoard, QELHW_OK},
      {"no board target", YAT_IOCTRL_GET_ABI_VERSION, &noTarget, QELHW_OK},
      {"section 1 code without a case yet", YAT_IOCTRL_START_XFER, &firstBoard, QELHW_ERROR_IOC_FUNCTION},
  };
  // A null header sends no input at all. Every case must succeed as a call and return exactly 8
  // bytes, with its verdict only in the status word.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer answer = Ask(device, c.code, c.header, c.header ? sizeof(YatIocHeader) : 0, 8);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.returned, 8u);
    EXPECT_EQ(answer.status, c.status);
  }
  // Checked after all cases. The last line comes from the 3-byte request above, which had no room
  // for a status.
  EXPECT_TRUE(LogShows("Stavro.SYS:Yat_Man_Validate_Ioc: Invalid IOC Index = 0x222044, Range:(0x222000 :0x222040)"));
  EXPECT_TRUE(LogShows("Stavro.SYS: DRVDISPATCH => Invalid IOC section"));
  EXPECT_TRUE(LogShows("Stavro.SYS:Yat_Man_Validate_Ioc: pBoardExt = NULL"));
  EXPECT_TRUE(LogShows("Stavro.SYS: DRVDISPATCH => Output buffer to small for a status"));
}

TEST_F(StavroHost, DriverEntryLogsThroughTheLogDriver) {
  // Both lines come from driver start-up before any request, so they are only waited for.
  EXPECT_TRUE(LogShows("Stavro.SYS: DRIVERENTRY => Entering (v. 1.00)"));
  EXPECT_TRUE(LogShows("GETCMOSCPUSPEED => cpuSpeed ="));
}

TEST_F(StavroHost, SeventeenthProcessOpensWithoutSlot) {
  std::vector<std::unique_ptr<ChildProcess>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(Client());
    // Sixteen helpers each hold an open handle. The log check below shows all sixteen found a
    // process ID.
    ASSERT_EQ(Tell(*clients.back(), std::string("open ") + kControl), "opened");
  }
  EXPECT_EQ(plat::support::read_machine_log().find(">AddProcessID< No free process ID"), std::string::npos);
  // This process is the seventeenth opener. Its open still succeeds and it is still answered; the
  // lack of a slot is only logged.
  plat::Handle device = Open(kControl);
  ASSERT_NE(device, plat::kNullHandle);
  EXPECT_TRUE(LogShows("Stavro.SYS: >AddProcessID< No free process ID"));
  EXPECT_EQ(Ask(device, YAT_IOCTRL_GET_ABI_VERSION, nullptr, 0, 8).value, YAT_DRIVER_ABI_VERSION);
}

TEST_F(StavroHost, SlotOfAKilledProcessIsReused) {
  std::vector<std::unique_ptr<ChildProcess>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(Client());
    ASSERT_EQ(Tell(*clients.back(), std::string("open ") + kControl), "opened");
  }
  clients.front()->kill_hard();
  // Once the host has seen the death, a new process takes the freed slot.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  bool tookSlot = false;
  while (!tookSlot && std::chrono::steady_clock::now() < deadline) {
    // The log size before this attempt marks where its own lines begin, so slot messages from
    // earlier clients are not counted.
    std::size_t before = plat::support::read_machine_log().size();
    auto late = Client();
    ASSERT_EQ(Tell(*late, std::string("open ") + kControl), "opened");
    ASSERT_EQ(Tell(*late, "abi"), "abi 0 100");
    // The attempt took the freed slot when no new >AddProcessID< line appeared after the noted
    // size. Otherwise the loop waits 100 ms and starts another client.
    tookSlot = plat::support::read_machine_log().find(">AddProcessID<", before) == std::string::npos;
    if (!tookSlot) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(tookSlot);
}

TEST_F(StavroHost, RemovingBoardsEmptiesTheirSlotsThenDeletesTheControlDevice) {
  const YatIocHeader board0{YAT_IOC_TARGET_BOARD, 0};
  const YatIocHeader board1{YAT_IOC_TARGET_BOARD, 1};
  {
    // The helper opens, asks and exits with status 0, so its use of the device has ended before
    // any board is removed.
    auto client = Client();
    ASSERT_EQ(Tell(*client, std::string("open ") + kControl), "opened");
    ASSERT_EQ(Tell(*client, "abi"), "abi 0 100");
    client->write_line("exit");
    EXPECT_EQ(client->wait(30s), 0);
  }
  ASSERT_EQ(plat::testing::board_control_remove(1), plat::board::kControlOk);
  plat::Handle control = Open(kControl);
  ASSERT_NE(control, plat::kNullHandle);
  // After board 1 is removed, its index answers no-board while board 0 still answers the ABI
  // version.
  EXPECT_EQ(Ask(control, YAT_IOCTRL_GET_ABI_VERSION, &board1, sizeof board1, 8).status, QELHW_ERROR_NO_BOARD_FOUND);
  EXPECT_EQ(Ask(control, YAT_IOCTRL_GET_ABI_VERSION, &board0, sizeof board0, 8).value, YAT_DRIVER_ABI_VERSION);
  Close(control);

  ASSERT_EQ(plat::testing::board_control_remove(0), plat::board::kControlOk);
  // Called directly rather than through Open, because failure is expected here and last_error must
  // be read straight after. Once both boards are gone, the control device no longer exists.
  EXPECT_EQ(plat::open_device(kControl), plat::kNullHandle);
  EXPECT_EQ(plat::last_error(), plat::kErrorFileNotFound);
}

}  // namespace
