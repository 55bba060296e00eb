// What a client of another process sends to a board's server is checked
// before it is used: a request's size against the block it lies in, and the
// addresses it names, which are that client's and never the server's.
#include <sstream>

#include "platform/board/control/control_protocol.h"
#include "platform/testing/board_control.h"
#include "source/firmware/tests/road_test_support.h"

namespace {

using namespace road_test;

constexpr char kFull[] = "Tramond-CL_RZ6_1";
constexpr std::uint32_t kBadArgument = 306;  // the SDK's refusal of a message

std::string Status(const std::string& answer) {
  std::istringstream words(answer);
  std::string word, sent, status;
  words >> word >> sent >> status;
  return sent + " " + status;
}

// Manager control (1006): code, input size, output size, input.
std::string Control(std::uint32_t code, std::uint32_t inputSize, std::uint32_t outputSize, const std::string& input) {
  return Word(code) + Word(inputSize) + Word(outputSize) + input;
}

// The on-board memory rows' request: mode, offset, size, host address, fill value.
std::string MemoryRow(std::uint32_t code, std::uint8_t mode, std::uint32_t offset, std::uint32_t size,
                      std::uint64_t host, std::uint32_t value) {
  return Control(code, 21, 0, helper::Hex(&mode, 1) + Word(offset) + Word(size) + Quad(host) + Word(value));
}

class RequestChecks : public Road {
 protected:
  // A process serving the boards, and a client of another process.
  void SetUpProcesses() {
    server_ = &Start();
    ASSERT_EQ(Ask(*server_, "open"), "open 0");
    client_ = &Start();
  }
  // A zeroed buffer of the server's process, and its bytes.
  std::uint64_t ServerBuffer(std::uint32_t bytes) {
    return std::stoull(Ask(*server_, "hostbuf " + std::to_string(bytes)).substr(8));
  }
  std::string ServerBytes(std::uint32_t offset, std::uint32_t count) {
    return Ask(*server_, "hostpeek " + std::to_string(offset) + " " + std::to_string(count)).substr(9);
  }
  static std::string Call(ChildProcess& process, const std::string& payload) {
    return Status(Ask(process, "call " + std::string(kFull) + " 1006 " + payload));
  }
  ChildProcess* server_ = nullptr;
  ChildProcess* client_ = nullptr;
};

TEST_F(RequestChecks, ARequestWhoseSizeWordPassesItsBlockIsRefusedBeforeAnyHandlerRuns) {
  SetUpProcesses();
  plat::board::EepromImage before{};
  ASSERT_EQ(plat::testing::board_control_eeprom_peek(0, 0xA0, &before), plat::board::kControlOk);
  // A raw EEPROM write of 200 bytes at offset 150 whose message holds none of
  // them: the size word claims them from the memory after the message.
  const std::string write = Control(0x8000004E, 44 + 200, 0, std::string(64, '0') + Word(0) + Word(150) + Word(200));
  const std::uint32_t held = 36 + 32 + static_cast<std::uint32_t>(write.size() / 2);
  struct Case {
    std::uint32_t command;
    std::string payload;
    std::uint32_t sizeWord;
  };
  for (const Case& c : {Case{1006, write, held + 200}, Case{1006, write, 0x7FFFFFF0},
                        Case{9009, std::string(96, '0'), 0x1000050}}) {
    EXPECT_EQ(Status(Ask(*client_, "callsize " + std::string(kFull) + " " + std::to_string(c.command) + " " +
                                       std::to_string(c.sizeWord) + " " + c.payload)),
              "0 " + std::to_string(kBadArgument))
        << c.command << " " << c.sizeWord;
  }
  EXPECT_TRUE(LogShows({"bytes in a block of " + std::to_string(held) + " refused"}));
  plat::board::EepromImage after{};
  ASSERT_EQ(plat::testing::board_control_eeprom_peek(0, 0xA0, &after), plat::board::kControlOk);
  EXPECT_EQ(helper::Hex(after.data(), after.size()), helper::Hex(before.data(), before.size()));
  // The server goes on serving, and the same request with its own size reaches
  // its handler, which finds the input short of its count.
  EXPECT_EQ(Status(Ask(*client_, "call Tramond-CL_RZ6_1 1018 " + Word(32))), "0 0");
  EXPECT_EQ(Status(Ask(*client_, "callsize " + std::string(kFull) + " 1006 " + std::to_string(held) + " " + write)),
            "0 " + std::to_string(0x3000535));
}

TEST_F(RequestChecks, AMemoryRowOfAnotherProcessIsRefusedWithNothingReadOrWritten) {
  SetUpProcesses();
  const std::string refused = "0 " + std::to_string(static_cast<std::uint32_t>(-3));
  const std::uint64_t host = ServerBuffer(4096);
  // The server's own request writes the address pattern on board.
  ASSERT_EQ(Call(*server_, MemoryRow(0x8000003D, 2, 0x40000, 0x40000 + 4096, 0, 0)), "0 0");
  // The client names the server's buffer: a read would land there, a write
  // and a fill would take its bytes, the memory test would aim its DMA at it.
  struct Case {
    std::uint32_t code;
    std::uint8_t mode;
    std::uint32_t value;
  };
  for (const Case& c : {Case{0x8000003E, 0, 0}, Case{0x8000003D, 1, 0}, Case{0x8000003D, 0, 4},
                        Case{0x8000003E, 1, 4096}, Case{0x8000003E, 3, 0}})
    EXPECT_EQ(Call(*client_, MemoryRow(c.code, c.mode, 0x40000, 4096, host, c.value)), refused)
        << std::hex << c.code << " mode " << int{c.mode};
  EXPECT_EQ(ServerBytes(0, 4096), std::string(8192, '0'));
  // On board, the pattern is whole: the server's own read brings it.
  EXPECT_EQ(Call(*server_, MemoryRow(0x8000003E, 0, 0x40000, 4096, host, 0)), "0 0");
  EXPECT_EQ(ServerBytes(0, 4096), AddressWords(0x40000, 0x40000 + 4096));
  // The rows that name no host memory still serve the client.
  EXPECT_EQ(Call(*client_, MemoryRow(0x8000003D, 2, 0x50000, 0x50000 + 64, 0, 0)), "0 0");
}

TEST_F(RequestChecks, ABufferOnMemoryNamedByAnotherProcessIsNotMade) {
  SetUpProcesses();
  const std::uint64_t serverMemory = ServerBuffer(4096);
  const std::uint64_t clientMemory = std::stoull(Ask(*client_, "hostbuf 4096").substr(8));
  auto newEx = [&](ChildProcess& from, std::uint32_t type, std::uint64_t physical, std::uint64_t address) {
    const std::string fields = Word(64) + Word(16) + Word(0x01010800) + Word(type) + Quad(physical) + Quad(address);
    return Status(Ask(from, "call " + std::string(kFull) + " 9002 " + fields));
  };
  for (const std::uint64_t address : {serverMemory, clientMemory})
    for (const std::uint32_t type : {0u, 32u, 160u})
      EXPECT_EQ(newEx(*client_, type, 0, address), "0 " + std::to_string(0x800935)) << type << " " << address;
  EXPECT_EQ(newEx(*client_, 1, 0x1000000, 0), "0 " + std::to_string(0x800835));
  // Without memory the client gets its buffer; the server's own request takes its memory.
  EXPECT_EQ(newEx(*client_, 64, 0, 0), "0 0");
  EXPECT_EQ(newEx(*server_, 0, 0, serverMemory), "0 0");
}

}  // namespace
