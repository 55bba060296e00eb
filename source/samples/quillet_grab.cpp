// The main job through the SDK: a client that opens "QelApi.dll", and for
// every acquisition device of every board opens it, asks it for the format it
// delivers and the size of its frames, makes host buffers of that format,
// grabs frames into them with a transfer and saves each frame as a BMP file
// (grey for a mono device, colour for a colour one), printing what it did. A
// frame that did not fill its buffer (the transfer marks it incomplete) fails
// the device: nothing of it is saved. A buffer that no frame reached (it still
// waits for one) is no frame: the device fails, and only the frames that came
// are counted and saved.
// Everything goes through SDK requests to the boards' servers.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tool_usage.h"
#include "platform/win/loader/library.h"
#include "platform/win/machine/machine.h"
#include "platform/win/registry/registry.h"
#include "source/samples/sdk_requests.h"
#include "source/samples/sdk_status.h"

using namespace qelapi;
using namespace sdk_requests;

namespace {

constexpr const char* kUsage =
    "usage: quillet-grab <folder> [frames]\n"
    "       quillet-grab --register\n"
    "Grabs frames (3 unless told, 1 to 64) from every acquisition device of every board\n"
    "through the SDK, in the format each device delivers, and saves each frame as a BMP\n"
    "file in the folder, which must exist. --register registers the device-control module\n"
    "\"Ormel.VKM\" with the SDK, as the installer does; the grab needs it, PLAT_MACHINE (the\n"
    "emulated machine) and a kernel-host running on that machine.\n"
    "Exit code 0 when every device gave and saved every frame, 1 otherwise, 2 for bad\n"
    "arguments.\n";

constexpr std::uint32_t kScatterGather = 0x20;
constexpr std::uint32_t kMaxFrames = 64;
constexpr const char* kModule = "Ormel.VKM";
constexpr const char* kFamily = "Tramond-CL_RZ6";

// Acquisition values the grab reads.
constexpr std::uint32_t kPrmWidth = 0xA0004;
constexpr std::uint32_t kPrmHeight = 0x8140004;
constexpr std::uint32_t kPrmFormat = 0x8280004;
// A host buffer's state, its bit for a frame that filled fewer lines than the
// buffer's, and its bit for a buffer that waits for a frame (the board clears
// it as a frame fills the buffer).
constexpr std::uint32_t kBufferState = 0xE0004;
constexpr std::uint32_t kIncompleteFrame = 0x40000000;
constexpr std::uint32_t kWaitsForFrame = 0x80000000;

struct Camera {
  const QelServerHandle& server;
  std::uint32_t board;
  std::uint32_t device;
  Bytes acquisition;
  std::vector<Bytes> buffers;
  Bytes transfer;
};

// A device whose save was answered without a file, and one some of whose frames never came.
constexpr std::uint32_t kNoFile = 0xFFFFFFFEu;
constexpr std::uint32_t kFramesMissing = 0xFFFFFFFDu;

bool FileWritten(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// Whether a kernel host answers on the machine's socket.
bool KernelHostListens() {
  const std::string path = plat::machine_path("kernel-host.sock");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool answered = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return answered;
}

// A failed step of one device, in words.
std::uint32_t Failed(const Camera& c, const char* step, const Answer& answer) {
  std::printf("board %u device %u: %s failed: %s%s%s\n", c.board, c.device, step, StatusText(answer.status).c_str(),
              answer.error.empty() ? "" : ": ", answer.error.c_str());
  return answer.status == 0 ? 0xFFFFFFFFu : answer.status;
}

const char* FormatName(std::uint32_t format) {
  switch (format) {
    case 0x1010800: return "MONO8";
    case 0x1021000: return "MONO16";
    case 0x61092000: return "RGB8888";
    case 0x610A2000: return "RGB101010";
    case 0x61081800: return "RGB888";
    default: return "format";
  }
}

// A transfer from the device into its buffers, connected.
Answer Connect(Camera& c) {
  Bytes request = ServerHandle(c.server.address);
  Put(request, c.acquisition.data(), 32);
  Put(request, c.buffers[0].data(), 32);
  request.resize(request.size() + 20);
  const Answer made = Send(c.server, 16000, request);
  if (made.status != 0) return made;
  c.transfer = made.Handle();
  for (std::size_t n = 1; n < c.buffers.size(); ++n) {
    Bytes pair = c.transfer;
    Put(pair, c.acquisition.data(), 32);
    Put(pair, c.buffers[n].data(), 32);
    pair.resize(pair.size() + 20);
    if (Answer added = Send(c.server, 16005, pair); added.status != 0) return added;
  }
  return Send(c.server, 16002, c.transfer);
}

// One device's frames, grabbed and saved; 0 when every frame was saved.
std::uint32_t GrabAndSave(Camera& c, std::uint32_t frames, const std::string& folder) {
  const Answer opened = Send(c.server, 4001, With(ServerHandle(c.server.address), {c.device}));
  if (opened.status != 0) return Failed(c, "open", opened);
  c.acquisition = opened.Handle();
  std::uint32_t values[3] = {};
  const std::uint32_t ids[3] = {kPrmWidth, kPrmHeight, kPrmFormat};
  for (int n = 0; n < 3; ++n) {
    const Answer read = Send(c.server, 4005, With(c.acquisition, {ids[n]}));
    if (read.status != 0) return Failed(c, "reading its frame size and format", read);
    values[n] = read.Value();
  }
  const auto [width, height, format] = values;
  for (std::uint32_t n = 0; n < frames; ++n) {
    const Answer made = Send(c.server, 9001, With(ServerHandle(kHostServer), {width, height, format, kScatterGather}));
    if (made.status != 0) return Failed(c, "making a host buffer", made);
    c.buffers.push_back(made.Handle());
  }
  if (const Answer connected = Connect(c); connected.status != 0) return Failed(c, "connecting the transfer", connected);
  if (const Answer grab = Send(c.server, 16009, With(c.transfer, {frames})); grab.status != 0)
    return Failed(c, "starting the grab", grab);
  if (const Answer wait = Send(c.server, 16012, With(c.transfer, {30000})); wait.status != 0)
    return Failed(c, "waiting for the frames", wait);
  std::vector<std::uint32_t> came;
  for (std::uint32_t n = 0; n < frames; ++n) {
    const Answer state = Send(c.server, 9005, With(c.buffers[n], {kBufferState}));
    if (state.status != 0) return Failed(c, "reading a host buffer's state", state);
    if ((state.Value() & kIncompleteFrame) != 0) {
      std::printf("board %u device %u: frame %u did not fill every line of its buffer\n", c.board, c.device, n);
      return kIncompleteFrame;
    }
    if ((state.Value() & kWaitsForFrame) != 0) {
      std::printf("board %u device %u: frame %u never came\n", c.board, c.device, n);
      continue;
    }
    came.push_back(n);
  }
  std::printf("board %u device %u: %zu frames of %ux%u %s (0x%x) grabbed\n", c.board, c.device, came.size(), width,
              height, FormatName(format), format);
  for (const std::uint32_t n : came) {
    const std::string file = folder + "/board" + std::to_string(c.board) + "-device" + std::to_string(c.device) +
                             "-frame" + std::to_string(n) + ".bmp";
    Bytes request = With(c.buffers[n], {0});
    Put(request, file.c_str(), file.size() + 1);
    if (const Answer saved = Send(c.server, 9025, request); saved.status != 0)
      return Failed(c, ("saving " + file).c_str(), saved);
    // Only a file that is there is reported written, whoever answered.
    if (!FileWritten(file)) {
      std::printf("board %u device %u: saving %s was answered, but no such file was written\n", c.board, c.device,
                  file.c_str());
      return kNoFile;
    }
    std::printf("  wrote %s\n", file.c_str());
  }
  return came.size() == frames ? 0 : kFramesMissing;
}

// Gives back what the grab made; answers false when something was refused.
bool Release(Camera& c) {
  bool released = true;
  auto give_back = [&](std::uint32_t command, const Bytes& handle, const char* what) {
    if (const Answer answer = Send(c.server, command, handle); answer.status != 0) {
      Failed(c, what, answer);
      released = false;
    }
  };
  if (!c.transfer.empty()) give_back(16001, c.transfer, "freeing the transfer");
  for (const Bytes& buffer : c.buffers) give_back(9000, buffer, "freeing a host buffer");
  if (!c.acquisition.empty()) give_back(4002, c.acquisition, "releasing the device");
  return released;
}

bool ModuleRegistered() {
  plat::RegistryKey* key = nullptr;
  if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, kModulesKey, &key) != 0) return false;
  std::uint32_t type = 0, size = 0;
  const bool found = plat::reg_query_value(key, kFamily, &type, nullptr, &size) == 0 && type == plat::kRegSz;
  plat::reg_close_key(key);
  return found;
}

