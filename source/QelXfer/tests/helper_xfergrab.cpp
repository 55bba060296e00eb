// A client that grabs through the SDK's client API only: "QelApi.dll" loaded
// by name, every step a request to a board's server (acquisition 4001,
// buffers 9001, transfers 16000-16021), its client callback run by the SDK.
// Driven line by line; B is a board, each board has its own acquisition,
// host buffers and transfer:
//   open | close                  the SDK                                -> "open <s>" | "close <s>"
//   acq B D                       4001: device D of board B              -> "acq <s>"
//   geometry B                    the acquisition's width and lines      -> "geometry <w> <h>"
//   acqprm B ID                   4005: a parameter of the acquisition   -> "acqprm <s> <value>"
//   events B MASK                 4014: acquisition events to the callback -> "events <s>"
//   buffers B KIND N W H [F]      9001: N host buffers of memory kind KIND (1 contiguous, 0x20
//                                 scatter-gather), 8-bit unless format F is given -> "buffers <s>"
//   xfer B EVENTS                 16000 and 16005 over the buffers, 16013 the callback for EVENTS, 16002
//                                                                        -> "xfer <s>"
//   region B X Y BYTES LINES      the pair description of the next xfer: a region of the frame -> "region"
//   callbackserver B ADDRESS      the server the next registrations name (0: a handle of zeros;
//                                 the board's server until then)         -> "callbackserver"
//   boardbuffers B N W H          9001 to the board's server: N 8-bit buffers in on-board memory -> "boardbuffers <s>"
//   getcap B ID                   16006: a capability of the transfer     -> "getcap <s> <value>"
//   noevents B                    4015: the acquisition's callback unregistered -> "noevents <s>"
//   block B K                     host buffer K's whole block, every plane one after the other, read
//                                 where its descriptor says (the board's server runs in this
//                                 process)                               -> "block <hex>"
//   stamp B K                     the time stamp and 64-bit value host buffer K's descriptor holds
//                                                                        -> "stamp <time stamp> <value>"
//   prm B ID VALUE                16008                                  -> "prm <s>"
//   getprm B ID                   16007: a 4-byte value of the transfer   -> "getprm <s> <value>"
//   acqrelease B                  4002: the acquisition given back        -> "acqrelease <s>"
//   start B N | stop B | abort B | wait B MS | connect B | disconnect B | release B -> "<command> <s>"
//   free B K                      9006: host buffer K given back to the grab (state bit 31) -> "free <s>"
//   control B CODE HEX            1006: manager control with an 8-byte output -> "control <s> <output hex>"
//   event                         address of this process's monitor event function -> "event <address>"
//   calls                         the callbacks so far, in order, each "<context>:<events hex>:<count>"
//                                 (context 1 transfer, 2 acquisition, 3 the monitor's event function)
//                                                                        -> "calls <n> ..."
//   image B K                     host buffer K's bytes (9018)           -> "image <hex>"
//   bprm B K ID                   a parameter of host buffer K (9005)    -> "bprm <s> <value>"
//   bfree B K                     9000: host buffer K freed (its handle kept) -> "bfree <s>"
//   child B K X Y W H             9003: a child of host buffer K, the next host buffer -> "child <s>"
//   save B K FILE                 9025: host buffer K as a BMP file      -> "save <s>"
//   callrelease B [N]             the next callback (the Nth from now) releases board B's transfer (16001)
//                                                                        -> "callrelease"
//   callreleased                  that release's status (4294967295 before it) -> "callreleased <s>"
//   callfree B                    from now on each end-of-frame callback of board B gives its frame's
//                                 buffer back (9006) and reads the transfer's cycle mode (16007) -> "callfree"
//   callfreed                     those requests: "callfreed <made> <answered other than 0>"
//   callthreads                   of the transfer callbacks since "probe", those that ran on the thread
//                                 that took their message -> "callthreads <callbacks> <on the taker's thread>"
//   raw B CMD HEX                 a request to board B's server; HEX is the whole payload from offset 36
//                                 (a handle first); status 4294967295 when no answer came
//                                                                        -> "answer 0 <status> <payload hex>"
//   loaded NAME                   whether the library NAME is in the process -> "loaded <0|1>"
//   bg <line>                     the line run on a thread of its own (several may run at once) -> "bg"
//   join                          the reply of the oldest line run so, once it is done -> its reply
//   probe                         from now on the transfer messages the server driver's worker takes
//                                 (its measurement point) join the calls as "4:<message event word hex>:0"
//                                                                        -> "probe 0"
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/user/tests/helper_support.h"
#include "source/QelBuff/BufferDescriptor.h"
#include "source/QelXfer/board/XferWorkerProbe.h"
#include "source/samples/sdk_requests.h"

