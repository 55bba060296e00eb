// A client process of the driver's acquisition channel requests. Reads
// commands on its standard input, one per line, and answers one line each:
//   open                    -> "opened" or "failed <error>"
//   start B C               -> "status <s>"   (claims channel C of board B)
//   abort B C               -> "status <s>"
//   route B C BITS          -> "status <s>"   (channel C's events as messages, hex bits)
//   mirrored C W H MB       -> "status <s>"   (a transfer of board 0's channel C whose AL part
//                                              walks W x H one-byte pixels right to left, in a
//                                              bank of MB megabytes)
//   transfers B C N         -> "made <n> status <s>" (N transfers of board B's channel C, kept; the
//                                              first refusal ends the run)
//   blocks B R N SIZE       -> "made <n> status <s>" (N on-board blocks of SIZE bytes in region R
//                                              of board B's bank 0, kept)
//   bystand transfers B C   -> "bystanding"   (once another thread made and destroyed one
//   bystand blocks B R                         transfer of board B's channel C, or allocated and
//                                              freed one 2 KiB block in region R: it goes on
//                                              so; "failed" when it could not)
//   bystood                 -> "slowest <us> requests <n>" (that thread stopped: its slowest round)
//   close                   -> "closed"       (the device handle, answered once the driver is done)
//   exit                    -> ends the process without closing anything
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "driver/kernel/records/YatIoctl.h"
#include "driver/kernel/records/YatMessages.h"
#include "driver/kernel/tests/transfer_setup.h"
#include "platform/win/devices/device.h"
#include "platform/win/machine/errors.h"

