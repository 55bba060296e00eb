// A process on the SDK's road for the device-control module's tests: the SDK
// ("QelApi.dll") and the module ("Ormel.VKM") loaded by name, used through
// their exports only. Driven line by line:
//   open | close                    the SDK                                -> "open <s>" | "close <s>"
//   loadvkm                         the module loaded by name                -> "loadvkm <1 when loaded>"
//   vkmopen <mode> | vkmclose       the module's own open and close          -> "vkm <s>"
//   counter                         the module's shared open counter         -> "counter <n>"
//   holders <n>                     n free places of the shared holders table taken by this
//                                   process and counted, as n processes that opened would -> "holders <taken>"
//   servers                         every server of the SDK's database       -> "servers <name> ..."
//   call <name> <cmd> [hex]         a request (payload after the handle)     -> "answer <send s> <status> <hex>"
//   calladdr <address> <cmd> [hex]  the same to a server named by address     -> as call
//   control <size>                  QelGetControl                            -> "control <s> <same block> <set slots> <zero bytes>"
//   ctrl reset|boards|port|version|eeprom ...  a slot of the block            -> "<name> <s> [<value>]"
//   blocks                          messages in use in the machine's pool    -> "blocks <n>"
//   storm <address> <threads> <ms>  threads that send 1018 to that server one request after
//                                   the other, each waiting <ms> at most      -> "storm <threads>"
//   storm                           the counts so far, and the fewest requests any one of the
//                                   threads finished                         -> "storm <answered> <refused> <timed out> <fewest>"
//   calm                            the threads stop, the counts             -> "calm <answered> <refused> <timed out> <fewest>"
// Started as "vkm-helper-client as <uid>" it is a program of that account.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/user/tests/helper_support.h"
#include "platform/testing/other_account.h"
#include "platform/sdk/qelapi.h"
#include "platform/win/loader/library.h"
#include "source/vkm/QelBoardControl.h"
#include "source/vkm/VkmShared.h"

using namespace qelapi;

namespace {

plat::ModuleHandle g_sdk = nullptr;
plat::ModuleHandle g_vkm = nullptr;
void* g_block = nullptr;

template <typename Fn>
Fn Sdk(const char* name) {
  return reinterpret_cast<Fn>(plat::get_proc_address(g_sdk, name));
}

template <typename Fn>
Fn Module(const char* name) {
  plat::ModuleHandle module = g_vkm != nullptr ? g_vkm : plat::find_loaded_library("Ormel.VKM");
  return module != nullptr ? reinterpret_cast<Fn>(plat::get_proc_address(module, name)) : nullptr;
}

// A request with its payload after the handle: the send's status, and the
// answer (to be freed) when it came.
std::uint32_t Send(const QelServerHandle& server, std::uint32_t command, const std::vector<std::uint8_t>& payload,
                   std::uint32_t timeoutMs, void** answer) {
  void* request = nullptr;
  const std::uint32_t status = Sdk<QelManAllocRequestFn>("QelManAllocRequest")(
      &server, command, static_cast<std::uint32_t>(sizeof server + payload.size()), &request);
  if (status != kSdkOk) return status;
  std::memcpy(static_cast<std::uint8_t*>(request) + sizeof(QelSdkMessageHeader) + sizeof server, payload.data(),
              payload.size());
  return Sdk<QelManSendRequestFn>("QelManSendRequest")(request, timeoutMs, answer);
}

std::string Exchange(const QelServerHandle& server, std::uint32_t command, const std::string& hex) {
  void* answer = nullptr;
  const std::uint32_t status = Send(server, command, helper::Bytes(hex), 20000, &answer);
  if (status != kSdkOk) return std::to_string(status) + " - -";
  const auto* h = static_cast<const QelSdkMessageHeader*>(answer);
  const std::string reply =
      std::to_string(h->command) + " " + helper::Hex(static_cast<const std::uint8_t*>(answer) + sizeof *h, h->size - sizeof *h);
  Sdk<QelManFreeMessageFn>("QelManFreeMessage")(answer);
  return "0 " + reply;
}

std::string Servers() {
  std::uint32_t count = 0;
  Sdk<QelManGetServerCountFn>("QelManGetServerCount")(&count);
  std::string line = "servers";
  for (std::uint32_t i = 0; i < count; ++i) {
    char name[kServerNameSize] = {};
    QelServerHandle server{};
    if (Sdk<QelManGetServerByIndexFn>("QelManGetServerByIndex")(i, name, &server) == kSdkOk)
      line += std::string(" ") + name;
  }
  return line;
}

std::string Control(std::uint32_t size) {
  void* block = nullptr;
  const auto get = Module<QelGetControlFn>("QelGetControl");
  if (get == nullptr) return "control nomodule";
  const std::uint32_t status = get(&block, size);
  std::string line = "control " + std::to_string(status);
  if (status != 0) return line;
  line += g_block == block ? " 1 " : " 0 ";
  g_block = block;
  const auto* table = static_cast<const QelBoardControl*>(block);
  std::string slots;
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(size / 8, kQelBoardControlSlots); ++i)
    if (table->slot[i] != nullptr) slots += (slots.empty() ? "" : ",") + std::to_string(i);
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  std::uint32_t zeros = 0;
  for (std::uint32_t i = sizeof(QelBoardControl); i < size; ++i) zeros += bytes[i] == 0 ? 1 : 0;
  return line + (slots.empty() ? "-" : slots) + " " + std::to_string(zeros);
}

