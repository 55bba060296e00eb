// A board built for one camera (model 6 with firmware F9): the second
// connector's slots cannot be registered, the module's start skips them, and
// the colour device on the working connector after them opens and grabs
// through the SDK in a process that came after the start.
#include "source/QelAcq/tests/acq_client_fixture.h"

namespace acq_device_test {
namespace {

constexpr std::uint32_t kNotOpen = 0x40004B;
constexpr std::uint32_t kPixelFormatId = 0x8280004, kRgb8888 = 0x61092000;

std::string HandleOf(const Answer& answer) { return answer.payload.substr(0, 64); }

TEST_F(AcqClientRoad, OnAOneCameraBoardTheDeviceAfterTheSkippedSlotsOpensAndGrabsInALaterProcess) {
  StartBoards({Model(6, 0x200)});
  SetCamera(0, kWindowWidth, kWindowLines, 2000);
  StartedHelper();  // the first process: its start initialises the board's devices
  EXPECT_EQ(LogLines("device 1 of board 0 skipped: its input cannot be registered (0x4b)").size(), 1u);
  EXPECT_EQ(LogLines("device 3 of board 0 skipped: its input cannot be registered (0x4b)").size(), 1u);

  StartClient();
  for (const std::uint32_t slot : {1u, 3u}) EXPECT_EQ(Send(0, 4001, Server(0) + Word(slot)).status, kNotOpen) << slot;
  const std::string device = Device(0, 2);
  const Answer format = Send(0, 4005, device + Word(kPixelFormatId));
  ASSERT_EQ(format.status, 0u);
  ASSERT_EQ(WordAt(format.payload, 0), kRgb8888);
  const std::string host = Word(0x01000000) + Word(0) + Word(0) + Quad(0) + Word(kQelTagServer) + Quad(0);
  const Answer buffer = Send(0, 9001, host + Word(kWindowWidth) + Word(kWindowLines) + Word(kRgb8888) + Word(1));
  ASSERT_EQ(buffer.status, 0u);
  const Answer transfer = Send(0, 16000, Server(0) + device + HandleOf(buffer) + std::string(40, '0'));
  ASSERT_EQ(transfer.status, 0u);
  ASSERT_EQ(Send(0, 16002, HandleOf(transfer)).status, 0u);
  const std::uint32_t frame = GrabState(0).next_frame;
  ASSERT_EQ(Send(0, 16009, HandleOf(transfer) + Word(1)).status, 0u);
  ASSERT_EQ(Send(0, 16012, HandleOf(transfer) + Word(30000)).status, 0u);
  const Answer image = Send(0, 9018, HandleOf(buffer) + Word(0) + Word(0) + Word(kWindowWidth) + Word(kWindowLines) +
                                         Word(4 * kWindowWidth * kWindowLines));
  ASSERT_EQ(image.status, 0u);
  EXPECT_EQ(image.payload, ColourPattern(0, frame, kWindowWidth, kWindowLines));
}

}  // namespace
}  // namespace acq_device_test
