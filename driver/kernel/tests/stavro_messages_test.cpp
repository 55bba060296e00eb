// Messages and events through the real path: client processes, the kernel
// host with Stavro, and the simulated board raising statuses and posting
// host messages.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/kernel/records/YatMessages.h"
#include "driver/kernel/tests/stavro_host_fixture.h"
#include "driver/user/requests/QelHwStatus.h"
#include "platform/support/machine_log.h"
#include "platform/testing/board_control.h"
#include "platform/testing/child_process.h"
#include "platform/win/devices/device.h"
#include "platform/win/objects/objects.h"

namespace {

using plat::testing::ChildProcess;
using namespace std::chrono_literals;

// kFrameStatus is bit 15 (0x8000), raised in the status register at 0x404 to cause the frame event
// that kFrameEvent routes. Tests check bit 0 of the enable register kChannel0Enable to see whether
// that route is on.
constexpr std::uint32_t kFrameEvent = 0x4000000;       // channel 0: main status bit 15
constexpr std::uint32_t kFrameStatus = 0x8000;
constexpr std::uint32_t kChannel0Enable = 0x116C;

// Board 0 is already initialised by StavroBoardTest. Each request gets an output the size of
// YatIocStatus, and only the status word is kept.
class StavroMessages : public StavroBoardTest {
 protected:
  void TearDown() override {
    // Helper clients are destroyed before the base TearDown prints the log on failure and stops
    // the host.
    clients_.clear();
    StavroBoardTest::TearDown();
  }

  std::int32_t Send(std::uint32_t code, const void* input, std::uint32_t size) {
    return AskBytes(code, input, size, sizeof(YatIocStatus)).status;
  }
  // Route and unroute share one record; on only chooses the request code.
  std::int32_t Route(std::uint32_t index, std::uint32_t type, std::uint32_t bits, bool on = true) {
    YatEventRoute record{{YAT_IOC_TARGET_BOARD, 0}, index, type, bits};
    return Send(on ? YAT_IOCTRL_ROUTE_EVENT : YAT_IOCTRL_UNROUTE_EVENT, &record, sizeof record);
  }
  // The event is created with both flags false. Its handle goes to the driver under a header with
  // target 0, and the test keeps it to wait on and close.
  plat::Handle Register(std::uint32_t type) {
    plat::Handle event = plat::create_event(nullptr, false, false, nullptr);
    YatEventRegistration record{{0, 0}, type, event};
    EXPECT_EQ(Send(YAT_IOCTRL_REGISTER_EVENT, &record, sizeof record), QELHW_OK);
    return event;
  }
  template <typename Record>
  std::int32_t Fetch(std::uint32_t type, Record* out) {
    return FetchInto(type, out, sizeof(Record));
  }
  // The caller's buffer travels as an address and size inside the request, not as the request's
  // output. The driver writes records there itself, so the size decides how many records fit.
  std::int32_t FetchInto(std::uint32_t type, void* out, std::uint32_t size) {
    YatMsgRequest record{{YAT_IOC_TARGET_BOARD, 0}, type, size, reinterpret_cast<std::uintptr_t>(out)};
    return Send(YAT_IOCTRL_GET_MESSAGE, &record, sizeof record);
  }
  static std::uint32_t ReadRegister(std::uint32_t offset) {
    std::uint32_t value = 0;
    EXPECT_EQ(plat::testing::board_control_register_read(0, offset, &value), plat::board::kControlOk);
    return value;
  }
  static std::uint32_t Peek(std::uint32_t offset) {
    std::uint32_t value = 0;
    EXPECT_EQ(plat::testing::board_control_peek_register(0, offset, &value), plat::board::kControlOk);
    return value;
  }
  // Word 0 holds the position in its low bits and the slot from bit 17 up. Position 10 in slot 2
  // gives 10 | 2<<17 = 0x4000A, and the tests read the position back with mask 0x1FFFF.
  static void PostHostMessage(std::uint32_t position, std::uint32_t slot, std::uint32_t word1) {
    const std::uint32_t words[8] = {position | slot << 17, word1, 0, 16, 0, 0, 0, 0};
    ASSERT_EQ(plat::testing::board_control_post_host_message(0, words), plat::board::kControlOk);
  }
  // Waits until the board's message FIFO is drained by the driver.
  static void WaitDrained() {
    // Polls bit 2 of register 0x10014 every 5 ms and returns silently after 30 seconds. A FIFO
    // left undrained then shows up in the later fetch checks.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((ReadRegister(0x10014) & 0x4) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
  }
  // The returned reference stays valid after later calls, because clients_ holds unique_ptrs and
  // growing the vector does not move the process objects.
  ChildProcess& Client() {
    clients_.push_back(std::make_unique<ChildProcess>("stavro-helper-messages", std::vector<std::string>{}));
    EXPECT_EQ(clients_.back()->read_line(60s), "ready");
    EXPECT_EQ(Tell(*clients_.back(), "open"), "opened");
    return *clients_.back();
  }
  static std::string Tell(ChildProcess& client, const std::string& command) {
    client.write_line(command);
    return client.read_line(60s);
  }

