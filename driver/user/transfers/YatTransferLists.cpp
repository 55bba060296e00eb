// The three lists of a transfer from its description: acquisition into
// on-board memory (AL), on-board memory into the layout of the output buffer
// (LB), and the output buffer into the host buffers (BH).
#include "driver/user/transfers/YatTransferLists.h"

#include <algorithm>
#include <cstring>

#include "driver/user/transfers/YatInternalBuffer.h"

namespace {

// At turns a 64-bit address from the caller's records into a typed pointer. Address does the
// reverse, so pointers into this library's own arrays can be stored in element fields.
template <class T>
const T* At(std::uint64_t address) {
  return reinterpret_cast<const T*>(static_cast<std::uintptr_t>(address));
}
std::uint64_t Address(const void* at) { return reinterpret_cast<std::uintptr_t>(at); }

template <class T>
bool CopyArray(std::uint64_t address, std::uint32_t count, std::uint32_t limit, std::vector<T>* out) {
  // A count above the limit fails, and so does a nonzero count at address 0. A zero count succeeds
  // with an empty vector whatever the address is.
  if (count > limit || (count != 0 && address == 0)) return false;
  out->resize(count);
  if (count != 0) std::memcpy(out->data(), At<T>(address), sizeof(T) * count);
  return true;
}

// The step is the first window A's line step over the frame width, truncated. For example, line
// step 4096 and frame width 1024 give 4, or -4 with YAT_WINDOW_NEGATIVE_STEP. It is 1 without
// windows or images, or with frame width 0.
std::int32_t LineStep(const YatTransferInput& in) {
  if (in.windowsA.empty() || in.images.empty() || in.images[0].frameWidth == 0) return 1;
  const YatImageWindow& first = in.windowsA[0];
  const auto step = static_cast<std::int32_t>(first.lineStep / in.images[0].frameWidth);
  return (first.flags & YAT_WINDOW_NEGATIVE_STEP) != 0 ? -step : step;
}

// Builds one AL element per channel group. Windows A are laid out group-major: group i's pass k
// uses window i + k*g. With 6 windows and g = 3, w is 2 and group 1 uses windows 1 and 4. Indexes
// past the end are clamped to the last window.
void BuildAl(const YatTransferInput& in, const YatListResources& res, YatTransferLists* out) {
  const YatLocalImage& image = in.images[0];
  const YatTransferDesc& d = in.desc;
  const std::uint32_t g = out->groups;
  const std::uint32_t t = out->taps;
  // This is integer division, so 2 windows over 3 groups would give 0; the max keeps at least one
  // pass.
  const auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(in.windowsA.size()) / g);
  const std::uint32_t perTap = std::max<std::uint32_t>(1, g / t);
  // Bits 0x3 are the same insert-piece test ReadInsertLists uses; a mirrored transfer gets no
  // notify option.
  const bool insertNotify = (in.hostList.listFlags & 0x3) != 0 && d.mirror == 0;
  for (const YatLocalImage& record : in.images)
    out->sources.push_back({record.sourceWord, d.camera, record.onboardAddress});
  // alRegions is sized once before any element takes an address into it. Resizing it later would
  // leave e.regions pointing at freed storage.
  out->alRegions.resize(static_cast<std::size_t>(g) * w);
  out->al.resize(g);
  for (std::uint32_t i = 0; i < g; ++i) {
    const YatImageWindow& last = in.windowsA[std::min<std::size_t>(i + (w - 1) * g, in.windowsA.size() - 1)];
    const YatImageWindow& own = in.windowsA[i];
    YatAlElement& e = out->al[i];
    e.dmaChannel = res.acqDma[i];
    // The option goes on the last group and on group g/t. For g = 4 and t = 2, these are i = 1 and
    // i = 3.
    if (insertNotify && (i + 1 == g || i + 1 == g / t)) e.optionWord = 0x2;
    // x, width and height come from the group's last pass (k = w - 1), while frame size, format
    // and y come from the first image.
    e.geometry = {image.frameWidth, image.frameHeight, image.pixelFormat, last.x, image.windowY, last.width,
                  last.height};
    const std::uint32_t direction = (own.flags & YAT_WINDOW_BACKWARDS) != 0 ? 0xFF : 1;
    // The low byte holds the direction, 1 or 0xFF for backwards. Bits 8..15 hold the line step's
    // low byte, so a forward window with step -2 gives 0xFE01.
    e.stepWord = direction | ((static_cast<std::uint32_t>(out->lineStep) & 0xFF) << 8);
    // The value is 0x20 when the image window is shorter than the first window A. Otherwise it is
    // the window's last line index, with height 0 giving 0.
    e.lastLineWord = image.windowHeight < in.windowsA[0].height ? 0x20 : (own.height == 0 ? 0 : own.height - 1);
    // Groups are split into blocks of perTap, and each block takes the DMA channel of its index.
    // With g = 4 and t = 2, groups 2 and 3 use acqDma[1]. Only the channel number mod 32 picks the
    // bit.
    e.tapGroupMask = 1u << (res.acqDma[std::min(i / perTap, g - 1)] & 31);
    e.regionCount = w;
    for (std::uint32_t k = 0; k < w; ++k) {
      const std::size_t from = i + std::size_t{k} * g;
      const YatImageWindow& r = in.windowsA[std::min(from, in.windowsA.size() - 1)];
      out->alRegions[i * w + k] = {r.x, r.y, r.width, r.height};
    }
    e.regions = Address(&out->alRegions[i * w]);
    e.sourceCount = static_cast<std::uint32_t>(out->sources.size());
    e.sources = Address(out->sources.data());
    e.flags = e.geometry.lineCount > e.geometry.imageHeight ? 1 : 0;
    const bool single = (in.hostList.listFlags & (0x200 | 0x60000000)) != 0;
    // The value is 1 when list flag 0x200 or 0x60000000 is set or no lines factor is given;
    // otherwise it is the lines factor.
    e.registerValue = single || d.linesFactor == 0 ? 1 : d.linesFactor;
    e.reserved = d.spareWord;
    e.mirror = static_cast<std::uint8_t>(d.mirror);
    // Any nonzero dual mode writes 2 here, unlike Yat_Transfer_Taps.
    e.taps = static_cast<std::uint8_t>(d.dualMode == 0 ? d.taps : 2);
  }
  out->overflow = in.windowsA[0].height > image.windowHeight;
}

