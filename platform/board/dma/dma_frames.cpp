#include "platform/board/dma/dma_frames.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <span>
#include <vector>

#include "platform/board/dma/board_dma.h"
#include "platform/board/pci/board_state.h"
#include "platform/board/grab/camera_model.h"
#include "platform/board/grab/flat_field_unit.h"
#include "platform/board/grab/input_lut.h"
#include "platform/board/registers/interrupt_line.h"

namespace plat::board {

namespace {

constexpr std::uint32_t kMaxDescriptors = 1u << 20;  // a chain longer than this is a broken chain
constexpr std::uint64_t kPixelsMadeUnderLockBytes = std::uint64_t{256} << 10;  // a tap's share
constexpr std::uint32_t kCountMask = 0xFFF;
constexpr std::uint32_t kAlLastLine = 1u << 21;
constexpr std::uint32_t kLbEmpty = 1u << 13;
constexpr std::uint32_t kHostFrameNotify = 1u << 16;
constexpr std::uint32_t kHostLastLine = 1u << 25;
constexpr std::uint32_t kHostLineEnd = 1u << 27;
constexpr std::uint32_t kEntryArmed = 0x80000000;
constexpr std::uint32_t kControlEndMessage = 1u << 27;
constexpr std::uint32_t kMessageKind = 1;
constexpr std::uint32_t kMessageStart = 1u << 12;
constexpr std::uint32_t kMessageEnd = 1u << 13;
constexpr std::uint32_t kHostRunBit = 0x2;
constexpr std::uint16_t kImagePieceKind = 0x10;
constexpr std::uint32_t kRegPlaneChannels = 0x5040;
constexpr std::uint32_t kPlanes = 3;
constexpr std::uint32_t kPlanarPixelBytes = 4;
constexpr std::uint16_t kCameraInsertKinds[] = {0x1, 0x100};

using Entry = std::array<std::uint32_t, 8>;

struct Descriptor {
  std::uint32_t address;
  std::uint16_t mask;
  std::uint16_t kind;
  std::uint32_t control;
  std::uint32_t next;
};
static_assert(sizeof(Descriptor) == 16);

template <typename T>
T read_onboard(const OnboardMemory& memory, std::uint64_t address) {
  T value{};
  onboard_memory_copy_out(memory, address, reinterpret_cast<std::uint8_t*>(&value), sizeof value);
  return value;
}

bool running(const DmaEngines& engines, std::uint32_t low, std::uint32_t c) {
  const std::uint32_t bits = (1u << (low + c)) | (1u << (low + 16 + c));
  return (engines.channel_control & bits) == bits;
}

std::uint32_t camera_of(const Entry& entry) { return (entry[2] >> 17) & 7; }

// A run of bytes: an offset (into the entry's buffer, or into the frame) and a count.
struct Span {
  std::uint64_t offset = 0;
  std::uint64_t count = 0;
};

// The bytes an LB chain sends a host channel this frame. Pieces it reads
// from on-board memory are kept as runs of that memory (contiguous pieces
// joined into one), which the host channel copies from straight into the
// host buffer; bytes made on the way (a plane of the planar unit) are kept
// in storage, and a stream that gets some has its runs copied there first.
// Storage and runs are kept between frames (grown, never cleared).
struct Stream {
  const OnboardMemory* memory = nullptr;  // of the runs
  std::vector<Span> runs;                 // on-board addresses, in stream order
  std::vector<std::byte> storage;
  bool in_storage = false;  // the stream's bytes are all in storage
  std::size_t length = 0;

  void clear() {
    runs.clear();
    in_storage = false;
    length = 0;
  }
  void add_run(const OnboardMemory& onboard, std::uint64_t source, std::size_t count) {
    if (in_storage) {
      onboard_memory_copy_out(onboard, source, reinterpret_cast<std::uint8_t*>(extend(count)), count);
      return;
    }
    memory = &onboard;
    if (!runs.empty() && runs.back().offset + runs.back().count == source)
      runs.back().count += count;
    else
      runs.push_back(Span{source, count});
    length += count;
  }
  std::byte* extend(std::size_t count) {
    if (!in_storage) keep_runs_in_storage();
    if (storage.size() < length + count) storage.resize(std::max(length + count, 2 * storage.size()));
    std::byte* at = storage.data() + length;
    length += count;
    return at;
  }
  // Bytes [position, position + count) to a bus address, a contiguous piece at a time.
  bool write(const BoardDmaBatch& dma, std::uint64_t bus_address, std::size_t position, std::size_t count) const;

