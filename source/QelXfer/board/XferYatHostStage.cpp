// The host stage of an acquisition's slot: one host element per buffer of a
// group of host buffers, each checked against the frame (region first, then
// alignment and planes), with the stage flag word of the group's options and
// the events the client and the acquisition monitor ask for.
#include <cstring>
#include <memory>

#include "driver/user/library/Pardow.h"
#include "driver/user/library/YatBoardManager.h"
#include "qellib/QelLog.h"
#include "source/QelAPI/QelConvert.h"
#include "source/qelacqmonitor/acqmonitor.h"
#include "source/QelBuff/BufferModule.h"
#include "source/QelXfer/XferSourceQueries.h"
#include "source/QelXfer/XferStatus.h"
#include "source/QelXfer/board/XferYat.h"
#include "source/QelXfer/board/XferYatBoardData.h"
#include "source/QelXfer/board/XferYatFlags.h"
#include "source/QelXfer/board/XferYatHostEntry.h"
#include "source/QelXfer/board/XferYatStages.h"

namespace {

constexpr std::uint32_t kUsableKinds = kBufferKindContiguous | kBufferKindScatterGather | kBufferKindDisplayLocked |
                                       kBufferKindNoMemory;
constexpr std::uint32_t kCameraInsertOption = 1u << 3;
constexpr std::uint32_t kCameraInsertFlag = 0x2000;
constexpr std::uint32_t kColourPlanes = 3;

struct Expected {
  std::uint32_t width;
  std::uint32_t height;
};

// What the flag word and the checks read of the acquisition.
struct AcqFacts {
  Expected frame;
  XferFlagInputs flags;
  std::uint32_t monitorEvents;  // board form
};

QelStatus ReadFacts(const QelHandle* source, const XferAcqDevice& device, const XferDestinationGroup& group,
                    XferBoardSlot& slot, AcqFacts* facts) {
  // The frame the acquisition delivers: its line width and lines.
  facts->frame = {XferGetDstWidth(source), XferGetDstHeight(source)};
  XferFlagInputs& f = facts->flags;
  const std::pair<std::uint32_t, std::uint32_t*> values[] = {
      {0x30004, &f.mode},       {0x8280004, &f.format},   {0x50004, &f.depth},
      {0x8670004, &f.extension16}, {0x8680004, &f.busBits}, {0x90004, &f.outputBits}};
  for (const auto& [id, value] : values)
    if (const QelStatus status = XferSrcValue(source, id, value); status != QEL_OK) return status;
  f.options = group.prm[0x1B];
  f.counterMode = group.prm[0x1D];
  f.counterValue = group.prm[0x1C];
  if ((f.options & kCameraInsertOption) != 0)
    f.cameraInsertBuffers = XferYatCameraInsertsOf(device, &slot.cameraInserts);
  f.connector = device.connector;
  f.acquisition = true;
  XferFlatFieldFacts flatField{};
  if (const QelStatus status = XferYatFlatFieldOf(source, device, &flatField, &slot.inserts); status != QEL_OK)
    return status;
  f.flatField = flatField.on != 0;
  f.selected = flatField.selected;
  f.storedMode = flatField.storedMode;
  f.coefficientBuffers = flatField.buffers;
  f.coefficientUse = group.prm[0x1A];
  facts->monitorEvents = ConvEventTypeToHw(AcqMonitorGetXferEventMask(device.board, device.device));
  return QEL_OK;
}

// The board's DMA carries the pixels as the device delivers them: a
// one-plane host buffer whose elements are not the size of the device's
// pixels would receive the frame's bytes in lines of the wrong length; a
// buffer of three planes takes a colour frame's components, one byte each.
// The 16-bit extension delivers its own widths and is left alone.
bool TakesThePixels(const BufferDescriptor& buffer, const XferFlagInputs& facts) {
  const bool extended = facts.depth == 16 && facts.extension16 != 0;
  if (facts.format == 0 || extended || BufferFormatPlanes(facts.format) > 1) return true;
  if (buffer.planes > 1)
    return buffer.planes == kColourPlanes && buffer.elementSize == 1 && facts.format == kBufferFormatRgb8888;
  return buffer.elementSize == BufferFormatElementSize(facts.format);
}

// The region the pair asks for, when it has one of its own: its byte width
// in the acquisition's pixels and its lines.
Expected ExpectedOf(const XferPair& pair, const AcqFacts& facts) {
  const std::uint32_t byteWidth = static_cast<std::uint32_t>(pair.desc.second);
  const std::uint32_t bits = BufferFormatBits(facts.flags.format);
  if (byteWidth == 0 || bits == 0) return facts.frame;
  return {static_cast<std::uint32_t>(std::uint64_t{byteWidth} * 8 / bits),
          static_cast<std::uint32_t>(pair.desc.second >> 32)};
}

QelStatus CheckBuffer(const BufferDescriptor& buffer, const Expected& expected, const XferFlagInputs& facts) {
  if (!TakesThePixels(buffer, facts)) {
    LogPutLog(kQelLogError, kXferYatLogFile, __LINE__,
              "Incompatible format for host buffer, the device delivers 0x%lx, got 0x%lx\n",
              static_cast<unsigned long>(facts.format), static_cast<unsigned long>(buffer.format));
    return kXferRegionIncompatible;
  }
  if (buffer.width < expected.width || buffer.height < expected.height) {
    LogPutLog(kQelLogError, kXferYatLogFile, __LINE__,
              "Incompatible ROI for host buffer, expected at least %ldx%ld, got %ldx%ld\n",
              static_cast<long>(expected.width), static_cast<long>(expected.height), static_cast<long>(buffer.width),
              static_cast<long>(buffer.height));
    return kXferRegionIncompatible;
  }
  const std::uint32_t step = buffer.elementSize == 0 || buffer.elementSize >= 8 ? 1 : 8 / buffer.elementSize;
  // A descriptor counts the lines of one plane (the planes lie one after the
  // other in the block), so the planes always divide the block's lines.
  if (buffer.regionX % step != 0 || buffer.width % step != 0) return kXferAlignment;
  return QEL_OK;
}

// The events a buffer's messages carry for the client: the event type of
// the callback that serves it (its pair's, else the one its chain holds).
std::uint32_t ClientEvents(const XferDestinationGroup& group, const XferPair& pair) {
  if (pair.eventWord != 0) return pair.eventWord & 0xFFFF0000u;
  for (const XferPair* at = group.first; at != nullptr; at = at->next)
    if (at->eventWord != 0) return at->eventWord & 0xFFFF0000u;
  return 0;
}

QelStatus Allocate(XferHostStage& stage, std::uint32_t count) {
  stage.elements = new (std::nothrow) YatHostBufferEntry[count]();
  stage.stateWords = new (std::nothrow) std::uint64_t[count]();
  if (stage.elements == nullptr || stage.stateWords == nullptr) {
    XferYatLog(__LINE__, "ConnectInternalbufferToHost: = 0x%x", kXferOutOfMemory);
    return kXferOutOfMemory;
  }
  for (std::uint32_t n = 0; n < count; ++n) stage.elements[n].reserved = kXferHostElementSize;
  stage.elementCount = count;
  return QEL_OK;
}

QelStatus BuildHostElements(XferObject* xfer, XferBoardSlot& slot, XferDestinationGroup& group,
                            const AcqFacts& facts) {
  std::uint32_t count = 0;
  for (const XferPair* pair = group.first; pair != nullptr; pair = pair->next) ++count;
  XferHostStage& stage = slot.main;
  if (const QelStatus status = Allocate(stage, count); status != QEL_OK) return status;
  std::uint32_t hwState = 0;
  Yat_Man_Get_HwState(XferYatBoardOf(xfer), &hwState, 0);
  std::uint32_t n = 0;
  QelStatus refusal = QEL_OK;
  for (XferPair* pair = group.first; pair != nullptr; pair = pair->next, ++n) {
    const BufferDescriptor* buffer = BufferDescriptorOf(&pair->destination);
    if (buffer == nullptr || (buffer->memoryKind & kUsableKinds) == 0) return kXferMemoryNotUsable;
    const Expected expected = ExpectedOf(*pair, facts);
    if (const QelStatus status = CheckBuffer(*buffer, expected, facts.flags); status != QEL_OK) return status;
    if (buffer->width != expected.width || buffer->regionX != 0) slot.needsRegion = 1;
    const std::uint32_t events = ConvEventTypeToHw(ClientEvents(group, *pair)) | facts.monitorEvents;
    XferYatFillHostEntry(*buffer, {&stage.stateWords[n], hwState, events}, &stage.elements[n]);
    stage.planes = buffer->planes == 0 ? 1 : buffer->planes;
    XferFlagInputs inputs = facts.flags;
    inputs.bufferCounter = buffer->counter;
    inputs.elementIndex = n;
    inputs.pairCoefficient = pair->prm23;
    inputs.destinationPlanes = stage.planes;
    const XferFlagResult flags = XferStageFlags(inputs);
    if (flags.status != QEL_OK) refusal = flags.status;
    stage.flagWord = flags.flags;
    if ((flags.flags & kCameraInsertFlag) != 0) stage.elements[n].cameraInsertIndex = flags.counter;
    stage.elements[n].insertIndex = flags.insertIndex;
  }
  if (refusal != QEL_OK) return refusal;
  stage.group = &group;
  stage.list = YatHostBufferList{0, ConvDmaCycleModeToHw(group.prm[0xE]), count,
                                 reinterpret_cast<std::uintptr_t>(stage.elements), stage.flagWord};
  return QEL_OK;
}

QelStatus StartEnd(XferObject* xfer, XferBoardSlot& slot) {
  if (slot.endEvent != plat::kNullHandle) return QEL_OK;
  Yat_FPGA_GetLastTimeStamp(XferYatBoardOf(xfer), slot.connector, &slot.lastTimeStamp);
  // The process's own: only this module's worker, stop and wait reach it.
  slot.endEvent = plat::create_private_event(true, false);
  const QelStatus started = slot.endEvent != plat::kNullHandle ? XferStartWorker(xfer) : kXferResource;
  slot.workerHeld = started == QEL_OK ? 1 : 0;
  return started;
}

}  // namespace

