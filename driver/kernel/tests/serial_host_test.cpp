// The boards' Camera Link serial ports through the real path: a kernel host
// runs the driver, the serial-port manager and two boards (one port on the
// first, two on the second); the test opens a port's terminal as a terminal
// program would, and the camera at the far end of the line answers.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/kernel/records/YatIoctl.h"
#include "driver/kernel/tests/serial_terminal.h"
#include "driver/user/requests/QelHwStatus.h"
#include "platform/support/machine_log.h"
#include "platform/testing/board_control.h"
#include "platform/testing/kernel_host.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/devices/device.h"

namespace {

using namespace std::chrono_literals;
using plat::board::ControlUartView;
using plat::board::UartPeerMode;
using plat::testing::machine_log_shows;

// The low nine bits of the UART control word hold the baud divisor. The values tested fit divisor
// = 50 MHz / (16 × baud), rounded, minus one. For 115200: 50,000,000 / 1,843,200 ≈ 27.1, so 27,
// written as 26. The camera then hears 50,000,000 / (16 × 27) = 115740.
constexpr std::uint32_t kDivisorMask = 0x1FF;
// Bit 9 of the control word is set for eight data bits. Every case here expects it.
constexpr std::uint32_t kEightBits = 0x200;
// Bits 10-11 carry the parity. Every case here uses no parity, so they are expected clear.
constexpr std::uint32_t kParityBits = 0xC00;

class SerialHost : public ::testing::Test {
 protected:
  // Launches the kernel host with the two boards and the driver, then opens the driver's device.
  // Every request in a test needs this first. `extra` is passed through to the host (the
  // late-manager test uses it). ASSERTs here only leave Start itself, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test.
  void Start(std::vector<std::string> extra = {}) {
    host_ = std::make_unique<plat::testing::KernelHostProcess>(
        std::vector<std::string>{"FolvantX4Full", "FolvantX4Dual"}, "Stavro.SYS", extra);
    ASSERT_TRUE(host_->ready());
    device_ = plat::open_device("\\\\.\\STAVRO");
    ASSERT_NE(device_, plat::kNullHandle);
  }

  void TearDown() override {
    // The machine log is printed only when the test failed, so a passing run stays quiet.
    if (HasFailure()) std::cout << plat::support::read_machine_log();
    // Terminals close before the device and the host stop, so the manager sees its ports released
    // while the host still runs.
    for (int fd : terminals_) ::close(fd);
    if (device_ != plat::kNullHandle) plat::close_device(device_);
    if (host_) {
      // A non-zero exit from the host fails the test even if every step before passed.
      EXPECT_EQ(host_->stop(), 0);
    }
  }

  // The register map is built as after an FPGA load: the ports register then.
  std::int32_t BuildRegisterMap(std::uint32_t board) {
    YatIocHeader header{YAT_IOC_TARGET_BOARD, board};
    // 0x7777 is left in place when the driver writes no status. It is also returned when the call
    // itself fails, so a failure can never read as QELHW_OK.
    std::int32_t status = 0x7777;
    std::uint32_t returned = 0;
    if (!plat::device_io_control(device_, YAT_IOCTRL_INIT_RESOURCE_MANAGER, &header, sizeof header, &status,
                                 sizeof status, &returned))
      return 0x7777;
    return status;
  }

  std::int32_t Reload(std::uint32_t board) {
    // Mode 2, with the board target header. The driver's answer comes back through `status` only.
    YatIocReloadIn in{{YAT_IOC_TARGET_BOARD, board}, 2, 0};
    std::int32_t status = 0x7777;
    std::uint32_t returned = 0;
    // The call's own result is not checked: if it fails, `status` stays 0x7777.
    plat::device_io_control(device_, IOCTRL_RELOAD, &in, sizeof in, &status, sizeof status, &returned);
    return status;
  }

  std::string NameFile(int board, int port) const {
    // The manager writes each published port's terminal path into this per-board, per-port file
    // under the machine directory.
    return machine_.path("serial/board" + std::to_string(board) + "-port" + std::to_string(port));
  }

