// A client process of the stress tests: plays one role against board 0 for
// a number of milliseconds, then prints "done <rounds> <failures>" and ends.
//   stavro-helper-stress ROLE MS
// Roles:
//   managers   initialises the board manager and the memory manager in turn
//   transfers  builds a whole transfer, starts, aborts and destroys it; every
//              third one is left for the close to destroy
//   messages   registers, routes and fetches transfer messages
//   churn      opens, asks its slot and closes
//   config     rebuilds the register map and reloads the main FPGA
//   hold       holds its handle open and does nothing else
//   race       its first handle may find the process table full; once a
//              second handle has a slot (waited for 60 s at most) it prints
//              "racing", and for MS two threads build transfers on it and
//              move their positions, a third destroys them through a handle
//              of its own, and a fourth closes and reopens the first handle;
//              prints "done <requests> <unanswered> <refused for want of a
//              slot>"
// A role whose device cannot be opened prints "failed" and ends with 1.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/kernel/records/YatMessages.h"
#include "driver/user/requests/QelHwStatus.h"
#include "driver/kernel/tests/transfer_setup.h"
#include "platform/win/devices/device.h"
#include "platform/win/objects/objects.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr YatIocHeader kBoard{YAT_IOC_TARGET_BOARD, 0};

struct Tally {
  unsigned rounds = 0;
  unsigned failures = 0;
  void Count(std::int32_t status) {
    ++rounds;
    if (status != 0) ++failures;
  }
};

plat::Handle Open() { return plat::open_device("\\\\.\\STAVRO"); }

YatInitMemoryRecord MemoryRecord() {
  YatInitMemoryRecord record{};
  record.header = kBoard;
  record.regionsPerBank[0] = 8;
  record.bankSizeMb[0] = 64;
  record.bankCount = 1;
  return record;
}

void Managers(plat::Handle device, Tally& tally) {
  const YatInitMemoryRecord record = MemoryRecord();
  const std::uint32_t code = tally.rounds % 2 == 0 ? YAT_IOCTRL_INIT_BOARD_MANAGER : YAT_IOCTRL_INIT_MEMORY_MANAGER;
  tally.Count(transfer_test::Send(device, code, &record, sizeof record));
}

// Kept for the process's close: transfers it leaves behind.
std::vector<std::unique_ptr<transfer_test::TransferSetup>> g_left;

void Transfers(plat::Handle device, Tally& tally) {
  auto t = std::make_unique<transfer_test::TransferSetup>(device, false);
  const transfer_test::Frame frame;
  std::int32_t status = t->InitOnboard(frame.Bytes());
  if (status == 0) status = t->Create();
  t->MakeBuffers(frame, 2);
  if (status == 0) status = t->SetBh(frame, 0);
  if (status == 0) status = t->SetLb(frame);
  if (status == 0) status = t->SetAl(frame);
  if (status == 0) status = t->Command(YAT_IOCTRL_START_AUTO_XFER);
  if (status == 0) status = t->Command(YAT_IOCTRL_ABORT_XFER);
  tally.Count(status);
  if (tally.rounds % 3 == 0) {
    g_left.push_back(std::move(t));
    return;
  }
  t->Destroy();
  YatIocFreeFpgaMemIn free{kBoard, t->Onboard(), 0};
  transfer_test::Send(device, YAT_IOCTRL_FREE_FPGA_MEM, &free, sizeof free);
}

void Messages(plat::Handle device, plat::Handle event, Tally& tally) {
  YatEventRegistration registration{kBoard, YAT_MSG_TYPE_TRANSFER, event};
  std::int32_t status = transfer_test::Send(device, YAT_IOCTRL_REGISTER_EVENT, &registration, sizeof registration);
  YatEventRoute route{kBoard, 0, 7, 0x80000000};
  if (status == 0) status = transfer_test::Send(device, YAT_IOCTRL_ROUTE_EVENT, &route, sizeof route);
  YatTransferMessage message{};
  YatMsgRequest fetch{kBoard, YAT_MSG_TYPE_TRANSFER, sizeof message, reinterpret_cast<std::uintptr_t>(&message)};
  for (int i = 0; i < 8 && status == 0; ++i)
    status = transfer_test::Send(device, YAT_IOCTRL_GET_MESSAGE, &fetch, sizeof fetch);
  tally.Count(status);
}

void Churn(Tally& tally) {
  plat::Handle device = Open();
  std::uint32_t slot[2] = {};
  const std::int32_t status = transfer_test::Send(device, YAT_IOCTRL_GET_PROCESS_ID, nullptr, 0, slot, sizeof slot);
  tally.Count(device == plat::kNullHandle ? -1 : status);
  plat::close_device(device);
}