int Register() {
  plat::RegistryKey* key = nullptr;
  if (plat::reg_create_key(plat::RegistryRoot::kLocalMachine, kModulesKey, &key) != 0) {
    std::fprintf(stderr, "quillet-grab: the SDK's modules key cannot be made in the machine's registry\n");
    return 1;
  }
  const std::uint32_t status =
      plat::reg_set_value(key, kFamily, plat::kRegSz, kModule, static_cast<std::uint32_t>(std::strlen(kModule) + 1));
  plat::reg_close_key(key);
  if (status != 0) {
    std::fprintf(stderr, "quillet-grab: the module could not be registered (registry status %u)\n", status);
    return 1;
  }
  std::printf("the SDK loads \"%s\" for the %s boards\n", kModule, kFamily);
  return 0;
}

int Refuse(const std::string& reason) {
  std::fprintf(stderr, "quillet-grab: %s (quillet-grab --help tells how to run it)\n", reason.c_str());
  return 2;
}

int Grab(const std::string& folder, std::uint32_t frames) {
  if (plat::machine_dir().empty()) {
    std::fprintf(stderr, "quillet-grab: PLAT_MACHINE names no machine directory\n");
    return 1;
  }
  if (!ModuleRegistered()) {
    std::fprintf(stderr, "quillet-grab: the device-control module is not registered with the SDK: run quillet-grab --register\n");
    return 1;
  }
  SdkModule() = plat::load_library(kLibraryName);
  if (SdkModule() == nullptr) {
    std::fprintf(stderr, "quillet-grab: the SDK's library \"%s\" cannot be loaded\n", kLibraryName);
    return 1;
  }
  if (const std::uint32_t opened = Sdk<QelManOpenFn>("QelManOpen")(); opened != 0) {
    std::fprintf(stderr, "quillet-grab: the SDK did not open: %s\n", StatusText(opened).c_str());
    return 1;
  }
  const bool moduleOpened = plat::find_loaded_library(kModule) != nullptr;
  std::uint32_t boards = 0, devices = 0, failures = 0;
  for (;; ++boards) {
    QelServerHandle server{};
    const std::string name = std::string(kFamily) + "_" + std::to_string(boards + 1);
    if (Sdk<QelManGetServerByNameFn>("QelManGetServerByName")(name.c_str(), &server) != kSdkOk) break;
    const Answer count = Send(server, 4000, With(ServerHandle(server.address), {0}));
    if (count.status != 0) {
      std::printf("%s: the acquisition devices cannot be counted: %s\n", name.c_str(), StatusText(count.status).c_str());
      ++failures;
      continue;
    }
    std::printf("%s: server 0x%08x, %u acquisition devices\n", name.c_str(), server.address, count.Value());
    for (std::uint32_t device = 0; device < count.Value(); ++device, ++devices) {
      Camera camera{server, boards, device, {}, {}, {}};
      const bool grabbed = GrabAndSave(camera, frames, folder) == 0;
      if (!(Release(camera) && grabbed)) ++failures;
    }
  }
  Sdk<QelManCloseFn>("QelManClose")();
  if (boards == 0) {
    // The SDK leaves out a module that did not open.
    if (!KernelHostListens())
      std::fprintf(stderr, "quillet-grab: the SDK found no %s board: no kernel-host runs on the machine %s\n", kFamily,
                   plat::machine_dir().c_str());
    else if (!moduleOpened)
      std::fprintf(stderr,
                   "quillet-grab: the SDK found no %s board: the device-control module \"%s\" did not open (the "
                   "machine log says why)\n",
                   kFamily, kModule);
    else
      std::fprintf(stderr, "quillet-grab: the SDK found no %s board\n", kFamily);
    return 1;
  }
  if (failures != 0) {
    std::fprintf(stderr, "quillet-grab: %u of %u acquisition devices failed\n", failures, devices);
    return 1;
  }
  std::printf("%u frames saved from each of %u acquisition devices on %u boards\n", frames, devices, boards);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--help" || first == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (first == "--register") return argc == 2 ? Register() : Refuse("--register takes no argument");
  if (argc < 2) return Refuse("no output folder given");
  if (first.starts_with("-")) return Refuse("unknown option '" + std::string(first) + "'");
  if (argc > 3) return Refuse("too many arguments");
  std::uint32_t frames = 3;
  if (argc == 3 && !plat::parse_count(argv[2], 1, kMaxFrames, &frames))
    return Refuse("the frame count must be a number from 1 to 64, not '" + std::string(argv[2]) + "'");
  if (const std::string problem = plat::output_folder_problem(argv[1]); !problem.empty()) {
    std::fprintf(stderr, "quillet-grab: %s\n", problem.c_str());
    return 1;
  }
  return Grab(argv[1], frames);
}
