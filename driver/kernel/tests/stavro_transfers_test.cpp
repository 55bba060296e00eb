// Transfers through the real path: the test process is the client, its own
// memory holds the host buffers, and frames injected at the board's input
// travel AL -> on-board memory -> LB -> BH into them.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "driver/kernel/records/YatMessages.h"
#include "driver/kernel/tests/stavro_host_fixture.h"
#include "driver/kernel/tests/transfer_setup.h"
#include "driver/user/requests/QelHwStatus.h"
#include "platform/board/dma/dma_frames.h"
#include "platform/support/machine_log.h"
#include "platform/testing/board_control.h"
#include "platform/testing/child_process.h"
#include "platform/testing/kernel_host.h"
#include "platform/win/objects/objects.h"

namespace {

using namespace std::chrono_literals;
using transfer_test::Frame;
using transfer_test::TransferSetup;

// Event source passed in YatEventRoute to route transfer events to the registered message.
constexpr std::uint32_t kRouteHostDma = 7;
constexpr std::uint32_t kRouteAllBit = 0x80000000;
// Bit of a transfer message's flags that is set in the message that ends a frame.
constexpr std::uint32_t kFlagEnd = 1u << 23;

// Helpers that drive a TransferSetup through its set-up in order, inject frames at board 0's
// input, and compare host buffers with the board's camera pattern.
class StavroTransfers : public StavroBoardTest {
 protected:

  // The whole set-up of one transfer with two host buffers.
  void Build(TransferSetup& t, std::uint32_t mode, bool narrow = false) {
    // Makes the set-up's device calls come as from a 32-bit caller.
    if (narrow) plat::set_device_caller_width(true);
    // Order: on-board memory for one frame, the transfer handle, two host buffers, then the BH, LB
    // and AL parts. An ASSERT here ends only Build, so callers check HasFatalFailure afterwards.
    ASSERT_EQ(t.InitOnboard(frame_.Bytes()), QELHW_OK);
    ASSERT_EQ(t.Create(), QELHW_OK);
    ASSERT_NE(t.Handle(), 0u);
    t.MakeBuffers(frame_, 2);
    ASSERT_EQ(t.SetBh(frame_, mode), QELHW_OK);
    ASSERT_EQ(t.SetLb(frame_), QELHW_OK);
    ASSERT_EQ(t.SetAl(frame_), QELHW_OK);
  }

  // Injects frame number with the fixture's geometry at board 0 and returns how many host buffers
  // the board reports filled: 1 when delivered, 0 when dropped.
  std::uint32_t Inject(std::uint32_t number) {
    std::uint32_t filled = 0;
    const plat::board::ControlFrame record{0, frame_.width, frame_.height, YatBytesPerPixel(frame_.format), number};
    EXPECT_EQ(plat::testing::board_control_inject_frame(0, record, &filled), plat::board::kControlOk);
    return filled;
  }

  // Whether host buffer i holds frame `number` of the pattern.
  ::testing::AssertionResult Holds(TransferSetup& t, std::size_t i, std::uint32_t number) {
    const std::uint32_t lineBytes = frame_.width * YatBytesPerPixel(frame_.format);
    for (std::uint32_t at = 0; at < frame_.Bytes(); ++at) {
      const std::uint8_t want = plat::board::camera_pattern(0, 0, number, at % lineBytes, at / lineBytes);
      if (t.Buffer(i).memory[at] != want)
        return ::testing::AssertionFailure() << "buffer " << i << " byte " << at << " is " << int(t.Buffer(i).memory[at])
                                             << ", frame " << number << " has " << int(want);
    }
    return ::testing::AssertionSuccess();
  }
  // True when every one of the first bytes bytes of buffer i is zero.
  static bool Untouched(TransferSetup& t, std::size_t i, std::uint32_t bytes) {
    for (std::uint32_t at = 0; at < bytes; ++at)
      if (t.Buffer(i).memory[at] != 0) return false;
    return true;
  }
  // Buffer i is armed while bit stateBit of its state word is set; after a fill the tests expect
  // it clear.
  static bool Armed(const TransferSetup& t, std::size_t i) {
    return (t.StateWord(i) >> t.Record(i).stateBit & 1) != 0;
  }