using namespace qelapi;
using namespace sdk_requests;

namespace {

constexpr std::uint32_t kMono8 = 0x1010800;

struct Call {
  std::uint64_t context;
  std::uint32_t events;
  std::uint32_t count;
  std::thread::id thread = std::this_thread::get_id();
};
std::mutex g_callsGuard;
std::vector<Call> g_calls;
// The board whose transfer the next callback releases (16 for none), and the status.
std::atomic<std::uint32_t> g_releaseIn{16};
std::atomic<std::uint32_t> g_releaseAfter{0};  // callbacks to let pass before
std::atomic<std::uint32_t> g_releasedStatus{0xFFFFFFFF};
void ReleaseFromCallback(std::uint32_t board);
// The board whose end-of-frame callbacks give their buffers back (16 for
// none), and the requests those callbacks made and saw refused.
std::atomic<std::uint32_t> g_freeIn{16};
std::atomic<std::uint32_t> g_freeMade{0}, g_freeRefused{0};
void FreeFromCallback(std::uint32_t board, std::uint32_t count);

std::uint32_t ClientCallback(std::uint64_t context, std::uint32_t events, std::uint32_t count) {
  if (g_releaseIn.load() < 16 && g_releaseAfter.fetch_sub(1) == 0) ReleaseFromCallback(g_releaseIn.exchange(16));
  if (const std::uint32_t board = g_freeIn.load(); board < 16 && context == 1 && (events & 0x800000) != 0)
    FreeFromCallback(board, count);
  std::lock_guard lock(g_callsGuard);
  g_calls.push_back({context, events, count});
  return 0;
}

// The server driver's worker hands each transfer message it takes to the
// measurement point this process exports; recorded with context 4 once armed.
std::atomic<bool> g_probeArmed{false};

}  // namespace

extern "C" void XferWorkerMessageTaken(const std::uint32_t* words) {
  if (!g_probeArmed.load()) return;
  std::lock_guard lock(g_callsGuard);
  g_calls.push_back({4, words[8], 0});
}

