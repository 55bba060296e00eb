// The seed programs: the requests of the server driver's road tests, to both
// boards' servers. Manager commands (control words, EEPROM reads, on-board
// memory rows, client functions, log lines), an acquisition device's life
// (open, window, parameters, capabilities, camera control, private reads,
// reset, release, the board's check), buffers (made, written, read, cleared,
// copied, a child, saved and loaded, shared), LUTs (made, filled, reversed,
// read, saved, loaded), general I/O units (opened, written, read, a callback)
// and a serial port (opened, written, read), a pixel processor (opened, read,
// a callback), and a transfer's life (made from a device into a buffer,
// parameters, connect, start, wait, abort, disconnect, release).
#include "robustness/fuzz/server/ServerRequestSeeds.h"

#include <string>
#include <string_view>

#include "robustness/fuzz/server/ServerProgram.h"

namespace {

using namespace server_fuzz;

constexpr std::uint32_t kMono8 = 0x01010800;
constexpr std::uint32_t kRgb888 = 0x61081800;
constexpr std::uint32_t kScatterGather = 32;  // host memory a transfer connects into

// A payload built field by field.
class Payload {
 public:
  Payload& Byte(std::uint8_t value) { return Put(&value, 1); }
  Payload& Word(std::uint32_t value) { return Put(&value, 4); }
  Payload& Quad(std::uint64_t value) { return Put(&value, 8); }
  Payload& Server(std::uint32_t board) { return Word(kServerToken + board).Zeros(kHandleBytes - 4); }
  // The n-th kept handle, 0 the newest.
  Payload& Kept(std::uint32_t n) { return Word(kHandleToken + n).Zeros(kHandleBytes - 4); }
  Payload& Text(std::string_view text, std::size_t field) {
    Put(text.data(), std::min(text.size(), field));
    return Zeros(field - std::min(text.size(), field));
  }
  Payload& Name(std::string_view text) { return Text(text, text.size() + 1); }
  Payload& Zeros(std::size_t count) {
    bytes_.insert(bytes_.end(), count, 0);
    return *this;
  }
  Payload& Append(const Payload& other) { return Put(other.bytes_.data(), other.bytes_.size()); }
  Payload& Pattern(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) bytes_.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    return *this;
  }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  Payload& Put(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
  }
  std::vector<std::uint8_t> bytes_;
};

class Program {
 public:
  Program& Send(std::uint32_t board, std::uint16_t command, const Payload& payload) {
    writer_.Request(board, command, payload.Bytes());
    return *this;
  }
  const std::vector<std::uint8_t>& Bytes() const { return writer_.Bytes(); }

 private:
  ProgramWriter writer_;
};

// Manager control (1006): code, input size, output size, input.
Payload Control(std::uint32_t board, std::uint32_t code, const Payload& input, std::uint32_t outputSize) {
  Payload p;
  p.Server(board).Word(code).Word(static_cast<std::uint32_t>(input.Bytes().size())).Word(outputSize);
  return p.Append(input);
}

// The on-board memory rows' input: mode, offset, size, host address, value.
Payload MemoryRow(std::uint8_t mode, std::uint32_t offset, std::uint32_t size, std::uint64_t host,
                  std::uint32_t value) {
  Payload row;
  row.Byte(mode);
  return row.Word(offset).Word(size).Quad(host).Word(value);
}

void Manager(Program& p, std::uint32_t board) {
  p.Send(board, 1018, Payload().Server(board).Word(32));
  p.Send(board, 1006, Control(board, 0x80000015, Payload(), 64));
  p.Send(board, 1006, Control(board, 0x8000004D, Payload().Zeros(32).Word(0).Word(150).Word(4), 4));
  p.Send(board, 1006, Control(board, 0x8000006B, Payload(), 4));
  p.Send(board, 1006, Control(board, 0x80000072, Payload().Text("Model", 64), 64));
  p.Send(board, 1006, Control(board, 0x8000003D, MemoryRow(2, 0x40000, 0x40000 + 256, 0, 0), 0));
  p.Send(board, 1006, Control(board, 0x8000003E, MemoryRow(1, 0x40000, 256, 0, 0), 0));
  p.Send(board, 1006, Control(board, 0x8000003E, MemoryRow(0, 0x40000, 256, 0x30000000, 0), 0));
  p.Send(board, 1006, Control(board, 0x8000000F, Payload().Word(0x1148), 4));
  p.Send(board, 1011, Payload().Server(board));
  p.Send(board, 1002, Payload().Server(board).Word(1).Word(7).Text("a client's line", 256).Name("client.cpp"));
  p.Send(board, 1001, Payload().Server(board).Word(0x3000132).Word(9).Name("client.cpp"));
}

