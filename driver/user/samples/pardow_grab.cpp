// Grabs a few frames from every camera input of every board through the board
// library and writes each whole frame as a PGM image a person can open.
//
// The road of a grab: an acquisition handle for the camera, the camera's video
// format (which also programs the pixel packer), a transfer from the board's
// memory into host buffers, an N-frame start, then the transfer messages that
// say which host buffer holds a frame and how many of its lines it filled.
//
// Usage: pardow-grab [output folder] [frames per camera]
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/kernel/records/YatMessages.h"
#include "driver/user/library/Pardow.h"
#include "driver/user/acquisition/YatAcq.h"
#include "driver/user/transfers/YatInternalBuffer.h"
#include "driver/user/transfers/YatTransfer.h"
#include "driver/user/samples/SampleOpen.h"
#include "platform/tool_usage.h"
#include "platform/win/objects/objects.h"

namespace {

constexpr std::uint32_t kStandardFormat = 0;  // 640 x 480, 8 bits, one tap
constexpr std::uint32_t kMono8 = 1;

std::uint64_t Address(const void* at) { return reinterpret_cast<std::uintptr_t>(at); }

// What the driver points at while the transfer lives: the frame's place in
// the board's memory, its window, and one host buffer per frame.
struct Grab {
  std::uint32_t width = 0, height = 0;
  YatInternalBuffer onboard{};
  YatImageWindow window{};
  YatLocalImage image{};
  YatLocalImageList images{YAT_LOCAL_IMAGE_LIST_SIZE, 0, 1, 0};
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<YatHostBufferEntry> entries;
  std::vector<std::uint64_t> states;
  YatHostBufferList hosts{};
  YatTransferDesc desc{};
  YatTransferHandle transfer{};
};

QelHwStatus Connect(std::uint32_t board, std::uint32_t camera, std::uint32_t frames, Grab& g) {
  const std::uint32_t bytes = g.width * g.height;
  QelHwStatus status = Yat_InternalBuffer_Create(board, 0, 0, bytes, &g.onboard);
  if (status != QELHW_OK) return status;
  g.window = {0, 0, 0, g.width, g.height, 0, g.width};
  g.image = {YAT_LOCAL_IMAGE_SIZE, 0, g.width, g.height, kMono8, 0, 0, g.width, g.height, g.onboard.onboardAddress,
             0, 1, Address(&g.window), 1, Address(&g.window), 0};
  g.images.images = Address(&g.image);
  g.buffers.assign(frames, std::vector<std::uint8_t>(bytes));
  g.entries.assign(frames, YatHostBufferEntry{});
  g.states.assign(frames, 0);
  for (std::uint32_t b = 0; b < frames; ++b) {
    YatHostBufferEntry& e = g.entries[b];
    e.geometry = {g.width, g.height, kMono8, 0, 0, g.width, g.height};
    e.stateSlotA = Address(&g.states[b]);
    e.lock.user_address = Address(g.buffers[b].data());
    e.lock.buffer_size = bytes;
  }
  g.hosts = {0, 1, frames, Address(g.entries.data()), 0};
  g.desc.localImageList = Address(&g.images);
  g.desc.hostBufferList = Address(&g.hosts);
  g.desc.taps = 1;
  g.desc.lastIndex = 1;
  g.desc.camera = camera;
  g.desc.routeWord = 1;
  g.desc.linesFactor = 1;
  status = Yat_Transfer_Init(board, &g.desc, &g.transfer, 0);
  return status == QELHW_OK ? Yat_DMA_StartAutoTransfer(&g.transfer) : status;
}

// How a host buffer's frame ended, as its end-of-frame message says.
enum class FrameEnd : std::uint8_t { kNone, kWhole, kShort };

constexpr std::uint32_t kEndOfFrame = 1u << 13;
constexpr std::uint32_t kBufferIndexBits = 0x1FFFF;

std::uint32_t HostChannelOf(const YatTransferMessage& message) { return (message.word0 >> 24) & 0x3F; }

struct Ended {
  std::vector<FrameEnd> buffers;  // per host buffer
  std::uint32_t Count(FrameEnd kind) const {
    return static_cast<std::uint32_t>(std::count(buffers.begin(), buffers.end(), kind));
  }
  std::uint32_t Frames() const { return Count(FrameEnd::kWhole) + Count(FrameEnd::kShort); }
};

// Waits for the end-of-frame message of each host buffer, which says the
// bytes of a line and the lines the frame filled. The process's queue holds
// what every route of this process reports: only a message of this transfer's
// host channel naming one of its buffers tells of a frame in that buffer.
Ended AwaitFrames(std::uint32_t board, std::uint32_t frames, const Grab& g) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  Ended ended;
  ended.buffers.assign(frames, FrameEnd::kNone);
  std::uint64_t event = 0;
  if (Yat_Transfer_GetEventHandle(board, &event) != QELHW_OK) return ended;
  while (ended.Frames() < frames && std::chrono::steady_clock::now() < deadline) {
    YatTransferMessage message{};
    if (Yat_Transfer_GetMessage(board, reinterpret_cast<std::uint8_t*>(&message), sizeof message) != QELHW_OK) {
      plat::wait_for_object(event, 100);
      continue;
    }
    const std::uint32_t buffer = message.word0 & kBufferIndexBits;
    if ((message.word1 & kEndOfFrame) == 0 || HostChannelOf(message) != g.transfer.slots[0].hostDmaChannel ||
        buffer >= frames || ended.buffers[buffer] != FrameEnd::kNone)
      continue;
    const bool whole = message.word2 == g.width && message.word3 == g.height;
    ended.buffers[buffer] = whole ? FrameEnd::kWhole : FrameEnd::kShort;
  }
  return ended;
}