 private:
  void keep_runs_in_storage() {
    in_storage = true;
    if (storage.size() < length) storage.resize(length);
    std::size_t at = 0;
    for (const Span& run : runs) {
      onboard_memory_copy_out(*memory, run.offset, reinterpret_cast<std::uint8_t*>(storage.data() + at), run.count);
      at += run.count;
    }
    runs.clear();
  }
};

// Never-written on-board memory, as a host channel sends it.
const std::array<std::byte, kOnboardPageBytes>& zero_page() {
  static const std::array<std::byte, kOnboardPageBytes> zeros{};
  return zeros;
}

bool Stream::write(const BoardDmaBatch& dma, std::uint64_t bus_address, std::size_t position,
                   std::size_t count) const {
  if (in_storage) return dma.write(bus_address, std::span(storage).subspan(position, count));
  std::size_t run_start = 0;
  for (const Span& run : runs) {
    if (count == 0) break;
    if (position >= run_start + run.count) {
      run_start += run.count;
      continue;
    }
    std::uint64_t source = run.offset + (position - run_start);
    std::size_t left = std::min<std::size_t>(count, run_start + run.count - position);
    while (left > 0) {
      const OnboardReadRun piece = onboard_memory_read_run(*memory, source, left);
      const std::byte* bytes = piece.bytes != nullptr ? reinterpret_cast<const std::byte*>(piece.bytes) : zero_page().data();
      if (!dma.write(bus_address, std::span(bytes, piece.length))) return false;
      bus_address += piece.length;
      source += piece.length;
      position += piece.length;
      count -= piece.length;
      left -= piece.length;
    }
    run_start += run.count;
  }
  return true;
}

// An acquisition buffer that holds the frame a strip at a time: its chain's
// places (the first strip), the places of the ring its chain closes on (every
// later strip), and the strip it holds now.
struct Strip {
  std::uint64_t buffer = 0;       // on-board address of the buffer (the entry's word 0)
  std::vector<Span> chain;
  std::vector<Span> ring;
  std::uint64_t chain_bytes = 0;
  std::uint64_t ring_bytes = 0;
  std::uint64_t ring_start = 0;   // the lowest offset of the ring's places
  std::uint64_t strips = 0;
  std::uint64_t current = 0;      // the strip the buffer holds
  bool read = false;              // an LB piece read it since the frame began
  std::uint64_t last_read = 0;    // the offset the last LB piece read
};

// What a frame's pixels meet between the camera and the acquisition DMA.
struct PixelPath {
  InputLut lut;
  FlatField flat;
};

// A tap's share of the frame and the chain's places that take it.
struct Placement {
  std::vector<Span> chain;
  std::vector<Span> share;
  PixelPath path;
  std::uint64_t size = 0;
  std::uint64_t buffer = 0;
};

// What the thread that carries frames keeps from one frame to the next, so
// that a frame allocates nothing once the first has grown it.
struct Scratch {
  std::vector<Span> chain;   // an AL chain's places in its own order
  std::vector<Span> sorted;  // the same by rising offset
  std::vector<Span> share;   // the frame's bytes a tap sends, in sending order
  std::vector<Strip> strips;  // the strip buffers of this frame
  std::vector<Placement> placements;  // the frame's, made once the lock is given back
  std::size_t placements_used = 0;
  std::vector<HostMessage> messages;  // the frame's, posted at its end
};

Scratch& scratch() {
  thread_local Scratch instance;
  return instance;
}

// The camera pattern along a line is 7x + B (mod 256) for the line's B, so a
// run of it is a run of the ramp 7j read from j = x + 183 B (7 x 183 = 1 mod 256).
// The ramp is as long as the widest line a camera sends (three components a
// pixel), so a line is one copy.
constexpr std::uint32_t kInverseOf7 = 183;
constexpr std::size_t kRampRun = std::size_t{kCameraMaxWidth} * 3;

const std::array<std::uint8_t, 256 + kRampRun>& ramp() {
  static const auto table = [] {
    std::array<std::uint8_t, 256 + kRampRun> bytes{};
    for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<std::uint8_t>(j * 7);
    return bytes;
  }();
  return table;
}

// Bytes x .. x + count of the camera's line y, as it sends them.
void camera_run(int board, const CameraFrame& frame, std::uint64_t y, std::uint64_t x, std::uint8_t* out,
                std::uint64_t count) {
  const std::uint32_t base = camera_pattern(board, frame.channel, frame.number, 0, static_cast<std::uint32_t>(y));
  while (count > 0) {
    const std::uint64_t take = std::min<std::uint64_t>(count, kRampRun);
    const std::size_t from = (x + std::uint64_t{kInverseOf7} * base) % 256;
    std::memcpy(out, ramp().data() + from, take);
    out += take;
    x += take;
    count -= take;
  }
}

// Bytes x .. x + count of line y of a grey frame, as the camera sent them.
void pattern_run(int board, const CameraFrame& frame, std::uint64_t y, std::uint64_t x, std::uint8_t* out,
                 std::uint64_t count) {
  camera_run(board, frame, y + frame.first_line, x + frame.first_byte, out, count);
}

// A tap's share of the frame, to be placed along its chain once the
// board's lock is given back (place_deferred).
void defer_placement(Scratch& s, PixelPath path, std::uint64_t size, std::uint64_t buffer) {
  if (s.placements.size() == s.placements_used) s.placements.emplace_back();
  Placement& p = s.placements[s.placements_used++];
  p.chain.assign(s.chain.begin(), s.chain.end());
  p.share.assign(s.share.begin(), s.share.end());
  p.path = std::move(path);
  p.size = size;
  p.buffer = buffer;
}

// The AL chain of an entry in its own order, up to the descriptor that ends
// its last line or where it closes on its head. Answers the place the chain
// goes on at after its last line when that is a place it already walked (a
// strip: the ring from there on takes every later strip), else the chain's
// size; a chain of several regions goes on into the next region's lines
// instead, and ends with the first as it always did.
std::size_t chain_spans(const OnboardMemory& memory, const Entry& entry, std::vector<Span>* spans) {
  spans->clear();
  std::vector<std::uint32_t> walked;
  std::uint32_t at = entry[1];
  for (std::uint32_t n = 0; n < kMaxDescriptors; ++n) {
    const auto d = read_onboard<Descriptor>(memory, at);
    spans->push_back(Span{d.address, d.control & kCountMask});
    walked.push_back(at);
    if ((d.control & kAlLastLine) != 0) {
      const auto again = std::find(walked.begin(), walked.end(), d.next);
      return d.next != entry[1] && again != walked.end() ? static_cast<std::size_t>(again - walked.begin())
                                                         : spans->size();
    }
    if (d.next == entry[1]) break;
    at = d.next;
  }
  return spans->size();
}

std::uint64_t bytes_of(std::span<const Span> spans) {
  std::uint64_t bytes = 0;
  for (const Span& span : spans) bytes += span.count;
  return bytes;
}

// The tap's share of the frame in the camera's order, as runs of frame
// offsets: the places the chain covers, taken by rising offset, until the
// first place beyond the frame or the frame's size in all. Answers its size.
// A strip's share is the same, `shift` bytes further into the frame.
std::uint64_t tap_share(const CameraFrame& frame, const std::vector<Span>& chain, Scratch& s,
                        std::uint64_t shift = 0) {
  const std::uint64_t total = std::uint64_t{frame.width} * frame.bytes_per_pixel * frame.height;
  s.sorted.assign(chain.begin(), chain.end());
  const auto by_offset = [](const Span& a, const Span& b) { return a.offset < b.offset; };
  if (!std::is_sorted(s.sorted.begin(), s.sorted.end(), by_offset))
    std::stable_sort(s.sorted.begin(), s.sorted.end(), by_offset);
  s.share.clear();
  std::uint64_t size = 0;
  for (const Span& span : s.sorted) {
    const std::uint64_t at = span.offset + shift;
    const std::uint64_t inside = at >= total ? 0 : std::min(span.count, total - at);
    const std::uint64_t take = std::min(inside, total - size);
    if (take != 0) s.share.push_back(Span{at, take});
    size += take;
    if (take < span.count) break;  // the frame ended inside this place, or the share is whole
  }
  return size;
}

// Writes `count` bytes of the share, from the share's `cursor`, at onboard `address`.
struct ShareCursor {
  std::size_t run = 0;      // the share's run
  std::uint64_t into = 0;   // bytes of it already placed
};

// A colour camera's components meet the input LUT as 8-bit pixels; the
// flat-field unit corrects grey pixels only.
PixelPath pixel_path_of(const Board& board, const CameraFrame& frame) {
  const std::uint32_t lut_bytes = frame.packing.colour ? 1 : frame.bytes_per_pixel;
  return PixelPath{input_lut_of(board, frame.channel, lut_bytes),
                   flat_field_of(board, frame.channel, frame.bytes_per_pixel, frame.width)};
}

// Bytes x .. of line y of a colour frame: the camera's three components of
// each pixel through the input LUT, laid down as the packing orders them.
void colour_run(const Board& board, const CameraFrame& frame, const PixelPath& path, std::uint64_t y,
                std::uint64_t x, std::span<std::uint8_t> out) {
  thread_local std::vector<std::uint8_t> components;
  const std::uint64_t first = x / kColourBytesPerPixel;
  const std::uint64_t end = (x + out.size() + kColourBytesPerPixel - 1) / kColourBytesPerPixel;
  components.resize((end - first) * kColourComponents);
  const std::uint64_t camera_pixel = frame.first_byte / kColourBytesPerPixel + first;
  camera_run(board.index, frame, y + frame.first_line, camera_pixel * kColourComponents, components.data(),
             components.size());
  input_lut_apply(path.lut, components);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint64_t at = x + i, pixel = at / kColourBytesPerPixel;
    const std::uint8_t lane = frame.packing.lanes[(pixel % 2) * kColourBytesPerPixel + at % kColourBytesPerPixel];
    out[i] = lane == kPackerEmptySlot ? 0 : components[(pixel - first) * kColourComponents + lane];
  }
}

// The camera's bytes of a line from byte x, through the input LUT and the
// flat-field unit. Both take whole two-byte pixels, so a run starting or
// ending inside a pixel is made from its whole pixels.
void looked_up_run(const Board& board, const CameraFrame& frame, const PixelPath& path, std::uint64_t y,
                   std::uint64_t x, std::uint64_t line_bytes, std::span<std::uint8_t> out) {
  if (frame.packing.colour) {
    colour_run(board, frame, path, y, x, out);
    return;
  }
  const bool whole_pixels = frame.bytes_per_pixel == 2 && (path.lut.active || path.flat.active);
  if (!whole_pixels) {
    pattern_run(board.index, frame, y, x, out.data(), out.size());
    input_lut_apply(path.lut, out);
    flat_field_apply(board, path.flat, y, x, out);
    return;
  }
  const std::uint64_t first = x & ~std::uint64_t{1};
  const std::uint64_t end = std::min(line_bytes, (x + out.size() + 1) & ~std::uint64_t{1});
  std::vector<std::uint8_t> pixels(end - first);
  pattern_run(board.index, frame, y, first, pixels.data(), pixels.size());
  input_lut_apply(path.lut, pixels);
  flat_field_apply(board, path.flat, y, first, pixels);
  std::memcpy(out.data(), pixels.data() + (x - first), out.size());
}

void place_share(Board& board, const CameraFrame& frame, const PixelPath& path, const std::vector<Span>& share,
                 ShareCursor* cursor, std::uint64_t address, std::uint64_t count) {
  const std::uint64_t line_bytes = std::uint64_t{frame.width} * frame.bytes_per_pixel;
  while (count > 0 && cursor->run < share.size()) {
    const Span& run = share[cursor->run];
    const std::span<std::uint8_t> place =
        onboard_memory_run(board.onboard, address, std::min(count, run.count - cursor->into));
    // The place may cross lines of the frame: one pattern run per line.
    for (std::uint64_t done = 0; done < place.size();) {
      const std::uint64_t position = run.offset + cursor->into + done;
      const std::uint64_t x = position % line_bytes;
      const std::uint64_t take = std::min<std::uint64_t>(place.size() - done, line_bytes - x);
      looked_up_run(board, frame, path, position / line_bytes, x, line_bytes, place.subspan(done, take));
      done += take;
    }
    address += place.size();
    count -= place.size();
    cursor->into += place.size();
    if (cursor->into == run.count) {
      ++cursor->run;
      cursor->into = 0;
    }
  }
}

// The share along the chain's places in the buffer.
void place_along(Board& board, const CameraFrame& frame, const PixelPath& path, const std::vector<Span>& chain,
                 const std::vector<Span>& share, std::uint64_t size, std::uint64_t buffer) {
  ShareCursor cursor;
  std::uint64_t done = 0;
  for (const Span& span : chain) {
    if (done >= size) break;
    const std::uint64_t count = std::min(span.count, size - done);
    place_share(board, frame, path, share, &cursor, buffer + span.offset, count);
    done += count;
  }
}

// Strip n of the frame into the strip buffer: the first along the whole
// chain, each later one along the ring, taking the frame's bytes after the
// strips before it.
void write_strip(Board& board, const CameraFrame& frame, Strip& strip, std::uint64_t n) {
  Scratch& s = scratch();
  const std::vector<Span>& places = n == 0 ? strip.chain : strip.ring;
  const std::uint64_t shift = n == 0 ? 0 : strip.chain_bytes + (n - 1) * strip.ring_bytes - strip.ring_start;
  const std::uint64_t size = tap_share(frame, places, s, shift);
  place_along(board, frame, pixel_path_of(board, frame), places, s.share, size, strip.buffer);
  strip.current = n;
}

Strip make_strip(const Entry& entry, const std::vector<Span>& chain, std::size_t ring_from, std::uint64_t total) {
  Strip strip;
  strip.buffer = entry[0];
  strip.chain = chain;
  strip.ring.assign(chain.begin() + static_cast<std::ptrdiff_t>(ring_from), chain.end());
  strip.chain_bytes = bytes_of(chain);
  strip.ring_bytes = bytes_of(strip.ring);
  strip.ring_start = ~std::uint64_t{0};
  for (const Span& span : strip.ring) strip.ring_start = std::min(strip.ring_start, span.offset);
  strip.strips = 1 + (total - strip.chain_bytes + strip.ring_bytes - 1) / strip.ring_bytes;
  return strip;
}

// AL: the tap's share of the frame along the chain, into the entry's buffer.
// A chain that goes on after its last line holds the frame strip by strip:
// its first strip now, the next ones as LB reads them (forward).
void acquire(Board& board, DmaChannelState& channel, const CameraFrame& frame) {
  const Entry entry = read_onboard<Entry>(board.onboard, channel.current);
  if (camera_of(entry) != frame.channel) return;
  Scratch& s = scratch();
  const std::size_t ring_from = chain_spans(board.onboard, entry, &s.chain);
  const std::uint64_t total = std::uint64_t{frame.width} * frame.bytes_per_pixel * frame.height;
  const std::uint64_t chain_bytes = bytes_of(s.chain);
  const bool ring_holds_bytes = ring_from < s.chain.size() && bytes_of(std::span(s.chain).subspan(ring_from)) != 0;
  if (ring_holds_bytes && total > chain_bytes) {
    Strip strip = make_strip(entry, s.chain, ring_from, total);
    write_strip(board, frame, strip, 0);
    s.strips.push_back(std::move(strip));
  } else {
    const std::uint64_t size = tap_share(frame, s.chain, s);
    PixelPath path = pixel_path_of(board, frame);
    // A flat-field unit's coefficients are read from on-board memory, under
    // the lock; a small frame is made faster than the lock changes hands.
    if (path.flat.active || size <= kPixelsMadeUnderLockBytes)
      place_along(board, frame, path, s.chain, s.share, size, entry[0]);
    else
      defer_placement(s, std::move(path), size, entry[0]);
  }
  channel.current = entry[7];
}

// The taps' shares made without the board's lock, which the acquisition of
// a large frame would otherwise hold while its pixels are made: the pages of
// on-board memory are made safely from any thread, the frame's chains have
// already gone on, and the lane's frames go through one acquirer in order.
void place_deferred(Board& board, const CameraFrame& frame, std::unique_lock<std::mutex>& guard) {
  Scratch& s = scratch();
  if (s.placements_used == 0) return;
  guard.unlock();
  for (std::size_t i = 0; i < s.placements_used; ++i) {
    const Placement& p = s.placements[i];
    place_along(board, frame, p.path, p.chain, p.share, p.size, p.buffer);
  }
  guard.lock();
  s.placements_used = 0;
}

// Before an LB piece reads a strip buffer at or before the place the last
// piece read (the LB chain went on to its next line, back over the ring),
// the buffer takes the frame's next strip.
void follow_strip(Board& board, const CameraFrame& frame, std::uint64_t buffer, std::uint64_t source) {
  for (Strip& strip : scratch().strips) {
    if (strip.buffer != buffer || source < buffer) continue;
    const std::uint64_t offset = source - buffer;
    if (strip.read && offset <= strip.last_read && strip.current + 1 < strip.strips)
      write_strip(board, frame, strip, strip.current + 1);
    strip.read = true;
    strip.last_read = offset;
    return;
  }
}

bool is_image(const Descriptor& d) { return d.kind == 0 || d.kind == kImagePieceKind; }

bool is_camera_insert(const Descriptor& d) {
  return std::find(std::begin(kCameraInsertKinds), std::end(kCameraInsertKinds), d.kind) != std::end(kCameraInsertKinds);
}

// Where an LB descriptor reads: image pieces within the entry's buffer, the
// extra pieces from the on-board buffer their address names.
std::uint64_t lb_source(const Entry& entry, const Descriptor& d) {
  if (!is_image(d)) return d.address;
  return static_cast<std::uint32_t>(entry[0] + d.address);
}

// The bytes of an image piece that the frame wrote: a frame with fewer lines
// than its buffer (a camera shorter than the window) leaves the buffer's
// later lines unwritten, and the pieces that read them carry nothing of it.
std::uint32_t frame_part(const CameraFrame& frame, const Descriptor& d, std::uint32_t count) {
  if (!is_image(d)) return count;
  const std::uint64_t frame_bytes = std::uint64_t{frame.width} * frame.bytes_per_pixel * frame.height;
  if (d.address >= frame_bytes) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, frame_bytes - d.address));
}

