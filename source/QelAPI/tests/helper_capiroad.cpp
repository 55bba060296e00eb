// A process that serves every board from the server driver built into it (the
// instance opened in server mode with all its modules, published through the
// SDK as the device-control module publishes it) and calls the manager client
// stubs against those servers. Driven line by line:
//   host                         the instance opened and published          -> "host <status>"
//   send <b> <cmd> <hex>         a request to board b's server; hex is the payload from offset 36
//                                                                           -> "answer <send s> <status> <payload hex>"
//   callback <b>                 QelManSendCallback to board b's server from a worker thread
//                                -> "callback <status> <calls> <context> <type> <count>"
//   ready <b> <seconds>          QelManWaitForServerReady on board b's server -> "ready <status>"
//   host <port> <prefix>         the same on another port, under other names  -> "host <status>"
//   script <status> ...          what this process's command 9500 answers, one per request; the last
//                                repeats                                        -> "script"
//   exchange <address> <busy retry 0|1>  the stubs' exchange of command 9500 to a server's address
//                                                                   -> "exchange <status> <word read back>"
//   blocks                       the message pool's blocks in use             -> "blocks <n>"
//   tables                       the machine-wide stores as this process finds them (dead owners'
//                                messages and transactions reclaimed first)
//                                -> "tables <pool blocks> <transactions in use> <ports open> <events, semaphores
//                                    and mutexes a living process holds>"
//   churn start | churn stop     a thread that keeps taking messages of request sizes, checking each
//                                stays its own until it frees it  -> "churn" | "churn <taken> <lost>"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/user/tests/helper_support.h"
#include "firmware/win32/QelMemBinding.h"
#include "platform/support/qelmem_entries.h"
#include "platform/win/loader/library.h"
#include "platform/win/objects/object_table.h"
#include "source/QelAPI/capi/QelCapiCallback.h"
#include "source/QelAPI/capi/QelCapiExchange.h"
#include "source/QelAPI/capi/QelCapiMan.h"
#include "source/QelAPI/QelHandle.h"
#include "source/QelHost/QelHostInternal.h"
#include "source/firmware/tests/sdk_client.h"