  std::vector<std::unique_ptr<ChildProcess>> clients_;
};

TEST_F(StavroMessages, ARoutedFrameEventFiresTheEventAndFetchesItsRecord) {
  plat::Handle event = Register(YAT_MSG_TYPE_CHANNEL);
  ASSERT_EQ(Route(0, YAT_ROUTE_CHANNEL, kFrameEvent), QELHW_OK);
  // The channel inputs set here come back as channelStatus in the fetched record.
  ASSERT_EQ(plat::testing::board_control_set_inputs(0, 0x106C, 0x1234), plat::board::kControlOk);
  ASSERT_EQ(plat::testing::board_control_raise_status(0, 0x404, kFrameStatus), plat::board::kControlOk);
  // The event is registered and the route set before the status is raised, so the raise must
  // signal it within 30 seconds.
  ASSERT_EQ(plat::wait_for_object(event, 30000), plat::kWaitObject0);
  YatChannelMessage message{};
  ASSERT_EQ(Fetch(YAT_MSG_TYPE_CHANNEL, &message), QELHW_OK);
  EXPECT_EQ(message.eventBit, kFrameEvent);
  EXPECT_EQ(message.channelStatus, 0x1234u);
  EXPECT_NE(std::uint64_t{message.timeStamp}, 0u);
  EXPECT_EQ(message.tag, YAT_MSG_PRESENT);  // board 0, channel 0
  plat::close_handle(event);
}

TEST_F(StavroMessages, RequestsAreCheckedBeforeTheyAct) {
  const YatIocHeader header{YAT_IOC_TARGET_BOARD, 0};
  // A route request carrying only a header is too short for the route record. A dispatch-message
  // request of 24 zero bytes is answered with unknown-function.
  EXPECT_EQ(Send(YAT_IOCTRL_ROUTE_EVENT, &header, sizeof header), QELHW_ERROR_IOC_BUFFER);
  std::uint8_t zeros[24] = {};
  EXPECT_EQ(Send(YAT_IOCTRL_DISPATCH_MESSAGE, zeros, sizeof zeros), QELHW_ERROR_IOC_FUNCTION);
  // The driver's own time-stamp queues, and a buffer the caller does not have.
  YatChannelMessage message{};
  EXPECT_EQ(Fetch(5, &message), QELHW_ERROR_PARAMETER_INVALID);
  YatMsgRequest unmapped{header, YAT_MSG_TYPE_CHANNEL, 20, 8};
  // A 20-byte buffer at address 8, which this process has not mapped, is refused.
  EXPECT_EQ(Send(YAT_IOCTRL_GET_MESSAGE, &unmapped, sizeof unmapped), QELHW_ERROR_PARAMETER_INVALID);
  YatEventRegistration noEvent{{0, 0}, YAT_MSG_TYPE_CHANNEL, 0xFFFFFF};
  // A handle value that names no event is refused with a system-resource status.
  EXPECT_EQ(Send(YAT_IOCTRL_REGISTER_EVENT, &noEvent, sizeof noEvent), QELHW_ERROR_SYSTEM_RESOURCE);
  // Refused in turn: channel index 1 with bit 0x8000000, unrouting host DMA index 2 that this test
  // never routed, index 16 for the IO-line type, and type 2. A route of type none is accepted.
  EXPECT_EQ(Route(1, YAT_ROUTE_CHANNEL, 0x8000000), QELHW_ERROR_PARAMETER_INVALID);
  EXPECT_EQ(Route(2, YAT_ROUTE_HOST_DMA, YAT_ROUTE_HOST_DMA_BIT, false), QELHW_ERROR_PARAMETER_INVALID);
  EXPECT_EQ(Route(16, YAT_ROUTE_IO_LINE_820, 0), QELHW_ERROR_PARAMETER_INVALID);
  EXPECT_EQ(Route(0, 2, 0), QELHW_ERROR_PARAMETER_INVALID);
  EXPECT_EQ(Route(0, YAT_ROUTE_NONE, 0), QELHW_OK);
}

TEST_F(StavroMessages, HostMessagesReachTheOwnerAndMergeOnlyWhileUnread) {
  ASSERT_EQ(Route(2, YAT_ROUTE_HOST_DMA, YAT_ROUTE_HOST_DMA_BIT), QELHW_OK);
  PostHostMessage(10, 2, 1u << 12);  // a start
  PostHostMessage(20, 2, 3);         // progress
  PostHostMessage(30, 2, 3);         // progress: replaces the unread one
  WaitDrained();
  YatTransferMessage message{};
  ASSERT_EQ(Fetch(YAT_MSG_TYPE_TRANSFER, &message), QELHW_OK);
  // The start at 10 was kept, with flag bit 19 and tag slot 2 plus YAT_MSG_PRESENT. Progress 20
  // was replaced by 30 while unread.
  EXPECT_EQ(message.word0 & 0x1FFFF, 10u);
  EXPECT_EQ(message.flags, 1u << 19);
  EXPECT_EQ(message.tag, 2u | YAT_MSG_PRESENT);
  ASSERT_EQ(Fetch(YAT_MSG_TYPE_TRANSFER, &message), QELHW_OK);
  EXPECT_EQ(message.word0 & 0x1FFFF, 30u);
  PostHostMessage(40, 2, 3);  // the progress before it was read: appended
  WaitDrained();
  ASSERT_EQ(Fetch(YAT_MSG_TYPE_TRANSFER, &message), QELHW_OK);
  EXPECT_EQ(message.word0 & 0x1FFFF, 40u);
  ASSERT_EQ(Fetch(YAT_MSG_TYPE_TRANSFER, &message), QELHW_OK);
  // A fetch from an empty queue still returns OK, with tag 0 as the only sign that nothing was
  // waiting.
  EXPECT_EQ(message.tag, 0u);
}

// The record leaves the queue only once it reached the caller's buffer.
TEST_F(StavroMessages, AFetchIntoABadAddressLeavesTheMessageForTheNextFetch) {
  ASSERT_EQ(Route(2, YAT_ROUTE_HOST_DMA, YAT_ROUTE_HOST_DMA_BIT), QELHW_OK);
  PostHostMessage(10, 2, 1u << 13);
  PostHostMessage(20, 2, 1u << 13);
  WaitDrained();
  // Address 8 and address 0 are unmapped. For ~0 - 16, a 40-byte record would run past the top of
  // the 64-bit range. Each fetch is refused, yet both queued messages stay for the next fetch.
  for (std::uint64_t bad : {std::uint64_t{8}, std::uint64_t{0}, ~std::uint64_t{0} - 16}) {
    YatMsgRequest unmapped{{YAT_IOC_TARGET_BOARD, 0}, YAT_MSG_TYPE_TRANSFER, 40, bad};
    EXPECT_EQ(Send(YAT_IOCTRL_GET_MESSAGE, &unmapped, sizeof unmapped), QELHW_ERROR_PARAMETER_INVALID);
  }
  YatTransferMessage message{};
  ASSERT_EQ(Fetch(YAT_MSG_TYPE_TRANSFER, &message), QELHW_OK);
  EXPECT_EQ(message.word0 & 0x1FFFF, 10u);
  EXPECT_EQ(message.tag, 2u | YAT_MSG_PRESENT);
  ASSERT_EQ(Fetch(YAT_MSG_TYPE_TRANSFER, &message), QELHW_OK);
  EXPECT_EQ(message.word0 & 0x1FFFF, 20u);
  ASSERT_EQ(Fetch(YAT_MSG_TYPE_TRANSFER, &message), QELHW_OK);
  EXPECT_EQ(message.tag, 0u);
}

// A fetch whose size holds n records takes up to n of the waiting ones (at
// most 32) in one request, oldest first, and ends them with a record of zeros
// when fewer were waiting; what lies beyond that record stays untouched.
TEST_F(StavroMessages, AFetchOfSeveralRecordsTakesThemInOrderEndedByARecordOfZeros) {
  ASSERT_EQ(Route(2, YAT_ROUTE_HOST_DMA, YAT_ROUTE_HOST_DMA_BIT), QELHW_OK);
  constexpr std::uint32_t kPosted = 40;
  for (std::uint32_t position = 1; position <= kPosted; ++position) PostHostMessage(position, 2, 1u << 13);
  WaitDrained();
  struct Case {
    std::uint32_t room;      // records the buffer holds
    std::uint32_t first;     // the position of the first record taken (0: none)
    std::uint32_t taken;
    bool zerosAfter;         // a record of zeros follows the last one taken
  };
  // Traced with 40 waiting. Room 3 takes positions 1 to 3, filling the buffer with no end record.
  // Room 40 takes the cap of 32 (4 to 35). Room 8 takes the 5 left (36 to 40), a zero record, and
  // leaves 2 untouched. Room 2 finds none, so it gets only a zero record.
  const Case cases[] = {{3, 1, 3, false}, {40, 4, 32, false}, {8, 36, 5, true}, {2, 0, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("room " + std::to_string(c.room));
    std::vector<YatTransferMessage> records(c.room);
    // The 0xA5 fill marks bytes the driver never wrote; untouched records keep tag 0xA5A5A5A5.
    std::memset(records.data(), 0xA5, records.size() * sizeof(YatTransferMessage));
    ASSERT_EQ(FetchInto(YAT_MSG_TYPE_TRANSFER, records.data(),
                        static_cast<std::uint32_t>(records.size() * sizeof(YatTransferMessage))),
              QELHW_OK);
    for (std::uint32_t n = 0; n < c.taken; ++n) {
      EXPECT_EQ(records[n].word0 & 0x1FFFF, c.first + n) << "record " << n;
      EXPECT_EQ(records[n].tag, 2u | YAT_MSG_PRESENT) << "record " << n;
    }
    std::uint32_t next = c.taken;
    if (c.zerosAfter) {
      const YatTransferMessage zeros{};
      EXPECT_EQ(std::memcmp(&records[next], &zeros, sizeof zeros), 0);
      ++next;
    }
    for (; next < c.room; ++next) EXPECT_EQ(records[next].tag, 0xA5A5A5A5u) << "record " << next << " was written";
  }
}

// Records leave the queue only once all of them reached the caller: a batch
// whose last record falls on a page the caller cannot write loses none.
TEST_F(StavroMessages, ABatchThatCannotBeWrittenWholeLeavesEveryRecordForTheNextFetch) {
  ASSERT_EQ(Route(2, YAT_ROUTE_HOST_DMA, YAT_ROUTE_HOST_DMA_BIT), QELHW_OK);
  for (std::uint32_t position = 1; position <= 3; ++position) PostHostMessage(position, 2, 1u << 13);
  WaitDrained();
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* pages = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(::mprotect(static_cast<std::uint8_t*>(pages) + page, page, PROT_NONE), 0);
  // Two records fit before the page that cannot be written; the third does not.
  auto* edge = static_cast<std::uint8_t*>(pages) + page - 2 * sizeof(YatTransferMessage);
  EXPECT_EQ(FetchInto(YAT_MSG_TYPE_TRANSFER, edge, 3 * sizeof(YatTransferMessage)), QELHW_ERROR_PARAMETER_INVALID);
  ::munmap(pages, 2 * page);
  YatTransferMessage records[4] = {};
  // Fetching room for four afterwards gets all three records in order, then a zero record.
  ASSERT_EQ(FetchInto(YAT_MSG_TYPE_TRANSFER, records, sizeof records), QELHW_OK);
  for (std::uint32_t n = 0; n < 3; ++n) EXPECT_EQ(records[n].word0 & 0x1FFFF, n + 1) << "record " << n;
  EXPECT_EQ(records[3].tag, 0u);
}

TEST_F(StavroMessages, LostCountEmptyFetchAndAForeignRoute) {
  ASSERT_EQ(Route(0, YAT_ROUTE_HOST_DMA, YAT_ROUTE_HOST_DMA_BIT), QELHW_OK);
  // Pausing every 100 posts lets the driver drain the FIFO between bursts.
  for (std::uint32_t n = 0; n < 1024; ++n) {
    PostHostMessage(n, 0, 1u << 13);
    if (n % 100 == 99) WaitDrained();
  }
  WaitDrained();
  YatTransferMessage message{};
  ASSERT_EQ(Fetch(YAT_MSG_TYPE_TRANSFER, &message), QELHW_OK);
  EXPECT_EQ(message.word0 & 0x1FFFF, 0u);
  // The first record still has position 0, and the test expects 1 in the top byte of its tag.
  EXPECT_EQ(message.tag >> 24, 1u);
  // Preset with ones, so all zeros afterwards prove the driver wrote an empty record rather than
  // leaving the buffer.
  YatChannelMessage empty{1, 1, 1, 1};
  EXPECT_EQ(Fetch(YAT_MSG_TYPE_CHANNEL, &empty), QELHW_OK);
  EXPECT_EQ(empty.eventBit | empty.channelStatus | empty.tag, 0u);

  ASSERT_EQ(Route(0, YAT_ROUTE_CHANNEL, kFrameEvent), QELHW_OK);
  ChildProcess& other = Client();
  // This process already holds the route. A route from another client is refused with
  // process-connect, leaves bit 2 of the enable register clear, and keeps bit 0 from this
  // process's route set.
  EXPECT_EQ(Tell(other, "route 0 0 1 20"), "status " + std::to_string(QELHW_ERROR_PROCESS_CONNECT));
  EXPECT_EQ(Peek(kChannel0Enable) & (1u << 2), 0u);
  EXPECT_EQ(Peek(kChannel0Enable) & 1u, 1u);
}

TEST_F(StavroMessages, RoutesSwitchTheBoardsEnables) {
  // With the board's own mask off nobody claims the status: the route clears it.
  const std::uint32_t mask = ReadRegister(0x42C);
  ASSERT_EQ(plat::testing::board_control_register_write(0, 0x42C, 0), plat::board::kControlOk);
  ASSERT_EQ(plat::testing::board_control_raise_status(0, 0x404, kFrameStatus), plat::board::kControlOk);
  ASSERT_EQ(ReadRegister(0x404) & kFrameStatus, kFrameStatus);
  // With the mask off, the pending bit stays set at 0x404 until this route clears it. The route
  // also sets enable bit 0 and both bits 16 and 17 of 0x418.
  ASSERT_EQ(Route(0, YAT_ROUTE_CHANNEL, kFrameEvent | 0x2), QELHW_OK);
  EXPECT_EQ(ReadRegister(0x404) & kFrameStatus, 0u);
  ASSERT_EQ(plat::testing::board_control_register_write(0, 0x42C, mask), plat::board::kControlOk);
  EXPECT_EQ(Peek(kChannel0Enable) & 1u, 1u);
  EXPECT_EQ(ReadRegister(0x418) & 0x30000, 0x30000u);
  ASSERT_EQ(Route(1, YAT_ROUTE_HOST_DMA, YAT_ROUTE_HOST_DMA_BIT), QELHW_OK);
  ASSERT_EQ(Route(3, YAT_ROUTE_HOST_DMA, YAT_ROUTE_HOST_DMA_BIT), QELHW_OK);
  // Bit 0 of 0x10014 stays set while either host DMA route (index 1 or 3) remains, and clears only
  // after both are unrouted.
  EXPECT_EQ(ReadRegister(0x10014) & 1u, 1u);
  ASSERT_EQ(Route(1, YAT_ROUTE_HOST_DMA, YAT_ROUTE_HOST_DMA_BIT, false), QELHW_OK);
  EXPECT_EQ(ReadRegister(0x10014) & 1u, 1u);
  ASSERT_EQ(Route(3, YAT_ROUTE_HOST_DMA, YAT_ROUTE_HOST_DMA_BIT, false), QELHW_OK);
  EXPECT_EQ(ReadRegister(0x10014) & 1u, 0u);
  ASSERT_EQ(Route(0, YAT_ROUTE_CHANNEL, kFrameEvent | 0x2, false), QELHW_OK);
  EXPECT_EQ(Peek(kChannel0Enable) & 1u, 0u);
}

TEST_F(StavroMessages, AKilledClientLosesItsRoutesAndItsSuccessorStartsEmpty) {
  // The first helper registers, routes channel 0's frame bit and sees its event signalled. Only
  // then is it killed hard.
  ChildProcess& first = Client();
  ASSERT_EQ(Tell(first, "register 0"), "status 0");
  ASSERT_EQ(Tell(first, "route 0 0 1 4000000"), "status 0");
  ASSERT_EQ(plat::testing::board_control_raise_status(0, 0x404, kFrameStatus), plat::board::kControlOk);
  ASSERT_EQ(Tell(first, "wait 0 30000"), "signalled");
  first.kill_hard();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Enable bit 0 clears once the driver drops the killed process's routes; the loop gives that up
  // to 30 seconds.
  while ((Peek(kChannel0Enable) & 1u) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Peek(kChannel0Enable) & 1u, 0u);
  ChildProcess& next = Client();  // takes the freed slot
  // The successor's first fetch finds nothing left from the killed process, and it may route the
  // same bit again.
  EXPECT_EQ(Tell(next, "fetch 0 0"), "fetch 0 0 0 0 0 0 0 0 0 0 0");
  EXPECT_EQ(Tell(next, "route 0 0 1 4000000"), "status 0");
}

}  // namespace