// The planar unit: register 0x5040 names the host channels of planes 0, 1
// and 2 (its bytes 0, 1 and 2). An image piece whose channel mask holds
// plane 0's channel and the two after it goes through the unit: each
// plane's channel takes one byte of each four-byte pixel, plane k the
// component RGBP8 keeps in plane k (red, byte 2; green, byte 1; blue, byte 0).
struct PlanarUnit {
  bool on = false;
  std::array<std::uint32_t, kPlanes> channels{};
  std::uint32_t mask = 0;  // the LB channels that feed it
};

PlanarUnit planar_unit_of(const Board& board) {
  PlanarUnit unit;
  std::uint32_t value = 0;
  if (!control_registers_peek(board.registers, kRegPlaneChannels, &value) || value == 0) return unit;
  for (std::uint32_t k = 0; k < kPlanes; ++k) {
    unit.channels[k] = (value >> (8 * k)) & 0xFF;
    if (unit.channels[k] >= kHostDmaChannels) return unit;
  }
  unit.mask = 7u << unit.channels[0];
  unit.on = unit.channels[0] + 2 < kHostDmaChannels;
  return unit;
}

void split_planes(std::span<const std::uint8_t> pixels, const PlanarUnit& unit,
                  std::array<Stream, kHostDmaChannels>& streams) {
  const std::size_t count = pixels.size() / kPlanarPixelBytes;
  for (std::uint32_t k = 0; k < kPlanes; ++k) {
    auto* plane = reinterpret_cast<std::uint8_t*>(streams[unit.channels[k]].extend(count));
    for (std::size_t p = 0; p < count; ++p) plane[p] = pixels[p * kPlanarPixelBytes + (kPlanes - 1 - k)];
  }
}