// N camera lines become one line N times as wide, in the on-board layout
// every later stage works from.
void MergeLines(YatTransferInput* in) {
  // With n = 4, a 1024x4000 frame becomes 4096x1000. Heights and y truncate; GeometryFits ensures
  // the frame and every window A keep at least one line. Windows B are moved to x = 0.
  const std::uint32_t n = in->desc.linesFactor;
  for (YatLocalImage& image : in->images) {
    image.frameWidth *= n;
    image.windowWidth *= n;
    image.frameHeight /= n;
    image.windowHeight /= n;
  }
  for (YatImageWindow& a : in->windowsA) {
    a.width *= n;
    a.lineStep *= n;
    a.height /= n;
  }
  for (YatImageWindow& b : in->windowsB) {
    b.x = 0;
    b.width *= n;
    b.lineStep *= n;
    b.y /= n;
    b.height /= n;
  }
  in->desc.linesMerged = 1;
}

// A zero handle still takes its place as an empty source, so positions keep matching the 1-based
// indexes.
bool ReadInserts(std::uint64_t list, std::uint32_t count, std::vector<YatInsertSource>* out) {
  std::vector<std::uint64_t> handles;
  if (!CopyArray(list, count, YAT_MAX_CAMERA_INSERTS, &handles)) return false;
  for (const std::uint64_t handle : handles) {
    YatInsertSource source{handle};
    if (handle != 0) {
      YatInternalBuffer record{};
      // Each nonzero handle is read as a YatInternalBuffer record at that address in the caller's
      // memory.
      std::memcpy(&record, At<YatInternalBuffer>(handle), sizeof record);
      source.tag = record.tag;
      source.address = record.onboardAddress;
      source.size = record.size;
    }
    out->push_back(source);
  }
  return true;
}

// Insert lists are read only as far as the host buffers' indexes reach, and
// only when the destination asks for insert pieces.
bool ReadInsertLists(YatTransferInput* in) {
  const std::uint32_t flags = in->hostList.listFlags;
  // Both reaches start at 1, so one entry is read even when no host buffer uses an index. The
  // bounds are checked before any list is read.
  std::uint32_t insertReach = 1, cameraReach = 1;
  for (const YatHostBufferEntry& h : in->hosts) {
    if (h.insertIndex > YAT_MAX_INSERTS || h.cameraInsertIndex > YAT_MAX_CAMERA_INSERTS) return false;
    insertReach = std::max(insertReach, h.insertIndex);
    cameraReach = std::max(cameraReach, h.cameraInsertIndex);
  }
  const YatTransferDesc& d = in->desc;
  // A list with address 0 is simply absent and is not an error.
  if ((flags & 0x3) != 0) {
    in->hasInsertA = d.insertListA != 0;
    in->hasInsertB = d.insertListB != 0;
    if (in->hasInsertA && !ReadInserts(d.insertListA, insertReach, &in->insertA)) return false;
    if (in->hasInsertB && !ReadInserts(d.insertListB, insertReach, &in->insertB)) return false;
  }
  if ((flags & 0x2000) != 0) {
    in->hasCameraInsert = d.cameraInsertList != 0;
    if (in->hasCameraInsert && !ReadInserts(d.cameraInsertList, cameraReach, &in->cameraInserts)) return false;
  }
  return true;
}

