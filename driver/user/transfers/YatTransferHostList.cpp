// The BH lists: the assembled frame sent into the host buffers of the main
// destination (one element per tap, or three per tap for planar output) and
// of each extra destination.
#include <algorithm>
#include <cstdlib>

#include "driver/user/transfers/YatTransferLists.h"

namespace {

// Turns a pointer into the 64-bit address form that the element, record and piece fields store.
std::uint64_t Address(const void* at) { return reinterpret_cast<std::uintptr_t>(at); }

// TapRecords takes these bits off every tap but the last, which carries the first tap's value; the
// first tap keeps them only when the taps field is 2 or less.
constexpr std::uint32_t kFlagsFromFirstTap = 0xC;  // record flag bits 2 and 3
constexpr std::uint32_t kPlanes = 3;
constexpr std::uint32_t kPlaneOneOffset = 9;
constexpr std::uint32_t kPlaneTwoOffset = 8;

// A record kept with its own piece vector until Link copies both into flat arrays and fills in the
// addresses between them.
struct RecordDraft {
  YatBhBufferRecord record{};
  std::vector<YatBhPiece> pieces;
};
// One element per channel, holding one record draft per host buffer in buffer order.
struct ElementDraft {
  YatBhElement element{};
  std::vector<RecordDraft> records;
};

// The total piece and record counts are reserved before any address is taken, so the vectors never
// reallocate while filling; a reallocation would leave the addresses already stored in
// element.buffers and record.regions pointing at freed memory.
void Link(std::vector<ElementDraft>& drafts, std::vector<YatBhPiece>* pieces, std::vector<YatBhBufferRecord>* records,
          std::vector<YatBhElement>* elements) {
  std::size_t pieceCount = 0, recordCount = 0;
  for (const ElementDraft& e : drafts) {
    recordCount += e.records.size();
    for (const RecordDraft& r : e.records) pieceCount += r.pieces.size();
  }
  pieces->clear();
  records->clear();
  elements->clear();
  pieces->reserve(pieceCount);
  records->reserve(recordCount);
  for (ElementDraft& e : drafts) {
    YatBhElement element = e.element;
    // The records of one element sit next to each other, so the element points at the slot its
    // first record is about to take.
    element.buffers = Address(records->data() + records->size());
    for (RecordDraft& r : e.records) {
      YatBhBufferRecord record = r.record;
      record.regionCount = static_cast<std::uint32_t>(r.pieces.size());
      // A record without pieces gets 0 rather than an address one past the last piece.
      record.regions = r.pieces.empty() ? 0 : Address(pieces->data() + pieces->size());
      pieces->insert(pieces->end(), r.pieces.begin(), r.pieces.end());
      records->push_back(record);
    }
    elements->push_back(element);
  }
}

// Example: bufferFlags 0x40000000 matches both the 0x60000000 and 0x40000000 tests, giving 0x2 |
// 0x10 = 0x12; with notifyBits 1 the result is 0x12 | 0x20 = 0x32. The eventId nibbles only count
// when routeWord is 7.
std::uint32_t RecordFlags(const YatHostBufferEntry& h, const YatTransferDesc& d) {
  std::uint32_t flags = 0;
  if ((h.bufferFlags & 0x60000000) != 0) flags |= 0x2;
  if ((h.bufferFlags & 0xF0000) != 0 || (d.routeWord == 7 && (d.eventId & 0xF0000) != 0)) flags |= 0x4;
  if ((h.bufferFlags & 0xF00000) != 0 || (d.routeWord == 7 && (d.eventId & 0xF00000) != 0)) flags |= 0x8;
  if ((h.bufferFlags & 0x40000000) != 0) flags |= 0x10;
  return flags | (h.notifyBits << 5);
}

// In cycle modes 2 and 3 with at least two buffers the last one is not reported: four buffers give
// 3, while a single buffer still gives 1.
std::uint32_t ReportedBuffers(std::uint32_t m, std::size_t buffers) {
  const auto count = static_cast<std::uint32_t>(buffers);
  return (m == 2 || m == 3) && count >= 2 ? count - 1 : count;
}

// The record every host buffer starts from, before taps and planes.
YatBhBufferRecord BaseRecord(const YatHostBufferEntry& h, std::uint32_t b, std::uint32_t m,
                             const std::vector<YatHostBufferEntry>& hosts, const YatTransferDesc& d,
                             std::uint64_t entryAddress) {
  YatBhBufferRecord r{};
  // In modes 2 and 3 with two or more buffers, every record takes the same value from the last
  // host buffer's flags; otherwise it is always 1.
  r.endNotify = (m == 2 || m == 3) && hosts.size() >= 2 ? (hosts.back().bufferFlags != 0 ? 1 : 0) : 1;
  r.readyOnly = m == 1 && h.bufferFlags != 0 ? 1 : 0;
  r.notifyOptions = RecordFlags(h, d);
  r.bufferIndex = b;
  r.camera = d.camera;
  r.geometry = h.geometry;
  // Records the lock's address inside the caller's host buffer entry, at a fixed offset from the
  // entry's start.
  r.lockRecord = entryAddress + YAT_HOST_BUFFER_LOCK_OFFSET;
  return r;
}

// Folds n lines into one line n times as wide. Example: n 2, width 640, height 480, topLine 5 and
// pitch 640 give width 1280, height 240, left moved by 1 × 640, topLine 2 and pitch 1280. When n
// is 0 the geometry is returned unchanged.
YatImageGeometry MergedGeometry(const YatImageGeometry& g, std::uint32_t n) {
  if (n == 0) return g;
  return {g.imageWidth * n, g.imageHeight / n, g.pixelFormat, g.left + (g.topLine % n) * g.linePitch, g.topLine / n,
          g.linePitch * n, g.lineCount / n};
}

// Only the magnitude of step is kept, and the flag chooses the sign, so Signed(-3, false) is 3.
std::int8_t Signed(std::int32_t step, bool negative) {
  const std::int32_t magnitude = std::abs(step);
  return static_cast<std::int8_t>(negative ? -magnitude : magnitude);
}

// A region walked left to right with the given line step.
YatBhPiece Region(std::int8_t lineStep, std::uint32_t x, std::uint32_t firstLine, std::uint32_t width,
                  std::uint32_t height) {
  return {YAT_BH_LEFT_TO_RIGHT, {lineStep, 0}, 0, 0, x, firstLine, width, height};
}

// Step is the line step counted in frame widths, negative when the first A window has the
// negative-step flag; it stays 1 when it can't be worked out.
struct HostWindows {
  std::vector<YatImageWindow> a, b;
  std::int32_t step = 1;
};

// The line step is the window width in bytes: 640 pixels at 2 bytes per pixel give 1280.
YatImageWindow RecordWindow(const YatLocalImage& image) {
  return {0, image.windowX, image.windowY, image.windowWidth, image.windowHeight, 0,
          image.windowWidth * YatBytesPerPixel(image.pixelFormat)};
}

// The windows of the on-board layout, or the first host buffer's in direct host mode.
HostWindows Windows(const YatTransferInput& in) {
  HostWindows w;
  // With no local image, the first host buffer's whole image serves as both window A and window B,
  // so hosts must hold at least one entry.
  if (in.images.empty()) {
    const YatImageGeometry& g = in.hosts[0].geometry;
    const YatImageWindow only{0, 0, 0, g.imageWidth, g.imageHeight, 0x15, g.imageWidth};
    w.a = w.b = {only};
    return w;
  }
  const YatLocalImage& image = in.images[0];
  w.a = in.windowsA.empty() ? std::vector<YatImageWindow>{RecordWindow(image)} : in.windowsA;
  w.b = in.windowsB.empty() ? std::vector<YatImageWindow>{RecordWindow(image)} : in.windowsB;
  // Example: lineStep 2048 over frameWidth 1024 gives step 2, or -2 with the negative flag.
  // Without A windows, or when frameWidth is 0, the step stays 1.
  if (!in.windowsA.empty() && image.frameWidth != 0) {
    const auto step = static_cast<std::int32_t>(in.windowsA[0].lineStep / image.frameWidth);
    w.step = (in.windowsA[0].flags & YAT_WINDOW_NEGATIVE_STEP) != 0 ? -step : step;
  }
  return w;
}

// Host pieces of a frame: one per tap, or two for one tap when window B runs
// across the end of window A.
std::vector<YatBhPiece> HostPieces(const HostWindows& w, const YatTransferDesc& d, std::uint32_t t) {
  const YatImageWindow& a = w.a[0];
  // Index of the second tap's first A window: 4 windows over 2 taps give 2. With one tap it equals
  // the size, so tapEntryNegative is false.
  const std::size_t tapEntry = w.a.size() / std::max<std::uint32_t>(1, t);
  const bool tapEntryNegative = tapEntry < w.a.size() && (w.a[tapEntry].flags & YAT_WINDOW_NEGATIVE_STEP) != 0;
  if (t < 2) {
    const YatImageWindow& b = w.b[0];
    const auto step = static_cast<std::int8_t>(w.step);
    const std::uint32_t aEnd = a.y + a.height;
    // One piece, unless window B starts inside A and runs past A's end. Example: A at 0 with
    // height 100 and B at 80 with height 40 give a first piece of 100 - 80 = 20 lines and a second
    // piece of 20.
    if (b.y >= aEnd || b.y + b.height <= aEnd) return {Region(step, 0, 0, b.width, b.height)};
    const std::uint32_t firstHeight = a.height - b.y;
    return {Region(step, 0, 0, b.width, firstHeight),
            Region(Signed(w.step, tapEntryNegative), 0, 0, b.width, b.height - firstHeight)};
  }
  const bool sameKind = tapEntry < w.a.size() &&
                        (w.a[0].flags & YAT_WINDOW_KIND_MASK) == (w.a[tapEntry].flags & YAT_WINDOW_KIND_MASK);
  // The step grows by the tap count only in dual mode 1 when both taps' first windows are of the
  // same kind.
  const std::int32_t step = w.step * (d.dualMode == 1 && sameKind ? static_cast<std::int32_t>(t) : 1);
  std::vector<YatBhPiece> pieces;
  std::uint32_t linesBefore = 0;
  for (std::uint32_t k = 0; k < t; ++k) {
    const YatImageWindow& b = w.b[k];
    std::uint32_t first = linesBefore;
    // By default each tap starts after the lines of the taps before it. With interleaving and two
    // taps, the low two bits of b.y are used, so y 5 gives 1; with three or more taps b.y is used
    // as it is.
    if (d.tapInterleave != 0 && t < 3) first = b.y & ((1u << t) - 1);
    else if (t > 2) first = b.y;
    pieces.push_back(Region(Signed(step, (b.flags & YAT_WINDOW_NEGATIVE_STEP) != 0), b.x, first, b.width, b.height));
    linesBefore += b.height;
  }
  return pieces;
}

// The pieces arrive by value, so each host buffer changes its own copy and leaves the shared frame
// pieces untouched for the next buffer.
std::vector<YatBhPiece> BufferPieces(std::vector<YatBhPiece> pieces, const YatHostBufferEntry& h, std::uint32_t flags,
                                     std::uint32_t busWidth) {
  for (YatBhPiece& p : pieces) {
    if ((flags & 0x400) != 0) p.width /= 2;
    if ((h.entryFlags & YAT_ENTRY_VERTICAL_FLIP) != 0) p.options.lineStep = static_cast<std::int8_t>(-p.options.lineStep);
    p.width = Yat_Transfer_BusWidth(p.width, h.geometry.pixelFormat, busWidth, h.geometry.imageWidth);
  }
  return pieces;
}

// A record carries at most two empty pieces at its end that it can do without.
void DropEmptyTail(std::vector<YatBhPiece>* pieces) {
  // The last remaining piece is never dropped, even when its height is 0.
  for (int dropped = 0; dropped < 2 && pieces->size() > 1 && pieces->back().height == 0; ++dropped) pieces->pop_back();
}

// The records of one host buffer, one per tap.
std::vector<RecordDraft> TapRecords(const YatBhBufferRecord& base, const std::vector<YatBhPiece>& pieces,
                                    std::uint32_t t, std::uint32_t tapsField) {
  // Pieces are shared evenly among the taps, at least one each: 4 pieces over 2 taps give pieces
  // 0–1 and 2–3. One piece over 2 taps leaves tap 1 empty, because its start is clamped to the
  // end.
  std::vector<RecordDraft> taps(t);
  const std::size_t share = std::max<std::size_t>(1, pieces.size() / t);
  for (std::uint32_t k = 0; k < t; ++k) {
    RecordDraft& draft = taps[k];
    draft.record = base;
    const std::size_t from = std::min(k * share, pieces.size());
    draft.pieces.assign(pieces.begin() + static_cast<std::ptrdiff_t>(from),
                        pieces.begin() + static_cast<std::ptrdiff_t>(std::min(from + share, pieces.size())));
    DropEmptyTail(&draft.pieces);
    if (k == 0) continue;
    // Taps after the first take their left edge from their own first piece.
    if (!draft.pieces.empty()) draft.record.geometry.left = draft.pieces[0].x;
    draft.record.notifyOptions &= ~kFlagsFromFirstTap;
    if (k + 1 == t) draft.record.notifyOptions |= base.notifyOptions & kFlagsFromFirstTap;
  }
  if (t > 1 && tapsField > 2) taps[0].record.notifyOptions &= ~kFlagsFromFirstTap;
  return taps;
}

// Formats 16 and 25 become 10, and every other format becomes 1.
std::uint32_t PlaneFormat(std::uint32_t format) {
  return format == 16 || format == 25 ? 10 : 1;
}

// Three planes of every tap: the frame's components each to their own channel.
QelHwStatus SplitPlanes(std::uint32_t listFlags, std::vector<ElementDraft>* drafts, YatTransferLists* out) {
  // Each record's height and line count triple for the three planes. When either of the bits 0x100
  // and 0x80 is set, lines are also regrouped in blocks of 16 or 8. Example: height 480 with step
  // 8 gives 1440 / 8 = 180 lines, and width 640 gives 5120.
  const std::uint32_t step = (listFlags & 0x100) != 0 ? 16 : 8;
  const bool packed = (listFlags & 0x180) != 0;
  for (ElementDraft& e : *drafts) {
    for (RecordDraft& r : e.records) {
      YatImageGeometry& g = r.record.geometry;
      g.pixelFormat = PlaneFormat(g.pixelFormat);
      g.imageHeight *= kPlanes;
      g.lineCount *= kPlanes;
      if (!packed) continue;
      g.imageWidth *= step;
      g.imageHeight /= step;
      g.lineCount /= step;
      g.linePitch *= step;
      for (YatBhPiece& p : r.pieces) {
        p.firstLine /= step;
        p.height /= step;
        p.width *= step;
      }
    }
  }
  // The count is taken before any copy is added, so the plane copies come only from the original
  // tap elements. Plane 1 gets channel +9 and plane 2 gets channel +8.
  const std::size_t t = drafts->size();
  for (const std::uint32_t offset : {kPlaneOneOffset, kPlaneTwoOffset}) {
    const std::uint32_t plane = offset == kPlaneOneOffset ? 1 : 2;
    for (std::size_t j = 0; j < t; ++j) {
      ElementDraft copy = (*drafts)[j];
      copy.element.dmaChannel += offset;
      // A plane channel past the host channel range fails the whole build before any register is
      // queued.
      if (copy.element.dmaChannel >= YAT_HOST_CHANNELS) return QELHW_ERROR_ARG_INVALID;
      for (RecordDraft& r : copy.records)
        for (YatBhPiece& p : r.pieces) p.firstLine += r.record.geometry.imageHeight / kPlanes * plane;
      drafts->push_back(std::move(copy));
    }
  }
  // The first three elements' channels are packed one per byte. With one tap on channel 2 the
  // elements are 2, 11 and 10, giving 0x000A0B02.
  const std::uint32_t channels = (*drafts)[0].element.dmaChannel + (*drafts)[1].element.dmaChannel * 0x100 +
                                 (*drafts)[2].element.dmaChannel * 0x10000;
  out->registers.push_back({YAT_REG_PLANE_CHANNELS, channels, 0xFFFFFFFF});
  const std::uint32_t width = (*drafts)[0].records.empty() ? 0 : (*drafts)[0].records[0].record.geometry.imageWidth;
  out->registers.push_back({YAT_REG_PLANE_WIDTH, width, 0xFFFFFFFF});
  return QELHW_OK;
}

}  // namespace