// LB: every piece of the chain to the host channels its descriptor names. A
// camera insert is a one-line header in front of the frame: the chain names
// it on every window line, and only the runs before the image's first are sent.
// Answers whether a piece went through the planar unit.
bool forward(Board& board, DmaChannelState& channel, const CameraFrame& frame,
             std::array<Stream, kHostDmaChannels>& streams) {
  const Entry entry = read_onboard<Entry>(board.onboard, channel.current);
  if (camera_of(entry) != frame.channel) return false;
  const PlanarUnit planar = planar_unit_of(board);
  thread_local std::vector<std::uint8_t> pixels;
  bool split = false;
  std::uint32_t at = entry[1];
  bool image_begun = false;
  for (std::uint32_t n = 0; n < kMaxDescriptors; ++n) {
    const auto d = read_onboard<Descriptor>(board.onboard, at);
    const bool repeated_header = image_begun && is_camera_insert(d);
    if ((d.control & kLbEmpty) == 0 && !repeated_header) {
      image_begun = image_begun || is_image(d);
      const std::uint32_t count = frame_part(frame, d, d.control & kCountMask);
      if (is_image(d)) follow_strip(board, frame, entry[0], lb_source(entry, d));
      std::uint32_t mask = d.mask;
      if (planar.on && is_image(d) && (mask & planar.mask) == planar.mask) {
        pixels.resize(count);
        onboard_memory_copy_out(board.onboard, lb_source(entry, d), pixels.data(), count);
        split_planes(pixels, planar, streams);
        mask &= ~planar.mask;
        split = true;
      }
      // A strip buffer takes the frame's next strip as the chain goes on: its
      // bytes are copied now. Any other piece is copied once, into the host buffer.
      const bool strip = !scratch().strips.empty();
      for (std::uint32_t b = 0; b < kHostDmaChannels; ++b) {
        if ((mask & (1u << b)) == 0) continue;
        if (strip)
          onboard_memory_copy_out(board.onboard, lb_source(entry, d),
                                  reinterpret_cast<std::uint8_t*>(streams[b].extend(count)), count);
        else
          streams[b].add_run(board.onboard, lb_source(entry, d), count);
      }
    }
    if (d.next == entry[1]) break;
    at = d.next;
  }
  channel.current = entry[7];
  return split;
}

