// The roads that change a device, on the road of the SDK's users: only the
// process that owns the device changes it, two changes of one device never
// interleave, and a reset does not start while a transfer holds the device.
#include <thread>

#include "source/QelAcq/tests/acq_client_fixture.h"

namespace acq_device_test {
namespace {

constexpr std::uint32_t kNotOpen = 0x40004B;
constexpr std::uint32_t kBusy = 0x400057;
constexpr std::uint32_t kSoftwarePrm = 0x1A0004;  // CAM 26: kept by the record alone
constexpr std::uint32_t kCropX = 0x150004;        // CAM 21: the crop window's first pixel
constexpr std::uint32_t kCropFirstPixel = 0x1148, kCropEndPixel = 0x1150, kCropEndLine = 0x1154;

class AcqDeviceChange : public AcqClientRoad {
 protected:
  // Another client process serving the boards from its own server driver.
  std::unique_ptr<ChildProcess> OtherClient() {
    auto other = std::make_unique<ChildProcess>("quillet-helper-acqclient", std::vector<std::string>{});
    EXPECT_EQ(other->read_line(60s), "ready");
    EXPECT_EQ(Ask(*other, "host"), "host 0");
    return other;
  }
  static std::uint32_t Prm(ChildProcess& process, const std::string& handle, std::uint32_t id) {
    const Answer answer = SendFrom(process, 4005, handle + Word(id));
    EXPECT_EQ(answer.status, 0u) << std::hex << id;
    return answer.payload.size() >= 8 ? WordAt(answer.payload, 0) : 0xFFFFFFFF;
  }
};

TEST_F(AcqDeviceChange, AReleasedHandleChangesNothingOfTheDeviceItsNewOwnerHolds) {
  StartBoards({Factory("FolvantX4Dual")});
  StartClient();
  const std::string released = Device(0);
  ASSERT_EQ(Send(0, 4002, released).status, 0u);
  std::unique_ptr<ChildProcess> owner = OtherClient();
  const Answer opened = SendFrom(*owner, 4001, Server(0) + Word(0));
  ASSERT_EQ(opened.status, 0u);
  const std::string handle = opened.payload.substr(0, 64);
  ASSERT_EQ(SendFrom(*owner, 4006, handle + Word(kSoftwarePrm) + Word(7)).status, 0u);
  ASSERT_EQ(SendFrom(*owner, 4006, handle + Word(kCropX) + Word(4)).status, 0u);
  const std::uint32_t firstPixel = Peek(kCropFirstPixel);

  std::istringstream objects(Ask(*client_, "camvic"));
  std::string word, vic, cam;
  objects >> word >> vic >> cam;
  std::istringstream made(Ask(*client_, "lut 256 0x1010800 00"));
  std::string lutWord, lutStatus, lut;
  made >> lutWord >> lutStatus >> lut;
  ASSERT_EQ(lutStatus, "0");
  const std::string name = road_test::TextField("Mode", 16);
  struct Case {
    std::uint32_t command;
    std::string fields;
  };
  for (const Case& c : {Case{4006, Word(kSoftwarePrm) + Word(9)}, Case{4006, Word(kCropX) + Word(16)},
                        Case{4003, ""}, Case{4007, vic + cam}, Case{4008, vic + cam + Word(1)},
                        Case{4009, vic + cam + Word(0)}, Case{4011, lut + Word(0)}, Case{4013, Word(262) + Word(0) + Word(0)},
                        Case{4014, Server(0) + Quad(1) + Quad(2) + Word(0x2000)}, Case{4018, name + Word(1)},
                        Case{4019, Word(1)}, Case{4021, ""}})
    EXPECT_EQ(Send(0, c.command, released + c.fields).status, kNotOpen) << c.command;
  // A read through the released handle is still answered.
  EXPECT_EQ(Send(0, 4008, released + vic + cam + Word(0)).status, 0u);
  EXPECT_EQ(Prm(*owner, handle, kSoftwarePrm), 7u);
  EXPECT_EQ(Prm(*owner, handle, kCropX), 4u);
  EXPECT_EQ(Peek(kCropFirstPixel), firstPixel);
}

TEST_F(AcqDeviceChange, AResetWhileATransferIsConnectedIsBusyAndChangesNothing) {
  StartBoards({Factory("FolvantX4Dual")});
  StartClient();
  const std::string handle = Device(0);
  ASSERT_EQ(Send(0, 4006, handle + Word(kSoftwarePrm) + Word(7)).status, 0u);
  const std::uint32_t defaultWidth = 0x280;
  ASSERT_EQ(Ask(*client_, "xfer 0 0 1"), "xfer 0");
  const std::array<std::uint32_t, 3> watched = {kCropFirstPixel, kCropEndPixel, kCropEndLine};
  std::array<std::uint32_t, 3> writes{};
  for (std::size_t i = 0; i < watched.size(); ++i) writes[i] = Writes(watched[i]);
  EXPECT_EQ(Send(0, 4003, handle).status, kBusy);
  EXPECT_EQ(Prm(*client_, handle, kSoftwarePrm), 7u);
  EXPECT_EQ(Prm(*client_, handle, 0x8130004), kWindowWidth);  // VIC 2067
  for (std::size_t i = 0; i < watched.size(); ++i) EXPECT_EQ(Writes(watched[i]), writes[i]) << watched[i];
  // Disconnected, the reset brings the defaults back.
  ASSERT_EQ(Ask(*client_, "xfer 0 0 0"), "xfer 0");
  EXPECT_EQ(Send(0, 4003, handle).status, 0u);
  EXPECT_EQ(Prm(*client_, handle, 0x8130004), defaultWidth);
}

// Two threads of the client set the crop window's first pixel at once, over
// and over: every time both are done, the board's window is the record's.
TEST_F(AcqDeviceChange, TwoThreadsSettingOneDeviceLeaveTheBoardAsTheRecordSays) {
  StartBoards({Factory("FolvantX4Dual")});
  SetCamera(0, 96, 80, 2000);
  StartClient();
  const std::string handle = Device(0);
  const std::string at4 = handle + Word(kCropX) + Word(4), at16 = handle + Word(kCropX) + Word(16);
  int disagreements = 0;
  for (int round = 0; round < 40; ++round) {
    const bool swap = round % 2 != 0;
    ASSERT_EQ(Ask(*client_, "race 0 4006 " + (swap ? at16 : at4) + " " + (swap ? at4 : at16)), "race 0 0");
    const std::uint32_t x = Prm(*client_, handle, kCropX);
    if (Peek(kCropFirstPixel) != x + 1 || Peek(kCropEndPixel) != x + kWindowWidth) ++disagreements;
  }
  EXPECT_EQ(disagreements, 0);
}

// A set of CAM/VIC objects changes no parameter that nothing takes: CAM 2
// has no apply handler and is not kept by the record alone, so a new value of
// it is refused (as the set road of one parameter refuses it) and the device
// keeps its parameters; its own value passes.
TEST_F(AcqDeviceChange, AnObjectSetRefusesANewValueThatNothingTakes) {
  StartBoards({Factory("FolvantX4Dual")});
  StartClient();
  const std::string handle = Device(0);
  std::istringstream objects(Ask(*client_, "camvic"));
  std::string word, vic, cam;
  objects >> word >> vic >> cam;
  ASSERT_EQ(Send(0, 4008, handle + vic + cam + Word(0)).status, 0u);
  const std::uint32_t kept = Prm(*client_, handle, 0x20004);
  ASSERT_EQ(Ask(*client_, "objset cam 0x20004 " + std::to_string(kept + 1)), "objset 0");
  ASSERT_EQ(Ask(*client_, "objset cam 0x1a0004 5"), "objset 0");
  EXPECT_EQ(Send(0, 4009, handle + vic + cam + Word(0)).status, 0x400229u);
  EXPECT_EQ(Prm(*client_, handle, 0x20004), kept);
  EXPECT_NE(Prm(*client_, handle, kSoftwarePrm), 5u);  // the whole set was rolled back
  ASSERT_EQ(Ask(*client_, "objset cam 0x20004 " + std::to_string(kept)), "objset 0");
  EXPECT_EQ(Send(0, 4009, handle + vic + cam + Word(0)).status, 0u);
  EXPECT_EQ(Prm(*client_, handle, kSoftwarePrm), 5u);
}

}  // namespace
}  // namespace acq_device_test