std::string Ctrl(std::istringstream& in) {
  std::string which;
  in >> which;
  if (g_block == nullptr) return which + " noblock";
  const auto* table = static_cast<const QelBoardControl*>(g_block);
  if (which == "reset") {
    const auto reset = reinterpret_cast<QelCtrlResetBoardFn>(table->slot[kQelCtrlResetBoard]);
    return "reset " + std::to_string(reset(static_cast<std::uint8_t>(helper::Number(in))));
  }
  if (which == "boards")
    return "boards " + std::to_string(reinterpret_cast<QelCtrlGetNBoardsFn>(table->slot[kQelCtrlGetNBoards])());
  if (which == "port") {
    std::uint32_t port = 0;
    const auto get = reinterpret_cast<QelCtrlGetHostPortFn>(table->slot[kQelCtrlGetHostPort]);
    const std::uint32_t status = get(&port);
    return "port " + std::to_string(status) + " " + std::to_string(port);
  }
  if (which == "version") {
    std::uint32_t version = 0;
    const auto get = reinterpret_cast<QelCtrlGetModuleVersionFn>(table->slot[kQelCtrlGetModuleVersion]);
    const std::uint32_t status = get(static_cast<std::uint16_t>(helper::Number(in)), &version);
    return "version " + std::to_string(status) + " " + std::to_string(version);
  }
  if (which == "eeprom") {
    const auto board = static_cast<std::uint8_t>(helper::Number(in));
    const std::uint32_t eeprom = helper::Number(in), offset = helper::Number(in);
    std::vector<std::uint8_t> bytes(helper::Number(in));
    const auto read = reinterpret_cast<QelCtrlEEPromReadFn>(table->slot[kQelCtrlEEPromRead]);
    const std::uint32_t status = read(board, eeprom, offset, static_cast<std::uint32_t>(bytes.size()), bytes.data());
    return "eeprom " + std::to_string(status) + " " + helper::Hex(bytes.data(), bytes.size());
  }
  return which + " unknown";
}

std::string Vkm(bool open, std::uint32_t mode) {
  const auto get = Module<QelVkmGetControlFn>("QelVkmGetControl");
  QelVkmControl control{};
  if (get == nullptr || get(&control, sizeof control) != 0) return "vkm nomodule";
  return "vkm " + std::to_string(open ? control.open_with_mode(mode) : control.close());
}

std::string TakeHolders(std::uint32_t wanted) {
  VkmSharedData* shared = VkmGetSharedData();
  const plat::ProcessIdentity self = plat::current_process();
  std::int32_t taken = 0;
  for (plat::ProcessIdentity& holder : shared->holders)
    if (holder.pid == 0 && static_cast<std::uint32_t>(taken) < wanted) {
      holder = self;
      ++taken;
    }
  shared->openCounter += taken;
  return "holders " + std::to_string(taken);
}

std::string Blocks() {
  plat::ModuleHandle memory = plat::find_loaded_library("QelMem.dll");
  auto status = memory ? reinterpret_cast<qelmem::QelMemGetMsgMemStatusFn>(
                             plat::get_proc_address(memory, "QelMemGetMsgMemStatus"))
                       : nullptr;
  qelmem::QelMemStatus pool{};
  if (status == nullptr || !status(&pool)) return "blocks fail";
  return "blocks " + std::to_string(pool.blocks_in_use);
}

// A handle of the server at an address (the handle names its own address).
void AimAt(QelServerHandle& server, std::uint32_t address) {
  server.address = address;
  server.tag = kServerTag;
  server.self = reinterpret_cast<std::uint64_t>(&server);
}