// What one host channel made of its stream.
struct HostResult {
  bool filled = false;
  std::uint64_t next = 0;
  std::array<HostMessage, 2> messages{};
  std::uint32_t message_count = 0;
};

// One contiguous run of a host buffer, written at once.
struct Run {
  std::uint64_t address = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
};

bool flush(const BoardDmaBatch& dma, const Run& run, const Stream& stream) {
  return run.length == 0 || stream.write(dma, run.address, run.offset, run.length);
}

// BH: the stream along the host descriptors of the channel's current entry,
// each contiguous run of the host buffer written in one piece. Nothing is
// written when the entry is not armed.
bool read_entry(const BoardDmaBatch& dma, std::uint64_t address, Entry* entry) {
  return dma.read(address, std::as_writable_bytes(std::span(*entry)));
}

// Whether an entry takes a frame: any entry in cycle mode 0, else an armed one.
bool takes_frame(const Entry& entry) { return ((entry[2] >> 25) & 3) == 0 || (entry[0] & kEntryArmed) != 0; }

// `planar`: the entry is a plane of a frame the planar unit split, which
// the plane's entry that reports the frame's end has already let in.
HostResult fill_host(const BoardDmaBatch& dma, std::uint32_t channel, std::uint64_t current, const Stream& data,
                     std::uint32_t stamp, bool planar = false) {
  HostResult result;
  result.next = current;
  Entry entry{};
  if (!read_entry(dma, current, &entry)) return result;
  if (!planar && !takes_frame(entry)) return result;
  const std::uint64_t head = entry[1] | std::uint64_t{entry[3]} << 32;
  std::uint64_t at = head;
  std::size_t position = 0;
  bool frame_notify = false;
  std::uint32_t lines = 0;
  Run run;
  for (std::uint32_t n = 0; n < kMaxDescriptors && position < data.length; ++n) {
    Descriptor d{};
    if (!dma.read(at, std::as_writable_bytes(std::span(&d, 1)))) break;
    if (n == 0) frame_notify = (d.control & kHostFrameNotify) != 0;
    const std::size_t count = (d.control & kCountMask) == 0 ? 4096 : d.control & kCountMask;
    const std::size_t take = std::min(count, data.length - position);
    const std::uint64_t address = d.address | std::uint64_t{d.kind} << 32;
    if (run.length != 0 && run.address + run.length == address) {
      run.length += take;
    } else {
      if (!flush(dma, run, data)) return result;
      run = Run{address, position, take};
    }
    position += take;
    if (take == count && (d.control & kHostLineEnd) != 0) ++lines;
    const bool closes = (d.control & (kHostLastLine | kHostLineEnd)) == (kHostLastLine | kHostLineEnd);
    if (closes || d.next == head) break;
    at = d.next;
  }
  if (!flush(dma, run, data)) return result;
  const std::uint32_t disarmed = entry[0] & ~kEntryArmed;
  dma.write(current, std::as_bytes(std::span(&disarmed, 1)));
  const std::uint32_t word0 = (entry[2] & 0xFFFFF) | channel << 24;
  if (frame_notify) result.messages[result.message_count++] = HostMessage{word0, kMessageKind | kMessageStart, 0, 0, 0, 0, 0, 0};
  if ((entry[2] & kControlEndMessage) != 0)
    result.messages[result.message_count++] =
        HostMessage{word0, kMessageKind | kMessageEnd, lines == 0 ? 0 : static_cast<std::uint32_t>(position / lines),
                    lines, stamp, 0, 0, 0};
  result.filled = true;
  result.next = entry[7];
  return result;
}