void ClientFunctions(Program& p) {
  p.Send(0, 1003, Payload().Server(0).Quad(1));
  p.Send(0, 1000, Payload().Server(0).Word(0xA0000001).Word(4).Word(4).Word(7));
  p.Send(0, 1004, Payload().Server(0));
  p.Send(0, 1005, Payload().Server(0).Quad(1).Quad(5).Word(2).Word(1).Zeros(4));
  p.Send(0, 1010, Payload().Server(0).Quad(1).Quad(9).Word(3).Word(4).Word(8).Word(0x11223344));
  p.Send(0, 1010, Payload().Server(0).Quad(2).Quad(9).Word(3).Word(0).Word(0));
  // A descriptor of two events and a block of four bytes, then one without.
  Payload descriptor;
  descriptor.Word(0).Word(2).Word(0).Quad(0).Quad(0).Zeros(32).Word(4);
  p.Send(0, 1012, Payload().Server(0).Quad(1).Quad(3).Word(0).Append(descriptor).Word(1).Word(2).Word(4));
  p.Send(0, 1012, Payload().Server(0).Quad(1).Quad(3).Word(0).Zeros(64));
}

// Device 0 of the board, its window set, read, reset and released.
void Device(Program& p, std::uint32_t board) {
  p.Send(board, 4000, Payload().Server(board));
  p.Send(board, 4001, Payload().Server(board).Word(0));
  for (const auto& [index, value] : {std::pair{2067u, 64u}, {10u, 64u}, {2068u, 8u}, {12u, 8u}, {21u, 4u}})
    p.Send(board, 4006, Payload().Kept(0).Word(index << 16 | 4).Word(value));
  p.Send(board, 4005, Payload().Kept(0).Word(0x150004));
  p.Send(board, 4004, Payload().Kept(0).Word(0x10004));
  p.Send(board, 4017, Payload().Kept(0).Text("Mode", 16));
  p.Send(board, 4018, Payload().Kept(0).Text("Mode", 16).Word(1));
  p.Send(board, 4012, Payload().Kept(0).Word(264).Word(8).Word(8).Word(1).Word(0));
  p.Send(board, 4025, Payload().Kept(0));
  p.Send(board, 4003, Payload().Kept(0));
  p.Send(board, 4002, Payload().Kept(0));
  p.Send(board, 4006, Payload().Kept(0).Word(0x150004).Word(8));
  // The board's check releases what this process holds open.
  p.Send(board, 4001, Payload().Server(board).Word(1));
  p.Send(board, 4016, Payload().Kept(0));
}

void Buffers(Program& p, std::uint32_t board) {
  p.Send(board, 9001, Payload().Server(board).Word(64).Word(4).Word(kMono8).Word(0));
  p.Send(board, 9009, Payload().Kept(0).Quad(0).Word(256).Pattern(256));
  p.Send(board, 9008, Payload().Kept(0).Quad(8).Word(64));
  p.Send(board, 9018, Payload().Kept(0).Word(1).Word(1).Word(8).Word(2).Word(16));
  p.Send(board, 9019, Payload().Kept(0).Word(2).Word(0).Word(4).Word(2).Word(8).Pattern(8));
  p.Send(board, 9016, Payload().Kept(0).Word(0).Word(0).Word(63).Word(3).Word(64).Word(1));
  p.Send(board, 9012, Payload().Kept(0).Word(3).Word(1).Word(1));
  p.Send(board, 9005, Payload().Kept(0).Word(0x130004));
  p.Send(board, 9006, Payload().Kept(0).Word(0x1B0004).Word(4).Word(0xE0001F1F));
  p.Send(board, 9003, Payload().Kept(0).Word(8).Word(1).Word(16).Word(2));
  p.Send(board, 9020, Payload().Kept(0).Word(7));
  p.Send(board, 9001, Payload().Server(board).Word(64).Word(4).Word(kRgb888).Word(0));
  p.Send(board, 9029, Payload().Kept(2).Kept(0).Word(0));
  p.Send(board, 9022, Payload().Kept(2).Word(0).Word(0).Kept(1));
  p.Send(board, 9025, Payload().Kept(2).Word(2).Name("d:saved"));
  p.Send(board, 9024, Payload().Kept(2).Word(0).Name("d:image.bmp"));
  p.Send(board, 9004, Payload().Server(board).Word(0).Name("d:image.raw"));
  p.Send(board, 9035, Payload().Server(board).Word(64).Word(4).Word(kMono8).Word(0).Name("fuzz-shared"));
  p.Send(board, 9036, Payload().Server(board).Word(32).Name("fuzz-shared"));
  p.Send(board, 9000, Payload().Kept(3));
}

