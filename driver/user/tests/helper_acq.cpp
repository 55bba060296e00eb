// A process that drives the board library's acquisition entry points: handles
// on board 0, their video formats and windows, grabs, triggers, and host
// buffers that take a camera's frames through Yat_Transfer_Init. One command
// per input line, one answer line each.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/kernel/records/YatMessages.h"
#include "driver/user/library/Pardow.h"
#include "driver/user/acquisition/YatAcq.h"
#include "driver/user/tests/helper_support.h"
#include "driver/user/tests/host_transfer.h"
#include "platform/win/objects/objects.h"

namespace {

using helper::Number;

// Handles, transfers and messages are all kept for board 0 only; `handle` may name another board,
// but then its handle is not kept.
constexpr std::uint32_t kBoard = 0;
// Cameras 0 and 1 are kept; a higher camera number becomes a null handle or is refused.
constexpr std::uint32_t kCameras = 2;
constexpr std::uint32_t kFormatMono8 = 1;

// Written only by `handle`, never by `release`, so a released handle's pointer stays here until a
// later `handle` replaces it.
YatAcqHandle* g_handles[kCameras] = {};


YatAcqHandle* HandleOf(std::uint32_t camera) { return camera < kCameras ? g_handles[camera] : nullptr; }

// Records are arrays of 32-bit words: word `index` starts at byte 4 * index, and memcpy writes it
// whatever the byte array's alignment. The caller keeps index inside the record.
void SetWord(void* record, std::uint32_t index, std::uint32_t value) {
  std::memcpy(static_cast<std::uint8_t*>(record) + 4 * index, &value, sizeof value);
}

// A one-tap monochrome camera of `width` x `height` with `bits` per pixel,
// cropped to its whole frame: the standard 640 x 480 format resized.
std::array<std::uint8_t, YAT_VIDEO_FORMAT_SIZE> VideoFormat(std::uint32_t width, std::uint32_t height,
                                                            std::uint32_t type, std::uint32_t bits) {
  std::array<std::uint8_t, YAT_VIDEO_FORMAT_SIZE> format{};
  // Standard format 0 is fetched with a null handle and its status is ignored; only the four words
  // below are rewritten over it.
  QelHw_Acq_GetStdVideoFormat(nullptr, 0, format.data());
  SetWord(format.data(), 6, width);
  SetWord(format.data(), 11, height);
  SetWord(format.data(), 20, bits);
  SetWord(format.data(), 23, type);
  return format;
}

std::array<std::uint8_t, YAT_ACQ_WINDOW_SIZE> Window(std::uint32_t width, std::uint32_t height) {
  // The window is a head of YAT_ACQ_WINDOW_HEAD_SIZE bytes with a whole video format copied after
  // it; head word 3 takes the height, and the format uses type 5 and 8 bits.
  std::array<std::uint8_t, YAT_ACQ_WINDOW_SIZE> window{};
  SetWord(window.data(), 3, height);
  const auto format = VideoFormat(width, height, 5, 8);
  std::memcpy(window.data() + YAT_ACQ_WINDOW_HEAD_SIZE, format.data(), format.size());
  return window;
}

std::string GetHandle(std::uint32_t board, std::uint32_t camera) {
  YatAcqHandle* handle = reinterpret_cast<YatAcqHandle*>(0x1);  // shows that a failure clears it
  const QelHwStatus status = QelHw_Acq_GetHandle(board, camera, &handle);
  // A failed call leaves the stored handle null, so later commands on that camera pass nullptr.
  if (board == kBoard && camera < kCameras) g_handles[camera] = handle;
  // The answer is the status then "null" or "set", e.g. "0 set" after a success.
  return std::to_string(status) + (handle == nullptr ? " null" : " set");
}

// The handle's fields as the shared section holds them.
std::string Info(std::uint32_t camera) {
  const YatAcqHandle* h = HandleOf(camera);
  if (h == nullptr) return "none";
  std::ostringstream out;
  // The type is printed in hex and the other fields in decimal, space-separated, in this fixed
  // order.
  out << std::hex << h->type << std::dec << ' ' << h->board << ' ' << h->camera << ' ' << h->configurationCount << ' '
      << h->firmwarePresent << ' ' << h->grabCtrl.extTriggerFrameCount << ' ' << h->pixelFormat << ' '
      << h->cropLineMultiplier;
  return out.str();
}

std::string SetFormat(std::uint32_t camera, std::uint32_t type, std::uint32_t bits) {
  YatAcqHandle* h = HandleOf(camera);
  // The format is always 64 x 8; the second number answered is the handle's pixelFormat after the
  // call, or 0 with no handle.
  const auto format = VideoFormat(64, 8, type, bits);
  const QelHwStatus status = QelHw_Acq_SetVideoFormat(h, format.data());
  return std::to_string(status) + ' ' + std::to_string(h == nullptr ? 0 : h->pixelFormat);
}

// The crop-length rule on a window of format mode `mode` with `segments`
// segments; `flagsAt` is the flag word at tap position 0 and at `taps`.
std::string CropLength(std::istringstream& in) {
  std::array<std::uint8_t, YAT_ACQ_WINDOW_SIZE> w{};
  // Eight numbers are read in this order from the line; a missing one is read by Number as
  // whatever it gives on an empty stream.
  const std::uint32_t mode = Number(in), segments = Number(in), a = Number(in), b = Number(in), height = Number(in),
                      flags = Number(in), taps = Number(in), withLength = Number(in);
  SetWord(w.data(), 3, a);
  SetWord(w.data(), 4, b);
  // The format fields sit at word 10 plus their index, e.g. the height at word 21 and the taps at
  // word 31.
  SetWord(w.data(), 10 + 59, mode);
  SetWord(w.data(), 10 + 22, segments);
  SetWord(w.data(), 10 + 11, height);
  SetWord(w.data(), 10 + 21, taps);
  SetWord(w.data(), 10 + 27, flags);
  // The flag word is written again at tap position `taps`, word 37 + taps, only when taps < 32;
  // with taps 4 it lands on word 41.
  if (taps < 32) SetWord(w.data(), 10 + 27 + taps, flags);
  // 0xDEAD marks an output the call left alone: with withLength 0 the length pointer is null and
  // the answer shows 57005.
  std::uint32_t length = 0xDEAD, multiplier = 0xDEAD;
  const QelHwStatus status = Yat_Digital_ComputeCropLength(w.data(), withLength != 0 ? &length : nullptr, &multiplier);
  return std::to_string(status) + ' ' + std::to_string(length) + ' ' + std::to_string(multiplier);
}

// Chosen words of a standard video format ("std index words...") or of the
// window capabilities of camera 0's handle ("caps words...").
std::string Words(std::istringstream& in, bool standard) {
  // Both commands read into a record of a video format's size, so the caps record must fit in it.
  std::array<std::uint8_t, YAT_VIDEO_FORMAT_SIZE> record{};
  const QelHwStatus status = standard ? QelHw_Acq_GetStdVideoFormat(nullptr, Number(in), record.data())
                                      : QelHw_Acq_GetAcqWindowCaps(HandleOf(0), record.data());
  std::string answer = std::to_string(status);
  std::string word;
  // Each further word is a word index read 4 * index bytes in; "std 0 6 11" answers the status,
  // then words 6 and 11 of format 0.
  while (in >> word) {
    std::uint32_t value = 0;
    std::memcpy(&value, record.data() + 4 * std::stoul(word), sizeof value);
    answer += ' ' + std::to_string(value);
  }
  return answer;
}

std::string Strobe(std::uint32_t camera, std::uint32_t unit, std::uint32_t valueA) {
  std::array<std::uint8_t, YAT_STROBE_RECORD_SIZE> strobe{};
  // Word 1 is 1, words 4 and 5 both take valueA and word 10 takes the unit; every other word stays
  // 0.
  SetWord(strobe.data(), 1, 1);
  SetWord(strobe.data(), 4, valueA);
  SetWord(strobe.data(), 5, valueA);
  SetWord(strobe.data(), 10, unit);
  return std::to_string(QelHw_Acq_SetStrobeTimer(HandleOf(camera), strobe.data()));
}

// A frame trigger released by software triggers, `frames` frames per trigger.
std::string FrameTrigger(std::uint32_t camera, std::uint32_t frames) {
  std::array<std::uint8_t, YAT_STRUCT_FRAME_TRIGGER_SIZE> trigger{};
  // Word 0 carries the record's own size, word 2 is 1 and word 16 the frames per trigger.
  SetWord(trigger.data(), 0, YAT_STRUCT_FRAME_TRIGGER_SIZE);
  SetWord(trigger.data(), 2, 1);
  SetWord(trigger.data(), 16, frames);
  return std::to_string(QelHw_Acq_FrameTriggerEnable(HandleOf(camera), trigger.data()));
}

// The handles of the cameras named on the rest of the line.
std::vector<YatAcqHandle*> List(std::istringstream& in) {
  std::vector<YatAcqHandle*> list;
  std::string word;
  while (in >> word) list.push_back(word == "null" ? nullptr : HandleOf(std::stoul(word)));
  return list;
}

// Host buffers of one camera and what the driver keeps pointing at; they live
// until the process ends, as the driver keeps them locked.
struct Transfer : host_transfer::HostTransfer {
  std::vector<std::uint32_t> armed;  // the state bits that arm each buffer, as the driver first set them
};
// Set by `connect` and never deleted: a second connect on a camera replaces the pointer, but the
// first transfer stays alive with its locked buffers.
Transfer* g_transfers[kCameras] = {};

// The buffer's state word where the driver mapped it; the board writes it too.
std::uint32_t* StateWord(Transfer* t, std::uint32_t b) { return reinterpret_cast<std::uint32_t*>(t->slots[b]); }
// Only these two bits of a state word are recorded at connect and set again by Rearm.
constexpr std::uint32_t kArmedBits = (1u << 31) | (1u << 24);

std::string Connect(std::uint32_t camera, std::uint32_t buffers, std::uint32_t width, std::uint32_t height) {
  // A camera past 1 or zero buffers is refused before anything is allocated.
  if (camera >= kCameras || buffers == 0) return "bad";
  auto* t = new Transfer;
  g_transfers[camera] = t;
  const QelHwStatus status = host_transfer::Start(t, kBoard, camera, buffers, width, height);
  // The armed bits are read only after a successful start, so after a failure `armed` stays empty
  // and every Rearm answers "none". The loads are atomic because the board writes the same words.
  for (std::uint32_t b = 0; b < buffers && status == QELHW_OK; ++b)
    t->armed.push_back(std::atomic_ref<std::uint32_t>(*StateWord(t, b)).load() & kArmedBits);
  return std::to_string(status);
}

// Hands a buffer the application has read back to the driver, as its state
// word was when the transfer was connected.
std::string Rearm(std::uint32_t camera, std::uint32_t b) {
  Transfer* t = camera < kCameras ? g_transfers[camera] : nullptr;
  // A buffer whose state slot was not mapped also answers "none".
  if (t == nullptr || b >= t->armed.size() || StateWord(t, b) == nullptr) return "none";
  // fetch_or sets the armed bits again without clearing any bit the board set meanwhile.
  std::atomic_ref<std::uint32_t>(*StateWord(t, b)).fetch_or(t->armed[b]);
  return "0";
}

std::string Image(std::uint32_t camera, std::uint32_t b) {
  const Transfer* t = camera < kCameras ? g_transfers[camera] : nullptr;
  if (t == nullptr || b >= t->memory.size()) return "none";
  // The buffer's whole memory is answered as hex, whether or not a frame has filled it.
  return helper::Hex(t->memory[b].data(), t->memory[b].size());
}

std::string Message(std::uint32_t ms) { return host_transfer::NextMessage(kBoard, ms); }

// "event stamp" of the board's next channel message, waiting up to `ms`
// (stamp 1 when it carries a time stamp).
std::string ChannelMessage(std::uint32_t ms) {
  YatChannelMessage message{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // An empty queue fetches the event and waits only for what is left of `ms`: with ms 500 and 200
  // spent, the next wait is at most 300 ms. A wait that ends other than on the event answers
  // "timeout".
  while (Yat_Event_GetMessage(kBoard, YAT_MSG_TYPE_CHANNEL, &message, sizeof message) != QELHW_OK) {
    std::uint64_t event = 0;
    if (Yat_Event_GetHandle(kBoard, YAT_MSG_TYPE_CHANNEL, &event) != QELHW_OK) return "noevent";
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "timeout";
    if (plat::wait_for_object(event, static_cast<std::uint32_t>(left.count())) != plat::kWaitObject0) return "timeout";
  }
  std::ostringstream out;
  // Only whether a stamp is present is answered, not its value.
  out << "0x" << std::hex << message.eventBit << std::dec << ' ' << (message.timeStamp != 0 ? 1 : 0);
  return out.str();
}

std::string RunList(const std::string& command, std::istringstream& in) {
  // The count goes to the call as read, whatever number of handles follows, and an empty list goes
  // as a null array: "startex 2" alone passes nullptr and 2.
  const std::uint32_t count = Number(in);
  std::uint32_t frames = 0;
  if (command == "nframesex") frames = Number(in);
  std::vector<YatAcqHandle*> list = List(in);
  YatAcqHandle** handles = list.empty() ? nullptr : list.data();
  if (command == "startex") return std::to_string(QelHw_Acq_AcquireVideoEx(handles, count));
  if (command == "nframesex") return std::to_string(QelHw_Acq_AcquireNFramesEx(handles, count, frames));
  if (command == "freezeex") return std::to_string(QelHw_Acq_FreezeVideoEx(handles, count));
  if (command == "abortex") return std::to_string(QelHw_Acq_AbortVideoEx(handles, count));
  return "unknown";
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "open") return std::to_string(QelHw_Open());
  if (command == "handle") {
    // Each number is read into a named local before the call, because C++ leaves the order of
    // evaluating function arguments unspecified.
    const std::uint32_t board = Number(in);
    return GetHandle(board, Number(in));
  }
  if (command == "info") return Info(Number(in));
  // Release leaves the pointer in g_handles, so a later command on that camera passes the released
  // handle.
  if (command == "release") return std::to_string(QelHw_Acq_ReleaseHandle(HandleOf(Number(in))));
  if (command == "window") {
    const std::uint32_t camera = Number(in), width = Number(in), height = Number(in);
    const auto window = Window(width, height);
    return std::to_string(QelHw_Acq_SetAcqWindow(HandleOf(camera), window.data(), kFormatMono8));
  }
  if (command == "format") {
    const std::uint32_t camera = Number(in), type = Number(in);
    return SetFormat(camera, type, Number(in));
  }
  if (command == "croplen") return CropLength(in);
  if (command == "ports") {
    std::array<std::uint8_t, 256> image{};
    const std::uint32_t model = Number(in), modelNumber = Number(in);
    // Only the model goes into the 256-byte image, low byte first at bytes 38 and 39: model 0x1234
    // gives 0x34 then 0x12.
    image[38] = static_cast<std::uint8_t>(model & 0xFF);
    image[39] = static_cast<std::uint8_t>(model >> 8);
    std::uint32_t count = 0xDEAD, second = 0xDEAD;
    const QelHwStatus status = Yat_Digital_GetSerialPortCount(image.data(), &count, &second, modelNumber);
    return std::to_string(status) + ' ' + std::to_string(count) + ' ' + std::to_string(second);
  }
  if (command == "std") return Words(in, true);
  if (command == "caps") return Words(in, false);
  if (command == "grabstatus") {
    // The number read is the output's starting value, so the answer shows whether the call
    // overwrote it.
    std::uint32_t value = Number(in);
    const QelHwStatus status = QelHw_Acq_GetGrabStatus(HandleOf(0), &value);
    return std::to_string(status) + ' ' + std::to_string(value);
  }
  if (command == "detect") {
    std::uint32_t format[YAT_VIDEO_FORMAT_WORDS] = {};
    const QelHwStatus status = Yat_Digital_DetectVideoFormat(HandleOf(Number(in)), format);
    // Only words 6 and 11 are answered, the width and height as VideoFormat places them.
    return std::to_string(status) + ' ' + std::to_string(format[6]) + ' ' + std::to_string(format[11]);
  }
  if (command == "strobe") {
    const std::uint32_t camera = Number(in), unit = Number(in);
    return Strobe(camera, unit, Number(in));
  }
  if (command == "start") return std::to_string(QelHw_Acq_AcquireVideo(HandleOf(Number(in))));
  if (command == "nframes") {
    const std::uint32_t camera = Number(in);
    return std::to_string(QelHw_Acq_AcquireNFrames(HandleOf(camera), Number(in)));
  }
  if (command == "freeze") return std::to_string(QelHw_Acq_FreezeVideo(HandleOf(Number(in))));
  if (command == "abort") return std::to_string(QelHw_Acq_AbortVideo(HandleOf(Number(in))));
  if (command == "startex" || command == "nframesex" || command == "freezeex" || command == "abortex")
    return RunList(command, in);
  if (command == "ftrigger") {
    const std::uint32_t camera = Number(in);
    return FrameTrigger(camera, Number(in));
  }
  if (command == "swtrigger") return std::to_string(QelHw_Acq_SoftwareTrigger(HandleOf(Number(in)), 0));
  if (command == "connect") {
    const std::uint32_t camera = Number(in), buffers = Number(in), width = Number(in);
    return Connect(camera, buffers, width, Number(in));
  }
  if (command == "image") {
    const std::uint32_t camera = Number(in);
    return Image(camera, Number(in));
  }
  if (command == "rearm") {
    const std::uint32_t camera = Number(in);
    return Rearm(camera, Number(in));
  }
  if (command == "message") return Message(Number(in));
  if (command == "route") {
    const std::uint32_t camera = Number(in);
    // The channel message type is registered on each `route`; a failed registration answers
    // "unregistered" without routing.
    if (!Yat_Event_RegisterMsg(kBoard, YAT_MSG_TYPE_CHANNEL)) return "unregistered";
    return std::to_string(Yat_Event_Route(kBoard, camera, 1, Number(in)));
  }
  // Answers "noevent", "timeout" or the message's event bit and stamp flag.
  if (command == "chanmsg") return ChannelMessage(Number(in));
  return "unknown";
}

}  // namespace

int main() { return helper::Serve(Run); }