// A split frame's three planes go into their buffers together or not at
// all: the plane whose entry reports the frame's end (the one whose state
// the buffer's owner arms) decides.
struct PlanarDecision {
  std::uint32_t channels = 0;  // bit per host channel of the split
  bool takes = false;
  bool holds(std::uint32_t channel) const { return (channels & (1u << channel)) != 0; }
};

PlanarDecision decide_planes(const BoardDmaBatch& dma, const PlanarUnit& unit,
                             const std::array<std::uint64_t, kHostDmaChannels>& starts) {
  PlanarDecision decision;
  if (!unit.on) return decision;
  for (const std::uint32_t channel : unit.channels) {
    decision.channels |= 1u << channel;
    Entry entry{};
    if (starts[channel] != 0 && read_entry(dma, starts[channel], &entry) && (entry[2] & kControlEndMessage) != 0)
      decision.takes = takes_frame(entry);
  }
  return decision;
}

// Room in the message FIFO for what a host channel may post for one frame.
bool message_room(const Board& board) {
  return board.host_messages.fifo.size() + 2 <= kHostMessageCapacity;
}

// The host channels the LB chains serving the frame's camera would send a
// piece of it, read from their descriptors alone.
std::uint32_t channels_fed(const Board& board, const CameraFrame& frame) {
  const DmaEngines& engines = board.dma;
  std::uint32_t fed = 0;
  for (std::uint32_t c = 0; c < kLocalDmaChannels; ++c) {
    if (!running(engines, 8, c) || !engines.lb[c].loaded) continue;
    const Entry entry = read_onboard<Entry>(board.onboard, engines.lb[c].current);
    if (camera_of(entry) != frame.channel) continue;
    std::uint32_t at = entry[1];
    for (std::uint32_t n = 0; n < kMaxDescriptors; ++n) {
      const auto d = read_onboard<Descriptor>(board.onboard, at);
      if ((d.control & kLbEmpty) == 0 && frame_part(frame, d, d.control & kCountMask) != 0) fed |= d.mask;
      if (d.next == entry[1]) break;
      at = d.next;
    }
  }
  return fed & ((1u << kHostDmaChannels) - 1);
}