  // The terminal's path as the manager publishes it.
  std::string TerminalPath(int board, int port, std::chrono::milliseconds timeout = 30s) const {
    // Polls every 10 ms until the file's first line is non-empty. An empty result means nothing
    // was published in time, which the late-manager test uses with a 200 ms limit to show absence.
    const auto limit = std::chrono::steady_clock::now() + timeout;
    do {
      std::ifstream in(NameFile(board, port));
      std::string path;
      if (std::getline(in, path) && !path.empty()) return path;
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < limit);
    return {};
  }

  int OpenPort(int board, int port, std::uint32_t baud = 9600) {
    const std::string path = TerminalPath(board, port);
    // EXPECT rather than ASSERT, because this returns a value. Callers check the returned fd
    // themselves.
    EXPECT_FALSE(path.empty()) << "no terminal for board " << board << " port " << port;
    const int fd = OpenTerminal(path);
    EXPECT_GE(fd, 0) << path;
    if (fd >= 0) {
      // Recorded before the line is set, so TearDown closes the fd even if setting the line fails.
      terminals_.push_back(fd);
      // Every port is opened as 8 data bits, no parity, at `baud` (9600 unless given).
      EXPECT_TRUE(SetTerminalLine(fd, baud, 8, TerminalParity::kNone));
    }
    return fd;
  }

  // Waits until the UART's control word satisfies `test`.
  template <typename Test>
  ControlUartView WaitForUart(int board, std::uint32_t port, Test test) {
    // Polls the board's view of the UART every 10 ms for up to 30 s. On timeout it returns the
    // last view read, not a failure, so callers check the fields again or rely on later steps
    // failing.
    ControlUartView view{};
    const auto limit = std::chrono::steady_clock::now() + 30s;
    do {
      if (plat::testing::board_control_uart_view(board, port, &view) == plat::board::kControlOk && test(view))
        return view;
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < limit);
    return view;
  }

  // Declared first, so it is destroyed after the host, device and terminals that live in it.
  plat::testing::ScopedMachine machine_;
  std::unique_ptr<plat::testing::KernelHostProcess> host_;
  plat::Handle device_ = plat::kNullHandle;
  std::vector<int> terminals_;
};

// The bytes of the text without a terminator. This is what the terminal sends and what the
// camera's record is compared with.
std::vector<std::uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> Pattern(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  // 7·i repeats every 256 bytes. The i/251 term shifts it by one every 251 bytes, so a byte lost
  // at any point changes what follows. At i = 251: (1757 + 1) & 0xFF = 222 rather than 221.
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

TEST_F(SerialHost, EachPortIsATerminalWhoseTextTheCameraEchoes) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(BuildRegisterMap(0), QELHW_OK);
  ASSERT_EQ(BuildRegisterMap(1), QELHW_OK);
  EXPECT_FALSE(TerminalPath(0, 0).empty());
  EXPECT_FALSE(TerminalPath(1, 1).empty());
  // Board 0's terminal was published as port 0, but no second name file exists for it.
  EXPECT_FALSE(std::filesystem::exists(NameFile(0, 1)));  // the first board has one port

  const int fd = OpenPort(1, 0, 115200);
  ASSERT_GE(fd, 0);
  // Divisor 26 is 115200 baud. Writing waits for it, so no byte goes out at the old rate.
  WaitForUart(1, 0, [](const ControlUartView& v) { return (v.control & kDivisorMask) == 26; });
  // More than the transmit FIFO holds: the writer really waits for it.
  std::string line;
  // Digits 0-9 give 17 bytes each and 10-11 give 18, so 206 bytes in all.
  for (int i = 0; i < 12; ++i) line += "camera command " + std::to_string(i) + "\r";
  const std::vector<std::uint8_t> sent = Text(line);
  ASSERT_TRUE(WriteTerminal(fd, sent));
  // The default peer echoes what it hears, so the whole line must come back in order within 30 s.
  EXPECT_EQ(ReadTerminal(fd, sent.size(), 30s), sent);
  std::vector<std::uint8_t> heard;
  // What the camera side received, compared whole, shows the UART sent every byte once and in
  // order.
  ASSERT_EQ(plat::testing::board_control_uart_heard(1, 0, &heard), plat::board::kControlOk);
  EXPECT_EQ(heard, sent);
  ControlUartView view{};
  ASSERT_EQ(plat::testing::board_control_uart_view(1, 0, &view), plat::board::kControlOk);
  // The rate the camera measured follows from divisor 26 counting 27: 50,000,000 / 432 = 115740.
  EXPECT_EQ(view.heard_baud, 50000000u / (16 * 27));
}

TEST_F(SerialHost, ScriptedCameraAnswersEachCommand) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(BuildRegisterMap(0), QELHW_OK);
  const std::vector<std::uint8_t> reply = Text("OK>");
  // The reply mode is set before the port opens, so the very first command is answered with "OK>"
  // instead of being echoed.
  ASSERT_EQ(plat::testing::board_control_uart_set_peer(0, 0, UartPeerMode::kReply, reply), plat::board::kControlOk);
  const int fd = OpenPort(0, 0);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteTerminal(fd, Text("gain 3\r")));
  // Only the three reply bytes are read. An echo of "gain 3\r" would not match them.
  EXPECT_EQ(ReadTerminal(fd, reply.size(), 30s), reply);
}