  Frame frame_;
};

// Frame 5 fills buffer 0, leaves buffer 1 untouched and arms it next. The end of the transfer
// signals the registered event, and the fetched message carries the end flag, line size, line
// count and buffer index 0.
TEST_F(StavroTransfers, AFrameTravelsIntoTheClientsBufferAndEndsWithAMessage) {
  TransferSetup t(device_, false);
  Build(t, 0);
  if (HasFatalFailure()) return;
  plat::Handle event = plat::create_event(nullptr, false, false, nullptr);
  YatEventRegistration registration{{0, 0}, YAT_MSG_TYPE_TRANSFER, event};
  ASSERT_EQ(Ask(YAT_IOCTRL_REGISTER_EVENT, registration, 4).status, QELHW_OK);
  ASSERT_EQ(Ask(YAT_IOCTRL_ROUTE_EVENT, YatEventRoute{Board(0), 0, kRouteHostDma, kRouteAllBit}, 4).status, QELHW_OK);
  ASSERT_EQ(t.Record(0).mapFailed, 0);
  EXPECT_TRUE(Armed(t, 0));
  ASSERT_EQ(t.Command(YAT_IOCTRL_START_AUTO_XFER), QELHW_OK);

  EXPECT_EQ(Inject(5), 1u);
  EXPECT_TRUE(Holds(t, 0, 5));
  EXPECT_TRUE(Untouched(t, 1, frame_.Bytes()));
  EXPECT_FALSE(Armed(t, 0));
  EXPECT_TRUE(Armed(t, 1));

  // Waits up to 30 seconds for the message event.
  ASSERT_EQ(plat::wait_for_object(event, 30000), plat::kWaitObject0);
  YatTransferMessage message{};
  // The request carries message's address, and the driver writes the message there.
  YatMsgRequest fetch{Board(0), YAT_MSG_TYPE_TRANSFER, sizeof message, reinterpret_cast<std::uintptr_t>(&message)};
  ASSERT_EQ(Ask(YAT_IOCTRL_GET_MESSAGE, fetch, 4).status, QELHW_OK);
  EXPECT_NE(message.flags & kFlagEnd, 0u);
  EXPECT_EQ(message.word2, frame_.width * YatBytesPerPixel(frame_.format));  // bytes of a line
  EXPECT_EQ(message.word3, frame_.height);                                     // lines written
  // The low 17 bits of word0 hold the buffer index.
  EXPECT_EQ(message.word0 & 0x1FFFF, 0u);  // buffer 0
  EXPECT_NE(message.tag & YAT_MSG_PRESENT, 0u);
  EXPECT_EQ(t.Destroy(), QELHW_OK);
  plat::close_handle(event);
}

TEST_F(StavroTransfers, PositionAndCycleModeChooseTheNextBufferAndAbortStops) {
  TransferSetup t(device_, false);
  Build(t, 0);
  if (HasFatalFailure()) return;
  // Mode 4 loops on the selected buffer, which must be armed again to refill.
  ASSERT_EQ(t.CycleMode(4), QELHW_OK);
  // Selects buffer 1 of the BH part as the next to fill.
  ASSERT_EQ(t.Position(YAT_DMA_TYPE_BH, 0, 1), QELHW_OK);
  ASSERT_EQ(t.Command(YAT_IOCTRL_START_AUTO_XFER), QELHW_OK);
  EXPECT_EQ(Inject(1), 1u);
  EXPECT_TRUE(Holds(t, 1, 1));
  EXPECT_EQ(Inject(2), 0u);  // not armed: dropped
  // Re-arms buffer 1, so frame 3 fills it again.
  t.Rearm(1);
  EXPECT_EQ(Inject(3), 1u);
  EXPECT_TRUE(Holds(t, 1, 3));
  EXPECT_TRUE(Untouched(t, 0, frame_.Bytes()));

  // Mode 0 rings through both buffers, armed or not.
  ASSERT_EQ(t.CycleMode(0), QELHW_OK);
  // Restarting at buffer 0 in mode 0, frames 4, 5 and 6 go to buffers 0, 1 and 0, so buffer 0 ends
  // with 6 and buffer 1 with 5.
  ASSERT_EQ(t.Position(YAT_DMA_TYPE_BH, 0, 0), QELHW_OK);
  ASSERT_EQ(t.Command(YAT_IOCTRL_START_AUTO_XFER), QELHW_OK);
  EXPECT_EQ(Inject(4), 1u);
  EXPECT_EQ(Inject(5), 1u);
  EXPECT_EQ(Inject(6), 1u);
  EXPECT_TRUE(Holds(t, 0, 6));
  EXPECT_TRUE(Holds(t, 1, 5));

  ASSERT_EQ(t.Command(YAT_IOCTRL_ABORT_XFER), QELHW_OK);
  // After the abort frame 7 is dropped, and buffer 1 keeps frame 5.
  EXPECT_EQ(Inject(7), 0u);
  EXPECT_TRUE(Holds(t, 1, 5));
  // A part type of 3 is refused as an invalid parameter.
  EXPECT_EQ(t.Position(3, 0, 0), QELHW_ERROR_PARAMETER_INVALID);
  // START_XFER and STOP_XFER are answered with the ioctl-function error, even for a valid handle.
  EXPECT_EQ(t.Command(YAT_IOCTRL_START_XFER), QELHW_ERROR_IOC_FUNCTION);
  EXPECT_EQ(t.Command(YAT_IOCTRL_STOP_XFER), QELHW_ERROR_IOC_FUNCTION);
  EXPECT_EQ(t.Destroy(), QELHW_OK);
  // After the destroy the handle names no transfer.
  EXPECT_EQ(t.Command(YAT_IOCTRL_START_AUTO_XFER), QELHW_ERROR_PARAMETER_INVALID);  // gone
}

// The descriptors of the BH chain, read through the diagnostic mapping.
struct Descriptors {
  // Copies of the first descriptors of the chain; empty when no mapping came back.
  std::vector<YatHostDescriptor> list;
};

class StavroDescriptors : public StavroTransfers {
 protected:
  // Asks for a diagnostic user mapping of the BH part's descriptors. Reply bytes 4 to 11 hold its
  // user address (0 when none), the descriptors start 32 bytes into the mapping, and count of them
  // are copied out.
  Descriptors HostChain(TransferSetup& t, std::uint32_t count) {
    YatDbgMapDescRecord in{Board(0), t.Handle(), YAT_DMA_TYPE_BH, 0, 0, 0};
    StavroReply reply = Ask(YAT_IOCTRL_DBG_MAP_DESC, in, 12);
    std::uint64_t user = 0;
    std::memcpy(&user, reply.bytes.data() + 4, 8);
    Descriptors d;
    if (user == 0) return d;
    d.list.resize(count);
    std::memcpy(d.list.data(), reinterpret_cast<const std::uint8_t*>(user) + 32, count * sizeof(YatHostDescriptor));
    return d;
  }
};

// Two 100-byte lines: both descriptors carry bits 26 and 27 and a count of 100, the first also bit
// 24 and the last bit 25. With 16-byte descriptors, the head's next is head + 16 and the last's
// next is head, hence the + 16, and the second line starts 100 bytes after the first.
TEST_F(StavroDescriptors, TwoLinesInOnePageGiveTwoMarkedDescriptorsInARing) {
  frame_ = Frame{100, 2, 1};
  TransferSetup t(device_, false);
  ASSERT_EQ(t.Create(), QELHW_OK);
  t.MakeBuffers(frame_, 1);
  ASSERT_EQ(t.SetBh(frame_, 0), QELHW_OK);
  const Descriptors d = HostChain(t, 2);
  ASSERT_EQ(d.list.size(), 2u);
  EXPECT_EQ(d.list[0].control, (1u << 24 | 1u << 26 | 1u << 27 | 100));
  EXPECT_EQ(d.list[1].control, (1u << 25 | 1u << 26 | 1u << 27 | 100));
  EXPECT_EQ(d.list[1].next + 16, d.list[0].next);  // the last closes on the head
  EXPECT_EQ(d.list[1].addressLow - d.list[0].addressLow, 100u);
}

// A 3000-byte line placed to start 1000 bytes before a 4096-byte boundary: the first descriptor
// covers 1000 bytes, and the second covers the remaining 2000 from the boundary.
TEST_F(StavroDescriptors, ALineCrossingAPageIsCutAtTheBoundary) {
  frame_ = Frame{3000, 1, 1};
  TransferSetup t(device_, false);
  ASSERT_EQ(t.Create(), QELHW_OK);
  t.MakeBuffers(frame_, 1, 4096 - 1000);
  ASSERT_EQ(t.SetBh(frame_, 0), QELHW_OK);
  const Descriptors d = HostChain(t, 2);
  ASSERT_EQ(d.list.size(), 2u);
  EXPECT_EQ(d.list[0].control & YAT_HOST_COUNT_MASK, 1000u);
  EXPECT_EQ(d.list[1].control & YAT_HOST_COUNT_MASK, 2000u);
  EXPECT_EQ((d.list[1].addressLow) % 4096, 0u);
}

TEST_F(StavroDescriptors, AnAlLineIsCutAtA2048ByteBoundaryOfOnboardMemory) {
  TransferSetup t(device_, false);
  Build(t, 0);  // lines of 1280 bytes: line 1 crosses 2048
  if (HasFatalFailure()) return;
  ASSERT_EQ(t.Command(YAT_IOCTRL_START_AUTO_XFER), QELHW_OK);
  std::uint32_t entryAddress = 0;
  // Reads an on-board address from board register 0x701C; word 1 of the entry stored there is the
  // address of the AL descriptor chain, which is read next.
  ASSERT_EQ(plat::testing::board_control_register_read(0, 0x701C, &entryAddress), plat::board::kControlOk);
  std::uint32_t entry[8] = {};
  YatIocMemoryIn read{Board(0), entryAddress, reinterpret_cast<std::uintptr_t>(entry), sizeof entry, 0};
  ASSERT_EQ(Ask(YAT_IOCTRL_READ_MEMORY, read, 4).status, QELHW_OK);
  YatLocalDescriptor chain[4] = {};
  read = YatIocMemoryIn{Board(0), entry[1], reinterpret_cast<std::uintptr_t>(chain), sizeof chain, 0};
  ASSERT_EQ(Ask(YAT_IOCTRL_READ_MEMORY, read, 4).status, QELHW_OK);
  EXPECT_EQ(chain[0].control & 0xFFF, 1280u);
  EXPECT_EQ(chain[1].control & 0xFFF, 768u);
  EXPECT_EQ(chain[2].control & 0xFFF, 512u);
  EXPECT_EQ(chain[2].address, 2048u);
  EXPECT_NE(chain[1].control & YAT_AL_LINE_START, 0u);
  EXPECT_NE(chain[2].control & YAT_AL_LINE_END, 0u);
  EXPECT_EQ(t.Destroy(), QELHW_OK);
}

// A 32-bit client's handle has its top bit set, and its transfer fills and disarms buffer 0 like a
// 64-bit one.
TEST_F(StavroTransfers, AThirtyTwoBitClientUsesItsOwnRecordsAndHandleIndices) {
  TransferSetup t(device_, true);
  Build(t, 0, true);
  if (HasFatalFailure()) return;
  EXPECT_EQ(t.Handle() & 0x80000000u, 0x80000000u);
  ASSERT_EQ(t.Record(0).mapFailed, 0);
  ASSERT_EQ(t.Command(YAT_IOCTRL_START_AUTO_XFER), QELHW_OK);
  EXPECT_EQ(Inject(9), 1u);
  EXPECT_TRUE(Holds(t, 0, 9));
  EXPECT_FALSE(Armed(t, 0));
  std::uint8_t list[12] = {};
  // Twelve bytes hold the status word and one 8-byte entry, whose low word must be this handle.
  EXPECT_EQ(AskBytes(YAT_IOCTRL_DBG_GET_XFER_HANDLES, nullptr, 0, sizeof list).Word(4), t.Handle());
  EXPECT_EQ(t.Destroy(), QELHW_OK);
  EXPECT_EQ(t.Command(YAT_IOCTRL_START_AUTO_XFER), QELHW_ERROR_PARAMETER_INVALID);
}

TEST_F(StavroTransfers, RecordsAreCheckedBeforeAnythingIsBuilt) {
  std::uint8_t short27[27] = {};
  std::memcpy(short27, &YAT_IOC_TARGET_BOARD, 4);
  // A 27-byte record that begins with the board target is refused as a buffer error.
  EXPECT_EQ(AskBytes(YAT_IOCTRL_SET_AL_XFERS, short27, sizeof short27, 4).status, QELHW_ERROR_IOC_BUFFER);
  // Another process's handle, or none, names no transfer of the caller.
  YatXferCommandRecord start{Board(0), 0x1234};
  EXPECT_EQ(Ask(YAT_IOCTRL_START_AUTO_XFER, start, 4).status, QELHW_ERROR_PARAMETER_INVALID);
  // An 11-byte output, too small for the status word plus one 8-byte entry, is refused.
  EXPECT_EQ(AskBytes(YAT_IOCTRL_DBG_GET_XFER_HANDLES, nullptr, 0, 11).status, QELHW_ERROR_IOC_BUFFER);
  TransferSetup t(device_, false);
  ASSERT_EQ(t.Create(), QELHW_OK);
  t.MakeBuffers(frame_, 1);
  YatBhBufferRecord record{};
  record.geometry = {frame_.width, frame_.height, frame_.format, 0, 0, frame_.width, frame_.height};
  YatBhElement element{16, 0, 1, reinterpret_cast<std::uintptr_t>(&record)};
  YatBhHeader header{0, 0, 1, 0, 0, 0, 0};
  YatBhXferRecord bh{Board(0), t.Handle(), reinterpret_cast<std::uintptr_t>(&header), 1,
                     reinterpret_cast<std::uintptr_t>(&element)};
  // Each variant is refused before anything is built: the record as first filled as an invalid
  // parameter, channel 8 as naming no board, and an elements pointer of 16 as an invalid
  // parameter.
  EXPECT_EQ(Ask(YAT_IOCTRL_SET_BH_XFERS, bh, 4).status, QELHW_ERROR_PARAMETER_INVALID);
  header.acqChannel = 8;
  EXPECT_EQ(Ask(YAT_IOCTRL_SET_BH_XFERS, bh, 4).status, QELHW_ERROR_NO_BOARD_FOUND);
  bh.elements = 16;  // not the caller's memory
  header.acqChannel = 0;
  EXPECT_EQ(Ask(YAT_IOCTRL_SET_BH_XFERS, bh, 4).status, QELHW_ERROR_PARAMETER_INVALID);
  EXPECT_EQ(t.Destroy(), QELHW_OK);
}

// The memory driver's count of locked buffers.
std::uint32_t LockedBuffers() {
  // Starts at all ones, so a failed query is not read as a count of zero.
  std::uint32_t count = 0xFFFFFFFF;
  EXPECT_EQ(plat::testing::board_control_locked_buffers(&count), plat::board::kControlOk);
  return count;
}

// Polls every 20 ms for up to 30 s, since the locks come back only as the client's close runs,
// which can be after the kill returns.
bool LocksBackTo(std::uint32_t count) {
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(20ms))
    if (LockedBuffers() == count) return true;
  return false;
}

