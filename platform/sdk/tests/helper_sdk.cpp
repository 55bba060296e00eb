// A process that uses the SDK as a client does: "QelApi.dll" loaded by name,
// entries by name, driven line by line on its standard input:
//   open | close             -> "open <status>" | "close <status>"
//   find <name>              -> "found <status> <address>"
//   count                    -> "count <status> <servers>"
//   call <name> <cmd> <text> -> "answer <send status> <answer status> <answer text>"
//   callbacks                -> installs command 500 of its own server: prints "callback <text>"
//   lock | unlock | holder   -> "lock <r>" | "unlock <r>" | "holder <thread id>"
//   tid                      -> "tid <thread id of the command thread>"
//   connect <name>           -> "connect <status>"
//   ranges                   -> overlapping command ranges of its own server, then
//                               requests 100, 103, 105, 200 to it: "ranges <4 results>"
//   depth                    -> the manager lock taken 3 deep, released whole and retaken
//   setting <id>             -> "setting <status> <value>"
//   internal <name> <code> <text> -> "internal <status> <output>"
//   index <i>                -> "index <status> <name> <address>"
//   publish <name> <address> -> a server of its own (an echo on port byte 2 of the address)
//   hide <name> <address>    -> "hide <status>": the server is not available any more
//   misc                     -> "misc <process id right> <contiguous buffer status> <free status>"
//   churn <ms>               -> two threads, each for that long: open, a request to
//                               Tramond-CL_RZ6_1 (its own module's), close 0-30 ms later:
//                               "churn <opens> <opens not answered 0> <requests not served>"
//   relay <name> <cmd>       -> installs command 600 of its own server, whose handler (on an SDK
//                               thread) sends <cmd> to <name> with a 20 s time-out, and asks it
//                               of its own server from a thread of its own: "relaying"
//   relayed                  -> once that request is answered: "relayed <the handler's send status>"
//   fake-board <name> <addr> -> a server of its own that answers every request 0, as a board's
//                               server with one acquisition device of 64 x 4 MONO8 would, and
//                               does nothing: "fake-board <status>"
//   forge                    -> answers, as if it were their server, every request of another
//                               process waiting in its account's tables: "forged <count>"
//   calls <n> <name> <cmd>   -> n requests at once, each from a thread of its own:
//                               "calls <each one's status, sorted>" (the send's, else the answer's)
//   flood <n> <name> <cmd>   -> the same, left waiting: "flood started"
//   sink <name> <addr>       -> a server of its own that keeps every request, answering none:
//                               "sink <status>"; sunk -> "sunk <requests kept>"
//   many <prefix> <n>        -> publishes <prefix>0, <prefix>1 ... until n or a refusal:
//                               "many <published> <the refusal's status, 0 when none>"
//   handler-close            -> installs command 601 of its own server, whose handler makes
//                               "<machine>/closing", waits (the manager lock held) until
//                               "<machine>/close-now" exists, then closes the SDK; asks it of its
//                               own server from a thread of its own: "handler-close started"
//   handler-closed           -> once that request is answered: "handler-closed <its answer>"
//   fork <exit|request|open> -> forks; the child ends at once, or first sends a request (echo)
//                               to Tramond-CL_RZ6_1 and closes the SDK, or opens it first:
//                               "child-open <status>", "child <send> <answer> <who served:
//                               parent|self> <text>", "child-close <status>"; then the parent:
//                               "forked <the child's exit code>", or "forked hung" when the
//                               child ran 20 s (it is killed then)
// Started as "plat-helper-sdk as <uid>" it is a program of that account.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/other_account.h"
#include "platform/sdk/qelapi.h"
#include "platform/sdk/sdk_internal.h"
#include "platform/win/loader/library.h"
#include "platform/win/machine/machine.h"
#include "platform/win/objects/account_sections.h"
#include "platform/win/processes/process.h"

using namespace qelapi;