// The storm's requests: reads asking for more than the message pool holds,
// offsets past the buffer, a freed buffer and a child of it named again.
void HostileBuffers(Program& p, std::uint32_t board) {
  constexpr std::uint32_t kHuge = 16u << 20;
  p.Send(board, 9001, Payload().Server(board).Word(64).Word(4).Word(kMono8).Word(0));
  p.Send(board, 9008, Payload().Kept(0).Quad(0).Word(kHuge));
  p.Send(board, 9010, Payload().Kept(0).Word(0).Word(0).Word(4).Word(kHuge).Word(0));
  p.Send(board, 9012, Payload().Kept(0).Word(0xFFFFFFFF).Word(0x7FFFFFFF).Word(kHuge));
  p.Send(board, 9016, Payload().Kept(0).Word(0).Word(0).Word(0xFFFF).Word(0xFFFF).Word(0x7FFFFFFF).Word(kHuge));
  p.Send(board, 9018, Payload().Kept(0).Word(60).Word(3).Word(0xFFFFFFF0).Word(0x7FFFFFFF).Word(kHuge));
  p.Send(board, 9009, Payload().Kept(0).Quad(0xFFFFFFFFFFFFFFF0ull).Word(16).Pattern(16));
  p.Send(board, 9003, Payload().Kept(0).Word(0).Word(0).Word(0xFFFFFFFF).Word(0xFFFFFFFF));
  p.Send(board, 9000, Payload().Kept(0));
  p.Send(board, 9000, Payload().Kept(1));
  p.Send(board, 9008, Payload().Kept(1).Quad(0).Word(64));
  p.Send(board, 9005, Payload().Kept(1).Word(0x130004));
}

void Luts(Program& p, std::uint32_t board) {
  p.Send(board, 13001, Payload().Server(board).Word(256).Word(kMono8));
  p.Send(board, 13028, Payload().Kept(0).Word(0).Word(16).Pattern(16));
  p.Send(board, 13011, Payload().Kept(0));
  p.Send(board, 13027, Payload().Kept(0).Word(0).Word(32));
  p.Send(board, 13029, Payload().Kept(0).Word(5).Word(4));
  p.Send(board, 13003, Payload().Kept(0).Word(0x10004));
  p.Send(board, 13032, Payload().Kept(0).Word(0).Name("d:saved"));
  p.Send(board, 13002, Payload().Server(board).Name("d:table.lut"));
  p.Send(board, 13031, Payload().Kept(1).Word(0).Name("d:table.lut"));
  p.Send(board, 13008, Payload().Kept(0).Kept(1));
  p.Send(board, 13000, Payload().Kept(1));
}

// Unit 0 of the board's general I/O (its outputs) and unit 1 (its inputs,
// with a callback on an edge), then a serial port written and read.
void GeneralIoAndSerial(Program& p, std::uint32_t board) {
  p.Send(board, 21002, Payload().Server(board));
  p.Send(board, 21000, Payload().Server(board).Word(0));
  p.Send(board, 21004, Payload().Kept(0).Word(0x10004));
  p.Send(board, 21011, Payload().Kept(0).Word(0x3).Word(0x1));
  p.Send(board, 21003, Payload().Kept(0));
  p.Send(board, 21000, Payload().Server(board).Word(1));
  p.Send(board, 21010, Payload().Kept(0));
  p.Send(board, 21013, Payload().Kept(0).Word(1).Word(1).Quad(1).Quad(7).Server(board));
  p.Send(board, 21009, Payload().Kept(0).Quad(1));
  p.Send(board, 21001, Payload().Kept(0));
  p.Send(board, 27000, Payload().Server(board));
  p.Send(board, 27002, Payload().Server(board).Server(board).Word(0));
  p.Send(board, 27008, Payload().Kept(0).Word(0x10004));
  p.Send(board, 27011, Payload().Kept(0).Word(4).Word(50).Text("ID?\r", 4));
  p.Send(board, 27010, Payload().Kept(0).Word(8).Word(50));
  p.Send(board, 27005, Payload().Kept(0));
}