// A host buffer's state bit 31 follows its DMA entry's armed bit while the
// transfer is connected: set, the buffer is free for the next frame; the
// board clears it when it fills the buffer, and a client that is done with
// the frame sets it again (parameter 14) to give the buffer back.
void XferYatLinkHostStates(XferHostStage& stage, bool link) {
  constexpr std::uint32_t kLinkArmedBit = 0x80000000u | 31u;
  if (stage.group == nullptr || stage.stateWords == nullptr) return;
  std::uint32_t n = 0;
  for (const XferPair* pair = stage.group->first; pair != nullptr && n < stage.elementCount; pair = pair->next, ++n) {
    BufferDescriptor* buffer = BufferDescriptorOf(&pair->destination);
    if (buffer == nullptr || stage.stateWords[n] == 0) continue;
    if (link) {
      buffer->stateLinkTarget = stage.stateWords[n];
      buffer->stateLinkMirror = 0;
      buffer->stateLinkDescriptor = kLinkArmedBit;
    } else if (buffer->stateLinkTarget == stage.stateWords[n]) {
      buffer->stateLinkTarget = 0;
      buffer->stateLinkDescriptor = 0;
    }
  }
}

void XferYatHoldHostBuffers(XferHostStage& stage, bool hold) {
  if (!hold) {
    for (std::uint32_t n = 0; n < stage.elementCount && stage.heldBuffers != nullptr; ++n)
      BufferLetGo(stage.heldBuffers[n]);
    delete[] stage.heldBuffers;
    stage.heldBuffers = nullptr;
    return;
  }
  if (stage.group == nullptr || stage.elementCount == 0 || stage.heldBuffers != nullptr) return;
  stage.heldBuffers = new const BufferDescriptor*[stage.elementCount]{};
  std::uint32_t n = 0;
  for (const XferPair* pair = stage.group->first; pair != nullptr && n < stage.elementCount; pair = pair->next, ++n) {
    stage.heldBuffers[n] = BufferDescriptorOf(&pair->destination);
    BufferHold(stage.heldBuffers[n]);
  }
}