bool ReadHostList(std::uint64_t address, YatHostBufferList* list, std::vector<YatHostBufferEntry>* entries,
                  std::vector<std::uint64_t>* addresses) {
  // Entries must number from 1 to YAT_MAX_HOST_BUFFERS. Each entry's caller-side address is its
  // list base plus b times the entry size.
  std::memcpy(list, At<YatHostBufferList>(address), sizeof *list);
  if (!CopyArray(list->entries, list->bufferCount, YAT_MAX_HOST_BUFFERS, entries) || entries->empty()) return false;
  for (std::uint32_t b = 0; b < list->bufferCount; ++b)
    addresses->push_back(list->entries + std::uint64_t{b} * sizeof(YatHostBufferEntry));
  return true;
}

// An extra destination lives on the handle slot behind its index, and the
// handle has only three slots behind the main one.
bool ReadExtraLists(YatTransferInput* in) {
  // For each nonzero list k, slot k + 1 must exist in the handle, or the read fails.
  if (in->desc.extraDestinations == 0) return true;
  for (std::uint32_t k = 0; k < YAT_EXTRA_DESTINATIONS; ++k) {
    if (in->desc.extraLists[k] == 0) continue;
    if (k + 1 >= YAT_HANDLE_SLOTS ||
        !ReadHostList(in->desc.extraLists[k], &in->extraLists[k], &in->extraHosts[k], &in->extraAddresses[k]))
      return false;
  }
  return true;
}

// Only the first image's windows are read. A list with no image array is direct host mode and
// succeeds with no images.
bool ReadImages(const YatTransferDesc& desc, YatTransferInput* input) {
  YatLocalImageList list{};
  std::memcpy(&list, At<YatLocalImageList>(desc.localImageList), sizeof list);
  if (list.images == 0) return true;  // direct host mode
  if (!CopyArray(list.images, list.count, YAT_MAX_LOCAL_IMAGES, &input->images)) return false;
  if (input->images.empty()) return true;
  const YatLocalImage& image = input->images[0];
  if (!CopyArray(image.windowsA, image.windowACount, YAT_MAX_IMAGE_WINDOWS, &input->windowsA) ||
      !CopyArray(image.windowsB, image.windowBCount, YAT_MAX_IMAGE_WINDOWS, &input->windowsB))
    return false;
  // A pixel format without a byte size, or a zero frame width, rejects the images.
  return YatBytesPerPixel(image.pixelFormat) != 0 && image.frameWidth != 0;
}

bool GeometryFits(const YatTransferInput& in) {
  const YatTransferDesc& d = in.desc;
  const std::uint32_t taps = Yat_Transfer_Taps(d);
  if (taps == 0 || taps > YAT_MAX_TAPS) return false;
  if (in.images.empty()) return true;
  // Merging must leave at least one line of every window and keep widths in range.
  if (d.linesFactor > 1) {
    if (d.linesFactor > YAT_MAX_LINES_FACTOR || in.images[0].frameHeight < d.linesFactor) return false;
    for (const YatImageWindow& a : in.windowsA)
      if (a.height < d.linesFactor) return false;
  }
  // Windows B are laid out against windows A: one without the other is not a transfer we can place.
  if (!in.windowsA.empty() && in.windowsB.empty()) return false;
  // Every tap has its own window B.
  if (taps > 1 && !in.windowsA.empty() && in.windowsB.size() < taps) return false;
  // The group count is also checked in Yat_Transfer_BuildLists, which recomputes it.
  return Yat_Transfer_ChannelGroups(in) <= YAT_MAX_CHANNEL_GROUPS;
}

}  // namespace

QelHwStatus Yat_Transfer_ReadInput(const YatTransferDesc* desc, YatTransferInput* input) {
  if (desc == nullptr || input == nullptr || desc->localImageList == 0 || desc->hostBufferList == 0)
    return QELHW_ERROR_ARG_INVALID;
  // The description is copied first because the later readers take the insert and extra list
  // addresses from input->desc. The order matters: insert lists need the host entries, and
  // GeometryFits needs everything.
  input->desc = *desc;
  return YatWithoutExceptions(QELHW_ERROR_INSUFFICIENT_MEMORY, [&] {
    if (!ReadImages(*desc, input) ||
        !ReadHostList(desc->hostBufferList, &input->hostList, &input->hosts, &input->hostAddresses) ||
        !ReadInsertLists(input) || !ReadExtraLists(input) || !GeometryFits(*input))
      return QELHW_ERROR_ARG_INVALID;
    return QELHW_OK;
  });
}

std::uint32_t Yat_Transfer_Taps(const YatTransferDesc& d) {
  // With dual mode 1 the taps are 2; with any other nonzero dual mode they are 1.
  if (d.dualMode == 0) return d.taps;
  return d.dualMode == 1 ? 2 : 1;
}

