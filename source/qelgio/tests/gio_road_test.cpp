// General I/O commands from client processes of "QelApi.dll": outputs that
// change on the board, inputs read, the output setting loaded, refused
// arguments, and the units' owners across processes, killed ones included.
#include "source/qelgio/tests/gio_road_fixture.h"

namespace io_road {
namespace {

TEST_F(GioRoad, OutputsChangeOnTheBoardAndInputsAreRead) {
  ChildProcess& client = Client();
  const Answer units = Send(client, kUnits, Server(0));
  EXPECT_EQ(units.status, 0u);
  EXPECT_EQ(units.WordAt(0), 4u);

  const std::string main = Unit(client, 0);
  EXPECT_EQ(View().main_outputs, kMainDefault);
  EXPECT_EQ(Send(client, kWrite, main + Word(5) + Word(5)).status, 0u);
  EXPECT_EQ(View().main_outputs, kMainDefault | 5u);
  EXPECT_EQ(Lines(client, main), kMainDefault | 5u);
  // The mask is cut to the unit's four lines.
  EXPECT_EQ(Send(client, kWrite, main + Word(0xF1) + Word(0)).status, 0u);
  EXPECT_EQ(View().main_outputs, kMainDefault | 4u);

  const std::string io = Unit(client, 2);
  EXPECT_EQ(View().io_outputs, kIoDefault);
  EXPECT_EQ(Send(client, kWrite, io + Word(0xF0) + Word(0x30)).status, 0u);
  EXPECT_EQ(View().io_outputs, 0x3Au);
  EXPECT_EQ(Lines(client, io), 0x3Au);
  // The output setting is loaded into the I/O board's control word.
  const std::uint32_t pulses = View().load_pulses;
  EXPECT_EQ(Send(client, kSetPrm, io + Word(0x40004) + Word(255)).status, 0u);
  EXPECT_EQ(View().output_setting, 0u);
  EXPECT_EQ(Send(client, kSetPrm, io + Word(0x40004) + Word(1)).status, 0u);
  EXPECT_EQ(View().output_setting, 1u);
  EXPECT_EQ(View().load_pulses, pulses + 2);
  EXPECT_EQ(Send(client, kCap, io + Word(0x40004)).WordAt(0), 1u);
  const Answer label = Send(client, kCap, io + Word(0x80));
  EXPECT_EQ(label.status, 0u);
  EXPECT_EQ(label.Text(), "General I/O #2");

  // 21014 reaches the board's output setting of an output unit; an input unit has no output line.
  EXPECT_EQ(Send(client, 21014, main + Word(255) + Word(0)).status, 0u);
  // A refresh gives the outputs their first values again, and the next write starts from them.
  EXPECT_EQ(Send(client, 21003, main).status, 0u);
  EXPECT_EQ(View().main_outputs, kMainDefault);
  EXPECT_EQ(Send(client, kWrite, main + Word(1) + Word(1)).status, 0u);
  EXPECT_EQ(View().main_outputs, kMainDefault | 1u);

  const std::string inputs = Unit(client, 3);
  SetInputs(1, 0x81);
  EXPECT_EQ(Lines(client, inputs), 0x81u);
  const std::string mainInputs = Unit(client, 1);
  SetInputs(0, 0x6);
  EXPECT_EQ(Lines(client, mainInputs), 0x6u);
  // An input unit has no output line: a mask answers 0x6400235, no mask reaches the board, which refuses the unit.
  EXPECT_EQ(Send(client, kWrite, mainInputs + Word(5) + Word(5)).status, 0x6400235u);
  EXPECT_EQ(Send(client, kWrite, mainInputs + Word(0) + Word(5)).status, 0x6400034u);
  EXPECT_EQ(Send(client, 21014, mainInputs + Word(255) + Word(0)).status, 0x6400046u);
  for (const std::string& unit : {main, io, inputs, mainInputs}) EXPECT_EQ(Send(client, kClose, unit).status, 0u);
}

TEST_F(GioRoad, ParametersAndCapabilities) {
  ChildProcess& client = Client();
  const std::string main = Unit(client, 0);
  struct Case {
    std::uint32_t command, id, value, status, answer;
  };
  for (const Case& c : {
           Case{kPrm, 0x4, 0, 0, 4},              Case{kPrm, 0x20004, 0, 0, 0xF},
           Case{kPrm, 0x30004, 0, 0, 0},          Case{kPrm, 0xE0004, 0, 0x6400E1E, 0},
           Case{kCap, 0x30004, 0, 0, 0xF},        Case{kCap, 0x90004, 0, 0, 2},
           Case{kCap, 0xC0004, 0, 0, 0},          Case{kCap, 0xD0004, 0, 0x6400D46, 0},
           Case{kCap, 0x20004, 0, 0x6400228, 0},  Case{kSetPrm, 0x50004, 7, 0x6400046, 0},
           Case{kCap, 0x50004, 0, 0, 0},          Case{kSetPrm, 0x30004, 0x7, 0x640032B, 0},
           Case{kSetPrm, 0x30004, 0xF, 0, 0},     Case{kSetPrm, 0x40004, 1, 0x640042B, 0},
           Case{kSetPrm, 0x10004, 1, 0x640012C, 0}, Case{kSetPrm, 0xC0004, 1, 0x6400C2C, 0},
           Case{kSetPrm, 0x80, 1, 0x640002C, 0},  Case{kSetPrm, 0xF0004, 1, 0x6400F28, 0},
           Case{kSetPrm, 0xD0004, 1, 0x640004C, 0}, Case{kSetPrm, 0x90004, 1, 0, 0},
           Case{kCap, 0x90004, 0, 0, 1},
       }) {
    const std::string args = c.command == kSetPrm ? Word(c.id) + Word(c.value) : Word(c.id);
    const Answer answer = Send(client, c.command, main + args);
    EXPECT_EQ(answer.status, c.status) << c.command << " " << std::hex << c.id;
    if (c.status == 0 && c.command != kSetPrm) {
      EXPECT_EQ(answer.WordAt(0), c.answer) << c.command << " " << std::hex << c.id;
    }
  }
}

TEST_F(GioRoad, RefusedUnitsHandlesAndRequests) {
  ChildProcess& client = Client();
  EXPECT_EQ(OpenUnit(client, 4).status, 0x6400135u);
  EXPECT_EQ(Send(client, kOpen, Server(16) + Word(0)).status, 0x6400036u);
  EXPECT_EQ(Send(client, kOpen, Server(0)).status, 0x6400232u);
  const std::string main = Unit(client, 0);
  EXPECT_EQ(OpenUnit(client, 0).status, 0x6400054u);
  EXPECT_EQ(Send(client, kWrite, main + Word(5)).status, 0x6400332u);
  EXPECT_EQ(Send(client, kRegister, main + Word(1) + Word(1) + Quad(1) + Quad(2)).status, 0x6400632u);
  EXPECT_EQ(Send(client, 21007, main).status, 70u);
  // A unit type without board functions.
  const std::string secondary = Server(0).substr(0, 40) + Word(kQelTagSecondaryAcq) + Quad(0);
  EXPECT_EQ(Send(client, kOpen, secondary + Word(0)).status, 0x640004Bu);
  EXPECT_EQ(Send(client, kUnits, secondary).status, 0x640004Bu);
  EXPECT_EQ(Send(client, kClose, main).status, 0u);
  EXPECT_EQ(Send(client, kClose, main).status, 0x6401901u);
  EXPECT_EQ(Send(client, kWrite, main + Word(5) + Word(5)).status, 0x6401901u);
  EXPECT_TRUE(Logged("GioApi.cpp") && Logged("Unknown error (6401901)"));
}

TEST_F(GioRoad, AUnitHasOneOwnerADeadOnesIsTakenBackAndAClosedInstanceRestoresTheOutputs) {
  ChildProcess& first = Client();
  ChildProcess& second = Client();
  Unit(first, 0);
  EXPECT_EQ(OpenUnit(second, 0).status, 0x6400054u);
  const pid_t killed = first.pid();
  first.kill_hard();
  const std::string main = Unit(second, 0);
  EXPECT_TRUE(LogShows({"QELGIO: GIO handle released for abnormally terminated process (ProcessId = " +
                        std::to_string(killed) + ")"}));
  EXPECT_EQ(Send(second, kWrite, main + Word(0xF) + Word(0x3)).status, 0u);
  EXPECT_EQ(View().main_outputs, 0x3u);
  // 21012 gives this process's units of the board back, outputs as the board's information sets them.
  EXPECT_EQ(Send(second, 21012, Server(0)).status, 0u);
  EXPECT_EQ(View().main_outputs, kMainDefault);
  EXPECT_EQ(Send(second, kWrite, main + Word(0xF) + Word(0x3)).status, 0x6401901u);
  const std::string again = Unit(second, 0);
  EXPECT_EQ(Send(second, kWrite, again + Word(0xF) + Word(0x3)).status, 0u);
  EXPECT_EQ(View().main_outputs, 0x3u);
  // The instance's close gives the unit back with its outputs as the board's information sets them.
  EXPECT_EQ(Ask(second, "closeinstance"), "closeinstance 0");
  EXPECT_EQ(View().main_outputs, kMainDefault);

  // Of two processes that open a unit at once, one has it; the closed instance's unit is free.
  ChildProcess& third = Client();
  ChildProcess& fourth = Client();
  EXPECT_EQ(OpenUnit(fourth, 0).status, 0u);
  const std::string request = "send 0 " + std::to_string(kOpen) + " " + Server(0) + Word(2);
  third.write_line(request);
  fourth.write_line(request);
  const std::string a = third.read_line(std::chrono::seconds(60)), b = fourth.read_line(std::chrono::seconds(60));
  const std::string won = "answer 0 0 ", lost = "answer 0 " + std::to_string(0x6400054u) + " ";
  EXPECT_TRUE((a.rfind(won, 0) == 0 && b.rfind(lost, 0) == 0) || (a.rfind(lost, 0) == 0 && b.rfind(won, 0) == 0))
      << a << " | " << b;
}

TEST_F(GioRoad, WithoutTheIoBoardABoardHasTwoUnits) {
  ASSERT_EQ(plat::testing::board_control_eeprom_set_fitted(0, plat::board::kEepromDaughter, false), 0);
  ChildProcess& client = Client();
  EXPECT_EQ(Send(client, kUnits, Server(0)).WordAt(0), 2u);
  EXPECT_EQ(OpenUnit(client, 2).status, 0x6400135u);
  EXPECT_EQ(OpenUnit(client, 1).status, 0u);
}

}  // namespace
}  // namespace io_road