QelHwStatus Yat_Transfer_BuildHost(const YatTransferInput& layout, const YatListResources& res,
                                   YatTransferLists* out) {
  YatTransferDesc d = layout.desc;
  // With no local image list the frame goes straight to host memory, so taps and interleave are
  // forced to 1 in this local copy of the descriptor.
  if (layout.images.empty()) d.taps = d.tapInterleave = 1;  // direct host mode
  out->directHost = layout.images.empty();
  const std::uint32_t t = Yat_Transfer_Taps(d);
  const HostWindows windows = Windows(layout);
  // Every tap needs its own B window, and a single tap needs at least one.
  if (t == 0 || windows.b.size() < (t < 2 ? 1 : t)) return QELHW_ERROR_ARG_INVALID;
  std::vector<YatBhPiece> pieces = HostPieces(windows, d, t);
  const YatHostBufferEntry& first = layout.hosts[0];
  // A lone piece is clipped to the first host buffer's image when lines are not merged.
  if (pieces.size() == 1 && d.linesMerged == 0) {
    pieces[0].width = std::min(pieces[0].width, first.geometry.imageWidth);
    pieces[0].height = std::min(pieces[0].height, first.geometry.imageHeight);
  }
  const std::uint32_t m = Yat_Transfer_CycleMode(layout.hostList.cyclingMode);
  out->cycleMode = m;
  std::vector<ElementDraft> drafts(t);
  for (std::uint32_t j = 0; j < t; ++j) {
    // Tap channels are spaced 8 apart below three taps and are consecutive otherwise: base 1 with
    // two taps gives channels 1 and 9.
    const std::uint32_t channel = res.bhHostChannel + (d.taps < 3 ? 8 * j : j);
    if (channel >= YAT_HOST_CHANNELS) return QELHW_ERROR_ARG_INVALID;
    drafts[j].element = {channel, m, ReportedBuffers(m, layout.hosts.size()), 0};
  }
  for (std::size_t b = 0; b < layout.hosts.size(); ++b) {
    const YatHostBufferEntry& h = layout.hosts[b];
    YatBhBufferRecord base = BaseRecord(h, static_cast<std::uint32_t>(b), m, layout.hosts, d, layout.hostAddresses[b]);
    // Lines are merged only when the output already has linesMerged set on entry; this function
    // reads that flag and never sets it.
    if (out->linesMerged) base.geometry = MergedGeometry(h.geometry, d.linesFactor);
    std::vector<RecordDraft> taps =
        TapRecords(base, BufferPieces(pieces, h, layout.hostList.listFlags, res.busWidth), t, d.taps);
    // Element j gets tap j's record from every host buffer, so record b of each element belongs to
    // host buffer b.
    for (std::uint32_t j = 0; j < t; ++j) drafts[j].records.push_back(std::move(taps[j]));
  }
  const bool planes = (layout.hostList.listFlags & 0x40) != 0;
  if (planes)
    if (const QelHwStatus status = YatWithoutExceptions(
            QELHW_ERROR_INSUFFICIENT_MEMORY, [&] { return SplitPlanes(layout.hostList.listFlags, &drafts, out); });
        status != QELHW_OK)
      return status;
  out->channelsProgrammed = t;
  // Linking comes last, after the plane copies have been added, because the stored addresses
  // depend on the final vectors.
  Link(drafts, &out->bhPieces, &out->bhRecords, &out->bh);
  // For planar output the tap count in the header triples, and the header's index field is
  // lastIndex minus 1.
  out->header = {d.camera, d.dualMode, d.taps * (planes ? kPlanes : 1u), static_cast<std::uint32_t>(d.lastIndex) - 1, 0,
                 d.routeWord, d.eventId};
  return QELHW_OK;
}