std::uint32_t Yat_Transfer_ChannelGroups(const YatTransferInput& input) {
  const std::vector<YatImageWindow>& a = input.windowsA;
  if (a.empty()) return 0;
  const bool oneTap = Yat_Transfer_Taps(input.desc) == 1;
  std::uint32_t groups = 1;
  // With one tap, groups count windows until the first that repeats window 0's x: x = 0, 512,
  // 1024, 0 gives 3. With several taps, every window is a group.
  for (std::size_t i = 1; i < a.size(); ++i, ++groups)
    if (oneTap && a[i].x == a[0].x) break;
  return groups;
}

bool Yat_Transfer_HasLocalStages(const YatTransferInput& input) {
  return !input.images.empty() && !input.windowsA.empty();
}

std::uint32_t Yat_Transfer_BusWidth(std::uint32_t width, std::uint32_t format, std::uint32_t bus,
                                    std::uint32_t limit) {
  const std::uint32_t bytes = YatBytesPerPixel(format);
  if (bytes == 0 || bus == 0) return width;
  // A line's bytes are rounded up to a bus multiple and turned back into pixels. For example, 1001
  // pixels of 2 bytes on a 16-byte bus is 2002 bytes, rounded to 2016, giving 1008 pixels. With
  // 1000 pixels of 3 bytes, 3000 rounds to 3008, which is not whole pixels, so the width stays
  // 1000.
  const std::uint64_t lineBytes = (std::uint64_t{width} * bytes + bus - 1) / bus * bus;
  if (lineBytes % bytes != 0 || lineBytes / bytes > limit) return width;
  return static_cast<std::uint32_t>(lineBytes / bytes);
}

QelHwStatus Yat_Transfer_BuildLists(const YatTransferInput& input, const YatListResources& resources,
                                    YatTransferLists* lists) {
  if (lists == nullptr) return QELHW_ERROR_ARG_INVALID;
  // Taps and groups come from the unmerged input; merging changes only sizes, not window counts.
  lists->taps = Yat_Transfer_Taps(input.desc);
  lists->groups = Yat_Transfer_ChannelGroups(input);
  if (lists->taps == 0 || lists->groups > YAT_MAX_CHANNEL_GROUPS) return QELHW_ERROR_ARG_INVALID;
  YatTransferInput layout;
  const QelHwStatus status = YatWithoutExceptions(QELHW_ERROR_INSUFFICIENT_MEMORY, [&] {
    // The copy is made inside the guarded step so that its allocation failure returns a status.
    // The host stage uses this layout even when the local stages are skipped, as in direct host
    // mode.
    layout = input;
    if (!Yat_Transfer_HasLocalStages(layout)) return QELHW_OK;
    if (input.desc.linesFactor > 1) MergeLines(&layout);
    lists->linesMerged = layout.desc.linesMerged != 0;
    lists->lineStep = LineStep(layout);
    BuildAl(layout, resources, lists);
    return Yat_Transfer_BuildLocal(layout, resources, lists);
  });
  if (status != QELHW_OK) return status;
  return YatWithoutExceptions(QELHW_ERROR_SYSTEM_RESOURCE,
                              [&] { return Yat_Transfer_BuildHost(layout, resources, lists); });
}

std::uint32_t Yat_Transfer_NotifyWord(std::uint32_t f, std::uint32_t camera) {
  // Bit 0x80000000 alone decides the word. Otherwise every matching rule ORs in its bits; f = 0x5,
  // for example, gives 0x40 | 0x10 = 0x50.
  if ((f & 0x80000000) != 0) return 0x8000;
  struct Rule {
    std::uint32_t mask;
    std::uint32_t adds;
  };
  static constexpr Rule kRules[] = {{0x4, 0x40},         {0x4000, 0x80},  {0x40, 0x800},
                                    {0x20 | 0x8000 | 0x40000, 0x400},   {0x80000 | 0x10000 | 0x20000, 0x4000},
                                    {0x10, 0x200},       {0x1 | 0x2, 0x10}, {0x8, 0x20}, {0x400, 0x1000}};
  std::uint32_t word = 0;
  for (const Rule& rule : kRules)
    if ((f & rule.mask) != 0) word |= rule.adds;
  // Camera inserts notify with 0x200 on camera 1 and with 0x2 on any other camera.
  if ((f & (0x2000 | 0x1000)) != 0) word |= camera == 1 ? 0x200 : 0x2;
  return word;
}

std::uint32_t Yat_Transfer_CycleMode(std::uint32_t cyclingMode) {
  // Modes 3 and 4 pass through, 5 to 7 map to 2, and anything else maps to 1.
  switch (cyclingMode) {
    case 3: return 3;
    case 4: return 4;
    case 5: case 6: case 7: return 2;
    default: return 1;
  }
}