// The board's pixel-processor devices counted, device 0 opened, read and
// given a callback.
void PixelProcessor(Program& p, std::uint32_t board) {
  p.Send(board, 19002, Payload().Server(board));
  p.Send(board, 19000, Payload().Server(board).Word(0));
  p.Send(board, 19004, Payload().Kept(0).Word(0x10004));
  p.Send(board, 19032, Payload().Kept(0).Quad(1).Quad(3).Word(1).Server(board));
  p.Send(board, 19033, Payload().Kept(0).Quad(1));
  p.Send(board, 19003, Payload().Kept(0));
  p.Send(board, 19001, Payload().Kept(0));
}

// A transfer of device 0 into a buffer of its window's size, connected,
// started for a frame, waited for and aborted, then taken apart.
void Transfer(Program& p, std::uint32_t board, bool started) {
  p.Send(board, 4001, Payload().Server(board).Word(0));
  for (const auto& [index, value] : {std::pair{2067u, 64u}, {10u, 64u}, {2068u, 8u}, {12u, 8u}})
    p.Send(board, 4006, Payload().Kept(0).Word(index << 16 | 4).Word(value));
  p.Send(board, 9001, Payload().Server(board).Word(64).Word(8).Word(kMono8).Word(kScatterGather));
  p.Send(board, 16000, Payload().Server(board).Kept(1).Kept(0).Zeros(20));
  p.Send(board, 16006, Payload().Kept(0).Word(0x1C0004));
  p.Send(board, 16008, Payload().Kept(0).Word(0xC0004).Word(2));
  p.Send(board, 16002, Payload().Kept(0));
  p.Send(board, 4003, Payload().Kept(2));
  if (started) {
    p.Send(board, 16009, Payload().Kept(0).Word(1));
    p.Send(board, 16012, Payload().Kept(0).Word(100));
    p.Send(board, 16011, Payload().Kept(0));
  }
  p.Send(board, 16003, Payload().Kept(0));
  p.Send(board, 16001, Payload().Kept(0));
}

Payload LutFile() { return Payload().Kept(0).Word(0).Name("d:table.lut"); }

}  // namespace

std::vector<fuzz_support::SeedFile> ServerRequestSeeds() {
  std::vector<fuzz_support::SeedFile> seeds;
  auto add = [&](const std::string& name, const Program& program) { seeds.push_back({name, program.Bytes()}); };
  for (std::uint32_t board = 0; board < kBoards; ++board) {
    const std::string b = std::to_string(board);
    Program manager, device, buffers, hostile, luts, io;
    Manager(manager, board);
    Device(device, board);
    Buffers(buffers, board);
    HostileBuffers(hostile, board);
    Luts(luts, board);
    GeneralIoAndSerial(io, board);
    PixelProcessor(io, board);
    add("manager-" + b, manager);
    add("device-" + b, device);
    add("buffers-" + b, buffers);
    add("hostile-buffers-" + b, hostile);
    add("luts-" + b, luts);
    add("io-" + b, io);
  }
  Program functions, transfer, connected;
  ClientFunctions(functions);
  Transfer(transfer, 0, true);
  Transfer(connected, 1, false);
  add("client-functions", functions);
  add("transfer-grab", transfer);
  add("transfer-connected", connected);
  return seeds;
}

std::vector<std::vector<std::uint8_t>> FileMakingPrograms() {
  Program buffer, lut;
  buffer.Send(0, 9001, Payload().Server(0).Word(16).Word(4).Word(kMono8).Word(0));
  buffer.Send(0, 9009, Payload().Kept(0).Quad(0).Word(64).Pattern(64));
  buffer.Send(0, 9025, Payload().Kept(0).Word(2).Name("d:image.raw"));
  buffer.Send(0, 9025, Payload().Kept(0).Word(0).Name("d:image.bmp"));
  lut.Send(0, 13001, Payload().Server(0).Word(256).Word(kMono8));
  lut.Send(0, 13011, Payload().Kept(0));
  lut.Send(0, 13032, LutFile());
  return {buffer.Bytes(), lut.Bytes()};
}
