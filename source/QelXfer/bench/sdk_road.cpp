/*
 * Opens the SDK through a chosen device-control module, then builds a continuous grab. The grab
 * opens an acquisition, sets its window, makes host buffers, adds them to a transfer and registers
 * an end-of-frame callback. Each callback bumps a shared frame count under a mutex and wakes the
 * client waiting in waitForFrames. The client then gives frame k's buffer back as buffer k modulo
 * the buffer count. A worker hook stamps each end-of-frame message it takes into a ring, and the
 * callback pops the oldest stamp to record a latency. Helpers read processor times and load from
 * getrusage and /proc.
 */
#include "source/QelXfer/bench/sdk_road.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/testing/board_control.h"
#include "platform/win/registry/registry.h"
#include "source/QelXfer/board/XferWorkerProbe.h"
#include "source/QelXfer/board/XferYatRun.h"

using namespace qelapi;
using namespace sdk_requests;

namespace quillet_bench {
namespace {

// The event word given with the callback's registration (16013), selecting which events call
// OnFrame.
constexpr std::uint32_t kEndOfFrame = 0x800000;
constexpr std::uint32_t kMono8 = 0x1010800;
constexpr std::uint32_t kHostBufferKind = 0x20;

// The hook and the callback both stamp with this steady clock, so their difference is a true
// interval.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Each callback wakes the client's give-backs: a client waiting on its
// callbacks, rather than polling, spends its processor time on the frames.
std::atomic<std::uint32_t> g_frames{0};
// Taking this lock for the increment keeps a waiter from missing the wake between checking the
// count and starting to wait.
std::mutex g_frameGuard;
std::condition_variable g_frameCame;

// The worker's takes of end-of-frame messages, oldest first, each popped by
// the callback of its frame: the worker may take several messages in one
// request before it calls back the first.
constexpr std::size_t kTakesInFlight = 1024;
// A ring indexed by counter modulo 1024; g_takesIn minus g_takesOut is the number of stamps not
// yet popped.
std::array<std::atomic<std::int64_t>, kTakesInFlight> g_takes;
std::atomic<std::uint64_t> g_takesIn{0}, g_takesOut{0};

constexpr std::size_t kMaxLatencies = 1u << 21;
// Preallocated (2^21 slots) so recording never allocates during a grab; samples beyond the last
// slot are not kept.
std::vector<std::int64_t> g_latencies(kMaxLatencies);
std::atomic<std::size_t> g_latencyCount{0};

// A callback with no stamp pending, such as one whose take came before a reset, records nothing.
void NoteCallbackLatency() {
  const std::uint64_t out = g_takesOut.load();
  if (out == g_takesIn.load()) return;
  const std::int64_t taken = g_takes[out % kTakesInFlight].load();
  g_takesOut.store(out + 1);
  if (const std::size_t n = g_latencyCount.load(); n < kMaxLatencies) {
    g_latencies[n] = NowNs() - taken;
    g_latencyCount.store(n + 1);
  }
}

// Registered by address in setUp; its arguments are unused and it always answers 0.
std::uint32_t OnFrame(std::uint64_t, std::uint32_t, std::uint32_t) {
  NoteCallbackLatency();
  {
    std::lock_guard lock(g_frameGuard);
    g_frames.fetch_add(1);
  }
  g_frameCame.notify_one();
  return 0;
}

}  // namespace
}  // namespace quillet_bench

// Called by the worker with each message's raw words; only transfer messages carrying the hardware
// end-of-frame event are stamped.
extern "C" void XferWorkerMessageTaken(const std::uint32_t* words) {
  using namespace quillet_bench;
  XferMessage message{};
  std::memcpy(message.words.data(), words, sizeof message.words);
  if (message.Type() != kXferMessageTransfer || (message.EventWord() & kXferHwEndOfFrame) == 0) return;
  const std::uint64_t in = g_takesIn.load();
  // With 1024 stamps pending (say in 1030, out 6) the new take is not recorded.
  if (in - g_takesOut.load() >= kTakesInFlight) return;
  g_takes[in % kTakesInFlight].store(NowNs());
  g_takesIn.store(in + 1);
}

