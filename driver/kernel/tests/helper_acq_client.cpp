// A client process of the driver's acquisition channel requests. Reads
// commands on its standard input, one per line, and answers one line each:
//   open                    -> "opened" or "failed <error>"
//   start B C               -> "status <s>"   (claims channel C of board B)
//   abort B C               -> "status <s>"
//   route B C BITS          -> "status <s>"   (channel C's events as messages, hex bits)
//   mirrored C W H MB       -> "status <s>"   (a transfer of board 0's channel C whose AL part
//                                              walks W x H one-byte pixels right to left, in a
//                                              bank of MB megabytes)
//   close                   -> "closed"       (the device handle, answered once the driver is done)
//   exit                    -> ends the process without closing anything
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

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