namespace {

// Builds one element with one record per extra host buffer. Each record has a single piece
// covering the buffer's own window, with lines merged by linesFactor, which counts as 1 when it is
// 0. Example: with n 2, 480 lines become 240 lines of twice the pitch.
QelHwStatus BuildExtraHost(const YatTransferInput& input, std::uint32_t k, std::uint32_t channel,
                           YatHostLists* lists) {
  const YatTransferDesc& d = input.desc;
  const std::vector<YatHostBufferEntry>& hosts = input.extraHosts[k];
  const std::uint32_t n = std::max<std::uint32_t>(1, d.linesFactor);
  const std::uint32_t m = Yat_Transfer_CycleMode(input.extraLists[k].cyclingMode);
  lists->cycleMode = m;
  std::vector<ElementDraft> drafts(1);
  drafts[0].element = {channel, m, ReportedBuffers(m, hosts.size()), 0};
  for (std::size_t b = 0; b < hosts.size(); ++b) {
    const YatHostBufferEntry& h = hosts[b];
    RecordDraft draft;
    draft.record = BaseRecord(h, static_cast<std::uint32_t>(b), m, hosts, d, input.extraAddresses[k][b]);
    YatImageGeometry& g = draft.record.geometry;
    g.imageWidth *= n;
    g.imageHeight /= n;
    g.linePitch *= n;
    g.lineCount /= n;
    const std::int8_t step = (h.entryFlags & YAT_ENTRY_VERTICAL_FLIP) != 0 ? -1 : 1;
    draft.pieces.push_back(Region(step, h.geometry.left, h.geometry.topLine, h.geometry.linePitch * n,
                                  h.geometry.lineCount / n));
    drafts[0].records.push_back(std::move(draft));
  }
  Link(drafts, &lists->pieces, &lists->records, &lists->elements);
  lists->header = {d.camera, d.dualMode, d.taps, 0, 0, d.routeWord, d.eventId};
  return QELHW_OK;
}

}  // namespace

QelHwStatus Yat_Transfer_BuildExtraHost(const YatTransferInput& input, std::uint32_t k, std::uint32_t channel,
                                        YatHostLists* lists) {
  // The destination index, a non-empty buffer list and the channel are all checked before anything
  // is built.
  if (k >= YAT_EXTRA_DESTINATIONS || input.extraHosts[k].empty() || channel >= YAT_HOST_CHANNELS)
    return QELHW_ERROR_ARG_INVALID;
  return YatWithoutExceptions(QELHW_ERROR_INSUFFICIENT_MEMORY,
                              [&] { return BuildExtraHost(input, k, channel, lists); });
}