bool WriteImage(const std::string& path, const Grab& g, std::uint32_t frame) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::fprintf(file, "P5\n%u %u\n255\n", g.width, g.height);
  const bool written = std::fwrite(g.buffers[frame].data(), 1, g.buffers[frame].size(), file) == g.buffers[frame].size();
  return std::fclose(file) == 0 && written;
}

// Every frame that filled its window, as an image; a frame short of its
// lines holds a part of the camera's picture only and is not saved.
bool WriteImages(std::uint32_t board, std::uint32_t camera, const Grab& g, const Ended& ended,
                 const std::string& folder) {
  if (const std::uint32_t short_frames = ended.Count(FrameEnd::kShort); short_frames != 0)
    std::printf("  %u of them did not fill every line of the window and were not saved\n", short_frames);
  bool written = true;
  for (std::uint32_t f = 0; f < ended.buffers.size(); ++f) {
    if (ended.buffers[f] != FrameEnd::kWhole) continue;
    const std::string path = folder + "/board" + std::to_string(board) + "-camera" + std::to_string(camera) +
                             "-frame" + std::to_string(f) + ".pgm";
    if (WriteImage(path, g, f)) {
      std::printf("  wrote %s\n", path.c_str());
    } else {
      std::printf("  %s could not be written: %s\n", path.c_str(), std::strerror(errno));
      written = false;
    }
  }
  return written;
}

