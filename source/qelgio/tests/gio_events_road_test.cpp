// General I/O callbacks from client processes of "QelApi.dll": edges of the
// input lines reach the client that registered them, once per edge of the
// kind it asked for; an unregistered line, a killed owner's line and a
// closed instance's line bring nothing more, and the next owner has the line.
#include <atomic>
#include <chrono>
#include <thread>

#include "source/QelAPI/QelClassEventThread.h"
#include "source/qelgio/tests/gio_road_fixture.h"

namespace io_road {
namespace {

TEST_F(GioRoad, InputEdgesReachTheClientsCallback) {
  ChildProcess& client = Client();
  const std::string unit1 = Unit(client, 1), unit3 = Unit(client, 3);
  const std::string function = Callback(client);
  EXPECT_EQ(Register(client, unit1, 4, 0x4, function, 77), 0x6400235u);  // a kind the unit has not
  EXPECT_EQ(Register(client, unit1, 1, 0, function, 77), 0x6400335u);
  EXPECT_EQ(Register(client, unit1, 1, 0x4, Quad(0), 77), 0x6400436u);
  EXPECT_EQ(Register(client, unit1, 1, 0x10, function, 77), 0x6400335u);  // unit 1 has four lines

  SetInputs(0, 0);
  ASSERT_EQ(Register(client, unit1, 1, 0x4, function, 77), 0u);
  EXPECT_NE(View().main_settings & (1u << 18), 0u);  // line 2's event enabled
  EXPECT_EQ(Register(client, unit1, 1, 0x4, function, 77), 0x6400335u);
  // A mask that meets a taken line changes nothing: line 1 stays unrouted.
  EXPECT_EQ(Register(client, unit1, 1, 0x6, function, 77), 0x6400335u);
  EXPECT_EQ(View().main_settings & (0xFu << 16), 1u << 18);
  SetInputs(0, 0x4);
  EXPECT_EQ(Calls(client, 1), "calls 1 1 1 77");
  SetInputs(0, 0);  // a falling edge: nothing
  SetInputs(0, 0x4);
  EXPECT_EQ(Calls(client, 2), "calls 2 1 2 77");

  // Unit 3's line 5 has a context of its own.
  SetInputs(1, 0);
  ASSERT_EQ(Register(client, unit3, 1, 0x20, function, 33), 0u);
  SetInputs(1, 0x20);
  EXPECT_EQ(Calls(client, 3), "calls 3 1 1 33");
  SetInputs(1, 0);
  SetInputs(1, 0x20);
  EXPECT_EQ(Calls(client, 4), "calls 4 1 2 33");

  // The function's every line is unrouted at once.
  ASSERT_EQ(Register(client, unit1, 2, 0x3, function, 77), 0u);
  EXPECT_EQ(View().main_settings & (0xFu << 16), 0x7u << 16);
  EXPECT_EQ(Send(client, kUnregister, unit1 + function).status, 0u);
  EXPECT_EQ(View().main_settings & (0xFu << 16), 0u);
  EXPECT_EQ(Send(client, kUnregister, unit1 + function).status, 0x6400235u);
  EXPECT_EQ(Send(client, kUnregister, unit1 + Quad(0)).status, 0x6400236u);
  // Edges of unit 1's lines bring nothing: each call that follows is one of unit 3's, whose edges come after them.
  for (const std::uint32_t lines : {0x0u, 0x4u, 0x5u, 0x1u, 0x3u, 0x0u}) SetInputs(0, lines);
  SetInputs(1, 0);
  SetInputs(1, 0x20);
  EXPECT_EQ(Calls(client, 5), "calls 5 1 3 33");
  SetInputs(1, 0);
  SetInputs(1, 0x20);
  EXPECT_EQ(Calls(client, 6), "calls 6 1 4 33");
  EXPECT_EQ(Send(client, kClose, unit3).status, 0u);
  EXPECT_EQ(Send(client, kClose, unit1).status, 0u);
}

TEST_F(GioRoad, AFallingEdgeCallbackComesWhenTheLineFallsOnly) {
  ChildProcess& client = Client();
  const std::string unit3 = Unit(client, 3);
  SetInputs(1, 0);
  ASSERT_EQ(Register(client, unit3, 2, 0x40, Callback(client), 9), 0u);
  SetInputs(1, 0x40);  // a rising edge: nothing
  SetInputs(1, 0);
  EXPECT_EQ(Calls(client, 1), "calls 1 2 1 9");
  SetInputs(1, 0x40);
  SetInputs(1, 0);
  EXPECT_EQ(Calls(client, 2), "calls 2 2 2 9");
}

TEST_F(GioRoad, AKilledOwnersCallbacksGoWithItsUnit) {
  ChildProcess& next = Client();  // keeps the shared section while the owner dies
  ChildProcess& owner = Client();
  const std::string held = Unit(owner, 1);
  SetInputs(0, 0);
  ASSERT_EQ(Register(owner, held, 1, 0x4, Callback(owner), 77), 0u);
  const pid_t killed = owner.pid();
  owner.kill_hard();

  EXPECT_EQ(FirstCallOnLine2(next), "calls 1 1 1 5");
  EXPECT_TRUE(LogShows({"QELGIO: GIO handle released for abnormally terminated process (ProcessId = " +
                        std::to_string(killed) + ")"}));
  // One call an edge: the next edge's is the second.
  SetInputs(0, 0);
  SetInputs(0, 0x4);
  EXPECT_EQ(Calls(next, 2), "calls 2 1 2 5");
}

// The close ends the event thread while edges keep coming, however busy the
// thread is delivering them, well within the thread's own bound.
TEST_F(GioRoad, AnInstanceClosedWhileItsInputsKeepFiringEndsItsEventThreadAndGivesTheLineBack) {
  ChildProcess& client = Client();
  const std::string unit1 = Unit(client, 1), unit3 = Unit(client, 3), function = Callback(client);
  SetInputs(0, 0);
  SetInputs(1, 0);
  // Every line of both input units, so that the thread always has callbacks to deliver.
  ASSERT_EQ(Register(client, unit1, 1, 0xF, function, 77), 0u);
  ASSERT_EQ(Register(client, unit3, 1, 0xFF, function, 77), 0u);
  std::atomic<bool> toggling{true};
  std::thread toggler([&] {
    for (std::uint32_t edge = 0; toggling; ++edge) {
      plat::testing::board_control_gpio_set_inputs(0, 0, (edge & 1) == 0 ? 0xF : 0);
      plat::testing::board_control_gpio_set_inputs(0, 1, (edge & 1) == 0 ? 0xFF : 0);
    }
  });
  Calls(client, 100);
  const auto before = std::chrono::steady_clock::now();
  const std::string closed = Ask(client, "closeinstance");
  const auto took = std::chrono::steady_clock::now() - before;
  toggling = false;
  toggler.join();
  EXPECT_EQ(closed, "closeinstance 0");
  EXPECT_LT(took, std::chrono::milliseconds(kQelClassThreadWaitMs));
  EXPECT_FALSE(Logged("still running after"));
  EXPECT_EQ(View().main_settings & (0xFu << 16), 0u);  // no line's event is on

  EXPECT_EQ(FirstCallOnLine2(Client()), "calls 1 1 1 5");
}

// A client whose callback keeps its answer past the thread's bound, with the
// API lock given back meanwhile: the close lets the thread go after 5000 ms
// and still undoes the line's route, and the thread ends on its own once
// the answer comes.
TEST_F(GioRoad, AThreadStillDeliveringAtTheBoundIsLetGoAndItsLineGoesBackAllTheSame) {
  ChildProcess& client = Client();
  const std::string unit1 = Unit(client, 1);
  SetInputs(0, 0);
  ASSERT_EQ(Register(client, unit1, 1, 0x4, Callback(client), 77), 0u);
  EXPECT_EQ(Ask(client, "slow 9000"), "slow");
  SetInputs(0, 0x4);
  EXPECT_TRUE(Eventually([&] { return Ask(client, "entered") == "entered 1"; }));
  EXPECT_EQ(Ask(client, "closeinstance"), "closeinstance 0");
  EXPECT_TRUE(LogShows({"event thread of message class 2 still running after 5000 ms, let go"}));
  EXPECT_EQ(View().main_settings & (0xFu << 16), 0u);
  EXPECT_EQ(FirstCallOnLine2(Client()), "calls 1 1 1 5");
  EXPECT_EQ(Calls(client, 1), "calls 1 1 1 77");
}

}  // namespace
}  // namespace io_road