// A frame no host buffer can take: no host channel has a current entry that
// takes it (an entry not armed where it must be refuses it), or the message
// FIFO has no room. Answers the channels with a chain that it would feed,
// which drop it; 0 when the frame is to be carried (a channel takes it, it
// feeds no channel with a chain, or a planar unit splits it, whose planes
// decide together). The LB chains are read only when no channel takes it.
std::uint32_t refusing_channels(const Board& board, const BoardDmaBatch& dma, const CameraFrame& frame,
                                const std::array<std::uint64_t, kHostDmaChannels>& starts, bool room) {
  std::uint32_t loaded = 0;
  for (std::uint32_t b = 0; b < kHostDmaChannels; ++b) {
    if (starts[b] == 0) continue;
    loaded |= 1u << b;
    Entry entry{};
    if (room && read_entry(dma, starts[b], &entry) && takes_frame(entry)) return 0;
  }
  const std::uint32_t fed = channels_fed(board, frame);
  const PlanarUnit planar = planar_unit_of(board);
  if (planar.on && (fed & planar.mask) != 0) return 0;
  return fed & loaded;
}

// The AL and LB chains that serve the frame's camera go on to their next
// entries, as they do when they carry it.
void pass_frame_by(Board& board, const CameraFrame& frame) {
  DmaEngines& engines = board.dma;
  for (std::uint32_t c = 0; c < kLocalDmaChannels; ++c) {
    for (DmaChannelState* channel : {&engines.al[c], &engines.lb[c]}) {
      const bool runs = running(engines, channel == &engines.al[c] ? 0 : 8, c);
      if (!runs || !channel->loaded) continue;
      const Entry entry = read_onboard<Entry>(board.onboard, channel->current);
      if (camera_of(entry) == frame.channel) channel->current = entry[7];
    }
  }
}

}  // namespace

std::uint8_t camera_pattern(int board, std::uint32_t camera, std::uint32_t frame, std::uint32_t x, std::uint32_t y) {
  return static_cast<std::uint8_t>(x * 7 + y * 13 + frame * 31 + camera * 101 + static_cast<std::uint32_t>(board) * 53);
}


// What a frame's host part starts from: where the host channels stand, read
// under the board's lock in one go, and what its on-board part decided.
struct HostPlan {
  std::array<std::uint64_t, kHostDmaChannels> starts{};
  bool host_runs = false;
  bool room = false;  // in the message FIFO: a full one would leave the frame unreported
  std::uint32_t refused = 0;  // the channels of a frame dropped before any work
  PlanarUnit planar;
};

// A frame between its two passes: what its LB chains sent each host channel
// (runs of on-board memory, read in place by the host part) and its plan.
struct FrameStage {
  CameraFrame frame{};
  HostPlan plan;
  bool acquired = false;  // in on-board memory, its host part still to come
  std::array<Stream, kHostDmaChannels> streams;
};

void FrameStageFree::operator()(FrameStage* stage) const { delete stage; }

FrameStagePtr frame_stage_make() { return FrameStagePtr(new FrameStage); }

// What the host channels made of the frame, to be applied under the lock.
struct HostOutcome {
  std::array<HostResult, kHostDmaChannels> results{};
  std::uint32_t tried = 0;  // channels that had a stream and a chain
};

HostOutcome carry_to_host(const BoardDmaBatch& dma, const HostPlan& plan, const CameraFrame& frame,
                          const std::array<Stream, kHostDmaChannels>& streams) {
  HostOutcome outcome;
  const PlanarDecision planes = decide_planes(dma, plan.planar, plan.starts);
  for (std::uint32_t b = 0; b < kHostDmaChannels; ++b) {
    if (streams[b].length == 0 || plan.starts[b] == 0) continue;
    outcome.tried |= 1u << b;
    const bool plane = planes.holds(b);
    if (!plan.room || (plane && !planes.takes)) continue;
    outcome.results[b] = fill_host(dma, b, plan.starts[b], streams[b], frame.end_stamp, plane);
  }
  return outcome;
}

// With the board's lock held: each channel's buffer taken or the frame
// dropped there, and the messages to post.
void settle_host(Board& board, const HostPlan& plan, const HostOutcome& outcome, FrameDelivery* delivery,
                 std::vector<HostMessage>* messages) {
  for (std::uint32_t b = 0; b < kHostDmaChannels; ++b) {
    if (((plan.refused | outcome.tried) & (1u << b)) == 0) continue;
    const HostResult& result = outcome.results[b];
    if (!result.filled) {
      ++board.dma.dropped;
      ++delivery->dropped;
      continue;
    }
    ++delivery->filled;
    ++board.dma.frames;
    DmaChannelState& channel = board.dma.bh[b];
    if (channel.current == plan.starts[b]) channel.current = result.next;
    messages->insert(messages->end(), result.messages.begin(), result.messages.begin() + result.message_count);
  }
}