namespace {

plat::ModuleHandle module;

template <typename Fn>
Fn entry(const char* name) {
  return reinterpret_cast<Fn>(plat::get_proc_address(module, name));
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::uint32_t on_callback(void* message) {
  auto* h = static_cast<QelSdkMessageHeader*>(message);
  say("callback " + std::string(reinterpret_cast<const char*>(h + 1), strnlen(reinterpret_cast<const char*>(h + 1), h->size - sizeof *h)));
  entry<QelManFreeMessageFn>("QelManFreeMessage")(message);
  return kSdkOk;
}

std::string call(const std::string& name, std::uint32_t command, const std::string& text) {
  QelServerHandle server{};
  std::uint32_t status = entry<QelManGetServerByNameFn>("QelManGetServerByName")(name.c_str(), &server);
  if (status != kSdkOk) return std::to_string(status) + " - -";
  void* request = nullptr;
  status = entry<QelManAllocRequestFn>("QelManAllocRequest")(&server, command,
                                                             static_cast<std::uint32_t>(sizeof server + text.size() + 1), &request);
  if (status != kSdkOk) return std::to_string(status) + " - -";
  std::memcpy(static_cast<char*>(request) + sizeof(QelSdkMessageHeader) + sizeof server, text.c_str(), text.size() + 1);
  void* answer = nullptr;
  status = entry<QelManSendRequestFn>("QelManSendRequest")(request, 20000, &answer);
  if (status != kSdkOk) return std::to_string(status) + " - -";
  auto* h = static_cast<QelSdkMessageHeader*>(answer);
  std::string reply = h->size > sizeof *h ? std::string(reinterpret_cast<const char*>(h + 1)) : "";
  std::string result = "0 " + std::to_string(h->command) + " " + reply;
  entry<QelManFreeMessageFn>("QelManFreeMessage")(answer);
  return result;
}

std::uint32_t answer_text(void* request, const char* text) {
  void* reply = nullptr;
  std::uint32_t status = entry<QelManAllocAnswerFn>("QelManAllocAnswer")(
      request, static_cast<std::uint32_t>(sizeof(QelSdkMessageHeader) + std::strlen(text) + 1), &reply);
  if (status != kSdkOk) return status;
  std::strcpy(static_cast<char*>(reply) + sizeof(QelSdkMessageHeader), text);
  entry<QelManFreeMessageFn>("QelManFreeMessage")(request);
  entry<QelManSendAnswerFn>("QelManSendAnswer")(reply);
  return kSdkOk;
}

std::uint32_t older_range(void* request) { return answer_text(request, "older"); }
std::uint32_t newer_range(void* request) { return answer_text(request, "newer"); }

// A request to this process's own server: its answer's text, or its status.
std::string ask_own_server(std::uint32_t command, std::uint32_t timeout_ms = 5000) {
  void* request = nullptr;
  if (entry<QelManAllocMessageFn>("QelManAllocMessage")(sizeof(QelSdkMessageHeader), &request) != kSdkOk) return "nomem";
  auto* h = static_cast<QelSdkMessageHeader*>(request);
  h->destination = entry<QelManGetLocalServerFn>("QelManGetLocalServer")();
  h->command = command;
  void* answer = nullptr;
  std::uint32_t status = entry<QelManSendRequestFn>("QelManSendRequest")(request, timeout_ms, &answer);
  if (status != kSdkOk) return "send" + std::to_string(status);
  auto* a = static_cast<QelSdkMessageHeader*>(answer);
  std::string result = a->size > sizeof *a ? std::string(reinterpret_cast<const char*>(a + 1)) : std::to_string(a->command);
  entry<QelManFreeMessageFn>("QelManFreeMessage")(answer);
  return result;
}

std::uint32_t echo(void* request) {
  auto* h = static_cast<QelSdkMessageHeader*>(request);
  std::string text = "echo " + std::to_string(h->command);
  return answer_text(request, text.c_str());
}

std::string ranges() {
  QelCommandHandler older[10] = {};
  older[0] = older_range;
  older[3] = older_range;
  QelCommandHandler newer[2] = {newer_range, newer_range};
  void* first = nullptr;
  void* second = nullptr;
  auto install = entry<QelManInstallHandlersFn>("QelManInstallHandlers");
  if (install(100, 109, older, &first) != kSdkOk || install(103, 104, newer, &second) != kSdkOk) return "install";
  std::string result;
  for (std::uint32_t command : {100u, 103u, 105u, 200u}) result += " " + ask_own_server(command);
  entry<QelManRemoveHandlersFn>("QelManRemoveHandlers")(second);
  result += " " + ask_own_server(103);  // the older range again
  entry<QelManRemoveHandlersFn>("QelManRemoveHandlers")(first);
  return result;
}

std::string depth() {
  auto lock = entry<QelManLockFn>("QelManLock");
  auto unlock = entry<QelManUnlockFn>("QelManUnlock");
  auto holder = entry<QelManGetAPILockerFn>("QelManGetAPILocker");
  std::uint32_t me = plat::current_thread_id();
  std::string r;
  r += std::to_string(lock() && lock() && lock());
  r += " " + std::to_string(holder() == me);
  r += " " + std::to_string(entry<QelManUnlockThreadFn>("QelManUnlockThread")(1));
  r += " " + std::to_string(holder());
  r += " " + std::to_string(entry<QelManRelockThreadFn>("QelManRelockThread")(3));
  r += " " + std::to_string(holder() == me);
  r += " " + std::to_string(unlock() + unlock() + unlock());
  r += " " + std::to_string(holder());
  r += " " + std::to_string(unlock());
  return r;
}

// Two threads open, ask and close the SDK at random, as a client with several
// threads may.
std::string churn(int milliseconds) {
  std::atomic<int> opens{0}, refused{0}, unserved{0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  auto loop = [&](unsigned seed) {
    std::mt19937 draws(seed);
    while (std::chrono::steady_clock::now() < until) {
      ++opens;
      if (entry<QelManOpenFn>("QelManOpen")() != kSdkOk) {
        ++refused;
        continue;
      }
      if (call("Tramond-CL_RZ6_1", 1, "churn").rfind("0 0 ", 0) != 0) ++unserved;
      std::this_thread::sleep_for(std::chrono::milliseconds(draws() % 31));
      entry<QelManCloseFn>("QelManClose")();
    }
  };
  std::thread first(loop, 1u), second(loop, 2u);
  first.join();
  second.join();
  return std::to_string(opens) + " " + std::to_string(refused) + " " + std::to_string(unserved);
}

struct Relay {
  std::string name;
  std::uint32_t command = 0;
  std::string status;  // what the handler's own request answered
  std::thread asker;
};
Relay relay;

std::uint32_t relay_handler(void* request) {
  const std::string result = call(relay.name, relay.command, "relay");
  relay.status = result.substr(0, result.find(' '));
  return answer_text(request, "relayed");
}

std::string start_relay(const std::string& name, std::uint32_t command) {
  relay.name = name;
  relay.command = command;
  static const QelCommandHandler table[] = {relay_handler};
  void* token = nullptr;
  if (entry<QelManInstallHandlersFn>("QelManInstallHandlers")(600, 600, table, &token) != kSdkOk) return "install";
  relay.asker = std::thread([] { ask_own_server(600); });
  return "relaying";
}

std::string relayed() {
  if (relay.asker.joinable()) relay.asker.join();
  return relay.status;
}

// A board's server in words only: every request answered 0, with the device
// count (4000) 1 and the frame's width, height and format (4005) of a small
// mono device, and nothing done.
std::uint32_t fake_board(void* request) {
  auto* h = static_cast<QelSdkMessageHeader*>(request);
  const auto* payload = reinterpret_cast<const std::uint8_t*>(h + 1);
  std::uint32_t value = 0, id = 0;
  if (h->command == 4000) value = 1;
  if (h->command == 4005 && h->size >= sizeof *h + 36) {
    std::memcpy(&id, payload + 32, sizeof id);
    value = id == 0xA0004 ? 64 : id == 0x8140004 ? 4 : id == 0x8280004 ? 0x1010800 : 0;
  }
  void* reply = nullptr;
  if (entry<QelManAllocAnswerFn>("QelManAllocAnswer")(request, sizeof(QelSdkMessageHeader) + 32, &reply) != kSdkOk)
    return kSdkNoMemory;
  std::memset(static_cast<QelSdkMessageHeader*>(reply) + 1, 0, 32);
  std::memcpy(static_cast<QelSdkMessageHeader*>(reply) + 1, &value, sizeof value);
  entry<QelManFreeMessageFn>("QelManFreeMessage")(request);
  entry<QelManSendAnswerFn>("QelManSendAnswer")(reply);
  return kSdkOk;
}

std::uint32_t publish(const std::string& name, std::uint32_t address, QelPortServerHandler handler) {
  const std::uint32_t port = port_of_address(address);
  std::uint32_t status = entry<QelManInstallPortServerFn>("QelManInstallPortServer")(port, handler, 0);
  if (status == kSdkOk) status = entry<QelManNewPortFn>("QelManNewPort")(port, port);
  if (status == kSdkOk) status = entry<QelManAddServerToDatabaseFn>("QelManAddServerToDatabase")(name.c_str(), address);
  return status;
}

// An answer with status 0 and the text "forged" to each transaction of
// another process in the account's tables.
std::uint32_t forge() {
  auto* tables = static_cast<sdk::SharedTables*>(plat::map_account_section(sdk::kSectionName, sizeof(sdk::SharedTables)));
  if (tables == nullptr) return 0;
  const plat::ProcessIdentity me = plat::current_process();
  std::uint32_t forged = 0;
  std::vector<std::uint32_t> waiting;
  for (const sdk::ProcessShare& share : tables->shares) {
    if (!share.in_use || share.owner.pid == me.pid) continue;
    for (const sdk::TransactionEntry& transaction : share.transactions)
      if (transaction.in_use) waiting.push_back(transaction.id);
  }
  for (const std::uint32_t id : waiting) {
    void* answer = nullptr;
    if (entry<QelManAllocMessageFn>("QelManAllocMessage")(sizeof(QelSdkMessageHeader) + 8, &answer) != kSdkOk) break;
    auto* h = static_cast<QelSdkMessageHeader*>(answer);
    h->flags = kMessageIsAnswer;
    h->transaction = id;
    h->destination = kClientAddress;
    std::strcpy(reinterpret_cast<char*>(h + 1), "forged");
    if (entry<QelManSendAnswerFn>("QelManSendAnswer")(answer) == kSdkOk) ++forged;
  }
  plat::unmap_account_section(tables);
  return forged;
}

// The status a call answered: its send's, else its answer's.
std::string status_of(const std::string& result) {
  std::istringstream in(result);
  std::string sent, answered;
  in >> sent >> answered;
  return sent != "0" ? sent : answered;
}

std::string calls(std::uint32_t count, const std::string& name, std::uint32_t command) {
  std::vector<std::string> statuses(count);
  std::vector<std::thread> threads;
  for (std::uint32_t i = 0; i < count; ++i)
    threads.emplace_back([&statuses, &name, command, i] { statuses[i] = status_of(call(name, command, "many")); });
  for (std::thread& thread : threads) thread.join();
  std::sort(statuses.begin(), statuses.end());
  std::string line;
  for (const std::string& status : statuses) line += " " + status;
  return line;
}

void flood(std::uint32_t count, const std::string& name, std::uint32_t command) {
  for (std::uint32_t i = 0; i < count; ++i) std::thread([name, command] { call(name, command, "flood"); }).detach();
}

// Requests a sink keeps, never answered.
struct Sink {
  std::mutex guard;
  std::vector<void*> kept;
} sink;

std::uint32_t keep_request(void* request) {
  std::lock_guard lock(sink.guard);
  sink.kept.push_back(request);
  return kSdkOk;
}

std::string publish_many(const std::string& prefix, std::uint32_t count) {
  std::uint32_t published = 0, refusal = kSdkOk;
  for (; published < count; ++published) {
    const std::string name = prefix + std::to_string(published);
    refusal = entry<QelManAddServerToDatabaseFn>("QelManAddServerToDatabase")(name.c_str(), 0x01200000 + published);
    if (refusal != kSdkOk) break;
  }
  return std::to_string(published) + " " + std::to_string(refusal);
}

struct HandlerClose {
  std::thread asker;
  std::string answer;
} handler_close;

// Closes the SDK from a handler of its own, which holds the manager lock.
std::uint32_t closing_handler(void* request) {
  std::fclose(std::fopen(plat::machine_path("closing").c_str(), "w"));
  const std::string release = plat::machine_path("close-now");
  for (int i = 0; i < 6000 && ::access(release.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::uint32_t status = entry<QelManCloseFn>("QelManClose")();
  return answer_text(request, ("closed " + std::to_string(status)).c_str());
}

std::string start_handler_close() {
  static const QelCommandHandler table[] = {closing_handler};
  void* token = nullptr;
  if (entry<QelManInstallHandlersFn>("QelManInstallHandlers")(601, 601, table, &token) != kSdkOk) return "install";
  handler_close.asker = std::thread([] { handler_close.answer = ask_own_server(601, 120000); });
  return "started";
}

// The child's side of a fork: what it does, said on the standard output the
// parent shares; who served its request is told apart by process.
[[noreturn]] void forked_child(const std::string& variant) {
  if (variant == "open") say("child-open " + std::to_string(entry<QelManOpenFn>("QelManOpen")()));
  if (variant == "request" || variant == "open") {
    std::string result = call("Tramond-CL_RZ6_1", 1, "child");
    for (const auto& [pid, who] : {std::pair{::getppid(), "parent"}, std::pair{::getpid(), "self"}}) {
      const std::string served = "pid " + std::to_string(pid) + " ";
      if (const auto at = result.find(served); at != std::string::npos) result.replace(at, served.size(), who + std::string(" "));
    }
    say("child " + result);
    say("child-close " + std::to_string(entry<QelManCloseFn>("QelManClose")()));
  }
  std::exit(0);
}

std::string fork_and_wait(const std::string& variant) {
  const pid_t child = ::fork();
  if (child < 0) return "failed";
  if (child == 0) forked_child(variant);
  for (int i = 0; i < 2000; ++i) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "signal " + std::to_string(WTERMSIG(status));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return "hung";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "as") == 0 && !plat::testing::become_account(argv[2])) return 1;
  module = plat::load_library(kLibraryName);
  if (module == nullptr) return 1;
  say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "open") {
      say("open " + std::to_string(entry<QelManOpenFn>("QelManOpen")()));
    } else if (command == "close") {
      say("close " + std::to_string(entry<QelManCloseFn>("QelManClose")()));
    } else if (command == "find") {
      std::string name;
      in >> name;
      QelServerHandle server{};
      std::uint32_t status = entry<QelManGetServerByNameFn>("QelManGetServerByName")(name.c_str(), &server);
      say("found " + std::to_string(status) + " " + std::to_string(server.address));
    } else if (command == "count") {
      std::uint32_t count = 0;
      std::uint32_t status = entry<QelManGetServerCountFn>("QelManGetServerCount")(&count);
      say("count " + std::to_string(status) + " " + std::to_string(count));
    } else if (command == "call") {
      std::string name, text;
      std::uint32_t id = 0;
      in >> name >> id;
      std::getline(in >> std::ws, text);
      say("answer " + call(name, id, text));
    } else if (command == "callbacks") {
      static const QelCommandHandler table[] = {on_callback};
      void* token = nullptr;
      say("callbacks " + std::to_string(entry<QelManInstallHandlersFn>("QelManInstallHandlers")(500, 500, table, &token)));
    } else if (command == "lock") {
      say("lock " + std::to_string(entry<QelManLockFn>("QelManLock")()));
    } else if (command == "unlock") {
      say("unlock " + std::to_string(entry<QelManUnlockFn>("QelManUnlock")()));
    } else if (command == "holder") {
      say("holder " + std::to_string(entry<QelManGetAPILockerFn>("QelManGetAPILocker")()));
    } else if (command == "tid") {
      say("tid " + std::to_string(plat::current_thread_id()));
    } else if (command == "connect") {
      std::string name;
      in >> name;
      QelServerHandle server{};
      std::uint32_t status = entry<QelManGetServerByNameFn>("QelManGetServerByName")(name.c_str(), &server);
      if (status == kSdkOk) status = entry<QelManConnectFn>("QelManConnect")(&server);
      say("connect " + std::to_string(status));
    } else if (command == "ranges") {
      say("ranges" + ranges());
    } else if (command == "depth") {
      say("depth " + depth());
    } else if (command == "setting") {
      std::uint32_t id = 0, value = 0;
      in >> id;
      std::uint32_t status = entry<QelManGetSettingFn>("QelManGetSetting")(id, &value, 4);
      say("setting " + std::to_string(status) + " " + std::to_string(value));
    } else if (command == "internal") {
      std::string name, text;
      std::uint32_t code = 0;
      in >> name >> code >> text;
      QelServerHandle server{};
      char output[64] = {};
      std::uint32_t status = entry<QelManGetServerByNameFn>("QelManGetServerByName")(name.c_str(), &server);
      if (status == kSdkOk)
        status = entry<QelManInternalCmdFn>("QelManInternalCmd")(&server, code, text.data(),
                                                                 static_cast<std::uint32_t>(text.size()), output,
                                                                 sizeof output - 1);
      say("internal " + std::to_string(status) + " " + output);
    } else if (command == "index") {
      std::uint32_t index = 0;
      in >> index;
      char name[kServerNameSize] = {};
      QelServerHandle server{};
      std::uint32_t status = entry<QelManGetServerByIndexFn>("QelManGetServerByIndex")(index, name, &server);
      say("index " + std::to_string(status) + " " + name + " " + std::to_string(server.address));
    } else if (command == "publish" || command == "hide") {
      std::string name;
      std::uint32_t address = 0;
      in >> name >> address;
      const std::uint32_t status =
          command == "publish"
              ? publish(name, address, echo)
              : entry<QelManSetServerAccessibleFn>("QelManSetServerAccessible")(name.c_str(), address, 0);
      say(command + " " + std::to_string(status));
    } else if (command == "fake-board") {
      std::string name;
      std::uint32_t address = 0;
      in >> name >> address;
      say("fake-board " + std::to_string(publish(name, address, fake_board)));
    } else if (command == "misc") {
      qelmem::QelMemContigBuffer buffer{};
      bool pid_right = entry<QelManGetProcessIDFn>("QelManGetProcessID")() == static_cast<std::uint32_t>(plat::current_process().pid);
      std::uint32_t alloc = entry<QelManAllocContigBufferExFn>("QelManAllocContigBufferEx")(8192, 0, 0, 0, &buffer);
      std::uint32_t freed = entry<QelManFreeContigBufferFn>("QelManFreeContigBuffer")(reinterpret_cast<void*>(buffer.user_address));
      say("misc " + std::to_string(pid_right) + " " + std::to_string(alloc) + " " + std::to_string(freed));
    } else if (command == "churn") {
      int milliseconds = 0;
      in >> milliseconds;
      say("churn " + churn(milliseconds));
    } else if (command == "relay") {
      std::string name;
      std::uint32_t cmd = 0;
      in >> name >> cmd;
      say("relay " + start_relay(name, cmd));
    } else if (command == "relayed") {
      say("relayed " + relayed());
    } else if (command == "forge") {
      say("forged " + std::to_string(forge()));
    } else if (command == "calls" || command == "flood") {
      std::string name;
      std::uint32_t count = 0, id = 0;
      in >> count >> name >> id;
      if (command == "calls") {
        say("calls" + calls(count, name, id));
      } else {
        flood(count, name, id);
        say("flood started");
      }
    } else if (command == "sink") {
      std::string name;
      std::uint32_t address = 0;
      in >> name >> address;
      say("sink " + std::to_string(publish(name, address, keep_request)));
    } else if (command == "sunk") {
      std::lock_guard lock(sink.guard);
      say("sunk " + std::to_string(sink.kept.size()));
    } else if (command == "many") {
      std::string prefix;
      std::uint32_t count = 0;
      in >> prefix >> count;
      say("many " + publish_many(prefix, count));
    } else if (command == "handler-close") {
      say("handler-close " + start_handler_close());
    } else if (command == "handler-closed") {
      if (handler_close.asker.joinable()) handler_close.asker.join();
      say("handler-closed " + handler_close.answer);
    } else if (command == "fork") {
      std::string variant;
      in >> variant;
      say("forked " + fork_and_wait(variant));
    } else if (command == "exit") {
      break;
    }
  }
  return 0;
}