namespace quillet_bench {

// The static pointer keeps the open module, so a repeat call with the same one does nothing. A
// switch closes the SDK, writes the module's file into the registry and reopens. If reopening or
// the server lookup fails, the pointer stays null, so the next call does not close again.
bool UseModule(const RoadModule& module) {
  static const RoadModule* current = nullptr;
  if (current == &module) return true;
  if (current != nullptr) Sdk<QelManCloseFn>("QelManClose")();
  current = nullptr;
  plat::RegistryKey* key = nullptr;
  plat::reg_create_key(plat::RegistryRoot::kLocalMachine, kModulesKey, &key);
  plat::reg_set_value(key, "Tramond-CL_RZ6", plat::kRegSz, module.file,
                      static_cast<std::uint32_t>(std::strlen(module.file) + 1));
  plat::reg_close_key(key);
  QelServerHandle server{};
  if (Sdk<QelManOpenFn>("QelManOpen")() != 0 ||
      Sdk<QelManGetServerByNameFn>("QelManGetServerByName")("Tramond-CL_RZ6_1", &server) != kSdkOk)
    return false;
  current = &module;
  return true;
}

RoadGrab::RoadGrab(std::uint32_t width, std::uint32_t height, std::uint32_t periodUs, std::uint32_t buffers)
    : width_(width), height_(height) {
  const plat::board::ControlCameraModel model{width, height, 1, 8, periodUs};
  // setUp runs only if the board accepted the camera model; either failing leaves ready_ false.
  ready_ = plat::testing::board_control_set_camera_model(0, 0, model) == plat::board::kControlOk && setUp(buffers);
}

Answer RoadGrab::send(std::uint32_t command, const Bytes& payload) const {
  return Send(entries_, server_, command, payload);
}

// Steps must run in this order: acquisition, window, buffers, transfer, then callback and connect.
// An early return leaves whatever was made for the destructor to free.
bool RoadGrab::setUp(std::uint32_t buffers) {
  entries_ = BindRequestEntries();
  if (Sdk<QelManGetServerByNameFn>("QelManGetServerByName")("Tramond-CL_RZ6_1", &server_) != kSdkOk) return false;
  const Answer opened = send(4001, With(ServerHandle(server_.address), {0}));
  if (opened.status != 0) return false;
  acquisition_ = opened.Handle();
  // The acquisition's window lies within the camera's: which one may change
  // first depends on whether they grow or shrink, so a refusal of the first
  // round is tried again once the others are set.
  const std::pair<std::uint32_t, std::uint32_t> window[] = {
      {0x8130004u, width_}, {0x8140004u, height_}, {0xA0004u, width_}, {0xC0004u, height_}};
  for (const auto& [id, value] : window) send(4006, With(acquisition_, {id, value}));
  for (const auto& [id, value] : window)
    if (const std::uint32_t status = send(4006, With(acquisition_, {id, value})).status; status != 0) {
      std::fprintf(stderr, "quillet-bench: parameter 0x%x refused with 0x%x\n", id, status);
      return false;
    }
  for (std::uint32_t n = 0; n < buffers; ++n) {
    const Answer made = send(9001, With(ServerHandle(kHostServer), {width_, height_, kMono8, kHostBufferKind}));
    if (made.status != 0) return false;
    // The handle is kept before the address check, so a buffer without an address is still freed
    // by the destructor.
    buffers_.push_back(made.Handle());
    std::uint64_t address = 0;
    const Answer at = send(9005, With(made.Handle(), {0x80008}));
    // A payload shorter than 8 bytes leaves the address 0, which fails setUp.
    if (at.payload.size() >= 8) std::memcpy(&address, at.payload.data(), 8);
    if (address == 0) return false;
    memory_.push_back(reinterpret_cast<std::uint8_t*>(address));
  }
  // The transfer is made with the first acquisition/buffer pair (each handle 32 bytes, then 20
  // zero bytes). Each further pair is added to it in the same layout.
  Bytes request = ServerHandle(server_.address);
  Put(request, acquisition_.data(), 32);
  Put(request, buffers_[0].data(), 32);
  request.resize(request.size() + 20);
  const Answer made = send(16000, request);
  if (made.status != 0) return false;
  transfer_ = made.Handle();
  for (std::size_t n = 1; n < buffers_.size(); ++n) {
    Bytes pair = transfer_;
    Put(pair, acquisition_.data(), 32);
    Put(pair, buffers_[n].data(), 32);
    pair.resize(pair.size() + 20);
    if (send(16005, pair).status != 0) return false;
  }
  // Layout: transfer handle, this server's handle, the callback's address, a zero quad, then the
  // event word.
  Bytes callback = transfer_;
  const Bytes own = ServerHandle(server_.address);
  Put(callback, own.data(), 32);
  Quad(callback, reinterpret_cast<std::uint64_t>(&OnFrame));
  Quad(callback, 0);
  Word(callback, kEndOfFrame);
  const std::uint32_t registered = send(16013, callback).status;
  // Connect is sent only after a successful registration; otherwise the registration's status is
  // reported and returned.
  const std::uint32_t connected = registered == 0 ? send(16002, transfer_).status : registered;
  if (connected != 0) std::fprintf(stderr, "quillet-bench: the transfer's connect answered 0x%x\n", connected);
  return connected == 0;
}

// Frees the transfer, the buffers and the device, so that another module's
// road opens them again.
RoadGrab::~RoadGrab() {
  // Runs in reverse of setUp: the transfer goes before the buffers and acquisition that its pairs
  // name. Empty handles are skipped after a partial setUp.
  if (!transfer_.empty()) send(16001, transfer_);
  for (const Bytes& buffer : buffers_) send(9000, buffer);
  if (!acquisition_.empty()) send(4002, acquisition_);
}

bool RoadGrab::start() {
  // Restarting the count at 0 makes frame k map to buffer k modulo the count again.
  g_frames = 0;
  return send(16009, With(transfer_, {0xFFFFFFFFu})).status == 0;
}

void RoadGrab::stop() { send(16010, transfer_); }

bool RoadGrab::disconnect() { return send(16003, transfer_).status == 0; }

bool RoadGrab::connect() { return send(16002, transfer_).status == 0; }

std::uint32_t RoadGrab::waitForFrames(std::uint32_t seen, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(g_frameGuard);
  // The predicate absorbs spurious wakes; on timeout the answer may equal `seen`.
  g_frameCame.wait_until(lock, deadline, [seen] { return g_frames.load() > seen; });
  return g_frames.load();
}

std::uint32_t RoadGrab::framesCalledBack() const { return g_frames.load(); }

// With 8 buffers, frames 9 to 11 give back buffers 1, 2 and 3.
void RoadGrab::giveBack(std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t k = from; k < to; ++k)
    send(9006, With(buffers_[k % buffers_.size()], {0xE0004, 0x80000000u}));
}