namespace {

plat::Handle g_device = plat::kNullHandle;
std::unique_ptr<transfer_test::TransferSetup> g_transfer;  // kept until the process ends

void Answer(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string Send(std::uint32_t code, const void* input, std::uint32_t size) {
  YatIocStatus out{-1};
  std::uint32_t returned = 0;
  if (!plat::device_io_control(g_device, code, input, size, &out, sizeof out, &returned)) return "status -1";
  return "status " + std::to_string(out.status);
}

std::string Channel(std::uint32_t code, std::istringstream& in) {
  YatIocValueIn record{{YAT_IOC_TARGET_BOARD, 0}, 0};
  if (!(in >> record.header.boardIndex >> record.value)) return "unknown";
  return Send(code, &record, sizeof record);
}

std::string Route(std::istringstream& in) {
  YatEventRoute record{{YAT_IOC_TARGET_BOARD, 0}, 0, YAT_ROUTE_CHANNEL, 0};
  if (!(in >> record.header.boardIndex >> record.index >> std::hex >> record.eventBits)) return "unknown";
  return Send(YAT_IOCTRL_ROUTE_EVENT, &record, sizeof record);
}

// One descriptor per pixel: the longest AL chain a frame of this size can have.
std::string Mirrored(std::istringstream& in) {
  std::uint32_t channel = 0, bankMb = 0;
  transfer_test::Frame frame{0, 0, 1};
  if (!(in >> channel >> frame.width >> frame.height >> bankMb)) return "unknown";
  g_transfer = std::make_unique<transfer_test::TransferSetup>(g_device, false);
  g_transfer->shapeAl = [](YatAlElement& al, YatAlRegion&) { al.stepWord = 0x1FF; };
  std::int32_t status = g_transfer->InitOnboard(frame.Bytes(), bankMb);
  if (status == 0) status = g_transfer->Create(channel);
  if (status == 0) status = g_transfer->SetAl(frame);
  return "status " + std::to_string(status);
}

std::int32_t CreateTransfer(plat::Handle device, std::uint32_t board, std::uint32_t channel, std::uint64_t* handle) {
  const YatCreateXferRecord record{{YAT_IOC_TARGET_BOARD, board}, channel};
  std::uint8_t out[12] = {};
  const std::int32_t status = transfer_test::Send(device, YAT_IOCTRL_CREATE_XFER, &record, sizeof record, out, sizeof out);
  std::memcpy(handle, out + 4, sizeof *handle);
  return status;
}

std::int32_t DestroyTransfer(plat::Handle device, std::uint32_t board, std::uint64_t handle) {
  const YatDestroyXferRecord record{{YAT_IOC_TARGET_BOARD, board}, handle, {0, 0, 0, 0}, 0};
  return transfer_test::Send(device, YAT_IOCTRL_DESTROY_XFER, &record, sizeof record);
}

std::int32_t AllocateBlock(plat::Handle device, std::uint32_t board, std::uint32_t region, std::uint32_t size,
                           std::uint32_t* address) {
  const YatIocAllocFpgaMemIn record{{YAT_IOC_TARGET_BOARD, board}, region, size, 0};
  YatIocAllocFpgaMemOut out{};
  const std::int32_t status =
      transfer_test::Send(device, YAT_IOCTRL_ALLOC_FPGA_MEM, &record, sizeof record, &out, sizeof out);
  *address = out.address;
  return status;
}

std::int32_t FreeBlock(plat::Handle device, std::uint32_t board, std::uint32_t address) {
  const YatIocFreeFpgaMemIn record{{YAT_IOC_TARGET_BOARD, board}, address, 0};
  return transfer_test::Send(device, YAT_IOCTRL_FREE_FPGA_MEM, &record, sizeof record);
}

std::string Made(std::uint32_t made, std::int32_t status) {
  return "made " + std::to_string(made) + " status " + std::to_string(status);
}

std::string Transfers(std::istringstream& in) {
  std::uint32_t board = 0, channel = 0, count = 0;
  if (!(in >> board >> channel >> count)) return "unknown";
  std::uint32_t made = 0;
  std::int32_t status = 0;
  for (std::uint64_t handle = 0; made < count; ++made)
    if ((status = CreateTransfer(g_device, board, channel, &handle)) != 0) break;
  return Made(made, status);
}

std::string Blocks(std::istringstream& in) {
  std::uint32_t board = 0, region = 0, count = 0, size = 0;
  if (!(in >> board >> region >> count >> size)) return "unknown";
  std::uint32_t made = 0;
  std::int32_t status = 0;
  for (std::uint32_t address = 0; made < count; ++made)
    if ((status = AllocateBlock(g_device, board, region, size, &address)) != 0) break;
  return Made(made, status);
}

// A process that only goes about its own business, on a handle of its own,
// and notes how long its slowest round took.
class Bystander {
 public:
  using Round = std::function<bool(plat::Handle)>;
  explicit Bystander(Round round) : device_(plat::open_device("\\\\.\\STAVRO")), round_(std::move(round)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Bystander() { Stop(); }
  Bystander(const Bystander&) = delete;
  Bystander& operator=(const Bystander&) = delete;

  // Whether its first round went through (waiting for it a while).
  bool Going() {
    for (int wait = 0; rounds_.load() == 0 && !ended_.load() && wait < 10000; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return rounds_.load() != 0;
  }
  std::string Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (device_ != plat::kNullHandle) plat::close_device(device_);
    device_ = plat::kNullHandle;
    return "slowest " + std::to_string(slowest_.count()) + " requests " + std::to_string(rounds_.load());
  }

 private:
  void Run() {
    while (!stop_.load() && device_ != plat::kNullHandle) {
      const auto start = std::chrono::steady_clock::now();
      if (!round_(device_)) break;
      slowest_ = std::max(slowest_, std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - start));
      rounds_.fetch_add(1);
    }
    ended_.store(true);
  }

  plat::Handle device_;
  Round round_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::chrono::microseconds slowest_{0};
  std::atomic<std::uint64_t> rounds_{0};
  std::thread thread_;
};

std::unique_ptr<Bystander> g_bystander;

std::string Bystand(std::istringstream& in) {
  std::string kind;
  std::uint32_t board = 0, place = 0;
  if (!(in >> kind >> board >> place) || g_bystander) return "unknown";
  if (kind == "transfers") {
    g_bystander = std::make_unique<Bystander>([board, place](plat::Handle device) {
      std::uint64_t handle = 0;
      return CreateTransfer(device, board, place, &handle) == 0 && DestroyTransfer(device, board, handle) == 0;
    });
  } else if (kind == "blocks") {
    g_bystander = std::make_unique<Bystander>([board, place](plat::Handle device) {
      std::uint32_t address = 0;
      return AllocateBlock(device, board, place, 2048, &address) == 0 && FreeBlock(device, board, address) == 0;
    });
  } else {
    return "unknown";
  }
  return g_bystander->Going() ? "bystanding" : "failed";
}

std::string Bystood() {
  if (!g_bystander) return "unknown";
  const std::string answer = g_bystander->Stop();
  g_bystander.reset();
  return answer;
}

}  // namespace

int main() {
  Answer("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "open") {
      g_device = plat::open_device("\\\\.\\STAVRO");
      Answer(g_device == plat::kNullHandle ? "failed " + std::to_string(plat::last_error()) : "opened");
    } else if (command == "start") {
      Answer(Channel(YAT_IOCTRL_KERNEL_ACQ_START, in));
    } else if (command == "abort") {
      Answer(Channel(YAT_IOCTRL_KERNEL_ACQ_ABORT, in));
    } else if (command == "route") {
      Answer(Route(in));
    } else if (command == "mirrored") {
      Answer(Mirrored(in));
    } else if (command == "transfers") {
      Answer(Transfers(in));
    } else if (command == "blocks") {
      Answer(Blocks(in));
    } else if (command == "bystand") {
      Answer(Bystand(in));
    } else if (command == "bystood") {
      Answer(Bystood());
    } else if (command == "close") {
      plat::close_device(g_device);
      g_device = plat::kNullHandle;
      Answer("closed");
    } else if (command == "exit") {
      return 0;
    } else {
      Answer("unknown");
    }
  }
  return 0;
}
