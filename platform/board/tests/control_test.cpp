/*
 * Tests the board control server from the client side. SetUp creates two boards and starts the
 * server on them with a removal hook, and TearDown stops it before destroying them. Each test
 * makes board_control_* calls and checks both the returned status and the boards' own state, read
 * directly through config_read, board_location and board_bars. The later tests talk to the socket
 * with raw bytes or run the plat-boards tool as a child process. The last test starts no server at
 * all.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/board/dma/board_dma.h"
#include "platform/board/control/control_server.h"
#include "platform/board/registers/interrupt_block.h"
#include "platform/board/tests/board_fixture.h"
#include "platform/kernel/memory/physical_memory.h"
#include "platform/win/machine/machine.h"
#include "platform/testing/board_control.h"
#include "platform/testing/child_process.h"

namespace plat::board {
namespace {

using namespace plat::testing;

// Two boards served as the kernel host serves them; removal goes to a hook
// that records it, as the host's Plug and Play would.
class ControlTest : public ::testing::Test {
 protected:
  // The index given to board_create matches the array slot: board 0 is FolvantX4Full and board 1
  // is FolvantX4Dual. The hook depends on this when it checks that self->boards[index] is the
  // board it was handed.
  void SetUp() override {
    boards = {board_create(BoardConfig{"FolvantX4Full"}, 0), board_create(BoardConfig{"FolvantX4Dual"}, 1)};
    BoardControlHooks hooks;
    hooks.context = this;
    // While refuse_removal is set, the hook returns nonzero (0x0BAD), and the client then sees
    // kControlRefused. Only an accepted removal is recorded in `removed`.
    hooks.remove_board = [](void* context, int index, Board* board) -> std::int32_t {
      auto* self = static_cast<ControlTest*>(context);
      if (self->refuse_removal) return 0x0BAD;
      self->removed.push_back(index);
      EXPECT_EQ(board, self->boards[index]);
      return 0;
    };
    ASSERT_TRUE(board_control_start(boards, hooks));
  }
  // Stops the server first, then destroys the boards it was serving.
  void TearDown() override {
    board_control_stop();
    for (Board* board : boards) board_destroy(board);
  }

  plat::testing::ScopedMachine machine;
  std::array<Board*, 2> boards{};
  std::vector<int> removed;
  bool refuse_removal = false;
};

// Listing entries come back in board index order, with each board's bus location and its bridge's
// location.
TEST_F(ControlTest, ListsBoardsWithTheirLocations) {
  std::vector<BoardListing> listing;
  ASSERT_EQ(board_control_list(&listing), kControlOk);
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[0].model, "FolvantX4Full");
  EXPECT_EQ(listing[1].model, "FolvantX4Dual");
  EXPECT_TRUE(listing[1].present);
  EXPECT_EQ(listing[1].location.bus, board_location(boards[1]).bus);
  EXPECT_EQ(listing[1].bridge.device, board_bridge_location(boards[1]).device);
}

TEST_F(ControlTest, ConfigAndRegistersRoundTrip) {
  std::uint32_t value = 0;
  // A 2-byte read of the subsystem ID gives 0x1002, the same value the tool later prints as
  // 0x11ec:0x1002. The trailing true on the next call reads the bridge's config space, whose
  // secondary bus is the board's own bus.
  ASSERT_EQ(board_control_config_read(1, kCfgSubsystemId, 2, &value), kControlOk);
  EXPECT_EQ(value, 0x1002u);
  ASSERT_EQ(board_control_config_read(1, kCfgSecondaryBus, 1, &value, true), kControlOk);
  EXPECT_EQ(value, board_location(boards[1]).bus);
  ASSERT_EQ(board_control_config_write(0, kCfgInterruptLine, 1, 0x2A), kControlOk);
  EXPECT_EQ(config_read(boards[0], kCfgInterruptLine, 1), 0x2Au);

  // Master enable is set first, so raising status bit 0x40 asserts the interrupt. Writing the
  // value that was read back to the status register drops the assertion again.
  ASSERT_EQ(board_control_register_write(0, kRegInterruptMask, kMaskMasterEnable), kControlOk);
  ASSERT_EQ(board_control_raise_status(0, kRegMainStatus, 0x40), kControlOk);
  bool asserted = false;
  ASSERT_EQ(board_control_interrupt_asserted(0, &asserted), kControlOk);
  EXPECT_TRUE(asserted);
  ASSERT_EQ(board_control_register_read(0, kRegMainStatus, &value), kControlOk);
  EXPECT_EQ(value, 0x40u);
  ASSERT_EQ(board_control_register_write(0, kRegMainStatus, value), kControlOk);
  ASSERT_EQ(board_control_interrupt_asserted(0, &asserted), kControlOk);
  EXPECT_FALSE(asserted);

  // raise_status on an offset that is not a status register is a bad request, and board 7 does not
  // exist. A 4-byte read at offset 0 of board 0's bridge succeeds.
  EXPECT_EQ(board_control_raise_status(0, 0x400, 1), kControlBadRequest);
  EXPECT_EQ(board_control_register_read(7, 0x400, &value), kControlNoSuchBoard);
  EXPECT_EQ(board_control_config_read(0, 0, 4, &value, true), kControlOk);
}

// While the board is marked vanished, config and register reads both return all ones. Clearing the
// flag brings back the vendor ID 0x11EC.
TEST_F(ControlTest, VanishedKnobReachesTheBoard) {
  ASSERT_EQ(board_control_set_vanished(1, true), kControlOk);
  std::uint32_t value = 0;
  ASSERT_EQ(board_control_config_read(1, kCfgVendorId, 4, &value), kControlOk);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  ASSERT_EQ(board_control_register_read(1, 0x10014, &value), kControlOk);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  ASSERT_EQ(board_control_set_vanished(1, false), kControlOk);
  ASSERT_EQ(board_control_config_read(1, kCfgVendorId, 2, &value), kControlOk);
  EXPECT_EQ(value, 0x11ECu);
}

// A refused removal leaves the board in place. The accepted one reaches the hook exactly once, and
// from then on the board answers kControlBoardRemoved, even to a second remove, and lists as not
// present.
TEST_F(ControlTest, RemoveGoesThroughTheHookOnce) {
  refuse_removal = true;
  EXPECT_EQ(board_control_remove(0), kControlRefused);
  refuse_removal = false;
  ASSERT_EQ(board_control_remove(0), kControlOk);
  EXPECT_EQ(removed, std::vector<int>{0});
  std::uint32_t value = 0;
  EXPECT_EQ(board_control_register_read(0, 0x400, &value), kControlBoardRemoved);
  EXPECT_EQ(board_control_remove(0), kControlBoardRemoved);
  std::vector<BoardListing> listing;
  ASSERT_EQ(board_control_list(&listing), kControlOk);
  EXPECT_FALSE(listing[0].present);
  EXPECT_TRUE(listing[1].present);
}

TEST_F(ControlTest, DmaWriteLandsInHostMemory) {
  // Starts a 1 MiB physical pool and takes two contiguous pages below the 0xFFFFFFFF limit. It
  // then writes 5000 bytes, byte i being (i*7) mod 256, starting 100 bytes into the block.
  ASSERT_TRUE(plat::kernel::physmem_start(1 << 20));
  plat::kernel::ContiguousBlock block{};
  ASSERT_TRUE(plat::kernel::physmem_allocate(2 * plat::kernel::kPageSize, 0xFFFFFFFF, &block));
  std::vector<std::byte> bytes(5000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(i * 7);
  ASSERT_EQ(board_control_dma_write(1, block.physical + 100, bytes), kControlOk);
  EXPECT_EQ(std::memcmp(static_cast<std::byte*>(block.kernel_address) + 100, bytes.data(), bytes.size()), 0);

  // A board that may not master the bus, and addresses without memory, write nothing.
  config_write(boards[1], kCfgCommand, 2, kCommandMemorySpace);
  // Only memory space is enabled in the command register, so bus mastering is off: the write is
  // refused and the block's first byte stays zero.
  EXPECT_EQ(board_control_dma_write(1, block.physical, bytes), kControlRefused);
  EXPECT_EQ(static_cast<std::byte*>(block.kernel_address)[0], std::byte{0});
  EXPECT_EQ(board_control_dma_write(0, 0x1000, bytes), kControlRefused);
  plat::kernel::physmem_free(block);
  plat::kernel::physmem_stop();
}

// Raw bytes on the socket, as a broken or hostile client would send them.
int connect_raw() {
  // Connects straight to the server's socket at machine_path, copying the path into sun_path
  // together with its terminating zero.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = plat::machine_path(kControlSocketName);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Three malformed clients come first: one sends 3 bytes and closes, one sends a DMA write with
// payload_size 0xFFFFFFFF, and one sends unknown command 999. The last two each get a whole reply
// with kControlBadRequest. The closing list call shows the server still answers.
TEST_F(ControlTest, MalformedRequestsDoNotStopTheServer) {
  const int truncated = connect_raw();
  ASSERT_EQ(::write(truncated, "abc", 3), 3);
  ::close(truncated);

  const int oversized = connect_raw();
  ControlRequest request{};
  request.command = kControlDmaWrite;
  request.payload_size = 0xFFFFFFFF;
  ASSERT_EQ(::write(oversized, &request, sizeof request), static_cast<ssize_t>(sizeof request));
  ControlReply reply{};
  ASSERT_EQ(::read(oversized, &reply, sizeof reply), static_cast<ssize_t>(sizeof reply));
  EXPECT_EQ(reply.status, kControlBadRequest);
  ::close(oversized);

  const int unknown = connect_raw();
  request = ControlRequest{};
  request.command = 999;
  request.board = 0;
  ASSERT_EQ(::write(unknown, &request, sizeof request), static_cast<ssize_t>(sizeof request));
  ASSERT_EQ(::read(unknown, &reply, sizeof reply), static_cast<ssize_t>(sizeof reply));
  EXPECT_EQ(reply.status, kControlBadRequest);
  ::close(unknown);

  std::vector<BoardListing> listing;
  EXPECT_EQ(board_control_list(&listing), kControlOk);
}

// The tool of the main job, run as its own process against the served boards.
TEST_F(ControlTest, PlatBoardsPrintsEachBoardsConfiguration) {
  // Reads the tool's output until the first empty line, then expects exit status 0. The collected
  // output is attached to every failure message.
  ChildProcess tool(sibling_program("plat-boards"), {});
  std::string output;
  for (std::string line = tool.read_line(); !line.empty(); line = tool.read_line()) output += line + "\n";
  EXPECT_EQ(tool.wait(), 0) << output;
  // The expected lines cover both bus locations, the IDs and class, BAR 0's address and size, the
  // interrupt pin and line, the link width and speed, and the bridge's bus numbers.
  for (const char* expected :
       {"2 board(s)", "board 0: FolvantX4Full at 01:00.0", "board 1: FolvantX4Dual at 02:00.0",
        "vendor 0x11ec device 0x0c42 subsystem 0x11ec:0x1002 class 0x040000",
        "bar0: 0xe0100000 memory size 0x20000", "interrupt: pin INTA line 17", "link: x4 2.5 GT/s (max x4 2.5 GT/s)",
        "bridge 00:02.0", "buses primary 0 secondary 2 subordinate 2"})
    EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
  // The probe left the BAR where the bus put it.
  EXPECT_EQ(board_bars(boards[1]).at(0).bus_address, 0xE0100000u);
}

// This test has no fixture, so no server is running and the client reports kControlUnreachable.
TEST(ControlClient, NoServerIsUnreachable) {
  plat::testing::ScopedMachine machine;
  std::vector<BoardListing> listing;
  EXPECT_EQ(board_control_list(&listing), kControlUnreachable);
}

}  // namespace
}  // namespace plat::board