// Starts the helper process and waits up to 60 s for its "ready" line.
std::unique_ptr<plat::testing::ChildProcess> TransferClient() {
  auto client = std::make_unique<plat::testing::ChildProcess>("stavro-helper-transfers", std::vector<std::string>{});
  EXPECT_EQ(client->read_line(60s), "ready");
  return client;
}

// The client's build locks two buffers and lists a handle. After a hard kill both locks come back,
// and the first listed entry is zero in both halves.
TEST_F(StavroTransfers, AKilledClientsTransfersAreDestroyedAndItsLocksReleased) {
  const std::uint32_t before = LockedBuffers();
  auto client = TransferClient();
  client->write_line("build");
  ASSERT_EQ(client->read_line(60s), "built 0");
  EXPECT_EQ(LockedBuffers(), before + 2);
  std::uint8_t list[20] = {};
  StavroReply built = AskBytes(YAT_IOCTRL_DBG_GET_XFER_HANDLES, nullptr, 0, sizeof list);
  // The first listed handle is nonzero in at least one of its two words.
  EXPECT_NE(built.Word(4) | built.Word(8), 0u);
  client->kill_hard();
  client.reset();
  EXPECT_TRUE(LocksBackTo(before)) << LockedBuffers() << " buffers still locked";
  StavroReply after = AskBytes(YAT_IOCTRL_DBG_GET_XFER_HANDLES, nullptr, 0, sizeof list);
  EXPECT_EQ(after.Word(4) | after.Word(8), 0u);
}