namespace {

std::atomic<std::uint32_t> g_calls{0}, g_type{0}, g_count{0};
std::atomic<std::uint64_t> g_context{0};

std::uint32_t Callback(std::uint64_t context, std::uint32_t type, std::uint32_t count) {
  g_context = context;
  g_type = type;
  g_count = count;
  ++g_calls;
  return 0;
}

QelHandle BoardServer(std::uint32_t board) {
  QelHandle server{};
  server.server = 0x01DE0000u | ((board + 1) << 8);
  server.tag = kQelTagServer;
  return server;
}

std::string SendCallback(std::uint32_t board) {
  const QelHandle server = BoardServer(board);
  QelStatus status = QEL_OK;
  std::thread([&] {
    status = QelManSendCallback(&server, 5, reinterpret_cast<std::uintptr_t>(&Callback), 42 + board, 3, 7);
  }).join();
  return "callback " + std::to_string(status) + " " + std::to_string(g_calls.load()) + " " +
         std::to_string(g_context.load()) + " " + std::to_string(g_type.load()) + " " + std::to_string(g_count.load());
}

// ---- Command 9500: a scripted server, and the exchange that asks it ----------------------
constexpr std::uint32_t kScriptedCommand = 9500;
std::vector<QelStatus> g_script{QEL_OK};
std::size_t g_requests = 0;

QelStatus Scripted(QelMessageHeader* request) {
  const QelStatus status = g_script[std::min(g_requests++, g_script.size() - 1)];
  std::uint32_t word = 0;
  std::memcpy(&word, request + 1, sizeof word);
  QelMessageHeader* answer = nullptr;
  if (const QelStatus allocated = QelManAllocAnswer(request, sizeof(QelMessageHeader) + 4, &answer);
      allocated != QEL_OK)
    return allocated;
  const std::uint32_t reply = word + 1;
  std::memcpy(answer + 1, &reply, sizeof reply);
  answer->command = status;
  return QelManSendAnswer(answer);
}

std::string Script(std::istringstream& in) {
  g_script.clear();
  g_requests = 0;
  for (std::string word; in >> word;) g_script.push_back(static_cast<QelStatus>(std::stoul(word, nullptr, 0)));
  if (g_script.empty()) g_script.push_back(QEL_OK);
  return "script";
}

void FillWord(const void* context, QelMessageHeader* request) {
  std::memcpy(request + 1, context, sizeof(std::uint32_t));
}

QelStatus ReadWord(void* context, const QelMessageHeader* answer) {
  std::memcpy(context, answer + 1, sizeof(std::uint32_t));
  return QEL_OK;
}

std::string ExchangeWith(std::istringstream& in) {
  const std::uint32_t address = helper::Number(in);
  const bool busyRetry = helper::Number(in) != 0;
  const std::uint32_t sent = 41;
  std::uint32_t received = 0;
  const QelCapiCall call{address, kScriptedCommand, sizeof(QelMessageHeader) + 4, busyRetry, 5000,
                         FillWord, &sent, ReadWord, &received};
  const QelStatus status = QelCapiExchange(call);
  return "exchange " + std::to_string(status) + " " + std::to_string(received);
}

// ---- The pool ---------------------------------------------------------------------------
template <typename Fn>
Fn Memory(const char* name) {
  return reinterpret_cast<Fn>(plat::get_proc_address(plat::find_loaded_library("QelMem.dll"), name));
}

// Messages taken beside the exchanges, of the sizes requests and answers
// have: a message freed behind its owner's back shows as gone or overwritten.
struct Churn {
  std::mutex holding;  // held while the churn has a message
  std::atomic<bool> running{false};
  std::atomic<std::uint32_t> taken{0}, lost{0};
  std::thread thread;
};

Churn& TheChurn() {
  static Churn churn;
  return churn;
}

void ChurnBody(Churn& churn) {
  const auto size = Memory<qelmem::QelMemGetMsgSizeFn>("QelMemGetMsgSize");
  const auto allocate = Memory<qelmem::QelMemAllocMsgFn>("QelMemAllocMsg");
  const auto release = Memory<qelmem::QelMemFreeMsgFn>("QelMemFreeMsg");
  constexpr std::uint32_t kSizes[] = {40, 68, 100, 132, 200};
  for (std::uint32_t n = 0; churn.running.load(); ++n) {
    const std::lock_guard hold(churn.holding);
    const std::uint32_t bytes = kSizes[n % std::size(kSizes)];
    void* message = nullptr;
    std::uint64_t reference = 0;
    if (!allocate(bytes, &message, &reference)) continue;
    std::memset(message, static_cast<int>(n & 0xFF), bytes);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto* byte = static_cast<const std::uint8_t*>(message);
    bool whole = size(message) == bytes;
    for (std::uint32_t i = 0; whole && i < bytes; ++i) whole = byte[i] == (n & 0xFF);
    ++churn.taken;
    if (!whole) {
      ++churn.lost;
      continue;  // no longer ours to free
    }
    release(message);
  }
}

// The pool's blocks in use, none of the churn's among them.
std::string Blocks() {
  const std::lock_guard hold(TheChurn().holding);
  qelmem::QelMemStatus status{};
  Memory<qelmem::QelMemGetMsgMemStatusFn>("QelMemGetMsgMemStatus")(&status);
  return "blocks " + std::to_string(status.blocks_in_use);
}

// The machine's events, semaphores and mutexes that a living process holds
// (those of dead processes freed first).
std::uint32_t Events() {
  namespace table = plat::object_table;
  table::Table* objects = table::current();
  if (objects == nullptr) return 0;
  const table::Lock lock(*objects);
  table::reclaim_dead_holders(*objects);
  std::uint32_t count = 0;
  for (std::uint32_t n = 0; n < objects->header.high_water && n < table::kCapacity; ++n) {
    const table::Slot& slot = objects->slots[n];
    const plat::ObjectKind kind = slot.kind;
    count += slot.live_generation.load() != 0 &&
             (kind == plat::ObjectKind::kEvent || kind == plat::ObjectKind::kSemaphore || kind == plat::ObjectKind::kMutex);
  }
  return count;
}

std::string Tables() {
  if (!LoadQelMem("capiroad")) return "tables nomemory";
  QuilletGetSharedData();
  HostTransaction* taken = nullptr;  // taking one gives back those of dead owners
  if (HOSTNEWTRANSAC(&taken) == QEL_OK) HOSTFREETRANSAC(taken);
  std::uint32_t transactions = 0, ports = 0;
  for (const HostTransaction& transaction : HostGetSharedTables()->transactions) transactions += transaction.inUse != 0;
  for (const HostPortEntry& port : HostGetSharedTables()->ports) ports += port.open != 0;
  return "tables " + Blocks().substr(7) + " " + std::to_string(transactions) + " " + std::to_string(ports) + " " +
         std::to_string(Events());
}

std::string ChurnCommand(std::istringstream& in) {
  std::string what;
  in >> what;
  Churn& churn = TheChurn();
  if (what == "start") {
    churn.running = true;
    churn.thread = std::thread(ChurnBody, std::ref(churn));
    return "churn";
  }
  churn.running = false;
  if (churn.thread.joinable()) churn.thread.join();
  return "churn " + std::to_string(churn.taken.load()) + " " + std::to_string(churn.lost.load());
}

std::string HostOn(std::istringstream& in) {
  std::uint32_t port = qelapi::kModulePort;
  std::string prefix = qelapi::kBoardServerPrefix;
  if (in >> port) in >> prefix;
  const std::uint32_t status = sdk_client::Host(port, prefix);
  static const QelFuncHandler table[1] = {Scripted};
  HostFuncHandler* token = nullptr;
  if (status == 0 && QelManNewFuncHandler(kScriptedCommand, kScriptedCommand, table, &token) != QEL_OK)
    return "host handler";
  return "host " + std::to_string(status);
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "host") return HostOn(in);
  if (command == "script") return Script(in);
  if (command == "exchange") return ExchangeWith(in);
  if (command == "blocks") return Blocks();
  if (command == "tables") return Tables();
  if (command == "churn") return ChurnCommand(in);
  if (command == "send") {
    const std::uint32_t board = helper::Number(in), id = helper::Number(in);
    std::string hex;
    in >> hex;
    return "answer " + sdk_client::Send(board, id, hex);
  }
  if (command == "callback") return SendCallback(helper::Number(in));
  if (command == "ready") {
    const QelHandle server = BoardServer(helper::Number(in));
    return "ready " + std::to_string(QelManWaitForServerReady(&server, helper::Number(in)));
  }
  return "unknown " + command;
}

}  // namespace

int main() {
  if (!sdk_client::Load()) return 1;
  return helper::Serve(Run);
}