QelStatus XferYatConnectInternalToHost(XferObject* xfer, XferSource* source, XferDestinationGroup* group) {
  const QelHandle* acquisition = XferSourceHandleOf(source);
  XferAcqDevice device{};
  QelStatus status = XferAcqDeviceOf(acquisition, &device);
  if (status != QEL_OK) return status;
  XferBoardSlot& slot = xfer->record->board.slots[device.connector];
  if (slot.inUse != 0 && slot.main.elements != nullptr) return kXferPlaceTaken;
  if (slot.inUse == 0) {
    slot.owner = xfer;
    slot.source = source;
    slot.firstPair = group->first;
    slot.connector = device.connector;
    slot.inUse = 1;
  }
  AcqFacts facts{};
  status = ReadFacts(acquisition, device, *group, slot, &facts);
  if (status == QEL_OK) status = BuildHostElements(xfer, slot, *group, facts);
  if (status == QEL_OK) status = StartEnd(xfer, slot);
  if (status == kXferResource) XferYatLog(__LINE__, "XferYatConnectInternalToHost: = 0x%x", status);
  if (status != QEL_OK) return status;
  group->currentPair = group->first;
  // The monitor of the device learns the transfer, so that a monitor that
  // registers later can have it connected again with its events.
  AcqMonitorSetUserDataOf(device.board, device.device, &xfer->handle);
  return QEL_OK;
}