// A transfer belongs to the board it was created on: a request that names it
// with the other board's header is refused and changes nothing.
TEST_F(StavroTransfers, ARequestNamingATransferOfTheOtherBoardIsRefused) {
  const std::uint32_t before = LockedBuffers();
  // The transfer lives on board 0, while the second set-up only provides buffers, built with board
  // 1's header.
  TransferSetup own(device_, false, 0);
  ASSERT_EQ(own.Create(), QELHW_OK);
  own.MakeBuffers(frame_, 2);
  TransferSetup other(device_, false, 1);  // the same handle, sent with board 1's header
  other.MakeBuffers(frame_, 2);
  YatBhHeader header{0, 0, 1, 0, 0, 0, 0};
  YatBhBufferRecord records[2] = {};
  for (std::uint32_t i = 0; i < 2; ++i) {
    records[i].geometry = {frame_.width, frame_.height, frame_.format, 0, 0, frame_.width, frame_.height};
    records[i].lockRecord = reinterpret_cast<std::uintptr_t>(other.Buffer(i).entry + YAT_HOST_BUFFER_LOCK_OFFSET);
  }
  YatBhPiece region{1, {0, 0}, 0, 0, 0, 0, frame_.width, frame_.height};
  for (YatBhBufferRecord& record : records) {
    record.regionCount = 1;
    record.regions = reinterpret_cast<std::uintptr_t>(&region);
  }
  YatBhElement element{0, 0, 2, reinterpret_cast<std::uintptr_t>(records)};
  YatBhXferRecord bh{Board(1), own.Handle(), reinterpret_cast<std::uintptr_t>(&header), 1,
                     reinterpret_cast<std::uintptr_t>(&element)};
  // The BH request that names board 0's transfer under board 1's header is refused: no buffer is
  // locked and the record's state-word address stays 0.
  EXPECT_EQ(Ask(YAT_IOCTRL_SET_BH_XFERS, bh, 4).status, QELHW_ERROR_PARAMETER_INVALID);
  EXPECT_EQ(LockedBuffers(), before);
  const std::uint64_t mapped = records[0].stateWordAddress;  // a copy: the record is packed
  EXPECT_EQ(mapped, 0u);
  // Start and abort under board 1's header are refused as well.
  for (std::uint32_t code : {YAT_IOCTRL_START_AUTO_XFER, YAT_IOCTRL_ABORT_XFER})
    EXPECT_EQ(Ask(code, YatXferCommandRecord{Board(1), own.Handle()}, 4).status, QELHW_ERROR_PARAMETER_INVALID);
  EXPECT_EQ(Ask(YAT_IOCTRL_XFER_POSITION_XFER, YatXferPositionRecord{Board(1), own.Handle(), YAT_DMA_TYPE_BH, 0, 0}, 4)
                .status,
            QELHW_ERROR_PARAMETER_INVALID);
  EXPECT_EQ(Ask(YAT_IOCTRL_DESTROY_XFER, YatDestroyXferRecord{Board(1), own.Handle(), {}, 0}, 4).status,
            QELHW_ERROR_PARAMETER_INVALID);
  // Still whole on its own board.
  ASSERT_EQ(own.SetBh(frame_, 0), QELHW_OK);
  EXPECT_EQ(LockedBuffers(), before + 2);
  EXPECT_EQ(own.Destroy(), QELHW_OK);
  EXPECT_EQ(LockedBuffers(), before);
}

