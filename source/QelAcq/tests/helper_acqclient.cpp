// A process on the road of the SDK's users for the acquisition commands.
// "open" opens the SDK, which loads the device-control module and through it
// the server driver; "host" instead serves the boards from the server driver
// built into this program, published through the SDK as the device-control
// module does, so that the test entries below reach the very module that
// serves the requests. Requests go to this process's own board server.
// Driven line by line:
//   open | host                 the SDK / the built-in server driver         -> "open <s>" | "host <s>"
//   overlap <board>             "host" while a request holds the board        -> "overlap <waited> <s>"
//   send <board> <cmd> <hex>    a request; hex is the payload from offset 36  -> "answer <send s> <status> <payload hex>"
//   callback                    address of this process's client callback    -> "callback <address>"
//   event                       address of this process's event function     -> "event <address>"
//   calls                       client callbacks and event calls so far
//                               -> "calls <n> <last count> <last type> <event calls> <counts not one above the last>"
//   eventswith <mask>           event calls whose events have a bit of mask  -> "eventswith <n>"
//   xfer <b> <d> <flag>         AcqSetXferConnected (host only)              -> "xfer <s>"
//   control <b> <d> <frames>    AcqModAcquisitionControl (host only)         -> "control <s>"
//   threads                     board event thread starts (host only)        -> "threads <n>"
//   fill <b> <d> <n>            n acquisition events pushed to the monitor FIFO (host only) -> "fill <overflows>"
//   camvic                      a new VIC and CAM object (host only)         -> "camvic <vic hex> <cam hex>"
//   objprm <vic|cam> <id>       a one-word value of the last pair's object   -> "objprm <s> <value>"
//   objset <vic|cam> <id> <v>   sets it                                      -> "objset <s>"
//   lut <entries> <format> <hex> a LUT object holding the bytes (host only)   -> "lut <s> <handle hex>"
//   lutdata <n>                 the data of the n-th LUT made                -> "lutdata <hex>"
//   onboard <b> <c> <n>         the on-board memory of onboard buffer n of connector c (host only)
//                                                                            -> "onboard <s> <hex>"
//   block <hex words...>        a block of 32-bit words kept in this process  -> "block <address>"
//   grab <b> <d> <w> <h>        one frame of the device's camera through the board library into a
//                               w x h host buffer (host only)                -> "grab <message> <image hex>"
//   race <board> <cmd> <hexA> <hexB>  two threads send their request at once -> "race <status A> <status B>"
//   storm start <board> <cmd> <hex> | storm stop  two threads send the request again and again (5 s
//                               time-out each) until stopped; the requests sent, those answered and
//                               those that had no answer in time  -> "storm" | "storm <sent> <answered> <unanswered>"
//   closeinstance               the server driver's instance closed (host only) -> "closeinstance <s>"
//   stall <ms>                  the client callback sleeps that long, once   -> "stall"
//   stalled                     whether the client callback sleeps now       -> "stalled <0|1>"
//   evstall <ms>                the monitor's event function sleeps that long, once -> "evstall"
//   evstalled                   whether the event function sleeps now        -> "evstalled <0|1>"
//   evstop <b> | evstart <b>    the board event thread stopped or started (host only)
//                               -> "evstop <s> <ms taken>" | "evstart <s>"
//   shared                      the server driver's shared data section mapped, nothing started
//                               (it lives on with this process)          -> "shared <0|1>"
//   routed <b> <d>              the device's routed board-event mask      -> "routed <mask>"
//   index [<v>]                 the host's server index (set to v first)  -> "index <index>"
//   probe <b> <d> [<ms>]        the device's VIC capability reads note the host's server index
//                               they run under, the first sleeping ms first (host only) -> "probe"
//   probing                     whether such a read sleeps now            -> "probing <0|1>"
//   probed                      the index the last such read ran under    -> "probed <index>"
//   monfree                     the acquisition monitor freed, as the instance's close frees it
//                               (host only)                               -> "monfree <s>"
//   moninit                     the acquisition monitor started again, as the instance's open
//                               starts it (host only)                     -> "moninit <s>"
//   failstop <b> <d>            the device's board event thread stop answers 98 (host only) -> "failstop"
//   hwhandle <b> <d>            whether this process holds the device's board-library handle -> "hwhandle <0|1>"
//   blocks                      contiguous blocks this process holds         -> "blocks <n>"
//   watch <b> <d>               the device's monitor handle taken and its frame start and end events
//                               registered to the event function, through manager control (1006) as a
//                               monitor calls them -> "watch <s>"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/user/tests/helper_support.h"
#include "driver/user/tests/host_transfer.h"
#include "platform/sdk/qelapi.h"
#include "source/QelAPI/QelApi.h"
#include "source/QelAcq/devices/AcqHwHandles.h"
#include "source/QelAcq/AcqModule.h"
#include "source/QelCam/AcqPrmObjects.h"
#include "source/QelAcq/board/YatBoardEvents.h"
#include "source/qelacqmonitor/acqmonitor.h"
#include "source/QelAcq/tests/acq_grab.h"
#include "source/QelAcq/tests/acq_start_overlap.h"
#include "source/QelLut/LutObject.h"
#include "source/QelXfer/acqbuffers/YatAcqBufferKit.h"
#include "source/firmware/tests/sdk_client.h"