struct LineCase {
  std::uint32_t baud;
  int dataBits;
  TerminalParity parity;
  std::uint32_t divisor;
  std::uint32_t lineBits;  // bit 9 and bits 10-11
};

TEST_F(SerialHost, TerminalSettingsProgramTheUart) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(BuildRegisterMap(1), QELHW_OK);
  const int fd = OpenPort(1, 1);
  ASSERT_GE(fd, 0);
  // Worked divisors: 9600 gives 50,000,000 / 153,600 ≈ 325.5, so 326 counts, written as 325. 57600
  // gives ≈ 54.3, so 54, written as 53.
  const LineCase cases[] = {
      {115200, 8, TerminalParity::kNone, 26, kEightBits},
      {9600, 8, TerminalParity::kNone, 325, kEightBits},
      {57600, 8, TerminalParity::kNone, 53, kEightBits},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.baud);
    ASSERT_TRUE(SetTerminalLine(fd, c.baud, c.dataBits, c.parity));
    // Both the divisor and the line bits must match before the case is judged, since the UART is
    // programmed after the terminal call returns.
    const ControlUartView view = WaitForUart(1, 1, [&](const ControlUartView& v) {
      return (v.control & kDivisorMask) == c.divisor && (v.control & (kEightBits | kParityBits)) == c.lineBits;
    });
    EXPECT_EQ(view.control & kDivisorMask, c.divisor);
    EXPECT_EQ(view.control & (kEightBits | kParityBits), c.lineBits);
  }
  // A rate whose divisor would not fit is refused: the UART keeps the last one.
  ASSERT_TRUE(SetTerminalLine(fd, 6000, 8, TerminalParity::kNone));
  EXPECT_TRUE(machine_log_shows({"Yat_SerialSetBaudRate => Unsupported Baud Rate Board(1), Port(1) @6000"}));
  ControlUartView view{};
  ASSERT_EQ(plat::testing::board_control_uart_view(1, 1, &view), plat::board::kControlOk);
  // 53 is the 57600 divisor from the last accepted case.
  EXPECT_EQ(view.control & kDivisorMask, 53u);
}