// A process holds at most 4096 transfers: the next is refused as one the
// driver has no memory for, with a line that says why, and the list request
// names each of them, in the order they were made.
TEST_F(StavroTransfers, AProcessHoldsAtMost4096Transfers) {
  // 4096 creations succeed; the 4097th is refused as insufficient memory and logged. The list
  // shows the handles in creation order, followed by a zero entry, and destroying handles[7]
  // leaves room for exactly one more.
  constexpr std::uint32_t kLimit = 4096;
  const auto make = [&](std::uint64_t* handle) {
    // The handle's low and high halves come from reply words 4 and 8.
    const StavroReply reply = Ask(YAT_IOCTRL_CREATE_XFER, YatCreateXferRecord{Board(0), 0}, sizeof(YatCreateXferOut));
    *handle = reply.Word(4) | std::uint64_t{reply.Word(8)} << 32;
    return reply.status;
  };
  std::vector<std::uint64_t> handles(kLimit);
  for (std::uint64_t& handle : handles) ASSERT_EQ(make(&handle), QELHW_OK);
  std::uint64_t refused = 0;
  EXPECT_EQ(make(&refused), QELHW_ERROR_INSUFFICIENT_MEMORY);
  EXPECT_TRUE(plat::testing::machine_log_shows({"No more than 4096 transfers in a process"}));
  // Room for the status word and 4097 entries, so the entry after the last handle can be checked
  // as 0.
  const StavroReply list = AskBytes(YAT_IOCTRL_DBG_GET_XFER_HANDLES, nullptr, 0, 4 + 8 * (kLimit + 1));
  for (std::uint32_t i = 0; i <= kLimit; ++i) {
    const std::uint64_t listed = list.Word(4 + 8 * i) | std::uint64_t{list.Word(8 + 8 * i)} << 32;
    ASSERT_EQ(listed, i < kLimit ? handles[i] : 0) << "entry " << i;
  }
  // One destroyed, one more may be made.
  ASSERT_EQ(Ask(YAT_IOCTRL_DESTROY_XFER, YatDestroyXferRecord{Board(0), handles[7], {}, 0}, 4).status, QELHW_OK);
  EXPECT_EQ(make(&handles[7]), QELHW_OK);
  EXPECT_EQ(make(&refused), QELHW_ERROR_INSUFFICIENT_MEMORY);
}

