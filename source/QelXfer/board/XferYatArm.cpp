// Arming: the board library builds the three stages of each slot in use from
// the acquisition elements and the host elements, then the host buffer index
// starts at 0 and the host DMA is armed. A destination added to a connected
// transfer moves the host buffer index to its buffer.
#include "driver/user/library/Pardow.h"
#include "driver/user/transfers/YatTransfer.h"
#include "source/QelPixP/PixPro.h"
#include "source/QelXfer/XferSourceQueries.h"
#include "source/QelXfer/XferStatus.h"
#include "source/QelXfer/board/XferYat.h"
#include "source/QelXfer/board/XferYatStages.h"

namespace {

constexpr std::uint32_t kXferInsertFlags = 0x3;  // the flat-field coefficients lead the frame's lines
constexpr std::uint32_t kXferCameraInsertFlag = 0x2000;  // an onboard buffer leads the frame
constexpr std::uint32_t kXferPlanarSplit = 0x40;         // the frame's components each to a channel of their own

QelHwStatus InitHostIndex(XferBoardSlot& slot, XferHostStage& stage) {
  if (stage.elements == nullptr || stage.elementCount == 0) return QELHW_OK;
  stage.channel = slot.transfer.slots[0].hostDmaChannel;
  const QelHwStatus status = XferYatInitHostIndex(slot, stage, 0);
  return status == QELHW_OK ? Yat_DMA_StartAutoTransfer(&slot.transfer) : status;
}

// A main stage without elements takes the first further stage that has some.
void PromoteFurther(XferBoardSlot& slot) {
  if (slot.main.elements != nullptr) return;
  for (XferHostStage& further : slot.further) {
    if (further.elements == nullptr) continue;
    slot.main = further;
    further = XferHostStage{};
    return;
  }
}

QelStatus ArmSlot(XferObject* xfer, std::uint32_t n) {
  XferBoardState& board = xfer->record->board;
  XferBoardSlot& slot = board.slots[n];
  InternalBufferStage& stage = board.stages[n];
  if (slot.owner == nullptr) slot.owner = xfer;
  PromoteFurther(slot);
  slot.images = YatLocalImageList{YAT_LOCAL_IMAGE_LIST_SIZE, 0, stage.elementCount,
                                  reinterpret_cast<std::uintptr_t>(stage.elements)};
  slot.desc = YatTransferDesc{};
  slot.desc.localImageList = reinterpret_cast<std::uintptr_t>(&slot.images);
  slot.desc.hostBufferList = reinterpret_cast<std::uintptr_t>(&slot.main.list);
  slot.desc.taps = 1;
  // Only the last plane's channel reports the frame's end; a last index of
  // 2 tells the driver that the frame's messages come on that channel.
  slot.desc.lastIndex = (slot.main.flagWord & kXferPlanarSplit) != 0 ? 2 : 1;
  slot.desc.camera = slot.connector;
  slot.desc.linesFactor = 1;
  slot.desc.routeWord = 1;
  if ((slot.main.flagWord & kXferInsertFlags) != 0) {
    slot.desc.insertListA = reinterpret_cast<std::uintptr_t>(slot.inserts.listA);
    slot.desc.insertListB = reinterpret_cast<std::uintptr_t>(slot.inserts.listB);
  }
  if ((slot.main.flagWord & kXferCameraInsertFlag) != 0)
    slot.desc.cameraInsertList = reinterpret_cast<std::uintptr_t>(slot.cameraInserts.list);
  const std::uint32_t board_ = XferYatBoardOf(xfer);
  QelHwStatus status = Yat_Transfer_Init(board_, &slot.desc, &slot.transfer, 0);
  if (status == QELHW_OK) status = InitHostIndex(slot, slot.main);
  for (std::uint32_t f = 0; status == QELHW_OK && f < slot.furtherCount && f < kXferFurtherStages; ++f)
    status = InitHostIndex(slot, slot.further[f]);
  if (status != QELHW_OK) return TranslateStatus(status);
  XferYatLinkHostStates(slot.main, true);
  XferYatHoldHostBuffers(slot.main, true);
  for (XferHostStage& further : slot.further) {
    XferYatLinkHostStates(further, true);
    XferYatHoldHostBuffers(further, true);
  }
  XferSlotRegistrySet(board_, n, xfer->record);
  return QEL_OK;
}

}  // namespace