// One camera input the board has: answers false when something failed.
bool GrabCamera(std::uint32_t board, std::uint32_t camera, std::uint32_t frames, const std::string& folder) {
  YatAcqHandle* handle = nullptr;
  if (const QelHwStatus refused = QelHw_Acq_GetHandle(board, camera, &handle); refused != QELHW_OK) {
    std::printf("board %u camera %u: the acquisition handle was refused: %s (%d)\n", board, camera,
                pardow_sample::StatusName(refused), refused);
    return false;
  }
  std::uint32_t format[YAT_VIDEO_FORMAT_WORDS] = {};
  QelHwStatus status = QelHw_Acq_GetStdVideoFormat(handle, kStandardFormat, format);
  if (status == QELHW_OK) status = QelHw_Acq_SetVideoFormat(handle, format);
  Grab g;
  g.width = format[6];
  g.height = format[11];
  if (status == QELHW_OK) status = Connect(board, camera, frames, g);
  // What an earlier camera's transfer left in the queue is not this grab's.
  if (status == QELHW_OK) status = Yat_Transfer_ClearMessageQueue(board);
  if (status == QELHW_OK) status = QelHw_Acq_AcquireNFrames(handle, frames);
  const Ended ended = status == QELHW_OK ? AwaitFrames(board, frames, g) : Ended{};
  QelHw_Acq_AbortVideo(handle);
  std::printf("board %u camera %u: %ux%u, %u of %u frames (status %d, %s)\n", board, camera, g.width, g.height,
              ended.Frames(), frames, status, pardow_sample::StatusName(status));
  const bool written = WriteImages(board, camera, g, ended, folder);
  Yat_Transfer_ReleaseHandle(&g.transfer);
  Yat_InternalBuffer_Free(&g.onboard);
  QelHw_Acq_ReleaseHandle(handle);
  return status == QELHW_OK && ended.Count(FrameEnd::kWhole) == frames && written;
}

// Every camera input of the board, as many as the board's firmware record says it has.
bool GrabBoard(std::uint32_t board, std::uint32_t frames, const std::string& folder) {
  std::uint32_t cameras = 0;
  if (const QelHwStatus status = Yat_Man_GetMaxCamera(board, &cameras); status != QELHW_OK) {
    std::printf("board %u: its camera inputs cannot be counted: %s (%d)\n", board, pardow_sample::StatusName(status),
                status);
    return false;
  }
  bool ok = true;
  for (std::uint32_t camera = 0; camera < cameras; ++camera) ok = GrabCamera(board, camera, frames, folder) && ok;
  return ok;
}

}  // namespace

constexpr const char* kUsage =
    "usage: pardow-grab [output folder] [frames per camera]\n"
    "Grabs frames (3 unless told, 1 to 64) from every camera input of every board through\n"
    "the board library and writes each as a PGM image in the folder (default: here); a\n"
    "frame that did not fill every line of the camera's window is not saved.\n"
    "Needs PLAT_MACHINE (the emulated machine), a running kernel-host on it and\n"
    "YATFOLVA4XDIR (the driver folder with Yat_Tramond-CL_RZ6_Config.ini).\n"
    "Exit code 0 when every camera input gave and saved every frame, 1 otherwise (an input\n"
    "whose acquisition handle is refused included), 2 for bad arguments.\n";

int main(int argc, char** argv) {
  if (plat::asks_for_help(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  for (int n = 1; n < argc; ++n)
    if (argv[n][0] == '-') return plat::refuse_arguments("pardow-grab", "unknown option '" + std::string(argv[n]) + "'");
  if (argc > 3) return plat::refuse_arguments("pardow-grab", "too many arguments");
  const std::string folder = argc > 1 ? argv[1] : ".";
  std::uint32_t frames = 3;
  if (argc > 2 && !plat::parse_count(argv[2], 1, 64, &frames))
    return plat::refuse_arguments("pardow-grab", "frames per camera must be a number from 1 to 64, not '" +
                                                     std::string(argv[2]) + "'");
  if (const std::string problem = plat::output_folder_problem(folder); !problem.empty()) {
    std::fprintf(stderr, "pardow-grab: %s\n", problem.c_str());
    return 1;
  }
  const QelHwStatus opened = QelHw_Open();
  if (opened != QELHW_OK) {
    pardow_sample::ReportOpenFailure("pardow-grab", opened);
    return 1;
  }
  std::printf("QelHw_Open: %d (%s)\n", opened, pardow_sample::StatusName(opened));
  std::uint32_t boards = 0;
  Yat_Man_GetNbBoard(&boards);
  bool ok = boards > 0;
  if (!ok) std::fprintf(stderr, "pardow-grab: the board library found no board\n");
  for (std::uint32_t board = 0; board < boards; ++board) ok = GrabBoard(board, frames, folder) && ok;
  QelHw_Close();
  if (!ok) std::fprintf(stderr, "pardow-grab: not every camera gave and saved every frame\n");
  return ok ? 0 : 1;
}