// A board that goes while a process holds transfers on it takes them along:
// their pages are unlocked before the board's extension goes.
TEST_F(StavroTransfers, ABoardRemovedUnderAProcessLeavesNoLockedPage) {
  // The client builds on board 1, whose removal unlocks both pages at once. The client's later
  // start and destroy both get no-board-found.
  const std::uint32_t before = LockedBuffers();
  auto client = TransferClient();
  client->write_line("build 1");
  ASSERT_EQ(client->read_line(60s), "built 0");
  EXPECT_EQ(LockedBuffers(), before + 2);
  ASSERT_EQ(plat::testing::board_control_remove(1), plat::board::kControlOk);
  EXPECT_EQ(LockedBuffers(), before);
  client->write_line("start");
  EXPECT_EQ(client->read_line(60s), "started " + std::to_string(QELHW_ERROR_NO_BOARD_FOUND));
  client->write_line("destroy");
  EXPECT_EQ(client->read_line(60s), "destroyed " + std::to_string(QELHW_ERROR_NO_BOARD_FOUND));
  client.reset();
  // The other board serves on.
  TransferSetup t(device_, false);
  // Board 0 still builds and destroys a transfer after board 1 is gone.
  Build(t, 0);
  EXPECT_EQ(t.Destroy(), QELHW_OK);
  // Waits for the lock count to return to its starting value, since the client was only reset, not
  // waited for.
  EXPECT_TRUE(LocksBackTo(before));
}

}  // namespace