namespace {

// A monitor's event function: recorded with context 3.
std::uint32_t EventFunction(std::uint64_t, void*) {
  std::lock_guard lock(g_callsGuard);
  g_calls.push_back({3, 0, 0});
  return 0;
}


struct Board {
  Bytes acquisition;
  std::vector<Bytes> buffers;
  Bytes transfer;
  Bytes pairDescription = Bytes(20);
  Bytes callbackServer;  // empty: the board's server
};
Board g_boards[16];

Answer Send(std::uint32_t board, std::uint32_t command, const Bytes& payload) {
  return SendToBoard(board, command, payload);
}

void ReleaseFromCallback(std::uint32_t board) { g_releasedStatus = Send(board, 16001, g_boards[board].transfer).status; }

// Frame `count` (from 1) filled buffer count - 1, round the buffers.
void FreeFromCallback(std::uint32_t board, std::uint32_t count) {
  const Board& b = g_boards[board];
  if (b.buffers.empty() || count == 0) return;
  const Answer freed = Send(board, 9006, With(b.buffers[(count - 1) % b.buffers.size()], {0xE0004, 0x80000000u}));
  const Answer mode = Send(board, 16007, With(b.transfer, {0xE0004}));
  g_freeMade += 2;
  g_freeRefused += (freed.status != 0 ? 1 : 0) + (mode.status != 0 ? 1 : 0);
}

// Of the transfer callbacks after the first message taken, those that ran on
// the thread that took the message before them.
std::string CallThreads() {
  std::lock_guard lock(g_callsGuard);
  std::size_t callbacks = 0, onTaker = 0;
  bool taken = false;
  std::thread::id taker;
  for (const Call& call : g_calls) {
    if (call.context == 4) {
      taken = true;
      taker = call.thread;
    } else if (call.context == 1 && taken) {
      ++callbacks;
      if (call.thread == taker) ++onTaker;
    }
  }
  return "callthreads " + std::to_string(callbacks) + " " + std::to_string(onTaker);
}

std::uint32_t AcqValue(Board& b, std::uint32_t board, std::uint32_t id) {
  return Send(board, 4005, With(b.acquisition, {id})).Value();
}

std::uint32_t Buffers(Board& b, std::uint32_t board, std::uint32_t kind, std::uint32_t count, std::uint32_t width,
                      std::uint32_t height, std::uint32_t format) {
  for (std::uint32_t n = 0; n < count; ++n) {
    const Answer answer = Send(board, 9001, With(ServerHandle(kHostServer), {width, height, format, kind}));
    if (answer.status != 0) return answer.status;
    b.buffers.push_back(answer.Handle());
  }
  return 0;
}

// A callback registration on an object: the board's server runs this
// process's callback with `context` (1 transfer events, 2 acquisition events).
Bytes Registration(const Bytes& object, std::uint32_t board, std::uint64_t context, std::uint32_t events) {
  Bytes request = object;
  const Bytes& chosen = g_boards[board].callbackServer;
  const Bytes server = chosen.empty() ? ServerHandle(BoardServer(board)) : chosen;
  Put(request, server.data(), 32);
  Quad(request, reinterpret_cast<std::uint64_t>(&ClientCallback));
  Quad(request, context);
  Word(request, events);
  return request;
}

std::uint32_t Transfer(Board& b, std::uint32_t board, std::uint32_t events) {
  if (b.buffers.empty()) return 0xFFFFFFFF;
  Bytes request = ServerHandle(BoardServer(board));
  Put(request, b.acquisition.data(), 32);
  Put(request, b.buffers[0].data(), 32);
  Put(request, b.pairDescription.data(), b.pairDescription.size());
  const Answer made = Send(board, 16000, request);
  if (made.status != 0) return made.status;
  b.transfer = made.Handle();
  for (std::size_t n = 1; n < b.buffers.size(); ++n) {
    Bytes pair = b.transfer;
    Put(pair, b.acquisition.data(), 32);
    Put(pair, b.buffers[n].data(), 32);
    Put(pair, b.pairDescription.data(), b.pairDescription.size());
    if (const std::uint32_t status = Send(board, 16005, pair).status; status != 0) return status;
  }
  if (const std::uint32_t status = Send(board, 16013, Registration(b.transfer, board, 1, events)).status; status != 0)
    return status;
  return Send(board, 16002, b.transfer).status;
}

std::uint32_t Events(Board& b, std::uint32_t board, std::uint32_t mask) {
  return Send(board, 4014, Registration(b.acquisition, board, 2, mask)).status;
}

std::string Calls() {
  std::lock_guard lock(g_callsGuard);
  std::ostringstream out;
  out << "calls " << g_calls.size();
  for (const Call& call : g_calls) out << ' ' << call.context << ':' << std::hex << call.events << std::dec << ':' << call.count;
  return out.str();
}

std::string BufferCommand(const std::string& command, Board& b, std::uint32_t board, std::istringstream& in) {
  const std::uint32_t k = helper::Number(in);
  if (k >= b.buffers.size()) return command + " nobuffer";
  Bytes request = b.buffers[k];
  if (command == "bfree") return "bfree " + std::to_string(Send(board, 9000, request).status);
  if (command == "child") {
    for (int n = 0; n < 4; ++n) Word(request, helper::Number(in));
    const Answer answer = Send(board, 9003, request);
    if (answer.status == 0) b.buffers.push_back(answer.Handle());
    return "child " + std::to_string(answer.status);
  }
  if (command == "bprm") {
    Word(request, helper::Number(in));
    const Answer answer = Send(board, 9005, request);
    return "bprm " + std::to_string(answer.status) + " " + std::to_string(answer.Value());
  }
  // The handle's record (its bytes 12-19) is the descriptor, in this process's memory.
  std::uint64_t record = 0;
  std::memcpy(&record, request.data() + 12, sizeof record);
  const auto* descriptor = reinterpret_cast<const BufferDescriptor*>(static_cast<std::uintptr_t>(record));
  if (command == "block") {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(descriptor->dataAddress));
    return "block " + helper::Hex(bytes, std::size_t{descriptor->bytesPerLine} * descriptor->planes * descriptor->planeLines);
  }
  if (command == "stamp")
    return "stamp " + std::to_string(descriptor->frameTimeStamp) + " " + std::to_string(descriptor->frameValue);
  if (command == "save") {
    std::string file;
    in >> file;
    Word(request, 0);  // BMP
    Put(request, file.c_str(), file.size() + 1);
    return "save " + std::to_string(Send(board, 9025, request).status);
  }
  Word(request, 0x190004);
  const std::uint32_t pitch = Send(board, 9005, request).Value();
  request.resize(32);
  Word(request, 0x70004);
  const std::uint32_t height = Send(board, 9005, request).Value();
  request.resize(32);
  for (std::uint32_t word : {0u, 0u, pitch, height, pitch * height}) Word(request, word);
  const Answer answer = Send(board, 9018, request);
  if (answer.status != 0) return "image " + std::to_string(answer.status);
  return "image " + helper::Hex(answer.payload.data(), std::min<std::size_t>(answer.payload.size(), pitch * height));
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "open") return "open " + std::to_string(Sdk<QelManOpenFn>("QelManOpen")());
  if (command == "close") return "close " + std::to_string(Sdk<QelManCloseFn>("QelManClose")());
  if (command == "calls") return Calls();
  if (command == "probe") {
    g_probeArmed = true;
    return "probe 0";
  }
  if (command == "event") return "event " + std::to_string(reinterpret_cast<std::uint64_t>(&EventFunction));
  if (command == "callrelease") {
    const std::uint32_t board = helper::Number(in);
    std::string nth;
    in >> nth;
    g_releaseAfter = nth.empty() ? 0 : std::stoul(nth) - 1;
    g_releaseIn = board;
    return "callrelease";
  }
  if (command == "callreleased") return "callreleased " + std::to_string(g_releasedStatus.load());
  if (command == "callfree") {
    g_freeIn = helper::Number(in);
    return "callfree";
  }
  if (command == "callfreed")
    return "callfreed " + std::to_string(g_freeMade.load()) + " " + std::to_string(g_freeRefused.load());
  if (command == "callthreads") return CallThreads();
  if (command == "loaded") {
    std::string name;
    in >> name;
    return std::string("loaded ") + (plat::find_loaded_library(name.c_str()) != nullptr ? "1" : "0");
  }
  const std::uint32_t board = helper::Number(in);
  if (board >= 16) return command + " noboard";
  Board& b = g_boards[board];
  if (command == "acq") {
    Bytes request = ServerHandle(BoardServer(board));
    Word(request, helper::Number(in));
    const Answer answer = Send(board, 4001, request);
    b.acquisition = answer.Handle();
    return "acq " + std::to_string(answer.status);
  }
  if (command == "geometry")
    return "geometry " + std::to_string(AcqValue(b, board, 0xA0004)) + " " + std::to_string(AcqValue(b, board, 0x8140004));
  if (command == "acqprm") {
    Bytes request = b.acquisition;
    Word(request, helper::Number(in));
    const Answer answer = Send(board, 4005, request);
    return "acqprm " + std::to_string(answer.status) + " " + std::to_string(answer.Value());
  }
  if (command == "events") return "events " + std::to_string(Events(b, board, helper::Number(in)));
  if (command == "noevents") {
    Bytes request = b.acquisition;
    Quad(request, 0);
    return "noevents " + std::to_string(Send(board, 4015, request).status);
  }
  if (command == "buffers") {
    const std::uint32_t kind = helper::Number(in), count = helper::Number(in), width = helper::Number(in);
    const std::uint32_t height = helper::Number(in);
    std::string format;
    in >> format;
    return "buffers " + std::to_string(Buffers(b, board, kind, count, width, height,
                                               format.empty() ? kMono8 : std::stoul(format, nullptr, 0)));
  }
  if (command == "control") {
    // Manager control (1006): the code, the input's and the output's sizes, the input.
    const std::uint32_t code = helper::Number(in);
    std::string hex;
    in >> hex;
    const Bytes input = helper::Bytes(hex);
    Bytes request = ServerHandle(BoardServer(board));
    for (std::uint32_t word : {code, static_cast<std::uint32_t>(input.size()), 8u}) Word(request, word);
    request.insert(request.end(), input.begin(), input.end());
    const Answer answer = Send(board, 1006, request);
    return "control " + std::to_string(answer.status) + " " + helper::Hex(answer.payload.data(), answer.payload.size());
  }
  if (command == "free") {
    const std::uint32_t k = helper::Number(in);
    if (k >= b.buffers.size()) return "free nobuffer";
    Bytes request = b.buffers[k];
    Word(request, 0xE0004);
    Word(request, 0x80000000u);
    return "free " + std::to_string(Send(board, 9006, request).status);
  }
  if (command == "xfer") return "xfer " + std::to_string(Transfer(b, board, helper::Number(in)));
  if (command == "raw") {
    const std::uint32_t id = helper::Number(in);
    std::string hex;
    in >> hex;
    const Answer answer = Send(board, id, helper::Bytes(hex));
    return "answer 0 " + std::to_string(answer.status) + " " + helper::Hex(answer.payload.data(), answer.payload.size());
  }
  if (command == "image" || command == "bprm" || command == "bfree" || command == "child" || command == "save" || command == "block" || command == "stamp")
    return BufferCommand(command, b, board, in);
  if (command == "callbackserver") {
    const std::uint32_t address = helper::Number(in);
    b.callbackServer = address == 0 ? Bytes(32) : ServerHandle(address);
    return "callbackserver";
  }
  if (command == "region") {
    b.pairDescription.clear();
    const std::uint32_t x = helper::Number(in), y = helper::Number(in), bytes = helper::Number(in);
    Quad(b.pairDescription, x | std::uint64_t{y} << 32);
    Quad(b.pairDescription, bytes | std::uint64_t{helper::Number(in)} << 32);
    Word(b.pairDescription, 0);
    return "region";
  }
  if (command == "boardbuffers") {
    const std::uint32_t count = helper::Number(in), width = helper::Number(in), height = helper::Number(in);
    for (std::uint32_t n = 0; n < count; ++n) {
      const Answer answer = Send(board, 9001, With(ServerHandle(BoardServer(board)), {width, height, kMono8, 1}));
      if (answer.status != 0) return "boardbuffers " + std::to_string(answer.status);
      b.buffers.push_back(answer.Handle());
    }
    return "boardbuffers 0";
  }
  Bytes request = b.transfer;
  if (command == "prm") {
    Word(request, helper::Number(in));
    Word(request, helper::Number(in));
    return "prm " + std::to_string(Send(board, 16008, request).status);
  }
  if (command == "getcap") {
    Word(request, helper::Number(in));
    const Answer answer = Send(board, 16006, request);
    return "getcap " + std::to_string(answer.status) + " " + std::to_string(answer.Value());
  }
  if (command == "getprm") {
    Word(request, helper::Number(in));
    const Answer answer = Send(board, 16007, request);
    return "getprm " + std::to_string(answer.status) + " " + std::to_string(answer.Value());
  }
  if (command == "acqrelease") return "acqrelease " + std::to_string(Send(board, 4002, b.acquisition).status);
  if (command == "start" || command == "wait") Word(request, helper::Number(in));
  static const std::pair<const char*, std::uint32_t> kRun[] = {{"start", 16009}, {"stop", 16010},      {"abort", 16011},
                                                               {"wait", 16012},  {"disconnect", 16003}, {"release", 16001},
                                                               {"connect", 16002}};
  for (const auto& [name, id] : kRun)
    if (command == name) return command + " " + std::to_string(Send(board, id, request).status);
  return "unknown " + command;
}

// Lines run on threads of their own, oldest first.
struct Background {
  std::string reply;
  std::thread thread;
};
std::deque<std::unique_ptr<Background>> g_background;

std::string StartBackground(const std::string& line) {
  auto& started = g_background.emplace_back(std::make_unique<Background>());
  started->thread = std::thread([line, run = started.get()] { run->reply = Run(line); });
  return "bg";
}

std::string JoinBackground() {
  if (g_background.empty()) return "";
  const std::unique_ptr<Background> oldest = std::move(g_background.front());
  g_background.pop_front();
  oldest->thread.join();
  return oldest->reply;
}

std::string Serve(const std::string& line) {
  if (line.rfind("bg ", 0) == 0) return StartBackground(line.substr(3));
  if (line == "join") return JoinBackground();
  return Run(line);
}

}  // namespace

int main() {
  SdkModule() = plat::load_library(kLibraryName);
  if (SdkModule() == nullptr) return 1;
  const int result = helper::Serve(Serve);
  while (!g_background.empty()) JoinBackground();
  return result;
}