using namespace qelapi;
using sdk_client::Host;
using sdk_client::Sdk;
using sdk_client::Send;

namespace {

std::atomic<std::uint32_t> g_callbacks{0}, g_lastCount{0}, g_lastEvents{0}, g_events{0}, g_outOfOrder{0};

std::atomic<std::uint32_t> g_blockMs{0};
std::atomic<bool> g_blocked{false};

std::uint32_t ClientCallback(std::uint64_t, std::uint32_t type, std::uint32_t count) {
  if (const std::uint32_t ms = g_blockMs.exchange(0); ms != 0) {
    g_blocked = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    g_blocked = false;
  }
  g_lastEvents = type;
  if (count != g_lastCount + 1) ++g_outOfOrder;
  g_lastCount = count;
  ++g_callbacks;
  return 0;
}

// The events of the event function's calls (the descriptor's flag word), in order.
std::mutex g_eventTypesGuard;
std::vector<std::uint32_t> g_eventTypes;

std::atomic<std::uint32_t> g_eventBlockMs{0};
std::atomic<bool> g_eventBlocked{false};

std::uint32_t EventFunction(std::uint64_t, QelHandle* info) {
  if (const std::uint32_t ms = g_eventBlockMs.exchange(0); ms != 0) {
    g_eventBlocked = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    g_eventBlocked = false;
  }
  std::uint32_t type = 0;
  QelEventInfoGetPrm(info, 0x20004, &type);
  {
    std::lock_guard lock(g_eventTypesGuard);
    g_eventTypes.push_back(type);
  }
  ++g_events;
  return 0;
}

std::string EventsWith(std::uint32_t mask) {
  std::lock_guard lock(g_eventTypesGuard);
  return "eventswith " +
         std::to_string(std::count_if(g_eventTypes.begin(), g_eventTypes.end(),
                                      [mask](std::uint32_t type) { return (type & mask) != 0; }));
}

std::string Fill(std::istringstream& in) {
  const std::uint32_t board = helper::Number(in), device = helper::Number(in), count = helper::Number(in);
  for (std::uint32_t n = 0; n < count; ++n) {
    const AcqMonitorAcqEvent event{28, 0xFFFFFFFFu, n + 1, {}};
    AcqMonitorAcqCallback(board, device, &event);
  }
  return "fill " + std::to_string(AcqMonitorFifoOverflows(board, device));
}

// `bytes` little-endian bytes of the value, zeros past its eight.
void PutBytes(std::vector<std::uint8_t>* out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out->push_back(i < 8 ? static_cast<std::uint8_t>(value >> (8 * i)) : 0);
}

// The board's server handle, as a request names it.
std::vector<std::uint8_t> BoardServer(std::uint32_t board) {
  std::vector<std::uint8_t> server;
  PutBytes(&server, 0x01DE0000u | ((board + 1) << 8), 4);
  PutBytes(&server, 0, 16);
  PutBytes(&server, kQelTagServer, 4);
  PutBytes(&server, 0, 8);
  return server;
}

// A monitor's manager-control call (1006 to the board's server, 8 bytes of
// output), as the monitor's calls come on a request to its board server:
// "<send status> <status> <output hex>".
std::string MonitorCall(std::uint32_t board, std::uint32_t code, const std::vector<std::uint8_t>& input) {
  std::vector<std::uint8_t> request = BoardServer(board);
  PutBytes(&request, code, 4);
  PutBytes(&request, input.size(), 4);
  PutBytes(&request, 8, 4);
  request.insert(request.end(), input.begin(), input.end());
  return Send(board, 1006, helper::Hex(request.data(), request.size()));
}

std::string Watch(std::istringstream& in) {
  constexpr std::uint32_t kFrameEvents = 0x1002000;
  const std::uint32_t board = helper::Number(in), device = helper::Number(in);
  const std::vector<std::uint8_t> server = BoardServer(board);
  Send(board, 4000, helper::Hex(server.data(), server.size()));
  std::vector<std::uint8_t> slot;
  PutBytes(&slot, device, 4);
  std::istringstream taken(MonitorCall(board, 0x80000059, slot));
  std::string sent, status, output;
  taken >> sent >> status >> output;
  if (sent != "0" || status != "0") return "watch " + sent + "/" + status;
  std::vector<std::uint8_t> registration = helper::Bytes(output);
  PutBytes(&registration, kFrameEvents, 4);
  PutBytes(&registration, reinterpret_cast<std::uint64_t>(&EventFunction), 8);
  PutBytes(&registration, 0, 8);
  std::istringstream registered(MonitorCall(board, 0x8000005B, registration));
  registered >> sent >> status;
  return "watch " + (sent == "0" ? status : sent + "/" + status);
}

QelHandle* g_vic = nullptr;
QelHandle* g_cam = nullptr;

std::string CamVic() {
  const QelStatus vic = VicNew(&g_vic), cam = CamNew(&g_cam);
  if (vic != 0 || cam != 0) return "camvic " + std::to_string(vic) + " " + std::to_string(cam);
  return "camvic " + helper::Hex(reinterpret_cast<const std::uint8_t*>(g_vic), sizeof *g_vic) + " " +
         helper::Hex(reinterpret_cast<const std::uint8_t*>(g_cam), sizeof *g_cam);
}

std::string ObjectValue(std::istringstream& in, bool set) {
  std::string kind;
  in >> kind;
  const std::uint32_t id = helper::Number(in);
  std::uint32_t value = set ? helper::Number(in) : 0;
  const bool cam = kind == "cam";
  if (set) return "objset " + std::to_string(cam ? CamSetPrm(g_cam, id, &value) : VicSetPrm(g_vic, id, &value));
  const QelStatus status = cam ? CamGetPrm(g_cam, id, &value) : VicGetPrm(g_vic, id, &value);
  return "objprm " + std::to_string(status) + " " + std::to_string(value);
}

std::vector<QelHandle*> g_luts;
std::vector<std::vector<std::uint32_t>> g_blocks;

std::string Block(std::istringstream& in) {
  std::vector<std::uint32_t> words;
  for (std::string word; in >> word;) words.push_back(static_cast<std::uint32_t>(std::stoul(word, nullptr, 16)));
  g_blocks.push_back(std::move(words));
  return "block " + std::to_string(reinterpret_cast<std::uintptr_t>(g_blocks.back().data()));
}

std::string Lut(std::istringstream& in) {
  const std::uint32_t entries = helper::Number(in), format = helper::Number(in);
  std::string hex;
  in >> hex;
  const std::vector<std::uint8_t> bytes = helper::Bytes(hex);
  QelHandle* lut = nullptr;
  const QelStatus status = LutNew(entries, format, &lut);
  if (status != 0) return "lut " + std::to_string(status);
  std::uint32_t size = 0;
  std::uint64_t data = 0;
  LutGetPrm(lut, kLutPrmDataSize, &size);
  LutGetPrm(lut, kLutPrmData, &data);
  std::memcpy(reinterpret_cast<void*>(data), bytes.data(), std::min<std::size_t>(size, bytes.size()));
  g_luts.push_back(lut);
  return "lut 0 " + helper::Hex(reinterpret_cast<const std::uint8_t*>(lut), sizeof *lut);
}

std::string LutData(std::istringstream& in) {
  const std::uint32_t n = helper::Number(in);
  if (n >= g_luts.size()) return "lutdata none";
  std::uint32_t size = 0;
  std::uint64_t data = 0;
  LutGetPrm(g_luts[n], kLutPrmDataSize, &size);
  LutGetPrm(g_luts[n], kLutPrmData, &data);
  return "lutdata " + helper::Hex(reinterpret_cast<const std::uint8_t*>(data), size);
}

std::string Onboard(std::istringstream& in) {
  const std::uint32_t board = helper::Number(in), connector = helper::Number(in);
  const YatOnboardBufferRecord* record = YatOnboardRecord(board, connector, helper::Number(in));
  if (record == nullptr || record->state != 1) return "onboard none";
  std::vector<std::uint8_t> bytes(record->memory.size);
  const QelHwStatus status = Yat_Man_Memory_Read(board, record->memory.onboardAddress, record->memory.size,
                                                 reinterpret_cast<std::uintptr_t>(bytes.data()), 0);
  return "onboard " + std::to_string(status) + " " + helper::Hex(bytes.data(), bytes.size());
}

std::string Grab(std::istringstream& in) {
  const std::uint32_t board = helper::Number(in), device = helper::Number(in);
  const std::uint32_t width = helper::Number(in), height = helper::Number(in);
  YatAcqHandle* hw = AcqGetHwHandle(board, device);
  if (hw == nullptr) return "grab nohandle";
  std::int32_t status = AcqGrabConnect(hw, 1, width, height);
  if (status == 0) status = QelHw_Acq_AcquireNFrames(hw, 1);
  if (status != 0) return "grab " + std::to_string(status);
  const std::string message = host_transfer::NextMessage(board, 30000);
  QelHw_Acq_AbortVideo(hw);
  return "grab " + message + " " + AcqGrabImage(hw->camera, 0);
}

// Two requests sent from two threads that start together.
std::string Race(std::istringstream& in) {
  const std::uint32_t board = helper::Number(in), id = helper::Number(in);
  std::string first, second;
  in >> first >> second;
  std::atomic<int> ready{0};
  std::string answers[2];
  auto send = [&](int which, const std::string& hex) {
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    std::istringstream words(Send(board, id, hex));
    std::string sent, status;
    words >> sent >> status;
    answers[which] = sent == "0" ? status : "send" + sent;
  };
  std::thread other(send, 1, second);
  send(0, first);
  other.join();
  return "race " + answers[0] + " " + answers[1];
}

struct Storm {
  std::atomic<bool> running{false};
  std::atomic<std::uint32_t> sent{0}, answered{0}, unanswered{0};
  std::vector<std::thread> threads;
};

Storm& TheStorm() {
  static Storm storm;
  return storm;
}

std::string StormCommand(std::istringstream& in) {
  std::string what;
  in >> what;
  Storm& storm = TheStorm();
  if (what == "start") {
    const std::uint32_t board = helper::Number(in), id = helper::Number(in);
    std::string hex;
    in >> hex;
    storm.running = true;
    for (int n = 0; n < 2; ++n)
      storm.threads.emplace_back([&storm, board, id, hex] {
        while (storm.running) {
          ++storm.sent;
          const std::string reply = Send(board, id, hex, 5000);
          if (reply.rfind("0 ", 0) == 0) ++storm.answered;
          if (reply.rfind(std::to_string(kSdkTimeout) + " ", 0) == 0) ++storm.unanswered;
        }
      });
    return "storm";
  }
  storm.running = false;
  for (std::thread& thread : storm.threads) thread.join();
  storm.threads.clear();
  return "storm " + std::to_string(storm.sent.load()) + " " + std::to_string(storm.answered.load()) + " " +
         std::to_string(storm.unanswered.load());
}

std::atomic<std::uint32_t> g_probedIndex{0};

std::atomic<std::uint32_t> g_probeBlockMs{0};
std::atomic<bool> g_probing{false};

QelStatus ProbeIndex(QelHandle*, std::uint32_t, void*) {
  if (const std::uint32_t ms = g_probeBlockMs.exchange(0); ms != 0) {
    g_probing = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    g_probing = false;
  }
  g_probedIndex = HostGetServerIndex();
  return 0;
}

// The interface table of the device the line names, in this process.
othStruct* TableOf(std::istringstream& in) {
  const std::uint32_t board = helper::Number(in), device = helper::Number(in);
  return AcqGetOthStruct(board, device);
}

std::string Probe(std::istringstream& in) {
  othStruct* table = TableOf(in);
  if (table == nullptr) return "probe none";
  table->getVicCapHook = ProbeIndex;
  std::string ms;
  if (in >> ms) g_probeBlockMs = static_cast<std::uint32_t>(std::stoul(ms));
  return "probe";
}

std::string Index(std::istringstream& in) {
  std::string value;
  if (in >> value) HostSetServerIndex(static_cast<std::uint32_t>(std::stoul(value, nullptr, 0)));
  return "index " + std::to_string(HostGetServerIndex());
}

QelStatus StopNotInTime(std::uint32_t) { return 98; }

std::string FailStop(std::istringstream& in) {
  othStruct* table = TableOf(in);
  if (table == nullptr) return "failstop none";
  table->stopEventThread = StopNotInTime;
  return "failstop";
}

std::string Routed(std::istringstream& in) {
  const std::uint32_t board = helper::Number(in), device = helper::Number(in);
  const AcqDeviceRecord* record = AcqGetShadowRecord(board, device);
  return record == nullptr ? "routed none" : "routed " + std::to_string(record->routedEventMask);
}

std::string EventThread(const std::string& command, std::uint32_t board) {
  if (command == "evstart") return "evstart " + std::to_string(StartBoardEventThread(board));
  const auto began = std::chrono::steady_clock::now();
  const QelStatus status = StopBoardEventThread(board);
  const auto taken =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  return "evstop " + std::to_string(status) + " " + std::to_string(taken);
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "open") return "open " + std::to_string(Sdk<QelManOpenFn>("QelManOpen")());
  if (command == "host") return "host " + std::to_string(Host());
  if (command == "overlap") return StartUpWhileBoardHeld(helper::Number(in), [] { return Host(); });
  if (command == "send") {
    const std::uint32_t board = helper::Number(in), id = helper::Number(in);
    std::string hex;
    in >> hex;
    return "answer " + Send(board, id, hex);
  }
  if (command == "callback") return "callback " + std::to_string(reinterpret_cast<std::uint64_t>(&ClientCallback));
  if (command == "event") return "event " + std::to_string(reinterpret_cast<std::uint64_t>(&EventFunction));
  if (command == "eventswith") return EventsWith(helper::Number(in));
  if (command == "calls")
    return "calls " + std::to_string(g_callbacks) + " " + std::to_string(g_lastCount) + " " +
           std::to_string(g_lastEvents) + " " + std::to_string(g_events) + " " + std::to_string(g_outOfOrder);
  if (command == "xfer") {
    const std::uint32_t board = helper::Number(in), device = helper::Number(in);
    return "xfer " + std::to_string(AcqSetXferConnected(board, device, static_cast<std::uint8_t>(helper::Number(in))));
  }
  if (command == "control") {
    const std::uint32_t board = helper::Number(in), device = helper::Number(in);
    const auto frames = static_cast<std::int32_t>(helper::Number(in));
    return "control " + std::to_string(AcqControlDevice(board, device, frames, 0));
  }
  if (command == "threads") return "threads " + std::to_string(BoardEventThreadStarts());
  if (command == "fill") return Fill(in);
  if (command == "camvic") return CamVic();
  if (command == "objprm") return ObjectValue(in, false);
  if (command == "objset") return ObjectValue(in, true);
  if (command == "grab") return Grab(in);
  if (command == "lut") return Lut(in);
  if (command == "block") return Block(in);
  if (command == "lutdata") return LutData(in);
  if (command == "onboard") return Onboard(in);
  if (command == "race") return Race(in);
  if (command == "storm") return StormCommand(in);
  if (command == "closeinstance")
    return "closeinstance " + std::to_string(ManagerSlotAs<ManCloseInstanceFn>(QuilletManagerInterface(),
                                                                               kManCloseInstance)());
  if (command == "stall") {
    g_blockMs = helper::Number(in);
    return "stall";
  }
  if (command == "shared") return std::string("shared ") + (QuilletGetSharedData() != nullptr ? "0" : "1");
  if (command == "stalled") return "stalled " + std::to_string(g_blocked.load() ? 1 : 0);
  if (command == "evstall") {
    g_eventBlockMs = helper::Number(in);
    return "evstall";
  }
  if (command == "evstalled") return "evstalled " + std::to_string(g_eventBlocked.load() ? 1 : 0);
  if (command == "routed") return Routed(in);
  if (command == "index") return Index(in);
  if (command == "probe") return Probe(in);
  if (command == "probed") return "probed " + std::to_string(g_probedIndex.load());
  if (command == "probing") return "probing " + std::to_string(g_probing.load() ? 1 : 0);
  if (command == "monfree") return "monfree " + std::to_string(AcqMonitorFree());
  if (command == "moninit") return "moninit " + std::to_string(AcqMonitorInit());
  if (command == "failstop") return FailStop(in);
  if (command == "hwhandle") {
    const std::uint32_t board = helper::Number(in), device = helper::Number(in);
    return "hwhandle " + std::to_string(AcqHasHwHandle(board, device) ? 1 : 0);
  }
  if (command == "evstop" || command == "evstart") return EventThread(command, helper::Number(in));
  if (command == "watch") return Watch(in);
  if (command == "blocks") return sdk_client::BlocksLine();
  return "unknown " + command;
}

}  // namespace

int main() {
  if (!sdk_client::Load()) return 1;
  return helper::Serve(Run);
}