// The board library's split puts the second plane on channel + 9 and the
// third on channel + 8; without it, each plane of a destination is a tap of
// its own, on channel + 8 (two) or the next channels (three or more).
QelHwStatus XferYatInitHostIndex(XferBoardSlot& slot, const XferHostStage& stage, std::uint32_t index) {
  QelHwStatus status = Yat_Transfer_InitHostBufferIndex(&slot.transfer, index, stage.channel);
  if ((stage.flagWord & kXferPlanarSplit) != 0) {
    for (const std::uint32_t offset : {8u, 9u})
      if (status == QELHW_OK) status = Yat_Transfer_InitHostBufferIndex(&slot.transfer, index, stage.channel + offset);
    return status;
  }
  const std::uint32_t planes = stage.planes;
  for (std::uint32_t plane = 1; status == QELHW_OK && plane < planes; ++plane)
    status = Yat_Transfer_InitHostBufferIndex(&slot.transfer, index, stage.channel + (planes == 2 ? 8 : plane));
  return status;
}

QelStatus XferYatArm(XferObject* xfer) {
  for (std::uint32_t n = 0; n < kXferBoardSlots; ++n) {
    if (xfer->record->board.slots[n].inUse == 0) continue;
    if (const QelStatus status = ArmSlot(xfer, n); status != QEL_OK) return status;
  }
  return QEL_OK;
}

namespace {

// The host stage of a slot that serves a group, null when none does.
XferHostStage* StageOf(XferBoardSlot& slot, const XferDestinationGroup* group) {
  if (slot.main.group == group) return &slot.main;
  for (XferHostStage& further : slot.further)
    if (further.group == group) return &further;
  return nullptr;
}

std::uint32_t PositionOf(const XferDestinationGroup& group, const XferPair* pair) {
  std::uint32_t index = 0;
  for (const XferPair* at = group.first; at != nullptr && at != pair; at = at->next) ++index;
  return index;
}

}  // namespace

// The next buffer the board fills is the pair's: its position in the chain
// becomes the stage's host buffer index, armed again on a connected transfer.
QelStatus XferYatAddDestination(XferObject* xfer, XferDestinationGroup* group, XferSource* source, XferPair* pair,
                                std::uint32_t, std::uint32_t) {
  if (!HandleIsBuffer(&pair->destination)) return QEL_OK;
  XferRecord& record = *xfer->record;
  std::uint32_t n = 0;
  if (XferGetSourceConnector(xfer, XferSourceHandleOf(source), &n) != QEL_OK || n >= kXferBoardSlots) n = 0;
  XferBoardSlot& slot = record.board.slots[n];
  XferHostStage* stage = StageOf(slot, group);
  if (stage != nullptr) stage->hardwareIndex = 0;
  if ((record.board.runningSlots & (1u << n)) != 0) {
    record.statusWord = 84;  // a running slot keeps its order
    return QEL_OK;
  }
  if (pair->backEnd == nullptr) {
    record.statusWord = 1078;
    return QEL_OK;
  }
  const std::uint32_t index = PositionOf(*group, pair);
  pair->backEnd->hardwareIndex = index;
  if (PixProXferBufferHook(XferYatBoardOf(xfer), n, index) != 0) {
    record.statusWord = 1589;  // as a bind that failed
    return QEL_OK;
  }
  if (stage == nullptr) return QEL_OK;
  stage->hardwareIndex = index;
  if (record.connected == 0 || stage->elements == nullptr) return QEL_OK;
  stage->stateWord = index;  // a start that re-arms begins there too
  QelHwStatus status = XferYatInitHostIndex(slot, *stage, index);
  if (status == QELHW_OK) status = Yat_DMA_StartAutoTransfer(&slot.transfer);
  if (status != QELHW_OK) record.statusWord = 1589;
  return QEL_OK;
}