TEST_F(SerialHost, ManagerStartedAfterTheDriverGetsThePortsThroughItsCallback) {
  // The host is asked to start the serial-port manager late, after the driver.
  ASSERT_NO_FATAL_FAILURE(Start({"--qelserial-late"}));
  ASSERT_EQ(BuildRegisterMap(1), QELHW_OK);
  // When the map is built, the driver finds no manager, so board 1 publishes no terminal.
  EXPECT_TRUE(machine_log_shows({"GetSerialMgrDeviceObject => QelSerial Driver Not Running"}));
  // 200 ms is enough to show the name file is still absent without waiting the full 30 s.
  EXPECT_TRUE(TerminalPath(1, 0, 200ms).empty());
  // SIGUSR1 makes the host start the manager. The log lines that follow show it creating both of
  // board 1's ports.
  ASSERT_EQ(::kill(host_->pid(), SIGUSR1), 0);
  EXPECT_TRUE(machine_log_shows({"QelSerialCreatePorts => Board(1): Client Serial Port(0) Created",
                                 "QelSerialCreatePorts => Board(1): Client Serial Port(1) Created"}));
  const int fd = OpenPort(1, 1);
  ASSERT_GE(fd, 0);
  const std::vector<std::uint8_t> sent = Text("late but there\r");
  ASSERT_TRUE(WriteTerminal(fd, sent));
  EXPECT_EQ(ReadTerminal(fd, sent.size(), 30s), sent);
}

TEST_F(SerialHost, FullSoftwareFifoDropsTheNewestBytesAndRaisesOverflow) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(BuildRegisterMap(1), QELHW_OK);
  const int fd = OpenPort(1, 0);
  ASSERT_GE(fd, 0);
  // The camera starts sending only after bit 0x2000 of the control word appears.
  WaitForUart(1, 0, [](const ControlUartView& v) { return (v.control & 0x2000) != 0; });
  // Nobody reads the terminal: its buffer, then the shared ring, then the software FIFO fill up.
  const std::vector<std::uint8_t> sent = Pattern(200000);
  ASSERT_EQ(plat::testing::board_control_uart_camera_send(1, 0, sent), plat::board::kControlOk);
  // Both log lines must appear: one where the bytes are dropped and one where the overflow is
  // raised.
  EXPECT_TRUE(machine_log_shows({"Yat_SerialInterruptRequest => UART Software Fifo Overflow: Board(1), Port(0)"}));
  EXPECT_TRUE(machine_log_shows({"Yat_SerialRxDataReady => UART Fifo Overflow: Board(1), Port(0): (0x2)"}));
  // Reading starts only after the overflow. It stops once nothing has arrived for 2 s.
  const std::vector<std::uint8_t> got = ReadTerminalUntilQuiet(fd, 2s);
  ASSERT_LT(got.size(), sent.size());
  // What the software FIFO held arrived whole: the bytes dropped were those
  // that found it full.
  constexpr std::size_t kKept = 4095;
  // The first 4095 bytes received must equal the first 4095 sent. Dropping the oldest bytes
  // instead would make this prefix differ.
  ASSERT_GE(got.size(), kKept);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + kKept, sent.begin()));
}

TEST_F(SerialHost, MissingSecondUartCannotConnectAndAnOpenPortBlocksTheReload) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(BuildRegisterMap(1), QELHW_OK);
  // Board 1's inputs at 0x1400 are changed before port 1 opens. Its connect then fails, although
  // the terminal still opens.
  ASSERT_EQ(plat::testing::board_control_set_inputs(1, 0x1400, 0), plat::board::kControlOk);
  ASSERT_GE(OpenPort(1, 1), 0);
  EXPECT_TRUE(machine_log_shows({"QelSerialConnect => CustomInit failed: Board(1), Port(1): (0xfffffffb)"}));

  const int fd = OpenPort(1, 0);
  ASSERT_GE(fd, 0);
  WaitForUart(1, 0, [](const ControlUartView& v) { return (v.control & 0x2000) != 0; });
  // With port 0 connected, a reload of board 1 is refused rather than pulling the FPGA from under
  // the open port.
  EXPECT_EQ(Reload(1), QELHW_ERROR_RESOURCE_IN_USE);
  // The connected-port value the reload reports is 0x1, with only port 0 connected.
  EXPECT_TRUE(machine_log_shows({"IOCTRL_RELOAD, serialPortConnected(0x1)"}));
}

}  // namespace