void ResetCallbackLatencies() {
  // Dropping the pending stamps keeps a take from before the reset from pairing with a later
  // callback.
  g_takesOut.store(g_takesIn.load());
  g_latencyCount = 0;
}

void ReportCallbackLatencies(benchmark::State& state) {
  // Copied so the sort leaves the recorded order alone.
  std::vector<std::int64_t> samples(g_latencies.begin(), g_latencies.begin() + g_latencyCount.load());
  state.counters["eof_to_callback_frames"] = static_cast<double>(samples.size());
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  double sum = 0;
  for (const std::int64_t ns : samples) sum += static_cast<double>(ns);
  const auto at = [&samples](double fraction) {
    // Nearest rank below: with 1000 samples p99 takes index 989 (0.99 x 999), and with 4 the
    // median takes index 1. Nanoseconds are shown as microseconds.
    return samples[static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1))] / 1e3;
  };
  state.counters["eof_to_callback_us_mean"] = sum / static_cast<double>(samples.size()) / 1e3;
  state.counters["eof_to_callback_us_median"] = at(0.5);
  state.counters["eof_to_callback_us_p99"] = at(0.99);
  state.counters["eof_to_callback_us_max"] = samples.back() / 1e3;
}

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // User plus system time, whole seconds plus microseconds.
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Fields 14 and 15 of /proc/<pid>/stat (user and system time of every
// thread, in clock ticks); the command name before them may hold spaces.
double OtherProcessCpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  // An unreadable file gives empty text and answers 0.
  if (end == std::string::npos) return 0;
  // Skipping ") " lands on field 3; the loop then skips fields 3 to 13, leaving 14 and 15.
  std::istringstream fields(text.substr(end + 2));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;
  double user = 0, system = 0;
  fields >> user >> system;
  // Clock ticks are turned into seconds through the system's ticks per second.
  return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double LoadAverage() {
  double load = 0;
  // The file's first field is the one-minute average; a failed read leaves 0.
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

}  // namespace quillet_bench