// Requests without a pause from threads of this process, counted by outcome:
// an answer of 0, anything else that came back at once, and no answer in time.
struct Storm {
  std::atomic<bool> calm{false};
  std::atomic<std::uint32_t> answered{0}, refused{0}, timedOut{0};
  std::array<std::atomic<std::uint32_t>, 64> finished{};  // by thread
  std::vector<std::thread> threads;
};
Storm g_storm;

void StormThread(std::uint32_t address, std::uint32_t timeoutMs, std::size_t index) {
  QelServerHandle server{};
  AimAt(server, address);
  bool refusedBefore = false;
  while (!g_storm.calm) {
    void* answer = nullptr;
    const std::uint32_t status = Send(server, 1018, {32, 0, 0, 0}, timeoutMs, &answer);
    const bool good = status == kSdkOk && static_cast<const QelSdkMessageHeader*>(answer)->command == kSdkOk;
    if (answer != nullptr) Sdk<QelManFreeMessageFn>("QelManFreeMessage")(answer);
    ++(good ? g_storm.answered : status == kSdkTimeout ? g_storm.timedOut : g_storm.refused);
    ++g_storm.finished[index];
    // A server that is not there answers at once: after a second refusal in a
    // row the next try waits a little.
    if (!good && refusedBefore) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    refusedBefore = !good;
  }
}

std::string StormCounts(const char* word) {
  std::uint32_t fewest = 0;
  for (std::size_t i = 0; i < g_storm.threads.size(); ++i)
    fewest = i == 0 ? g_storm.finished[i].load() : std::min(fewest, g_storm.finished[i].load());
  return std::string(word) + " " + std::to_string(g_storm.answered) + " " + std::to_string(g_storm.refused) + " " +
         std::to_string(g_storm.timedOut) + " " + std::to_string(fewest);
}

std::string StartStorm(std::istringstream& in) {
  const std::uint32_t address = helper::Number(in), threads = helper::Number(in), timeoutMs = helper::Number(in);
  if (threads == 0) return StormCounts("storm");
  if (g_storm.threads.size() + threads > g_storm.finished.size()) return "storm toomany";
  for (std::uint32_t i = 0; i < threads; ++i)
    g_storm.threads.emplace_back(StormThread, address, timeoutMs, g_storm.threads.size());
  return "storm " + std::to_string(threads);
}

std::string Calm() {
  g_storm.calm = true;
  for (std::thread& thread : g_storm.threads) thread.join();
  const std::string counts = StormCounts("calm");
  g_storm.threads.clear();
  g_storm.calm = false;
  return counts;
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "open") return "open " + std::to_string(Sdk<QelManOpenFn>("QelManOpen")());
  if (command == "close") return "close " + std::to_string(Sdk<QelManCloseFn>("QelManClose")());
  if (command == "loadvkm") {
    g_vkm = plat::load_library("Ormel.VKM");
    return std::string("loadvkm ") + (g_vkm != nullptr ? "1" : "0");
  }
  if (command == "vkmopen") return Vkm(true, helper::Number(in));
  if (command == "vkmclose") return Vkm(false, 0);
  if (command == "counter") return "counter " + std::to_string(VkmGetSharedData()->openCounter);
  if (command == "holders") return TakeHolders(helper::Number(in));
  if (command == "servers") return Servers();
  if (command == "call" || command == "calladdr") {
    std::string name, hex;
    in >> name;
    const std::uint32_t id = helper::Number(in);
    in >> hex;
    QelServerHandle server{};
    if (command == "call") {
      const std::uint32_t status = Sdk<QelManGetServerByNameFn>("QelManGetServerByName")(name.c_str(), &server);
      if (status != kSdkOk) return "answer " + std::to_string(status) + " - -";
    } else {
      AimAt(server, static_cast<std::uint32_t>(std::stoul(name, nullptr, 0)));
    }
    return "answer " + Exchange(server, id, hex);
  }
  if (command == "control") return Control(helper::Number(in));
  if (command == "ctrl") return Ctrl(in);
  if (command == "blocks") return Blocks();
  if (command == "storm") return StartStorm(in);
  if (command == "calm") return Calm();
  return "unknown " + command;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "as" && !plat::testing::become_account(argv[2])) return 1;
  g_sdk = plat::load_library(kLibraryName);
  if (g_sdk == nullptr) return 1;
  return helper::Serve(Run);
}