namespace {

void read_host_plan(const Board& board, HostPlan* plan) {
  const DmaEngines& engines = board.dma;
  for (std::uint32_t b = 0; b < kHostDmaChannels; ++b)
    plan->starts[b] = engines.bh[b].loaded ? engines.bh[b].current : 0;
  plan->host_runs = (board.dma_control.enables & kHostRunBit) != 0;
  plan->room = message_room(board);
}

// The on-board bytes an AL chain writes into the entry's buffer, from its
// lowest place to the end of its highest.
Span chain_extent(const Entry& entry, const std::vector<Span>& chain) {
  std::uint64_t low = ~std::uint64_t{0}, high = 0;
  for (const Span& span : chain) {
    low = std::min(low, span.offset);
    high = std::max(high, span.offset + span.count);
  }
  return low >= high ? Span{} : Span{entry[0] + low, high - low};
}

bool stage_reads(const FrameStage& stage, const Span& extent) {
  for (const Stream& stream : stage.streams) {
    if (stream.in_storage) continue;
    for (const Span& run : stream.runs)
      if (run.offset < extent.offset + extent.count && extent.offset < run.offset + run.count) return true;
  }
  return false;
}

// Whether acquiring `frame` would write on-board memory that the host part
// of `ahead` has still to read.
bool writes_what_stage_reads(const Board& board, const CameraFrame& frame, const FrameStage& ahead) {
  const DmaEngines& engines = board.dma;
  thread_local std::vector<Span> chain;
  for (std::uint32_t c = 0; c < kLocalDmaChannels; ++c) {
    if (!running(engines, 0, c) || !engines.al[c].loaded) continue;
    const Entry entry = read_onboard<Entry>(board.onboard, engines.al[c].current);
    if (camera_of(entry) != frame.channel) continue;
    chain_spans(board.onboard, entry, &chain);
    if (stage_reads(ahead, chain_extent(entry, chain))) return true;
  }
  return false;
}

// Whether some host channel has a buffer for the next frame behind the one
// `ahead` goes to, and the message FIFO room for both frames' messages.
bool host_buffer_waits_behind(const Board& board, const FrameStage& ahead) {
  if ((board.dma_control.enables & kHostRunBit) == 0) return true;
  if (board.host_messages.fifo.size() + 4 > kHostMessageCapacity) return false;
  const BoardDmaBatch dma = BoardDmaBatch::with_lock_held(board);
  for (std::uint32_t b = 0; b < kHostDmaChannels; ++b) {
    if (!board.dma.bh[b].loaded) continue;
    Entry entry{};
    if (!read_entry(dma, board.dma.bh[b].current, &entry)) continue;
    if (ahead.streams[b].length != 0 && takes_frame(entry) && !read_entry(dma, entry[7], &entry)) continue;
    if (takes_frame(entry)) return true;
  }
  return false;
}

// The host channels' part of an acquired frame, the board's lock given back
// meanwhile.
HostOutcome carry_acquired(Board& board, const FrameStage& stage, std::unique_lock<std::mutex>& guard) {
  const BoardDmaBatch dma = BoardDmaBatch::with_lock_held(board);
  guard.unlock();
  const HostOutcome outcome = carry_to_host(dma, stage.plan, stage.frame, stage.streams);
  guard.lock();
  return outcome;
}

}  // namespace

bool board_frame_overwrites(const Board& board, const CameraFrame& frame, const FrameStage& ahead) {
  return ahead.acquired && writes_what_stage_reads(board, frame, ahead);
}

bool board_host_buffer_waits_behind(const Board& board, const FrameStage& ahead) {
  return !ahead.acquired || host_buffer_waits_behind(board, ahead);
}

void board_acquire_frame(Board& board, const CameraFrame& frame, FrameStage* stage,
                         std::unique_lock<std::mutex>& guard) {
  stage->frame = frame;
  stage->plan = HostPlan{};
  stage->acquired = false;
  for (Stream& stream : stage->streams) stream.clear();
  scratch().strips.clear();
  scratch().placements_used = 0;
  if (board.vanished) return;
  HostPlan& plan = stage->plan;
  read_host_plan(board, &plan);
  if (plan.host_runs)
    plan.refused = refusing_channels(board, BoardDmaBatch::with_lock_held(board), frame, plan.starts, plan.room);
  if (plan.refused != 0) {
    pass_frame_by(board, frame);
    return;
  }
  DmaEngines& engines = board.dma;
  for (std::uint32_t c = 0; c < kLocalDmaChannels; ++c)
    if (running(engines, 0, c) && engines.al[c].loaded) acquire(board, engines.al[c], frame);
  place_deferred(board, frame, guard);
  for (std::uint32_t c = 0; c < kLocalDmaChannels; ++c)
    if (running(engines, 8, c) && engines.lb[c].loaded && forward(board, engines.lb[c], frame, stage->streams))
      plan.planar = planar_unit_of(board);
  stage->acquired = true;
}

FrameDelivery board_deliver_frame(Board& board, FrameStage& stage, const FrameCarried& carried,
                                  std::unique_lock<std::mutex>& guard) {
  FrameDelivery delivery;
  HostPlan& plan = stage.plan;
  HostOutcome outcome;
  if (stage.acquired && !board.vanished) {
    // The frames before it may have moved the host channels on since it was
    // acquired: it goes where they stand now.
    read_host_plan(board, &plan);
    if (plan.host_runs) outcome = carry_acquired(board, stage, guard);
  }
  stage.acquired = false;  // its on-board memory is free for the next frame
  std::vector<HostMessage>& messages = scratch().messages;
  messages.clear();
  if (plan.host_runs) settle_host(board, plan, outcome, &delivery, &messages);
  if (carried) carried(board, delivery);
  for (const HostMessage& message : messages)
    if (!host_messages_post(board.host_messages, board.interrupts, message)) ++delivery.unreported;
  interrupt_line_update_locked(board, guard);
  return delivery;
}

FrameDelivery board_carry_frame(Board* board, const CameraFrame& frame, const FrameCarried& carried) {
  thread_local FrameStage stage;
  std::unique_lock guard(board->lock);
  board_acquire_frame(*board, frame, &stage, guard);
  return board_deliver_frame(*board, stage, carried, guard);
}

std::uint32_t board_inject_frame(Board* board, const CameraFrame& frame) {
  return board_carry_frame(board, frame).filled;
}

}  // namespace plat::board