void Config(plat::Handle device, Tally& tally) {
  switch (tally.rounds % 3) {
    case 0: tally.Count(transfer_test::Send(device, YAT_IOCTRL_INIT_RESOURCE_MANAGER, &kBoard, sizeof kBoard)); break;
    case 1: {
      YatFpgaLoadRecord load{};
      load.header = kBoard;
      tally.Count(transfer_test::Send(device, YAT_IOCTRL_LOAD_FPG, &load, sizeof load));
      break;
    }
    default: {
      YatIocReloadIn reload{kBoard, 2, 0};
      transfer_test::Send(device, IOCTRL_RELOAD, &reload, sizeof reload);
      ++tally.rounds;  // a reload with a port connected is refused: not a failure of the stress
    }
  }
}

void Hold(Tally& tally) {
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ++tally.rounds;
}

std::uint32_t SlotOf(plat::Handle device) {
  std::uint32_t slot[2] = {};
  transfer_test::Send(device, YAT_IOCTRL_GET_PROCESS_ID, nullptr, 0, slot, sizeof slot);
  return slot[1];
}

// Counts the race's requests: those the transport did not answer (status
// -1), and those refused because the process had no slot.
struct RaceTally {
  std::atomic<unsigned> requests{0}, unanswered{0}, unregistered{0};
  void Count(std::int32_t status) {
    ++requests;
    if (status == -1) ++unanswered;
    if (status == QELHW_ERROR_PROCESS_NOT_REGISTERED) ++unregistered;
  }
};

// Builds a transfer with four buffers, moves its BH position round them and
// destroys it, over and over; the transfer's handle is shared for `Releases`.
void Positions(plat::Handle device, Clock::time_point until, std::atomic<std::uint64_t>& shared, RaceTally& tally) {
  const transfer_test::Frame frame;
  transfer_test::TransferSetup t(device, false);
  t.MakeBuffers(frame, 4);
  while (Clock::now() < until) {
    tally.Count(t.Create());
    shared = t.Handle();
    tally.Count(t.SetBh(frame, 0));
    for (std::uint32_t i = 0; i < 64; ++i) tally.Count(t.Position(YAT_DMA_TYPE_BH, 0, i % 4));
    tally.Count(t.Destroy());
  }
}

// Destroys the transfers the position threads build, through its own handle.
void Releases(Clock::time_point until, std::atomic<std::uint64_t>* shared, RaceTally& tally) {
  plat::Handle device = Open();
  for (unsigned round = 0; Clock::now() < until; ++round) {
    YatDestroyXferRecord in{kBoard, shared[round % 2].load(), {}, 0};
    tally.Count(transfer_test::Send(device, YAT_IOCTRL_DESTROY_XFER, &in, sizeof in));
    std::this_thread::sleep_for(std::chrono::microseconds(200 + round % 7 * 100));
  }
  plat::close_device(device);
}

// Closes the first handle and opens it again, over and over.
void Reopens(plat::Handle first, Clock::time_point until) {
  while (Clock::now() < until) {
    plat::close_device(first);
    first = Open();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  plat::close_device(first);
}

// The race lasts `lasting` from the moment the process has a slot, however
// long the slot took to come free.
int Race(plat::Handle first, std::chrono::milliseconds lasting) {
  plat::Handle second = plat::kNullHandle;
  for (auto deadline = Clock::now() + std::chrono::seconds(60); Clock::now() < deadline;) {
    second = Open();
    if (SlotOf(second) != 0xFFFFFFFF) break;
    plat::close_device(second);
    second = plat::kNullHandle;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (second == plat::kNullHandle) return 1;
  std::printf("racing\n");
  std::fflush(stdout);
  const auto until = Clock::now() + lasting;
  RaceTally tally;
  std::atomic<std::uint64_t> shared[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&, i] { Positions(second, until, shared[i], tally); });
  threads.emplace_back([&] { Releases(until, shared, tally); });
  threads.emplace_back([&] { Reopens(first, until); });
  for (std::thread& thread : threads) thread.join();
  std::printf("done %u %u %u\n", tally.requests.load(), tally.unanswered.load(), tally.unregistered.load());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string role = argv[1];
  const std::chrono::milliseconds lasting(std::atoi(argv[2]));
  const auto until = Clock::now() + lasting;
  plat::Handle device = Open();
  if (device == plat::kNullHandle) {
    std::printf("failed\n");
    return 1;
  }
  if (role == "race") {
    std::printf("ready %u\n", SlotOf(device));
    std::fflush(stdout);
    return Race(device, lasting);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  plat::Handle event = plat::create_event(nullptr, false, false, nullptr);
  Tally tally;
  while (Clock::now() < until) {
    if (role == "managers") Managers(device, tally);
    else if (role == "transfers") Transfers(device, tally);
    else if (role == "messages") Messages(device, event, tally);
    else if (role == "churn") Churn(tally);
    else if (role == "config") Config(device, tally);
    else if (role == "hold") Hold(tally);
    else return 2;
  }
  std::printf("done %u %u\n", tally.rounds, tally.failures);
  std::fflush(stdout);
  return 0;
}
